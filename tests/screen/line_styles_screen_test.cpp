// The two kinds of practice line as a person sees them: select keeps its rows of 78 columns cut
// wherever the 78th falls, continue and practice show rows that end at a word, and a code line's
// indentation stands before the typist's cursor, never typed and never backspaced into.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/text_rows.hpp"
#include "tests/screen/screen_helpers.hpp"

namespace {

using kqtest::visible;

const std::string lesson6 = kqtest::read_image("vemlorlessons.txt").substr(554321, 19564);

// The screen once the run waits for a key.
void draw_when_waiting(kqtest::session& run, kqtest::screen_model& screen) {
    ASSERT_TRUE(run.wait_reading(true)) << visible(run.output());
    run.pump(20);
    kqtest::draw(screen, run);
}

TEST(line_styles_screen, select_cuts_at_column_78_and_continue_breaks_at_a_word) {
    kqtest::installation home;
    kqtest::prepare(home, 4);
    kqtest::session selected(home, {"select", "6"});
    kqtest::screen_model select_screen(40, 100);
    draw_when_waiting(selected, select_screen);
    // Lesson 6 is prose of single blanks: its first 78 bytes are the row, the last word cut.
    const std::string cut = lesson6.substr(0, 78);
    const int select_row = select_screen.find_row(cut);
    ASSERT_GE(select_row, 0) << select_screen.dump();
    EXPECT_EQ(select_screen.row_text(select_row), cut);
    ASSERT_NE(lesson6[78], ' ') << "the lesson no longer cuts a word at column 78";
    selected.key('\t');
    EXPECT_EQ(selected.wait_exit(), 0);

    kqtest::session continued(home, {"continue", "6"});
    kqtest::screen_model screen(40, 100);
    draw_when_waiting(continued, screen);
    const std::string first = kqtest::first_prose_line(lesson6, 0);
    ASSERT_LT(first.size(), 78u);
    const int row = screen.find_row(first);
    ASSERT_GE(row, 0) << screen.dump();
    EXPECT_EQ(screen.row_text(row), first);
    EXPECT_EQ(lesson6[first.size()], ' ') << "the row ends where a word does";
    EXPECT_EQ(screen.cursor_row(), row + 1);
    EXPECT_EQ(screen.cursor_col(), 0);
    // Typed, the row is green from its first column to its last, and Enter brings the next line,
    // which begins with the word the select row cut.
    for (char c : first) continued.key(c);
    kqtest::screen_model typed(40, 100);
    draw_when_waiting(continued, typed);
    EXPECT_EQ(typed.row_text(row + 1), first);
    for (int column = 0; column < static_cast<int>(first.size()); ++column)
        EXPECT_EQ(typed.colour(row + 1, column), kqtest::screen_green) << "column " << column;
    EXPECT_EQ(typed.cursor_col(), static_cast<int>(first.size()));
    continued.key('\n');
    kqtest::screen_model next(40, 100);
    draw_when_waiting(continued, next);
    const std::string second = kqtest::first_prose_line(lesson6, first.size() + 1);
    EXPECT_EQ(next.row_text(row + 2), second) << next.dump();
    EXPECT_EQ(second.compare(0, 78 - first.size() - 1, cut, first.size() + 1, 78 - first.size() - 1), 0);
    continued.key('\t');
    EXPECT_EQ(continued.wait_exit(), 0);
}

TEST(line_styles_screen, indentation_stands_before_the_cursor_and_backspace_never_enters_it) {
    kqtest::installation home;
    kqtest::prepare(home, 4);
    home.write("speed/practice.txt", "int f() {\n\tif (x)\n\t\treturn 1;\n}\n");
    kqtest::session run(home, {"practice"});
    const kqtest::text_row first = kqtest::next_text_row(run);
    ASSERT_EQ(first.text, "int f() {");
    kqtest::type_text_row(run, first);
    const kqtest::text_row second = kqtest::next_text_row(run);
    ASSERT_EQ(second.text, "    if (x)");

    kqtest::screen_model screen(40, 100);
    draw_when_waiting(run, screen);
    const int row = screen.find_row("    if (x)");
    ASSERT_GT(row, 0) << screen.dump();
    EXPECT_EQ(screen.cursor_row(), row + 1);
    EXPECT_EQ(screen.cursor_col(), 4) << "the typing starts under the line's first character";

    // A key, two backspaces (the second at the first asked column), then the line itself.
    for (const char* key : {"i", "\x7f", "\x7f"}) run.key(key);
    kqtest::screen_model backed(40, 100);
    draw_when_waiting(run, backed);
    EXPECT_EQ(backed.cursor_row(), row + 1);
    EXPECT_EQ(backed.cursor_col(), 4) << backed.dump();
    EXPECT_EQ(backed.row_text(row + 1), "");
    for (char c : second.asked()) run.key(c);
    kqtest::screen_model typed(40, 100);
    draw_when_waiting(run, typed);
    EXPECT_EQ(typed.row_text(row + 1), "    if (x)");
    for (int column = 0; column < 4; ++column) EXPECT_EQ(typed.character(row + 1, column), ' ');
    for (int column = 4; column < 10; ++column)
        EXPECT_EQ(typed.colour(row + 1, column), kqtest::screen_green) << "column " << column;
    run.key('\t');
    EXPECT_EQ(run.wait_exit(), 0);
}

}  // namespace
