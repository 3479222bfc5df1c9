// Types the practice lines given as arguments through the real keystroke judge, one tally for
// all of them as in a block, and reports the tally on stderr after each line. Run in a folder
// holding keyquill.conf, which the judge reads for the bell and the erase width.
#include <cstdio>

#include "src/session/keystroke_judge.hpp"

int main(int argc, char** argv) {
    static keyquill::block_tally tally;
    for (int i = 1; i < argc; ++i) {
        const bool quit = keyquill::type_line(argv[i], tally);
        std::fprintf(stderr, "quit=%d keystrokes=%lld errors=%d timer=%d ledger=", quit ? 1 : 0,
                     static_cast<long long>(tally.keystrokes), tally.errors,
                     tally.timer_started ? 1 : 0);
        for (int slot = 1; slot <= tally.errors && slot < keyquill::ledger_slots; ++slot)
            std::fprintf(stderr, "%s%u", slot > 1 ? "," : "", tally.ledger[slot]);
        std::fprintf(stderr, "\n");
        if (quit) break;
    }
    std::fflush(stdout);
    return 0;
}
