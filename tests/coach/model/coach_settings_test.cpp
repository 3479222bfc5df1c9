// coach.conf as the coach rewrites it: the lines of a changed setting give way to the new value,
// every other line (a newer version's settings, notes, lines it cannot use) stays byte for byte in
// its place, and the file stays within the bound its reader reads.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/coach/model/coach_settings.hpp"
#include "tests/coach/coach_support.hpp"

namespace {

using keyquill::coach::coach_settings;
using keyquill::coach::read_coach_settings;
using keyquill::coach::write_coach_settings;
using namespace std::string_literals;

// What a command does: reads the settings, changes one or both, writes them.
std::string rewritten(const std::optional<std::string>& before, const std::string& layout, int target) {
    const kqtest::installation home(coach_test::bare_image());
    if (before) home.write("coach.conf", *before);
    coach_settings settings = read_coach_settings(home.dir());
    if (!layout.empty()) settings.layout = layout;
    if (target != 0) settings.target_wpm = target;
    write_coach_settings(home.dir(), settings);
    const coach_settings again = read_coach_settings(home.dir());
    EXPECT_EQ(again.layout, settings.layout);
    EXPECT_EQ(again.target_wpm, settings.target_wpm);
    return kqtest::read_file(home.dir() + "/coach.conf");
}

TEST(coach_settings, a_rewrite_changes_only_the_lines_of_the_setting_it_changes) {
    const struct {
        const char* what;
        std::optional<std::string> before;
        std::string layout;
        int target;
        std::string after;
    } cases[] = {
        {"a new file", std::nullopt, "dvorak", 0, "layout dvorak\ntarget_wpm 35\n"},
        {"the coach's own file", "layout dvorak\ntarget_wpm 50\n", "colemak", 0, "layout colemak\ntarget_wpm 50\n"},
        {"a newer version's settings and notes after the coach's",
         "layout dvorak\ntarget_wpm 50\ntheme dark\n# my keyboard\n\n", "workman", 0,
         "layout workman\ntarget_wpm 50\ntheme dark\n# my keyboard\n\n"},
        {"lines around and between the coach's", "theme dark\nlayout dvorak\nsound off\n", "", 60,
         "theme dark\nlayout dvorak\nsound off\ntarget_wpm 60\n"},
        {"a layout a newer version knows, and the target changed", "layout bepo\ntheme dark\n", "", 40,
         "layout bepo\ntheme dark\ntarget_wpm 40\n"},
        {"a layout a newer version knows, changed", "layout bepo\ntheme dark\n", "dvorak", 0,
         "layout dvorak\ntheme dark\ntarget_wpm 35\n"},
        {"the lines of a changed setting become one", "layout dvorak\nkeys on\nlayout nope\nlayout colemak\n", "qwertz", 0,
         "layout qwertz\nkeys on\ntarget_wpm 35\n"},
        {"an unchanged setting's lines as they were", "target_wpm 050\ntarget_wpm 9000\n", "azerty", 0,
         "target_wpm 050\ntarget_wpm 9000\nlayout azerty\n"},
        {"lines of another form", "layout\x01qwerty\nw\0x y\r\nlayout dvorak\r\n"s, "", 70,
         "layout\x01qwerty\nw\0x y\r\nlayout dvorak\r\ntarget_wpm 70\n"s},
        {"a last line without its line end, which no reading takes", "target_wpm 50\nzoom 2", "", 60,
         "target_wpm 60\nlayout qwerty\nzoom 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewritten(c.before, c.layout, c.target), c.after) << c.what;
}

TEST(coach_settings, a_rewrite_stays_within_the_bound_and_keeps_every_value_it_writes) {
    // Notes up to the bound: the last of them give way to the target, which is read back.
    std::string notes;
    for (int i = 0; notes.size() < 4096 - 16; ++i) notes += "note " + std::to_string(i % 10) + "\n";
    const std::string near_full = "layout dvorak\n" + notes;
    const std::string after = rewritten(near_full, "", 80);
    EXPECT_LE(after.size(), 4096u);
    EXPECT_EQ(after.substr(0, near_full.size() - 14), near_full.substr(0, near_full.size() - 14));
    EXPECT_EQ(after.substr(after.size() - 14), "target_wpm 80\n");
    // A longer file is read as far as the bound, and written no longer: the line the bound cuts in
    // two, and all after it, go.
    std::string long_file = "target_wpm 50\n";
    while (long_file.size() < 4096 + 100) long_file += "a line of a newer coach\n";
    const std::string cut = rewritten(long_file, "colemak", 0);
    EXPECT_LE(cut.size(), 4096u);
    EXPECT_EQ(cut.substr(0, 14), "target_wpm 50\n");
    EXPECT_EQ(cut.substr(cut.size() - 15), "layout colemak\n");
    const std::string between = cut.substr(14, cut.size() - 29);
    for (std::size_t at = 0; at < between.size(); at += 24)
        ASSERT_EQ(between.substr(at, 24), "a line of a newer coach\n") << at;
}

// A command that is asked for a value leaves a file that states it, even where the value read
// already equals it by default: a line the coach cannot read (one ending in "\r\n", written on
// Windows) would otherwise go on saying something else to anyone who reads the file.
TEST(coach_settings, the_setting_a_command_is_asked_for_is_stated_by_the_file_afterwards) {
    const std::string windows = "layout azerty\r\ntarget_wpm 45\r\n# written on Windows\r\n";
    const struct {
        const char* what;
        std::vector<std::string> words;
        std::string after;
    } cases[] = {
        {"layout", {"layout", "qwerty"}, "layout qwerty\ntarget_wpm 45\r\n# written on Windows\r\n"},
        {"course --target", {"course", "--target", "35", "--seed", "1"},
         "layout azerty\r\ntarget_wpm 35\n# written on Windows\r\n"},
    };
    for (const auto& c : cases) {
        const kqtest::installation home(coach_test::bare_image());
        home.write("coach.conf", windows);
        std::vector<std::string> args = c.words;
        args.insert(args.end(), {"--dir", home.dir()});
        const auto run = coach_test::run_coach(args, "/nonexistent");
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_EQ(kqtest::read_file(home.dir() + "/coach.conf"), c.after) << c.what;
    }
}

// A file rewritten around its lines must first be read: one that is there but cannot be read is
// left as it is, and the command says so instead of writing the file anew without them.
TEST(coach_settings, a_file_that_cannot_be_read_is_not_written_over) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const kqtest::installation home(coach_test::bare_image());
    home.write("coach.conf", "target_wpm 50\nsound on\n");
    const std::string path = home.dir() + "/coach.conf";
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const auto run = coach_test::run_coach({"course", "--target", "67", "--seed", "1", "--dir", home.dir()}, "/nonexistent");
    chmod(path.c_str(), 0644);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "keyquill-coach: cannot read " + path + ": Permission denied; it was not rewritten\n");
    EXPECT_EQ(kqtest::read_file(path), "target_wpm 50\nsound on\n");
}

}  // namespace
