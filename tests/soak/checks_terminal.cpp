/*
 * Judges whether a finished run gave its terminal back as it found it. check_terminal first copies
 * the run's stop notes, then leaves early when there is nothing to compare, and otherwise sets the
 * attributes saved before the run against those read after it. attribute_difference only words a
 * difference that check_terminal has already established through same_attributes.
 */
#include <termios.h>

#include <string>

#include "checks.hpp"
#include "tests/support/session.hpp"

namespace kqtest::soak {

std::string attribute_difference(const termios& a, const termios& b) {
    std::string text;
    struct flag {
        tcflag_t bit;
        const char* name;
    };
    // A local flag needs an entry here to be named in the text; the other three flag words are
    // reported whole, as numbers.
    static const flag local_flags[] = {{ECHO, "ECHO"}, {ICANON, "ICANON"}, {ISIG, "ISIG"}, {IEXTEN, "IEXTEN"},
                                       {ECHOE, "ECHOE"}, {ECHOK, "ECHOK"}, {ECHONL, "ECHONL"}, {ECHOCTL, "ECHOCTL"},
                                       {ECHOKE, "ECHOKE"}, {NOFLSH, "NOFLSH"}, {TOSTOP, "TOSTOP"}};
    // ECHO set in a but clear in b gives " ECHO now off;". The leading blank and closing semicolon
    // let pieces join without separators.
    for (const flag& fl : local_flags)
        if ((a.c_lflag & fl.bit) != (b.c_lflag & fl.bit))
            text += std::string(" ") + fl.name + ((b.c_lflag & fl.bit) ? " now on" : " now off") + ";";
    if (a.c_iflag != b.c_iflag) text += " input flags " + std::to_string(a.c_iflag) + " -> " + std::to_string(b.c_iflag) + ";";
    if (a.c_oflag != b.c_oflag) text += " output flags " + std::to_string(a.c_oflag) + " -> " + std::to_string(b.c_oflag) + ";";
    if (a.c_cflag != b.c_cflag) text += " control flags " + std::to_string(a.c_cflag) + " -> " + std::to_string(b.c_cflag) + ";";
    for (int i = 0; i < NCCS; ++i)
        if (a.c_cc[i] != b.c_cc[i]) text += " control character " + std::to_string(i) + " changed;";
    return text;
}


void check_terminal(const outcome& o, findings& f) {
    // Copied ahead of the returns below, so a run that hung or never started still reports them.
    for (const std::string& note : o.stop_notes) f.raw.push_back(note);
    if (!o.started || o.hang) return;  // a program killed for hanging cannot give anything back
    if (o.hung_up) return;  // a closed terminal has no attributes left to judge
    if (!o.after_known) {
        f.raw.push_back("the terminal was still held by the program's processes 3 s after it ended");
        return;
    }
    if (!same_attributes(o.before, o.after)) {
        std::string how = o.signaled ? "after death by signal " + std::to_string(o.signal) : "after exit status " + std::to_string(o.code);
        f.raw.push_back("terminal attributes differ " + how + ":" + attribute_difference(o.before, o.after));
    }
}

}  // namespace kqtest::soak
