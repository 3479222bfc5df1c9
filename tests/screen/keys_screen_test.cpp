// Keys that take no column of their own, and the quit keys, as the screen draws them: the row
// stays in step with the judge, and nothing written after a quit is swallowed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screen/screen_helpers.hpp"

namespace {

using kqtest::visible;

// A run of lesson 1 whose messages share the terminal, waiting for its first key.
struct screen_run {
    kqtest::installation home;
    std::unique_ptr<kqtest::session> run;
    std::string line;

    screen_run() {
        kqtest::prepare(home, 4);
        std::vector<std::string> args = {"select", "1"};
        const kqtest::run_options options = kqtest::errors_on_screen(home, args);
        run = std::make_unique<kqtest::session>(args, options);
        run->wait_reading(true);
        line = kqtest::last_practice_line(run->output());
    }

    // The screen now, and the row being typed (the one under the practice line).
    void draw(kqtest::screen_model& screen, int& typed) const {
        kqtest::draw(screen, *run);
        typed = screen.find_row(line) + 1;
    }

    // Types the keys, and draws the screen once the judge waits for the next one; false when it
    // never does.
    bool type_and_draw(const std::vector<std::string>& keys, kqtest::screen_model& screen, int& typed) const {
        for (const std::string& key : keys) run->key(key);
        if (!run->wait_reading(true)) return false;
        run->pump(20);
        draw(screen, typed);
        return true;
    }
};

TEST(keys_screen, a_key_that_takes_no_column_shows_as_one_red_mark_and_the_row_stays_in_step) {
    screen_run s;
    ASSERT_EQ(s.line.size(), 78u);
    // Right, Ctrl-A, right, the two bytes of "é", right: six columns.
    const std::vector<std::string> keys = {std::string(1, s.line[0]), "\x01", std::string(1, s.line[2]),
                                           "\xc3", "\xa9", std::string(1, s.line[5])};
    kqtest::screen_model screen(40, 100);
    int typed = 0;
    ASSERT_TRUE(s.type_and_draw(keys, screen, typed));
    ASSERT_GT(typed, 0) << screen.dump();
    const std::string expected = std::string(1, s.line[0]) + "?" + s.line[2] + "??" + s.line[5];
    const int colours[] = {kqtest::screen_green, kqtest::screen_red, kqtest::screen_green,
                           kqtest::screen_red,   kqtest::screen_red, kqtest::screen_green};
    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(screen.character(typed, column), static_cast<std::uint32_t>(expected[column]))
            << "column " << column << "\n" << screen.dump();
        EXPECT_EQ(screen.colour(typed, column), colours[column]) << "column " << column;
    }
    EXPECT_EQ(screen.cursor_row(), typed);
    EXPECT_EQ(screen.cursor_col(), 6);
    s.run->key('\t');
    EXPECT_EQ(s.run->wait_exit(), 0);
}

TEST(keys_screen, either_backspace_key_takes_back_one_column_and_the_cursor_stays_in_step) {
    for (const char backspace : {'\x7f', '\b'}) {
        SCOPED_TRACE(visible(std::string(1, backspace)));
        screen_run s;
        ASSERT_EQ(s.line.size(), 78u);
        const char wrong = s.line[1] == '#' ? '%' : '#';
        // Right, wrong, back over the wrong one, right, right: three columns typed.
        const std::vector<std::string> keys = {std::string(1, s.line[0]), std::string(1, wrong),
                                               std::string(1, backspace), std::string(1, s.line[1]),
                                               std::string(1, s.line[2])};
        kqtest::screen_model screen(40, 100);
        int typed = 0;
        ASSERT_TRUE(s.type_and_draw(keys, screen, typed));
        ASSERT_GT(typed, 0) << screen.dump();
        EXPECT_EQ(screen.row_text(typed), s.line.substr(0, 3)) << screen.dump();
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(screen.colour(typed, column), kqtest::screen_green) << "column " << column;
        EXPECT_EQ(screen.cursor_row(), typed);
        EXPECT_EQ(screen.cursor_col(), 3);
        s.run->key('\t');
        EXPECT_EQ(s.run->wait_exit(), 0);
    }
}

// Red letters show a wrong letter, but a blank has no letter to colour: a blank typed where a
// letter was asked must show by its background, and that background must go no further.
TEST(keys_screen, a_wrong_blank_is_drawn_on_red_and_the_red_ends_with_it) {
    for (const char bell : {'\0', '\1'}) {
        SCOPED_TRACE(bell ? "bell on" : "bell off");
        screen_run s;
        ASSERT_EQ(s.line.size(), 78u);
        s.home.set_settings(kqtest::conf(1, 1, 4, bell, 1, 1));
        // Three asked letters in a row, the first at column k, after a key typed right.
        std::size_t k = 1;
        while (k + 3 < s.line.size() && (s.line[k] == ' ' || s.line[k + 1] == ' ' || s.line[k + 2] == ' ')) ++k;
        ASSERT_LT(k + 3, s.line.size()) << visible(s.line);
        // Right up to k; a blank for the letter at k; the right letter; a blank again, taken back.
        std::vector<std::string> keys;
        for (std::size_t column = 0; column < k; ++column) keys.emplace_back(1, s.line[column]);
        keys.insert(keys.end(), {" ", std::string(1, s.line[k + 1]), " ", "\x7f"});
        kqtest::screen_model screen(40, 100);
        int typed = 0;
        ASSERT_TRUE(s.type_and_draw(keys, screen, typed));
        ASSERT_GT(typed, 0) << screen.dump();
        const int at = static_cast<int>(k);
        EXPECT_EQ(screen.character(typed, at), U' ') << screen.dump();
        EXPECT_EQ(screen.background(typed, at), kqtest::screen_red) << "the wrong blank\n" << screen.dump();
        EXPECT_EQ(screen.character(typed, at + 1), static_cast<std::uint32_t>(s.line[k + 1])) << screen.dump();
        EXPECT_EQ(screen.colour(typed, at + 1), kqtest::screen_green);
        EXPECT_EQ(screen.background(typed, at + 1), -1) << "the right key after it";
        EXPECT_EQ(screen.background(typed, at + 2), -1) << "the blank taken back";
        EXPECT_EQ(screen.background(typed, at - 1), -1) << "the right key before it";
        EXPECT_EQ(screen.cursor_row(), typed);
        EXPECT_EQ(screen.cursor_col(), at + 2);
        s.run->key('\t');
        EXPECT_EQ(s.run->wait_exit(), 0);
    }
}

TEST(keys_screen, a_quit_by_esc_or_an_arrow_key_leaves_the_message_after_it_whole) {
    const std::vector<std::string> quit_keys = {"\033", "\033[A", "\t"};
    for (const std::string& quit : quit_keys) {
        SCOPED_TRACE(visible(quit));
        screen_run s;
        s.run->key(std::string(1, s.line[0]));
        s.run->key(quit);
        EXPECT_EQ(s.run->wait_exit(), 0);
        kqtest::screen_model screen(40, 100);
        int typed = 0;
        s.draw(screen, typed);
        ASSERT_GT(typed, 0) << screen.dump();
        EXPECT_EQ(screen.row_text(typed), std::string(1, s.line[0])) << screen.dump();
        const int message = screen.find_row("ecorded", typed);
        ASSERT_GE(message, 0) << screen.dump();
        EXPECT_EQ(screen.row_text(message), "Speed not recorded") << screen.dump();
    }
}

}  // namespace
