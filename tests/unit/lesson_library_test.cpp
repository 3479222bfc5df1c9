// The built lessons as a typist meets them, day after day: how far each goes before it repeats
// itself, how many signs its line ends add, how the beginner's course brings in the keys, and
// whether the running text reads like English.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "src/lessons/lesson_table.hpp"
#include "src/platform/sha256.hpp"
#include "src/session/line_builder.hpp"
#include "tests/unit/support.hpp"
#include "tools/lesson_figures/figures.hpp"
#include "tools/make_lessons/beginner_stages.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lesson_figures;

const std::string& lesson_file() {
    static const std::string bytes = kqtest::read_file(KEYQUILL_LESSON_FILE);
    return bytes;
}

std::string lesson(int n) {
    const keyquill::lesson_region& r = keyquill::lesson_table[n - 1];
    return lesson_file().substr(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The practice lines the shipped line builder makes from text, read from its first byte, as far
// as the text fills whole lines.
std::vector<std::string> built_lines(const std::string& text) {
    std::string bytes = text;
    FILE* stream = fmemopen(bytes.data(), bytes.size(), "r");
    if (stream == nullptr) return {};
    std::vector<std::string> lines;
    char line[keyquill::line_buffer_size];
    while (keyquill::fill_line(stream, line)) lines.push_back(line);
    std::fclose(stream);
    return lines;
}

// A drawn sign, the line end's or the start symbol, is one of the fourteen from '!' to '.'.
bool matches_reading(const std::string& built, const std::string& read) {
    if (built.size() != read.size()) return false;
    for (std::size_t i = 0; i < built.size(); ++i) {
        const bool drawn = read[i] == line_end_sign && built[i] >= '!' && built[i] <= '.';
        if (built[i] != read[i] && !drawn) return false;
    }
    return true;
}

std::string letters(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// The figures count what the builder adds by walking the text as it does: the same lines, and
// each sign it adds counted once, where a blank falls on a line's first or last column too.
TEST(practice_reading, builds_the_lines_of_the_line_builder_and_counts_every_sign_it_adds) {
    struct row {
        const char* what;
        std::string text;
        std::size_t line_ends, first_column, last_column;
    };
    const std::string more = letters(200);
    const std::vector<row> rows = {
        {"letters only", letters(78 * 3), 0, 0, 0},
        {"single blanks inside lines", "ab cd ef" + more, 0, 0, 0},
        {"a blank at the first byte", " " + more, 0, 1, 0},
        {"a blank at column 0 of the second line", letters(78) + " " + more, 0, 1, 0},
        {"a blank at column 77", letters(77) + " " + more, 0, 0, 1},
        {"blanks at columns 76 and 77, both kept", letters(76) + "  " + more, 0, 0, 1},
        {"a pair of blanks that leaves before column 77", letters(75) + "  " + more, 0, 0, 0},
        {"a line end at column 0", "\n" + more, 1, 0, 0},
        {"a line end inside a line", "ab\ncd" + more, 1, 0, 0},
        {"a line end at column 76 puts its blank at 77", letters(76) + "\n" + more, 1, 0, 1},
        {"a line end at column 77 puts its blank past the typed columns", letters(77) + "\n" + more, 1, 0, 0},
        {"a line end at column 76, then a blank at column 0", letters(76) + "\n " + more, 1, 1, 1},
        {"a line end then a blank, which pairs with the line end's", "ab\n cd" + more, 1, 0, 0},
        {"two line ends", "ab\n\ncd" + more, 2, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const practice_reading reading = read_as_practice(r.text);
        const std::vector<std::string> built = built_lines(r.text);
        ASSERT_GE(built.size(), 1u);
        ASSERT_GE(reading.lines.size(), built.size());
        for (std::size_t i = 0; i < built.size(); ++i)
            EXPECT_TRUE(matches_reading(built[i], reading.lines[i]))
                << "line " << i << ": built " << kqtest::shown(built[i]) << ", read "
                << kqtest::shown(reading.lines[i], line_end_sign);
        EXPECT_EQ(reading.added.line_ends, r.line_ends);
        EXPECT_EQ(reading.added.first_column, r.first_column);
        EXPECT_EQ(reading.added.last_column, r.last_column);
    }
}

// What the figures call repeated is every character of a run found twice, both copies, and
// nothing else; a repeat starts where a run comes round for the first time.
TEST(repeat_figures, count_every_character_of_both_copies_of_a_repeated_run) {
    struct row {
        const char* what;
        std::string text;
        std::size_t run, repeated, first_repeat;
    };
    const std::size_t none = std::string::npos;
    const std::vector<row> rows = {
        {"no run twice", "abcdefgh", 3, 0, none},
        {"shorter than a run", "ab", 3, 0, none},
        {"one run twice", "abcXabc", 3, 6, 4},
        {"a longer stretch twice", "abcdXabcd", 3, 8, 5},
        {"one run three times", "abcXabcYabc", 3, 9, 4},
        {"runs that overlap themselves", "aaaaa", 3, 5, 1},
        {"alike but one character", "abcXabd", 3, 0, none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const repeats found = find_repeats(r.text, r.run);
        EXPECT_EQ(found.repeated, r.repeated);
        EXPECT_EQ(found.first_repeat, r.first_repeat);
    }
}

// A change to the generator or its sources shows here first: the tests below were written
// against these bytes.
TEST(lesson_file, is_the_file_the_lesson_sources_build) {
    EXPECT_EQ(keyquill::sha256_hex(lesson_file()),
              "d690ee1a7fee822e484757b72f616fcc771bd75b196e768fbc22ced0417e16e7");
}

class every_lesson : public ::testing::TestWithParam<int> {};

// A daily typist meets the first part of a lesson most; none of it may come round again.
TEST_P(every_lesson, shows_no_two_practice_lines_twice_within_its_first_sixty_kilobytes) {
    const std::string text = lesson(GetParam());
    const figures f = measure(text.substr(0, std::min(text.size(), fresh_reach)));
    EXPECT_EQ(f.first_repeat, std::string::npos)
        << "a run of " << repeat_run << " shown characters seen before starts at byte " << f.first_repeat;
}

INSTANTIATE_TEST_SUITE_P(lessons, every_lesson, ::testing::Range(1, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "lesson_" + std::to_string(info.param);
                         });

class unrepeated_lesson : public ::testing::TestWithParam<int> {};

// The drills and the longest code lessons are where a typist may stay for months: no run of a
// little over a practice line comes twice anywhere in them, as bytes or as the lines show it.
TEST_P(unrepeated_lesson, holds_no_run_of_a_hundred_bytes_or_shown_characters_twice) {
    const std::string text = lesson(GetParam());
    const repeats in_bytes = find_repeats(text, whole_lesson_run);
    EXPECT_EQ(in_bytes.first_repeat, std::string::npos)
        << "a run of " << whole_lesson_run << " bytes comes again at byte " << in_bytes.first_repeat << ": "
        << kqtest::shown(text.substr(in_bytes.first_repeat, whole_lesson_run));
    EXPECT_EQ(in_bytes.repeated, 0u);
    const shown_text shown = as_shown(text);
    const repeats as_typed = find_repeats(shown.characters, whole_lesson_run);
    EXPECT_EQ(as_typed.first_repeat, std::string::npos)
        << "a run of " << whole_lesson_run << " shown characters comes again at byte "
        << shown.source[as_typed.first_repeat] << ": "
        << kqtest::shown(shown.characters.substr(as_typed.first_repeat, whole_lesson_run), line_end_sign);
}

INSTANTIATE_TEST_SUITE_P(lessons, unrepeated_lesson, ::testing::Values(5, 8, 11, 12),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "lesson_" + std::to_string(info.param);
                         });

class running_text : public ::testing::TestWithParam<int> {};

// Every line end is a sign to type, so running text has one a paragraph.
TEST_P(running_text, adds_at_most_three_signs_in_ten_practice_lines) {
    const figures f = measure(lesson(GetParam()));
    EXPECT_LE(f.signs_per_line, 0.3);
}

INSTANTIATE_TEST_SUITE_P(lessons, running_text, ::testing::Values(1, 5, 6, 7, 13, 14, 15),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "lesson_" + std::to_string(info.param);
                         });

std::map<std::string, std::size_t> first_offsets(const std::string& text) {
    std::map<std::string, std::size_t> at;
    for (const first_use& u : first_uses(text)) at[u.key] = u.offset;
    return at;
}

bool is_letter_key(const std::string& key) { return key.size() == 1 && key[0] >= 'a' && key[0] <= 'z'; }
bool is_digit_key(const std::string& key) { return key.size() == 1 && key[0] >= '0' && key[0] <= '9'; }

TEST(beginner_course, brings_in_the_home_row_with_e_and_i_first_and_every_letter_by_six_kilobytes) {
    const std::map<std::string, std::size_t> at = first_offsets(lesson(1));
    for (char c : std::string("asdfghjkl;ei")) {
        const std::string key(1, c);
        ASSERT_TRUE(at.count(key)) << key;
        EXPECT_LT(at.at(key), 1500u) << key;
    }
    for (char c = 'a'; c <= 'z'; ++c) {
        const std::string key(1, c);
        ASSERT_TRUE(at.count(key)) << key;
        EXPECT_LT(at.at(key), 6000u) << key;
    }
}

TEST(beginner_course, teaches_capitals_then_digits_then_signs_after_the_letters) {
    const std::map<std::string, std::size_t> at = first_offsets(lesson(1));
    std::size_t last_letter = 0;
    for (char c = 'a'; c <= 'z'; ++c) last_letter = std::max(last_letter, at.at(std::string(1, c)));
    ASSERT_TRUE(at.count("Shift"));
    EXPECT_GT(at.at("Shift"), last_letter);
    std::size_t first_digit = lesson(1).size();
    for (const auto& [key, offset] : at)
        if (is_digit_key(key)) first_digit = std::min(first_digit, offset);
    EXPECT_GT(first_digit, at.at("Shift"));
    // The signs on the letter keys come with the letters; every other sign after the digits.
    for (const auto& [key, offset] : at) {
        if (is_letter_key(key) || is_digit_key(key) || key == "Shift" || key == ";" || key == "," || key == ".")
            continue;
        EXPECT_GT(offset, first_digit) << key;
    }
    for (char c : std::string("0123456789?!'\"-:()/")) EXPECT_TRUE(at.count(std::string(1, c))) << c;
}

// The key a stage brings in, as first_uses names it.
std::string key_name(char c) { return std::string(1, c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c); }

// Each stage brings in its keys, two at the most, and drills them for an exercise before the
// next stage brings in more; nothing the plan does not hold turns up.
TEST(beginner_course, brings_in_its_keys_stage_by_stage_as_the_course_plans_them) {
    using make_lessons::beginner_stages;
    const std::map<std::string, std::size_t> at = first_offsets(lesson(1));
    std::map<std::string, std::size_t> stage_of;
    for (std::size_t s = 0; s < std::size(beginner_stages); ++s) {
        if (beginner_stages[s].what == make_lessons::stage_kind::shift) stage_of["Shift"] = s;
        for (const char* k = beginner_stages[s].keys; *k != '\0'; ++k) stage_of[key_name(*k)] = s;
    }
    for (const auto& [key, offset] : at) EXPECT_TRUE(stage_of.count(key)) << key << " at byte " << offset;
    std::vector<std::size_t> first(std::size(beginner_stages), lesson(1).size());
    std::vector<std::size_t> last(std::size(beginner_stages), 0);
    for (const auto& [key, stage] : stage_of) {
        ASSERT_TRUE(at.count(key)) << key << " is never used";
        first[stage] = std::min(first[stage], at.at(key));
        last[stage] = std::max(last[stage], at.at(key));
    }
    for (std::size_t s = 1; s < first.size(); ++s) {
        EXPECT_GT(first[s], last[s - 1]) << "stage " << s << " begins before stage " << s - 1 << " has brought in its keys";
        EXPECT_GE(first[s] - first[s - 1], 150u) << "stage " << s - 1 << " is over within " << first[s] - first[s - 1]
                                                 << " bytes";
    }
}

// A run in standard mode reads lesson 1 from its first byte: the shipped line builder must ask
// no sign the course has not taught, and so no line end before the signs it draws from, and no
// blank on a line's first column (drawn as a sign) or its last (asked as "-", or a line end's
// blank to type there, or one shown past the typed columns).
TEST(beginner_course, read_from_its_first_byte_asks_no_sign_before_it_is_taught_and_no_blank_at_a_lines_ends) {
    const std::string region = lesson_file().substr(0, static_cast<std::size_t>(keyquill::lesson_table[1].offset));
    const std::map<std::string, std::size_t> at = first_offsets(region);
    std::size_t drawn_taught = 0;
    for (char c = make_lessons::first_drawn_sign; c <= make_lessons::last_drawn_sign; ++c) {
        ASSERT_TRUE(at.count(std::string(1, c))) << c << " is never taught";
        drawn_taught = std::max(drawn_taught, at.at(std::string(1, c)));
    }
    const practice_reading reading = read_as_practice(region);
    EXPECT_EQ(reading.added.first_column, 0u);
    EXPECT_EQ(reading.added.last_column, 0u);
    // The bytes after the region only let the builder finish the last line.
    const std::vector<std::string> built = built_lines(region + letters(2 * practice_columns));
    ASSERT_GE(built.size(), reading.lines.size());
    for (std::size_t k = 0; k < reading.lines.size(); ++k) {
        const std::string& read = reading.lines[k];
        ASSERT_TRUE(matches_reading(built[k].substr(0, read.size()), read))
            << "line " << k << ": built " << kqtest::shown(built[k]) << ", read " << kqtest::shown(read, line_end_sign);
        EXPECT_EQ(built[k].size(), practice_columns) << "line " << k << ": " << kqtest::shown(built[k]);
        EXPECT_NE(built[k][0], ' ');
        EXPECT_NE(built[k][practice_columns - 1], ' ') << "line " << k;
        if (read.find(line_end_sign) != std::string::npos) {
            EXPECT_GT(reading.starts[k], drawn_taught) << "line " << k << " draws a sign before all are taught: "
                                                        << kqtest::shown(built[k]);
        }
    }
}

class prose_lesson : public ::testing::TestWithParam<int> {};

// Questions, exclamations, quotations and asides, each closed where it was opened.
TEST_P(prose_lesson, uses_the_signs_of_real_text_in_pairs_that_close) {
    const std::string text = lesson(GetParam());
    for (char sign : std::string("?!\"()"))
        EXPECT_GE(std::count(text.begin(), text.end(), sign), 3) << sign;
    std::size_t offset = 0;
    const std::vector<std::string> lines = lines_of(text);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {  // the last may be cut short
        const std::string& line = lines[i];
        EXPECT_EQ(std::count(line.begin(), line.end(), '"') % 2, 0) << "byte " << offset << ": " << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '('), std::count(line.begin(), line.end(), ')'))
            << "byte " << offset << ": " << line;
        offset += line.size() + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(lessons, prose_lesson, ::testing::Values(5, 6, 7),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "lesson_" + std::to_string(info.param);
                         });

class english_text : public ::testing::TestWithParam<int> {};

// e leads, the common letters of English fill the top and the rare ones close the list.
TEST_P(english_text, has_the_letter_frequencies_of_english) {
    std::map<char, std::size_t> counts;
    for (char c : lesson(GetParam()))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++counts[static_cast<char>(c | 0x20)];
    std::vector<std::pair<std::size_t, char>> ranked;
    for (const auto& [c, n] : counts) ranked.push_back({n, c});
    std::sort(ranked.rbegin(), ranked.rend());
    std::string order;
    for (const auto& entry : ranked) order += entry.second;
    ASSERT_EQ(order.size(), 26u) << order;
    EXPECT_EQ(order[0], 'e') << order;
    const std::string top = order.substr(0, 9);
    EXPECT_GE(std::count_if(top.begin(), top.end(),
                            [](char c) { return std::string("etaoinshr").find(c) != std::string::npos; }),
              7)
        << order;
    for (char rare : std::string("jqxz")) EXPECT_GE(order.find(rare), 18u) << rare << " in " << order;
}

INSTANTIATE_TEST_SUITE_P(lessons, english_text, ::testing::Values(5, 6, 7, 13, 14),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "lesson_" + std::to_string(info.param);
                         });

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c >= 'a' && c <= 'z') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

TEST(random_words, draw_from_five_thousand_common_words_the_most_common_first) {
    std::ifstream in(fs::path(KEYQUILL_LESSONS_DIR) / "words.txt");
    std::map<std::string, std::size_t> rank;
    std::string line;
    while (std::getline(in, line)) rank.emplace(line, rank.size());
    const std::string text = lesson(13);
    std::set<std::string> distinct;
    for (const std::string& w : words_of(text)) {
        ASSERT_TRUE(rank.count(w)) << w << " is not in words.txt";
        distinct.insert(w);
    }
    EXPECT_GE(distinct.size(), 5000u);
    // What the typist meets every day comes from the head of the list.
    for (const std::string& w : words_of(text.substr(0, 4096))) EXPECT_LT(rank.at(w), 1000u) << w;
}

}  // namespace
