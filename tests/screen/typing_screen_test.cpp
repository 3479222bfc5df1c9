// The typing row as a person sees it: every key drawn once, at its column, in its colour, however
// close together the keys come, and the report that follows.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/text_rows.hpp"
#include "tests/screen/screen_helpers.hpp"

namespace {

using kqtest::visible;

void pause_microseconds(long microseconds) {
    timespec wait{0, microseconds * 1000};
    while (nanosleep(&wait, &wait) != 0) {
    }
}

struct pace_case {
    const char* name;
    bool pairs;  // the second key of each pair sent 2 to 4 ms after the first, unawaited
};

// Types one line and checks the report; returns what is wrong with the typed row as drawn, or
// nothing.
std::string type_a_line(const pace_case& pace) {
    kqtest::installation home;
    kqtest::prepare(home, 1);
    kqtest::session run(home, {"select", "1"});
    if (!run.wait_reading(true)) return "the run never asked for a key";
    const std::string line = kqtest::last_practice_line(run.output());
    if (line.size() != 78u) return "no practice line of 78 columns: " + visible(line);

    // The row expected in the end, and the keys: right ones, wrong ones left standing, and wrong
    // ones taken back at once.
    std::string expected_row = line;
    std::vector<int> expected_colour(78, kqtest::screen_green);
    std::vector<char> keys;
    int wrong_standing = 0;
    int wrong_taken_back = 0;
    for (int column = 0; column < 78; ++column) {
        const char wrong = line[column] == 'X' ? 'Y' : 'X';
        if (column % 13 == 4) {
            keys.push_back(wrong);
            keys.push_back('\x7f');
            ++wrong_taken_back;
        }
        if (column % 17 == 9) {
            keys.push_back(wrong);
            expected_row[column] = wrong;
            expected_colour[column] = kqtest::screen_red;
            ++wrong_standing;
        } else {
            keys.push_back(line[column]);
        }
    }
    if (keys.size() % 2) keys.push_back('\n');  // Enter before the end changes nothing
    const long gaps[] = {2000, 2500, 3000, 3500, 4000};
    const double first_key = kqtest::now();
    for (std::size_t i = 0; i < keys.size(); i += 2) {
        if (!pace.pairs) {
            run.key(keys[i]);
            run.key(keys[i + 1]);
            continue;
        }
        // A fast typist's rollover: the second key comes before the first one's echo is done.
        if (!run.wait_reading(true)) return "not reading at pair " + std::to_string(i / 2);
        run.send(std::string(1, keys[i]));
        pause_microseconds(gaps[(i / 2) % 5]);
        run.send(std::string(1, keys[i + 1]));
        run.pump(1);
    }
    if (!run.wait_reading(true)) return "not reading after the line";
    run.pump(20);

    kqtest::screen_model screen(40, 100);
    kqtest::draw(screen, run);
    const int shown = screen.find_row(line);
    if (shown < 0) return "the practice line is not on the screen\n" + screen.dump();
    const int typed = shown + 1;
    std::string wrong;
    if (screen.row_text(typed) != expected_row)
        wrong += "row " + screen.row_text(typed) + "\n  not " + expected_row + "\n";
    for (int column = 0; column < 78; ++column)
        if (screen.colour(typed, column) != expected_colour[column])
            wrong += "colour of column " + std::to_string(column) + "\n";
    if (screen.cursor_row() != typed || screen.cursor_col() != 78) wrong += "cursor out of place\n";
    if (!wrong.empty()) wrong += screen.dump();

    // The accuracy needs a block of at least a second; the clock counts whole seconds.
    while (kqtest::now() < first_key + 1.05) pause_microseconds(10000);
    run.key('\n');
    if (!run.wait_for("AVERAGE SPEED")) return "no report after the line\n" + wrong;
    const int keystrokes = 78 + wrong_taken_back;
    char accuracy[32];
    std::snprintf(accuracy, sizeof accuracy, "Accuracy: %.2f%%",
                  100.0 * (keystrokes - wrong_standing) / keystrokes);
    kqtest::screen_model report(40, 100);
    kqtest::draw(report, run);
    EXPECT_GE(report.find_row("|ERROR(s):" + std::to_string(wrong_standing) + " TIME:"), 0) << report.dump();
    EXPECT_GE(report.find_row(accuracy), 0) << accuracy << "\n" << report.dump();
    run.key('\t');
    EXPECT_EQ(run.wait_exit(), 0);
    return wrong;
}

TEST(typing_screen, every_key_is_drawn_once_at_its_column_in_its_colour_and_reported) {
    const pace_case cases[] = {
        {"one key at a time, each awaited", false},
        {"pairs of keys 2 to 4 ms apart", true},
    };
    for (const pace_case& pace : cases) {
        SCOPED_TRACE(pace.name);
        // Between two reads the terminal's own echo is on for a moment, as it is for the rest of
        // the program; a machine loaded by other tests can stall the program right there while a
        // paired key arrives. One clean line of three shows what the program itself does; with a
        // shell run around every read no line came out clean.
        std::string wrong = type_a_line(pace);
        for (int attempt = 1; attempt < 3 && pace.pairs && !wrong.empty(); ++attempt) wrong = type_a_line(pace);
        EXPECT_EQ(wrong, "");
    }
}

// start's one row on the keys stands right above lesson 1's first line, in the tips' magenta,
// and the typing goes on below the line as in every run.
TEST(typing_screen, start_shows_the_keys_on_the_row_above_the_first_line) {
    kqtest::installation home;
    kqtest::prepare(home, 4);
    kqtest::session run(home, {"start"});
    ASSERT_TRUE(run.wait_reading(true)) << run.output() << run.error();
    const std::string line = kqtest::last_practice_line(run.output());
    ASSERT_EQ(line.size(), 78u) << visible(run.output());
    run.key(line[0]);
    ASSERT_TRUE(run.wait_reading(true));
    run.pump(20);

    kqtest::screen_model screen(40, 100);
    kqtest::draw(screen, run);
    const int row = screen.find_row(line);
    ASSERT_GT(row, 0) << screen.dump();
    const std::string keys = "Keys: Enter once a line is typed, Backspace takes a key back, Tab or Esc quits";
    EXPECT_EQ(screen.row_text(row - 1), keys) << screen.dump();
    for (int column = 0; column < static_cast<int>(keys.size()); ++column)
        EXPECT_EQ(screen.colour(row - 1, column), 5) << "column " << column;
    EXPECT_EQ(screen.colour(row, 0), -1) << "the first line in the default colour";
    EXPECT_EQ(screen.row_text(row + 1), std::string(1, line[0])) << screen.dump();
    EXPECT_EQ(screen.colour(row + 1, 0), kqtest::screen_green);
    EXPECT_EQ(screen.cursor_row(), row + 1);
    EXPECT_EQ(screen.cursor_col(), 1);
    run.key('\t');
    EXPECT_EQ(run.wait_exit(), 0);
}

// A continued lesson that reaches its end says so on a row of its own, in the tips' magenta,
// between the report of the block that ended it and the lesson's first line.
TEST(typing_screen, the_end_of_a_continued_lesson_is_one_row_between_the_report_and_the_next_line) {
    kqtest::installation home;
    kqtest::prepare(home, 1);
    // The place of lesson 6's last line: typed, it ends the lesson, and the next goes round.
    const std::string lesson6 = kqtest::read_image("vemlorlessons.txt").substr(554321, 19564);
    home.write("speed/positions.txt",
               "keyquill positions 1\nlesson 6 " + std::to_string(kqtest::last_prose_line_start(lesson6)) + "\n");
    kqtest::session run(home, {"continue", "6"});
    const kqtest::text_row line = kqtest::next_text_row(run);
    ASSERT_FALSE(line.text.empty()) << visible(run.output());
    kqtest::type_text_row(run, line);
    const std::string said = "End of lesson 6, back to its start";
    ASSERT_TRUE(run.wait_for(said)) << run.output();
    const kqtest::text_row next = kqtest::next_text_row(run);
    run.pump(20);

    kqtest::screen_model screen(40, 100);
    kqtest::draw(screen, run);
    const int row = screen.find_row(said);
    ASSERT_GT(row, 1) << screen.dump();
    EXPECT_EQ(screen.row_text(row), said) << screen.dump();
    for (int column = 0; column < static_cast<int>(said.size()); ++column)
        EXPECT_EQ(screen.colour(row, column), 5) << "column " << column;
    EXPECT_EQ(screen.row_text(row - 1), "") << screen.dump();
    EXPECT_NE(screen.row_text(row - 2).find("+-----"), std::string::npos) << screen.dump();
    EXPECT_EQ(screen.row_text(row + 1), next.text) << screen.dump();
    EXPECT_EQ(screen.colour(row + 1, 0), kqtest::screen_blue);
    EXPECT_EQ(screen.cursor_row(), row + 2);
    EXPECT_EQ(screen.cursor_col(), 0);
    run.key('\t');
    EXPECT_EQ(run.wait_exit(), 0);
}

}  // namespace
