// The banner's screen of a first start that lays out the home, as a person at an 80-column
// terminal sees it during the pause.
#include <gtest/gtest.h>

#include <string>

#include "tests/screen/screen_helpers.hpp"
#include "tests/support/installed_prefix.hpp"

namespace {

// The screen as it stands while the banner pauses: everything before the welcome clears it.
std::string banner_screen_bytes(const kqtest::session& run) {
    const std::string& bytes = run.terminal_bytes();
    const std::size_t banner = bytes.find(kqtest::clear_sequence);
    const std::size_t welcome = bytes.find(kqtest::clear_sequence, banner + 1);
    return bytes.substr(0, welcome);
}

std::string without_blanks(const std::string& text) {
    std::string kept;
    for (char c : text)
        if (c != ' ' && c != '\n') kept += c;
    return kept;
}

}  // namespace

TEST(first_start_screen, shows_the_banner_as_ever_with_the_set_up_line_below_the_slogan) {
    kqtest::run_options narrow;
    narrow.rows = 24;
    narrow.cols = 80;

    kqtest::installation ordinary;
    ordinary.set_settings(kqtest::conf(0, 1, 4, 0, 1, 1));
    kqtest::run_options options = narrow;
    options.home = ordinary.home();
    options.working_dir = ordinary.root();
    kqtest::session before({"mkstd"}, options);
    ASSERT_TRUE(before.wait_for("WELCOME!!!")) << before.output() << before.error();
    kqtest::screen_model usual(24, 80);
    usual.feed(banner_screen_bytes(before));
    before.kill_now();

    kqtest::installed_prefix installed;
    options = installed.options();
    options.rows = narrow.rows;
    options.cols = narrow.cols;
    kqtest::session first({"mkstd"}, options);
    ASSERT_TRUE(first.wait_for("WELCOME!!!")) << first.output() << first.error();
    kqtest::screen_model shown(24, 80);
    shown.feed(banner_screen_bytes(first));
    first.kill_now();

    const int slogan = usual.find_row("keyquill: Where programmers type!!!");
    ASSERT_GT(slogan, 0) << usual.dump();
    for (int row = 0; row <= slogan + 1; ++row) EXPECT_EQ(shown.row_text(row), usual.row_text(row)) << shown.dump();
    // Below one empty row, the line itself, wrapped where the terminal is narrower than it (the
    // blanks left out, since a row's text ends at its last character).
    std::string note;
    for (int row = slogan + 2; row < shown.rows(); ++row) note += shown.row_text(row);
    EXPECT_EQ(without_blanks(note), without_blanks(kqtest::set_up_line(installed.dir(), installed.image())))
        << shown.dump();
}
