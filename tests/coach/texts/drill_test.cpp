// The drill: which keys it picks from the log, and the text it makes of them: what keyquill
// needs to show it as it is, how much more often the drilled keys come than in the lessons, and
// that a seed always gives the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/texts/drill.hpp"
#include "src/coach/texts/text_layout.hpp"
#include "tests/support/files.hpp"

namespace {

using keyquill::coach::build_drill;
using keyquill::coach::choose_weak_keys;
using keyquill::coach::drill_key;
using keyquill::coach::hand_picked_keys;
using keyquill::coach::key_choice;
using keyquill::coach::key_totals;

std::vector<drill_key> equal_keys(const std::string& keys) {
    std::vector<drill_key> out;
    for (char c : keys) out.push_back({static_cast<unsigned char>(c), 1.0 / static_cast<double>(keys.size())});
    return out;
}

std::string keys_of(const key_choice& choice) {
    std::string keys;
    for (const drill_key& k : choice.keys) keys += static_cast<char>(k.key);
    return keys;
}

// How often each byte comes in a text, per byte of it.
struct frequencies {
    double of[256] = {};
    explicit frequencies(const std::string& text) {
        for (char c : text) of[static_cast<unsigned char>(c)] += 1;
        for (double& f : of) f /= static_cast<double>(text.size());
    }
};

// Every source the drill's words come from; as running text, without the word list, whose
// words stand one a line with no blank between them and so would swell the share of letters.
enum class sources { all, running_text };

std::string lesson_sources(sources which = sources::all) {
    std::string text;
    for (const std::string& name : kqtest::names_in(KEYQUILL_LESSONS_DIR))
        if (name.size() >= 4 && name.substr(name.size() - 4) == ".txt" &&
            (which == sources::all || name != "words.txt"))
            text += kqtest::read_file(std::string(KEYQUILL_LESSONS_DIR) + "/" + name);
    return text;
}

// Each rule keyquill needs of the text, with the line it fails on.
std::string fault_in(const std::string& text, std::size_t size) {
    if (text.empty()) return "no text";
    if (text.size() > size) return "longer than " + std::to_string(size);
    if (text.back() != '\n') return "no line end at the end";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) return "an empty line";
        if (line.size() > keyquill::coach::paragraph_limit) return "a paragraph too long: " + line;
        if (line.front() == ' ' || line.back() == ' ') return "a blank at an end: [" + line + "]";
        if (line.find("  ") != std::string::npos) return "a blank pair: " + line;
        for (char c : line)
            if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
                return "a byte keyquill would not show as it is: " + line;
    }
    return "";
}

TEST(drill_text, is_ascii_that_keyquill_shows_as_it_is_and_fills_its_size) {
    const struct {
        const char* keys;
        std::size_t size;
    } rows[] = {
        {"q", 3000},
        {"e", 80},
        {"q;[7x", 3000},
        {"Z9$'k", 5000},
        {"()[]{}<>\"'`", 2000},
        {"!#%&*+,-./:=?@\\^_|~", 2000},
        {"0123456789", 1000},
        {"QXZJV", 2000},
        // Every letter drilled leaves no word without one of them to put between.
        {"abcdefghijklmnopqrstuvwxyz", 2000},
    };
    for (const auto& row : rows) {
        for (std::uint64_t seed : {1u, 2u, 77u}) {
            const std::string text = build_drill(equal_keys(row.keys), row.size, seed);
            EXPECT_EQ(fault_in(text, row.size), "") << row.keys << " seed " << seed << "\n" << text;
            // Filled to within a unit of the size asked for.
            EXPECT_GT(text.size() + 144, row.size) << row.keys;
            for (char c : std::string(row.keys))
                EXPECT_NE(text.find(c), std::string::npos) << row.keys << ": no " << c << "\n" << text;
        }
    }
}

// keyquill turns every line end into a sign: one comes only where the next unit no longer fits
// the paragraph, and never inside a unit.
TEST(drill_text, ends_a_line_only_where_a_paragraph_is_full) {
    const std::string text = build_drill(equal_keys("q;(7"), 5000, 9);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GT(lines.size(), 5u) << text;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string next_unit = lines[i + 1].substr(0, lines[i + 1].find(' '));
        EXPECT_GT(lines[i].size() + 1 + next_unit.size(), keyquill::coach::paragraph_limit) << lines[i];
    }
}

TEST(drill_text, its_words_are_words_of_the_lessons) {
    const std::string lessons = lesson_sources();
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::istringstream words(build_drill(equal_keys("kwy"), 3000, 6));
    for (std::string word; words >> word;) {
        // Found whole: not the middle of a longer word.
        bool whole = false;
        for (std::size_t at = lessons.find(word); at != std::string::npos && !whole; at = lessons.find(word, at + 1))
            whole = (at == 0 || !is_letter(lessons[at - 1])) &&
                    (at + word.size() == lessons.size() || !is_letter(lessons[at + word.size()]));
        EXPECT_TRUE(whole) << word;
    }
}

TEST(drill_text, the_same_seed_gives_the_same_text_and_another_seed_another) {
    const auto keys = equal_keys("q;[7T");
    const std::string first = build_drill(keys, 3000, 42);
    EXPECT_EQ(build_drill(keys, 3000, 42), first);
    EXPECT_NE(build_drill(keys, 3000, 43), first);
}

// What the drill promises for up to five keys alike weak: each comes at least twice as often,
// per byte, as in the lessons' sources, or 1.4 times for a key that fills more than 1 byte in
// 100 of them already (the commonest letters, the blank-like signs of code): five of those
// cannot all be doubled and leave room for the rest of the text.
constexpr double promised_factor = 2.0;
constexpr double promised_factor_for_common_keys = 1.4;
constexpr double common_key = 0.01;

TEST(drill_text, drilled_keys_come_at_least_the_promised_factor_more_often_than_in_the_lessons) {
    const frequencies lessons(lesson_sources(sources::running_text));
    ASSERT_GT(lessons.of[static_cast<unsigned char>('e')], 0.03) << "the lesson sources were not read";
    // Every key, five at a time, and the five commonest letters together.
    std::vector<std::string> rows = {"etaon", "e", "q"};
    std::string all;
    for (int c = '!'; c < 127; ++c) all += static_cast<char>(c);
    for (std::size_t i = 0; i < all.size(); i += 5) rows.push_back(all.substr(i, 5));
    for (const std::string& row : rows) {
        for (std::uint64_t seed = 1; seed <= 8; ++seed) {
            const frequencies drill(build_drill(equal_keys(row), 5000, seed));
            for (char c : row) {
                const unsigned char key = static_cast<unsigned char>(c);
                const double factor = lessons.of[key] > common_key ? promised_factor_for_common_keys : promised_factor;
                EXPECT_GE(drill.of[key], factor * lessons.of[key])
                    << row << " seed " << seed << ": " << c << " " << drill.of[key] << " in the drill, "
                    << lessons.of[key] << " in the lessons";
            }
        }
    }
}

TEST(drill_text, a_weaker_key_gets_more_of_the_text) {
    auto totals = std::make_unique<key_totals>();
    // Keys no word holds both of, so that each word counts for one of them.
    for (unsigned char c : {'q', '7'}) totals->asked[c] = 100;
    totals->missed['q'] = 40;
    totals->missed['7'] = 10;
    const key_choice choice = choose_weak_keys(*totals, 2, 20, 1);
    ASSERT_EQ(keys_of(choice), "q7");
    EXPECT_DOUBLE_EQ(choice.keys[0].share, 0.8);
    EXPECT_DOUBLE_EQ(choice.keys[1].share, 0.2);
    std::istringstream words(build_drill(choice.keys, 10000, 3));
    std::size_t holding_q = 0, holding_7 = 0;
    for (std::string word; words >> word;) {
        holding_q += word.find('q') != std::string::npos;
        holding_7 += word.find('7') != std::string::npos;
    }
    EXPECT_GT(holding_q, 3 * holding_7);
    EXPECT_LT(holding_q, 5 * holding_7);
}

TEST(weak_keys, are_the_highest_miss_rates_and_the_least_practised_make_up_the_rest) {
    struct tally {
        char key;
        std::uint64_t asked, missed;
    };
    const struct {
        const char* why;
        std::vector<tally> log;
        std::size_t count;
        const char* keys;  // the rated ones, weakest first; "" when none
        std::size_t rated;
    } rows[] = {
        {"by miss rate", {{'a', 100, 5}, {'q', 40, 10}, {';', 50, 20}, {'e', 300, 3}}, 3, ";qa", 3},
        {"equal rates: more misses first", {{'k', 100, 10}, {'j', 200, 20}}, 2, "jk", 2},
        {"too few tries is not known yet", {{'x', 19, 19}, {'y', 20, 1}}, 1, "y", 1},
        {"no misses is not weak", {{'m', 500, 0}, {'n', 50, 1}}, 2, "n", 1},
        {"the blank and control keys are not drilled", {{' ', 500, 400}, {'\t', 50, 40}, {'p', 30, 3}}, 1, "p", 1},
        {"an empty log", {}, 4, "", 0},
    };
    for (const auto& row : rows) {
        auto totals = std::make_unique<key_totals>();
        for (const tally& t : row.log) {
            totals->asked[static_cast<unsigned char>(t.key)] = t.asked;
            totals->missed[static_cast<unsigned char>(t.key)] = t.missed;
        }
        const key_choice choice = choose_weak_keys(*totals, row.count, 20, 9);
        EXPECT_EQ(choice.keys.size(), row.count) << row.why;
        EXPECT_EQ(choice.rated, row.rated) << row.why;
        EXPECT_EQ(keys_of(choice).substr(0, choice.rated), row.keys) << row.why;
        double shares = 0;
        for (std::size_t i = 0; i < choice.keys.size(); ++i) {
            const unsigned char key = choice.keys[i].key;
            EXPECT_TRUE(key > ' ' && key < 127) << row.why << ": " << int(key);
            // The rest are the least practised of what is left: untried keys before any tried.
            if (i >= choice.rated) {
                EXPECT_EQ(totals->asked[key], 0u) << row.why << ": " << key;
            }
            shares += choice.keys[i].share;
        }
        EXPECT_NEAR(shares, 1.0, 1e-9) << row.why;
    }
}

TEST(weak_keys, the_least_weak_still_gets_a_third_of_an_equal_share) {
    auto totals = std::make_unique<key_totals>();
    for (unsigned char c : {'q', 'z', 'x'}) totals->asked[c] = 1000;
    totals->missed['q'] = 500;
    totals->missed['z'] = 400;
    totals->missed['x'] = 1;
    const key_choice choice = choose_weak_keys(*totals, 3, 20, 1);
    ASSERT_EQ(keys_of(choice), "qzx");
    EXPECT_DOUBLE_EQ(choice.keys[2].share, 1.0 / 9);
    EXPECT_DOUBLE_EQ(choice.keys[0].share, 8.0 / 9 * 5 / 9);
    EXPECT_DOUBLE_EQ(choice.keys[1].share, 8.0 / 9 * 4 / 9);
}

TEST(weak_keys, the_least_practised_are_those_tried_least_and_the_seed_parts_equals) {
    auto totals = std::make_unique<key_totals>();
    for (int c = '!'; c < 127; ++c) totals->asked[c] = 1000;
    totals->asked['%'] = 3;
    totals->asked['~'] = 5;
    totals->asked['v'] = 12;
    const key_choice choice = choose_weak_keys(*totals, 3, 20, 1);
    EXPECT_EQ(choice.rated, 0u);
    EXPECT_EQ(keys_of(choice), "%~v");

    auto empty = std::make_unique<key_totals>();
    EXPECT_EQ(keys_of(choose_weak_keys(*empty, 5, 20, 1)), keys_of(choose_weak_keys(*empty, 5, 20, 1)));
    EXPECT_NE(keys_of(choose_weak_keys(*empty, 5, 20, 1)), keys_of(choose_weak_keys(*empty, 5, 20, 2)));
}

TEST(weak_keys, picked_by_hand_one_a_character) {
    auto totals = std::make_unique<key_totals>();
    totals->asked['q'] = 100;
    totals->missed['q'] = 30;
    totals->asked[';'] = 100;
    totals->missed[';'] = 10;
    const struct {
        const char* list;
        const char* keys;
        const char* wrong;
    } rows[] = {
        {"q;[", "q;[", ""},
        {"q ; q", "q;", ""},
        {"  ", "", "--keys-list wants at least one key other than the blank"},
        {"", "", "--keys-list wants at least one key other than the blank"},
        {"q\t", "", "--keys-list wants printable ASCII keys, not 0x09"},
        {"caf\xc3\xa9", "", "--keys-list wants printable ASCII keys, not 0xC3"},
    };
    for (const auto& row : rows) {
        // What is wrong with a list is a usage error, worded as the command line says it.
        std::string wrong;
        key_choice choice;
        try {
            choice = hand_picked_keys(row.list, *totals, 20);
        } catch (const keyquill::coach::coach_error& error) {
            wrong = error.what();
            EXPECT_EQ(error.status, 2) << row.list;
        }
        EXPECT_EQ(wrong, row.wrong) << row.list;
        if (*row.wrong) continue;
        EXPECT_EQ(keys_of(choice), row.keys) << row.list;
    }
    const key_choice choice = hand_picked_keys("q;[", *totals, 20);
    EXPECT_EQ(choice.rated, 2u);
    // [ is unknown to the log: it weighs as the weakest rated key, q.
    EXPECT_NEAR(choice.keys[0].share, 0.3 / 0.7, 1e-9);
    EXPECT_NEAR(choice.keys[1].share, 0.1 / 0.7, 1e-9);
    EXPECT_NEAR(choice.keys[2].share, 0.3 / 0.7, 1e-9);
}

}  // namespace
