// The adaptive course: which letters are in play after which blocks, and the texts it writes.
#include "src/coach/model/course.hpp"
#include "src/coach/texts/course_text.hpp"
#include "src/coach/views/course_status.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "src/coach/model/layouts.hpp"

namespace {

using keyquill::coach::block_key_times;
using keyquill::coach::course_state;

// The order when no layout is given, spelled out in the home row test below. The letters expected
// of derive_course are prefixes of it, so a change to this order changes those expectations too.
const std::string order = keyquill::coach::course_letter_order(nullptr);

// A block in which every letter of `letters` was typed ten times at ms a key.
block_key_times block_of(const std::string& letters, std::uint64_t ms) {
    // The index is c - 'a', so `letters` may hold only lowercase a to z. ms takes the total over
    // the ten keys, not the mean: at 300 ms a key, timed is 10 and ms is 3000.
    block_key_times block;
    for (char c : letters) {
        block.timed[c - 'a'] = 10;
        block.ms[c - 'a'] = 10 * ms;
    }
    return block;
}

// Keeps the order of in_play, so the comparisons check the sequence in which letters came in as
// well as the set.
std::string letters_of(const course_state& state) {
    std::string letters;
    for (const auto& l : state.in_play) letters += l.letter;
    return letters;
}

TEST(course, starts_with_six_letters_and_brings_in_one_a_block_once_all_reach_the_target) {
    // 35 WPM: 342.9 ms a key.
    const course_state fresh = keyquill::coach::derive_course({}, 35, order);
    // With no blocks there are no times to compare, and the focus falls on the first letter of the
    // order.
    EXPECT_EQ(letters_of(fresh), "etaoin");
    EXPECT_EQ(fresh.focus, 'e');
    EXPECT_EQ(fresh.next, 's');
    EXPECT_NEAR(fresh.target_ms, 342.86, 0.01);

    const std::string all = "abcdefghijklmnopqrstuvwxyz";
    // 300 ms beats 342.86, so each of the three blocks brings in one letter: six become nine with
    // s, h and r, and d is next.
    const course_state fast = keyquill::coach::derive_course({block_of(all, 300), block_of(all, 300), block_of(all, 300)}, 35, order);
    EXPECT_EQ(letters_of(fast), "etaoinshr");
    EXPECT_EQ(fast.next, 'd');

    // One letter slower than the target holds the course where it is and becomes the focus.
    const course_state held = keyquill::coach::derive_course({block_of("etoin", 300), block_of("a", 500)}, 35, order);
    EXPECT_EQ(letters_of(held), "etaoin");
    // The first block has no time for a, which is enough to keep s out. Its first time, 500, then
    // counts in full, and a is third in the order, hence in_play[2] and a confidence of about
    // 0.69.
    EXPECT_EQ(held.focus, 'a');
    EXPECT_NEAR(held.in_play[2].confidence, 342.86 / 500, 0.001);

    // Smoothing: one fast block after slow ones does not lift a letter to the target at once.
    const course_state smoothed =
        keyquill::coach::derive_course({block_of("etaoin", 600), block_of("etaoin", 600), block_of("etaoin", 200)}, 35, order);
    EXPECT_EQ(letters_of(smoothed), "etaoin");
    // The last block counts for 0.3 of the difference: 600 - 120 = 480 ms, still slower than
    // 342.86, so no seventh letter comes in.
    EXPECT_NEAR(smoothed.in_play[0].smoothed_ms, 600 + 0.3 * (200 - 600), 0.001);
}

TEST(course, a_higher_target_asks_for_faster_keys) {
    // 300 ms a key lies between the two targets: 35 WPM allows 342.86 ms, 50 WPM only 240 ms.
    const std::vector<block_key_times> blocks = {block_of("etaoin", 300)};
    EXPECT_EQ(keyquill::coach::derive_course(blocks, 35, order).in_play.size(), 7u);
    EXPECT_EQ(keyquill::coach::derive_course(blocks, 50, order).in_play.size(), 6u);
}

TEST(course, a_layouts_home_row_comes_in_sooner) {
    EXPECT_EQ(order, "etaoinshrdlcumwfgypbvkjxqz");
    const std::string qwerty = keyquill::coach::course_letter_order(keyquill::coach::find_layout("qwerty"));
    EXPECT_EQ(qwerty.substr(0, 6), "etaoin");
    // Without a layout d stands at index 9 and j at 22. A letter missing from the qwerty order
    // would give npos and fail here.
    EXPECT_LT(qwerty.find('d'), order.find('d'));
    EXPECT_LT(qwerty.find('j'), order.find('j'));
    EXPECT_EQ(std::set<char>(qwerty.begin(), qwerty.end()).size(), 26u);
}

TEST(course, its_text_holds_the_focus_in_every_word_and_only_letters_in_play) {
    for (const char* letters : {"etaoin", "etaoinshrdlc", "etaoinshrdlcumwfgypbvkjxqz"}) {
        course_state state;
        for (const char* l = letters; *l; ++l) state.in_play.push_back({*l, true, 300, 1.1});
        // The third letter is a in all three sets.
        state.focus = letters[2];
        const std::string text = keyquill::coach::build_course_text(state, 3000, 7);
        EXPECT_EQ(text, keyquill::coach::build_course_text(state, 3000, 7));
        // The last argument alone varies the text; equal arguments must repeat it exactly.
        EXPECT_NE(text, keyquill::coach::build_course_text(state, 3000, 8));
        EXPECT_LE(text.size(), 3000u);
        EXPECT_GE(text.size(), 2500u);
        ASSERT_EQ(text.back(), '\n');
        std::istringstream paragraphs(text);
        std::string paragraph;
        std::size_t count = 0;
        while (std::getline(paragraphs, paragraph)) {
            ++count;
            // This stops the test before front() is called on an empty string, which is undefined.
            ASSERT_FALSE(paragraph.empty());
            EXPECT_NE(paragraph.front(), ' ');
            // Checked on the whole line, because reading words with >> skips any run of spaces.
            EXPECT_EQ(paragraph.find("  "), std::string::npos);
            std::istringstream words(paragraph);
            for (std::string word; words >> word;) {
                EXPECT_NE(word.find(state.focus), std::string::npos) << word;
                for (char c : word) EXPECT_NE(std::string(letters).find(c), std::string::npos) << word;
            }
        }
        // A paragraph is one line: at most one line end in every 300 bytes or so.
        EXPECT_LE(count, text.size() / 300 + 1) << letters;
    }
}

TEST(course, the_view_shows_a_bar_for_each_letter_and_fits_the_screen) {
    const course_state state = keyquill::coach::derive_course({block_of("etoin", 300), block_of("a", 500)}, 35, order);
    keyquill::coach::screen narrow;
    narrow.width = 60;
    const std::vector<std::string> lines = keyquill::coach::render_course(state, 35, narrow);
    // The indexes below reach 8, so a shorter view must stop the test here.
    ASSERT_EQ(lines.size(), 9u);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 60u) << line;
    EXPECT_NE(lines[3].find("0.69  <- focus"), std::string::npos) << lines[3];
    EXPECT_NE(lines[1].find("1.14"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[8], "Next letter: s, once every letter above reaches 1.00.");
}

}  // namespace
