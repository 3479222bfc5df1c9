// keyquill-coach drill as a user runs it: the keys it takes from a block log and what it says
// when the log knows too few, its usage errors, --write with the old text kept beside the new,
// and the written drill practised in keyquill.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/coach/coach_support.hpp"
#include "tests/support/logged_rows.hpp"
#include "tests/support/session.hpp"

namespace {

using coach_test::run_coach;

// q missed 12 times in 30, ';' 8 in 40, 'a' once in 100: three weak keys, q the weakest.
const std::string three_weak_keys = "%3B:40:8:l*8,a:100:1:s*1,q:30:12:w*12";

// The block row gives q a miss rate of 12/30 = 0.4, ';' 8/40 = 0.2 and 'a' 1/100 = 0.01, so the
// order from worst to best is fixed. Each key has at least the 20 tries the coach's message asks
// for, so all three count as known. Tests below rely on both facts.
void log_three_weak_keys(const kqtest::installation& home) {
    coach_test::write_log(home, {kqtest::block_row("2026-12-20T10:00:00+00:00").lesson("3").keys(three_weak_keys)});
}

// Without a newline, find returns npos and substr then gives the whole text.
std::string first_line_of(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(drill_command, drills_the_weak_keys_of_the_log_and_says_when_it_knows_too_few) {
    const kqtest::installation home(coach_test::bare_image());
    log_three_weak_keys(home);
    // Asking for exactly as many keys as the log knows with misses needs no filling up, hence the
    // empty standard error.
    const auto three = run_coach({"drill", "--keys", "3", "--seed", "4", "--size", "500"}, home.home());
    EXPECT_EQ(three.status, 0) << three.err;
    EXPECT_EQ(three.err, "");
    // --size is checked as an upper limit, not as an exact length.
    EXPECT_LE(three.out.size(), 500u);
    for (const char* key : {"q", ";", "a"}) EXPECT_NE(three.out.find(key), std::string::npos) << key << "\n" << three.out;

    // Without --keys the drill takes five keys here: the three weak ones and two more to fill up,
    // which the coach must name on standard error.
    const auto five = run_coach({"drill", "--seed", "4", "--size", "500"}, home.home());
    EXPECT_EQ(five.status, 0) << five.err;
    const std::string said =
        "keyquill-coach: the block log knows only 3 keys with misses among those tried 20 times or more; "
        "drilling the least practised as well: ";
    // An assertion rather than an expectation: the substr below throws if standard error is
    // shorter than this message.
    ASSERT_EQ(five.err.substr(0, said.size()), said);
    // Two more keys, named one by one on the one line.
    const std::string named = five.err.substr(said.size());
    // Two keys make four bytes: key, blank, key, newline. The indexes 1, 2 and 3 below depend on
    // this length.
    ASSERT_EQ(named.size(), 4u) << named;
    EXPECT_EQ(named[1], ' ');
    EXPECT_EQ(named[3], '\n');
    for (char key : {named[0], named[2]}) EXPECT_NE(five.out.find(key), std::string::npos) << key << "\n" << five.out;

    // Nothing typed at all: a beginner's keys, not whatever signs were least practised, and why.
    const kqtest::installation empty_log(coach_test::bare_image());
    // The starting keys depend on the layout, and --keys cuts the list from its end: with --keys 1
    // only the "a" of "a s d e t" is left.
    const struct {
        std::vector<std::string> args;
        const char* keys;
    } starts[] = {
        {{"drill", "--seed", "4"}, "a s d e t"},
        {{"drill", "--seed", "4", "--layout", "dvorak"}, "e t a o i"},
        {{"drill", "--seed", "4", "--layout", "colemak", "--keys", "4"}, "e t a o"},
        {{"drill", "--seed", "4", "--keys", "1"}, "a"},
    };
    // An empty log is no error: the status stays 0 and the explanation goes to standard error,
    // compared here as a whole.
    for (const auto& start : starts) {
        const auto none = run_coach(start.args, empty_log.home());
        EXPECT_EQ(none.status, 0) << none.err;
        EXPECT_EQ(none.err, std::string("keyquill-coach: the block log knows no keys yet; drilling the home row and the "
                                        "most frequent letters: ") +
                                start.keys + "\n");
    }

    // The same seed and log give the same text; another seed another.
    EXPECT_EQ(run_coach({"drill", "--seed", "4", "--size", "500"}, home.home()).out, five.out);
    // Both seeds are fixed, so this inequality gives the same result on each run.
    EXPECT_NE(run_coach({"drill", "--seed", "5", "--size", "500"}, home.home()).out, five.out);
}

TEST(drill_command, keys_picked_by_hand_are_the_ones_drilled) {
    const kqtest::installation home(coach_test::bare_image());
    log_three_weak_keys(home);
    // The list has no separators: "7[" names two keys, one for each character.
    const auto picked = run_coach({"drill", "--keys-list", "7[", "--seed", "1", "--size", "400"}, home.home());
    EXPECT_EQ(picked.status, 0) << picked.err;
    EXPECT_EQ(picked.err, "");
    // Neither 7 nor [ is in the log: the log's weak keys do not come in their place.
    EXPECT_NE(picked.out.find('7'), std::string::npos) << picked.out;
    EXPECT_NE(picked.out.find('['), std::string::npos) << picked.out;
    // ';' is a weak key of the log, so its absence shows that the list replaces the log's choice
    // instead of adding to it.
    EXPECT_EQ(picked.out.find(';'), std::string::npos) << picked.out;
}

TEST(drill_command, usage_errors_end_with_status_2_and_one_line) {
    const kqtest::installation home(coach_test::bare_image());
    const auto help = run_coach({"drill", "--help"}, home.home());
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--keys", "--size", "--seed", "--keys-list", "--write"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;

    // The accented letter is the two bytes C3 A9 in UTF-8, and the message names the first of
    // them. --keys-list and --keys exclude each other. For --keys, 0 and 21 are refused, while 1
    // is accepted in the test of the empty log.
    const struct {
        std::vector<std::string> args;
        const char* err;  // the whole of standard error, or nullptr for any one line
    } rows[] = {
        {{"drill", "--keys-list", "caf\xc3\xa9"}, "keyquill-coach: --keys-list wants printable ASCII keys, not 0xC3\n"},
        {{"drill", "--keys-list", " "}, "keyquill-coach: --keys-list wants at least one key other than the blank\n"},
        {{"drill", "--keys-list", "q", "--keys", "2"}, nullptr},
        {{"drill", "--keys", "0"}, nullptr},
        {{"drill", "--keys", "21"}, nullptr},
        {{"drill", "--size", "79"}, nullptr},
        {{"drill", "--seed", "x"}, nullptr},
    };
    for (const auto& row : rows) {
        std::string trace;
        for (const std::string& a : row.args) trace += a + " ";
        const auto got = run_coach(row.args, home.home());
        EXPECT_EQ(got.status, 2) << trace << got.err;
        EXPECT_EQ(got.out, "") << trace;
        // Comparing a std::string with a null pointer is undefined, so rows without an exact
        // message skip this check.
        if (row.err) {
            EXPECT_EQ(got.err, row.err) << trace;
        }
        EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << trace << got.err;
    }
}

TEST(drill_command, write_makes_the_drill_the_own_text_and_keeps_the_old_one_as_bak) {
    const kqtest::installation home(coach_test::bare_image());
    log_three_weak_keys(home);
    const std::string own = home.dir() + "/my_own.txt";
    home.write("my_own.txt", "my own words\n");
    // With the common umask of 022 a newly made file would get 0644, so 0640 shows later whether
    // the mode was carried over to the replacement.
    chmod(own.c_str(), 0640);
    // The same log, keys and seed without --write print the drill to standard output, which gives
    // the expected length and content of the written file.
    const auto printed = run_coach({"drill", "--keys", "3", "--seed", "8"}, home.home());
    const auto written = run_coach({"drill", "--keys", "3", "--seed", "8", "--write"}, home.home());
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.err, "");
    // The keys are named weakest first, by the miss rates of the log: q, then ';', then 'a'.
    EXPECT_EQ(written.out, own + ": a drill of " + std::to_string(printed.out.size()) + " bytes for q ; a\n" +
                               "The previous text is kept as " + own + ".bak\n" +
                               "Practise it with: keyquill myown\n");
    EXPECT_EQ(kqtest::read_file(own), printed.out);
    EXPECT_EQ(kqtest::read_file(own + ".bak"), "my own words\n");
    struct stat status;
    ASSERT_EQ(stat(own.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // The set must match exactly, so a temporary file left in the folder fails the test too.
    EXPECT_EQ(coach_test::names_in(home.dir()),
              (std::set<std::string>{"files", "speed", "my_own.txt", "my_own.txt.bak"}));

    // A second drill replaces the first without a copy: the copy stays the user's own words.
    const auto again = run_coach({"drill", "--keys", "3", "--seed", "9", "--write"}, home.home());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.find("The previous text is kept"), std::string::npos) << again.out;
    // Seed 9 instead of 8 gives another text, which proves that the second run did replace the
    // file even though it made no copy.
    EXPECT_NE(kqtest::read_file(own), printed.out);
    EXPECT_EQ(kqtest::read_file(own + ".bak"), "my own words\n");
}

TEST(drill_command, write_without_an_old_text_keeps_no_copy_and_says_none) {
    const kqtest::installation home(coach_test::bare_image());
    const auto written = run_coach({"drill", "--keys-list", "q", "--write"}, home.home());
    ASSERT_EQ(written.status, 0) << written.err;
    const std::string own = home.dir() + "/my_own.txt";
    // No seed is given, so the length cannot come from a second run; it is read from the written
    // file itself.
    EXPECT_EQ(written.out, own + ": a drill of " + std::to_string(kqtest::read_file(own).size()) + " bytes for q\n" +
                               "Practise it with: keyquill myown\n");
    EXPECT_EQ(coach_test::names_in(home.dir()), (std::set<std::string>{"files", "speed", "my_own.txt"}));
}

TEST(drill_command, write_replaces_nothing_where_a_folder_stands_for_the_text) {
    const kqtest::installation home(coach_test::bare_image());
    const std::string own = home.dir() + "/my_own.txt";
    mkdir(own.c_str(), 0755);
    const auto got = run_coach({"drill", "--write", "--keys-list", "q"}, home.home());
    // Status 1 marks a run that failed at its work, as against 2 for a usage error.
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "keyquill-coach: " + own +
                           " is not a regular file (a link, a FIFO, a device or a folder); nothing was replaced\n");
    struct stat status;
    EXPECT_EQ(stat(own.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // Neither a .bak nor a temporary file may remain after the refusal.
    EXPECT_EQ(coach_test::names_in(home.dir()), (std::set<std::string>{"files", "speed", "my_own.txt"}));
}

TEST(drill_practice, a_written_drill_is_what_keyquill_myown_shows) {
    const kqtest::installation home;
    home.register_user("ADA");
    const auto written = run_coach({"drill", "--write", "--seed", "3"}, home.home());
    ASSERT_EQ(written.status, 0) << written.err;
    // A paragraph is longer than a practice line, whose last column shows a blank as "-".
    const std::string first = first_line_of(home.read("my_own.txt")).substr(0, 77);
    // substr returns fewer characters if the first line is shorter, and the search on the screen
    // would then prove less.
    ASSERT_EQ(first.size(), 77u);

    kqtest::session s(home, {"myown"});
    // Waiting for the text also guarantees that the find below succeeds, so its result can be used
    // as an index.
    ASSERT_TRUE(s.wait_for(first)) << first << "\n" << s.output();
    // The practice line starts with the drill's first paragraph, as it reads.
    const std::string output = s.output();
    const std::size_t at = output.find(first);
    // The text must start the output, follow a newline, or follow an 'm', the last byte of a
    // terminal colour sequence. Testing for 0 first keeps at - 1 from wrapping round.
    EXPECT_TRUE(at == 0 || output[at - 1] == '\n' || output[at - 1] == 'm') << output.substr(0, at + first.size());
    // Tab leaves the practice before it is finished: the exit status is still 0, but no speed is
    // recorded.
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.error(), "Speed not recorded\n");
}

}  // namespace
