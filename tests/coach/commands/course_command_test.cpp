// keyquill-coach course and layout as a typist runs them: the state shown, the text written as
// a coach text, the settings remembered, and a course that moves on once blocks are typed fast.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <string>

#include "tests/coach/coach_support.hpp"
#include "tests/support/logged_rows.hpp"
#include "tests/support/session.hpp"

namespace {

using coach_test::run_coach;

// A row whose key_ms field holds each letter typed ten times at ms a key.
std::string timed_row(const std::string& time, std::string letters, unsigned ms) {
    std::sort(letters.begin(), letters.end());  // the log lists its keys in byte order
    // For the letter s at 250 ms the two fields become s:10:0 and s:10:2500. The second holds the
    // total time of the ten keys, not the time of one, hence the factor of 10.
    std::string keys, times;
    for (char c : letters) {
        keys += (keys.empty() ? "" : ",") + std::string(1, c) + ":10:0";
        times += (times.empty() ? "" : ",") + std::string(1, c) + ":10:" + std::to_string(10 * ms);
    }
    return kqtest::block_row(time).lesson("own").keys(keys).key_ms(times);
}

TEST(course_command, status_shows_the_first_six_letters_and_writes_nothing) {
    const kqtest::installation home(coach_test::bare_image());
    home.write("my_own.txt", "mine\n");
    const auto got = run_coach({"course", "--status"}, home.home());
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    // A word counts as five keys, so 35 WPM is 175 keys a minute, and 60000 / 175 rounds to 343 ms
    // a key.
    EXPECT_EQ(got.out.substr(0, got.out.find('\n')), "Course at 35 WPM (343 ms a key): 6 letters in play");
    EXPECT_NE(got.out.find("  e  "), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("not yet  <- focus"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("Next letter: s, once every letter above reaches 1.00.\n"), std::string::npos) << got.out;
    EXPECT_EQ(kqtest::read_file(home.dir() + "/my_own.txt"), "mine\n");
    // The whole folder is listed, so a settings file or a backup left behind by --status would
    // show up here as well.
    EXPECT_EQ(coach_test::names_in(home.dir()), (std::set<std::string>{"files", "speed", "my_own.txt"}));
}

TEST(course_command, blocks_at_the_target_bring_in_the_next_letter) {
    const kqtest::installation home(coach_test::bare_image());
    // At the default target of 343 ms a key, 200 and 250 are fast enough and 600 is not. The first
    // block completes the six letters and brings in s, the second completes s and brings in the
    // next one, which makes 8. The slow block must not take a letter away again.
    coach_test::write_log(home, {timed_row("2026-12-20T10:00:00+00:00", "etaoin", 200), timed_row("2026-12-20T10:01:00+00:00", "s", 250),
              timed_row("2026-12-20T10:02:00+00:00", "etaoin", 600)});
    const auto got = run_coach({"course", "--status"}, home.home());
    ASSERT_EQ(got.status, 0) << got.err;
    // After the second block s joins; the slow third holds everything where it is.
    EXPECT_NE(got.out.find("8 letters in play"), std::string::npos) << got.out;
    // On the US board, the default, d (a home-row letter) comes two places sooner, before h.
    EXPECT_NE(got.out.find("  d  "), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("Next letter: h"), std::string::npos) << got.out;
    // Rows out of time order are replayed in time order: the slow block first, then the fast one,
    // which smoothing keeps from reaching the target (in file order s would have come in).
    coach_test::write_log(home, {timed_row("2026-12-20T10:02:00+00:00", "etaoin", 200), timed_row("2026-12-20T10:00:00+00:00", "etaoin", 900)});
    const auto ordered = run_coach({"course", "--status"}, home.home());
    EXPECT_NE(ordered.out.find("6 letters in play"), std::string::npos) << ordered.out;
}

TEST(course_command, the_text_is_a_coach_text_so_the_copy_stays_the_users_own) {
    const kqtest::installation home(coach_test::bare_image());
    const std::string own = home.dir() + "/my_own.txt";
    home.write("my_own.txt", "my own words\n");
    const auto first = run_coach({"course", "--seed", "4"}, home.home());
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string text = kqtest::read_file(own);
    // The size printed is checked against the file itself, and the focus is e, the first letter,
    // as nothing has been typed yet.
    EXPECT_NE(first.out.find(own + ": a course text of " + std::to_string(text.size()) +
                             " bytes for the letters etaoin, focus e\nThe previous text is kept as " + own +
                             ".bak\nPractise it with: keyquill myown\n"),
              std::string::npos)
        << first.out;
    // With six letters in play the text may use those letters, spaces and line ends, and no
    // others.
    for (char c : text) EXPECT_TRUE(std::string("etaoin \n").find(c) != std::string::npos) << text;
    // The text now in place came from the coach, so replacing it must make no backup. Otherwise
    // the second run would overwrite the user's own words in the .bak file with the first course
    // text.
    const auto second = run_coach({"course", "--seed", "5"}, home.home());
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out.find("The previous text is kept"), std::string::npos) << second.out;
    EXPECT_EQ(kqtest::read_file(own + ".bak"), "my own words\n");
}

TEST(course_command, the_target_and_the_layout_are_remembered_in_the_coachs_own_file) {
    const kqtest::installation home(coach_test::bare_image());
    const std::string conf = home.dir() + "/keyquill.conf";
    // The length is given because the bytes include a zero, at which a plain C string would end.
    // These are keyquill's own settings, and the later comparison shows that the coach leaves them
    // as they were.
    home.write("keyquill.conf", std::string("\x01\x01\x04\x00\x01\x01", 6));
    ASSERT_EQ(run_coach({"course", "--target", "50"}, home.home()).status, 0);
    const auto layout = run_coach({"layout", "dvorak"}, home.home());
    ASSERT_EQ(layout.status, 0) << layout.err;
    EXPECT_EQ(layout.out, "Layout: dvorak, remembered in " + home.dir() + "/coach.conf\n");
    // The target was set first, yet the layout comes first in the file, so the order does not
    // depend on which command ran earlier.
    EXPECT_EQ(kqtest::read_file(home.dir() + "/coach.conf"), "layout dvorak\ntarget_wpm 50\n");
    EXPECT_EQ(kqtest::read_file(conf), std::string("\x01\x01\x04\x00\x01\x01", 6));
    EXPECT_EQ(run_coach({"layout"}, home.home()).out,
              "Layout: dvorak (one of qwerty|dvorak|colemak|colemak-dh|workman|azerty|qwertz)\n");
    const auto status = run_coach({"course", "--status"}, home.home());
    // The target is taken from the file, as the command line gives none: 50 WPM is 250 keys a
    // minute, or 240 ms each.
    EXPECT_EQ(status.out.substr(0, status.out.find('\n')), "Course at 50 WPM (240 ms a key): 6 letters in play");

    // A damaged file is only the defaults; a link in its place is never followed.
    home.write("coach.conf", "layout\x01qwerty\ntarget_wpm 9000\nlayout nope\n");
    // None of the three lines can be used: one has a control byte where the space belongs, one a
    // speed above the limit of 200, and one a layout that does not exist. Each setting falls back
    // to its default and the command still works.
    EXPECT_NE(run_coach({"course", "--status"}, home.home()).out.find("Course at 35 WPM"), std::string::npos);
    EXPECT_EQ(run_coach({"layout"}, home.home()).out.substr(0, 16), "Layout: qwerty (");
    ::unlink((home.dir() + "/coach.conf").c_str());
    // The old file is removed first because symlink fails on a name that exists. /dev/zero has no
    // end, so a coach that followed the link and read to the end of the file would never finish.
    ASSERT_EQ(::symlink("/dev/zero", (home.dir() + "/coach.conf").c_str()), 0);
    EXPECT_NE(run_coach({"course", "--status"}, home.home()).out.find("Course at 35 WPM"), std::string::npos);
}

TEST(course_command, the_coachs_own_file_keeps_the_lines_it_does_not_know) {
    const kqtest::installation home(coach_test::bare_image());
    home.write("coach.conf", "theme dark\nlayout dvorak\ntarget_wpm 50\nhints off\n");
    // Each command changes its own line where it stands. The unknown lines before and after must
    // survive both rewrites, and the layout set by the first must survive the second.
    ASSERT_EQ(run_coach({"layout", "colemak"}, home.home()).status, 0);
    ASSERT_EQ(run_coach({"course", "--target", "60"}, home.home()).status, 0);
    EXPECT_EQ(kqtest::read_file(home.dir() + "/coach.conf"), "theme dark\nlayout colemak\ntarget_wpm 60\nhints off\n");
}

TEST(course_command, status_with_a_target_shows_the_course_at_it_and_remembers_nothing) {
    const kqtest::installation home(coach_test::bare_image());
    const std::string conf = home.dir() + "/coach.conf";
    // Together with --status the target serves this one display: 50 WPM is shown, and no settings
    // file is created for it.
    const auto fresh = run_coach({"course", "--status", "--target", "50"}, home.home());
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fresh.out.substr(0, fresh.out.find('\n')), "Course at 50 WPM (240 ms a key): 6 letters in play");
    EXPECT_FALSE(kqtest::exists(conf));
    home.write("coach.conf", "layout dvorak\ntarget_wpm 40\n");
    // The target on the command line goes before the remembered 40 for this run only; the run
    // after it shows 40 again, at 60000 / 200 = 300 ms a key.
    const auto kept = run_coach({"course", "--status", "--target", "60"}, home.home());
    EXPECT_EQ(kept.out.substr(0, kept.out.find('\n')), "Course at 60 WPM (200 ms a key): 6 letters in play");
    EXPECT_EQ(kqtest::read_file(conf), "layout dvorak\ntarget_wpm 40\n");
    const auto after = run_coach({"course", "--status"}, home.home());
    EXPECT_EQ(after.out.substr(0, after.out.find('\n')), "Course at 40 WPM (300 ms a key): 6 letters in play");
    EXPECT_EQ(coach_test::names_in(home.dir()), (std::set<std::string>{"files", "speed", "coach.conf"}));
}

TEST(course_command, wrong_values_get_one_line_and_status_2) {
    const kqtest::installation home(coach_test::bare_image());
    // The value 9 lies just below the lowest speed allowed, and 1e3 must be quoted back as it was
    // typed, not as 1000. QWERTY shows that layout names are matched with their case.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } rows[] = {
        {{"course", "--target", "9"}, "keyquill-coach: --target wants a speed in WPM from 10 to 200, not 9\n"},
        {{"course", "--target", "fast"}, "keyquill-coach: --target wants a speed in WPM from 10 to 200, not fast\n"},
        {{"course", "--target", "1e3"}, "keyquill-coach: --target wants a speed in WPM from 10 to 200, not 1e3\n"},
        {{"layout", "bepo"},
         "keyquill-coach: no keyboard layout bepo: choose one of qwerty|dvorak|colemak|colemak-dh|workman|azerty|qwertz\n"},
        {{"course", "--layout", "QWERTY"},
         "keyquill-coach: no keyboard layout QWERTY: choose one of qwerty|dvorak|colemak|colemak-dh|workman|azerty|qwertz\n"},
    };
    // The rows share one installation, since a refused command must leave nothing behind; a file
    // written by one row would fail the checks in that row.
    for (const auto& row : rows) {
        const auto got = run_coach(row.args, home.home());
        EXPECT_EQ(got.status, 2) << row.err;
        EXPECT_EQ(got.err, row.err);
        EXPECT_FALSE(kqtest::exists(home.dir() + "/coach.conf")) << row.err;
        EXPECT_FALSE(kqtest::exists(home.dir() + "/my_own.txt")) << row.err;
    }
}

// Types the practice lines of a block of one line as fast as the terminal takes them.
void type_block(kqtest::session& s) {
    // The output is read only once keyquill waits for input, so that the practice line is already
    // complete on the screen. A failed ASSERT leaves this function alone, not the test that called
    // it.
    ASSERT_TRUE(s.wait_reading(true)) << s.output();
    const std::string out = s.output();
    // The output is taken to end in a line end, and the text between that and the line end before
    // it is the line to type. For "ab\ncd\n" end is 5 and start is 3, which gives cd. If there is
    // no earlier line end, npos + 1 is 0 and the line starts with the output.
    const std::size_t end = out.size() - 1;
    const std::size_t start = out.rfind('\n', end - 1) + 1;
    std::string line = out.substr(start, end - start);
    // A longer line keeps its last 78 characters, so one of 100 loses the first 22.
    if (line.size() > 78) line = line.substr(line.size() - 78);
    for (std::size_t i = 0; i < line.size(); ++i) {
        // The pause before the last character makes the block take more than a second, however
        // fast the other keys go through.
        if (i == line.size() - 1) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        s.key(line[i]);
    }
    s.key('\n');
}

TEST(course_practice, fast_blocks_of_the_course_text_in_keyquill_bring_in_a_letter) {
    const kqtest::installation home;
    home.register_user("ADA");
    home.set_settings(std::string("\x01\x01\x01\x00\x00\x01", 6));  // the own text, a line a block
    // The course text has to be written before the session starts, because that session is what
    // types it.
    ASSERT_EQ(run_coach({"course", "--seed", "1"}, home.home()).status, 0);
    kqtest::session s(home, {"myown"});
    // Each call reads the line to type from the output so far, so a block must be finished before
    // the next call can find its own line.
    for (int block = 0; block < 3; ++block) type_block(s);
    ASSERT_TRUE(s.wait_reading(true));
    // Tab is sent only when keyquill is waiting for the next block; it ends the session, and the
    // exit status must be 0.
    s.key('\t');
    ASSERT_EQ(s.wait_exit(), 0) << s.output();
    // The session has ended by now, so its blocks are there for the course to replay. Six letters
    // have become seven, and on a failure the log is printed beside the status to show what was
    // recorded.
    const auto status = run_coach({"course", "--status"}, home.home());
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("7 letters in play"), std::string::npos) << status.out << home.read("speed/blocks.tsv");
}

}  // namespace
