#pragma once
// What the rendered-screen tests share: a keyquill run in a pseudo-terminal whose output is drawn
// by the screen model whenever a test looks.
#include <string>
#include <vector>

#include "tests/e2e/test_helpers.hpp"
#include "tests/support/screen.hpp"

namespace kqtest {

// The screen as the run's terminal shows it now, everything written so far drawn in order.
inline void draw(screen_model& screen, const session& run) {
    screen.feed(run.terminal_bytes());
}

// The practice line shown last: after the colour prefix the driver writes for it, up to its end.
inline std::string last_practice_line(const std::string& output) {
    std::size_t at = output.rfind("\033[34m");
    const std::size_t plain = output.rfind("\033[0m");
    if (at == std::string::npos || (plain != std::string::npos && plain > at)) at = plain;
    if (at == std::string::npos) return "";
    at = output.find('m', at) + 1;
    const std::size_t end = output.find('\n', at);
    return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A registered installation whose blocks have this many lines, bell off, erase width 1.
inline void prepare(const installation& home, int lines_per_block) {
    home.register_user("tester");
    home.set_settings(conf(1, 1, lines_per_block, 0, 1, 1));
}

// keyquill with these words, its standard error on the terminal as at a user's prompt (the
// driver otherwise gives it a pipe of its own): what a person sees of a message.
inline run_options errors_on_screen(const installation& home, std::vector<std::string>& args) {
    run_options options;
    options.home = home.home();
    options.working_dir = home.root();
    options.program = "/bin/sh";
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", KEYQUILL_BINARY});
    return options;
}

}  // namespace kqtest
