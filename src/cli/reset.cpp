#include "src/cli/reset.hpp"

#include <cstdio>
#include <cstdlib>

#include "src/lessons/lesson_source.hpp"
#include "src/records/block_log.hpp"
#include "src/records/positions.hpp"
#include "src/records/history_file.hpp"
#include "src/settings/settings_file.hpp"
#include "src/shared/validation.hpp"

namespace keyquill {

namespace {

constexpr const char* reset_failed = "Could not reset, some files are missing";

// What the raw reset empties, in this order, each by its owner: a failure ends the process with
// the files before it already empty. A new record of the user's adds its owner's call here.
void (*const raw_reset_steps[])() = {
    [] { empty_history_file(reset_failed); },
    [] { empty_block_log(); },
    [] { empty_positions(); },
    [] { empty_own_text(reset_failed); },
};

}  // namespace

// The word stays in the signature, which is part of the fixed interface: the argument count
// alone tells the raw reset from the soft one.
void reset_default_config([[maybe_unused]] const char* word, int argument_count) {
    write_default_settings();
    if (argument_count != 3) {
        std::printf("Soft reset successful\n");
        return;
    }
    std::printf("Raw reset, resets everything including speed history; continue? [y/n]:");
    if (get_only_char() == 'n') std::exit(0);
    for (void (*empty)() : raw_reset_steps) empty();
    std::printf("User settings reset to default\n");
}

}  // namespace keyquill
