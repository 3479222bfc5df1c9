// Practice lines from lesson text, and where a block begins in random mode.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/session/line_builder.hpp"
#include "src/shared/run_state.hpp"
#include "tests/unit/support.hpp"

namespace {

using namespace kqtest;

// Stands, in an expected line, for the newline or start symbol: any character from '!' to '.'.
constexpr char symbol = '\x01';
// A string rather than a char, so that "ab" + S joins text; "ab" + symbol would only move a
// pointer.
const std::string S(1, symbol);

// The placeholder reads as such in a failing row, not as a stray control byte.
std::string shown(const std::string& bytes) { return kqtest::shown(bytes, symbol); }

// Letters without a blank, so that only the start of a fixture decides what is normalised.
std::string letters(std::size_t count) {
    std::string text;
    // A shorter result is the beginning of a longer one, and 78 is three alphabets, so letters(78)
    // ends in 'z' and the next letter is 'a' again.
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// The line as built, with each symbol that is a character from '!' to '.' where the expected
// line has one shown as that placeholder.
std::string as_expected(const std::string& line, const std::string& expected) {
    std::string view = line;
    // The walk stops at the shorter of the two and never changes a length, so a line that is too
    // long or too short still differs. With "ab", the placeholder and " cd" expected, a built "ab#
    // cd" compares equal, while "abx cd" keeps its x and fails. A '-' written out in the expected
    // line must be matched exactly, though it lies in the range too.
    for (std::size_t i = 0; i < view.size() && i < expected.size(); ++i) {
        if (expected[i] == symbol && view[i] >= '!' && view[i] <= '.') view[i] = symbol;
    }
    return view;
}

// What build_line writes to stderr before it ends the process with status 1; the test compares it
// byte for byte, the closing newline included.
const char* const end_of_file =
    "Closed unexpectedly, <possibly a corrupt keyquill file OR you haven't placed any text in "
    "myown.txt>\n";

class line_builder : public work_folder {};

// At namespace scope, so the functions run in a child process can use it without capturing it.
const std::string lesson = "lesson.txt";

TEST_F(line_builder, lesson_text_is_normalised_into_one_practice_line) {
    struct row {
        const char* what;
        std::string text;
        std::string line;
    };
    // Enough letters that the text never ends before column 78, whatever a row drops in front of
    // them.
    const std::string more = letters(200);
    // Blanks next to each other leave in pairs: two give none, three give one, four give none. A
    // newline becomes a symbol and a blank, and that blank pairs with one that follows it. A blank
    // at column 0 is drawn as a symbol, so it no longer pairs: two blanks there give the symbol
    // and a blank, three give the symbol alone. At column 77 a blank becomes '-', even after a
    // blank at 76. A newline at column 77 still adds its blank, which makes the longest line here,
    // 79 characters and the terminator.
    const std::vector<row> rows = {
        {"two blanks", "ab  cd" + more, ("abcd" + more).substr(0, 78)},
        {"three blanks", "ab   cd" + more, ("ab cd" + more).substr(0, 78)},
        {"four blanks", "ab    cd" + more, ("abcd" + more).substr(0, 78)},
        {"one blank", "ab cd" + more, ("ab cd" + more).substr(0, 78)},
        {"a newline", "ab\ncd" + more, ("ab" + S + " cd" + more).substr(0, 78)},
        {"two newlines", "ab\n\ncd" + more, ("ab" + S + " " + S + " cd" + more).substr(0, 78)},
        {"a newline then a blank", "ab\n cd" + more, ("ab" + S + "cd" + more).substr(0, 78)},
        {"a newline then two blanks", "ab\n  cd" + more, ("ab" + S + " cd" + more).substr(0, 78)},
        {"a blank then a newline", "ab \ncd" + more, ("ab " + S + " cd" + more).substr(0, 78)},
        {"a blank at column 0", " abc" + more, (S + "abc" + more).substr(0, 78)},
        {"two blanks at column 0", "  abc" + more, (S + " abc" + more).substr(0, 78)},
        {"three blanks at column 0", "   abc" + more, (S + "abc" + more).substr(0, 78)},
        {"a newline at column 0", "\nabc" + more, (S + " abc" + more).substr(0, 78)},
        {"a blank at column 77", letters(77) + " " + more, letters(77) + "-"},
        {"blanks at columns 76 and 77", letters(76) + "  " + more, letters(76) + " -"},
        {"a newline at column 76", letters(76) + "\n" + more, letters(76) + S + " "},
        {"a newline at column 77", letters(77) + "\n" + more, letters(77) + S + " "},
        {"a newline at column 76, then the end", letters(76) + "\n", letters(76) + S + " "},
        {"a newline at column 77, then the end", letters(77) + "\n", letters(77) + S + " "},
        {"exactly 78 bytes", letters(78), letters(78)},
        {"78 columns after a dropped pair", "ab  " + letters(76), "ab" + letters(76)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_file(lesson, r.text);
        FILE* stream = std::fopen(lesson.c_str(), "r");
        ASSERT_NE(stream, nullptr);
        // The 'Z' fill leaves no zero byte behind, so a terminator found later was written by
        // fill_line. The sixteen bytes past the builder's own size take a small overrun and are
        // not searched, so a terminator that lands there counts as missing.
        char line[keyquill::line_buffer_size + 16];
        std::memset(line, 'Z', sizeof line);
        const bool filled = keyquill::fill_line(stream, line);
        std::fclose(stream);
        ASSERT_TRUE(filled) << "the file ended before the line was full";
        // Has to come before the comparison, which reads line as a C string up to its terminator.
        ASSERT_NE(std::memchr(line, '\0', keyquill::line_buffer_size), nullptr)
            << "the line is not terminated within its buffer";
        EXPECT_EQ(shown(as_expected(line, r.line)), shown(r.line));
    }
}

TEST_F(line_builder, build_line_gives_the_same_line_as_fill_line) {
    // The text must fill all 78 columns: build_line ends the process when the file runs out, and
    // here it runs in the test program itself.
    write_file(lesson, "ab  cd\nef" + letters(100));
    FILE* stream = std::fopen(lesson.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    char line[keyquill::line_buffer_size];
    keyquill::build_line(stream, line);
    std::fclose(stream);
    // The pair of blanks leaves and the newline gives a symbol and a blank, so the ten bytes
    // before the letters become eight columns and seventy letters follow.
    const std::string expected = ("abcd" + S + " ef" + letters(100)).substr(0, 78);
    EXPECT_EQ(shown(as_expected(line, expected)), shown(expected));
}

TEST_F(line_builder, lines_follow_each_other_in_the_text_without_a_gap) {
    // The first line uses up 78 bytes, the 77 letters and the newline, though it shows 79
    // characters. The blank the newline adds is not in the file, so the second line starts at the
    // 's' of "second".
    const std::string text = letters(77) + "\n" + "second line starts here " + letters(60) + " " +
                             letters(100) + " third";
    write_file(lesson, text);
    FILE* stream = std::fopen(lesson.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    char first[keyquill::line_buffer_size];
    char second[keyquill::line_buffer_size];
    char third[keyquill::line_buffer_size];
    ASSERT_TRUE(keyquill::fill_line(stream, first));
    ASSERT_TRUE(keyquill::fill_line(stream, second));
    ASSERT_TRUE(keyquill::fill_line(stream, third));
    std::fclose(stream);
    const std::string rest = "second line starts here " + letters(60) + " " + letters(100);
    EXPECT_EQ(shown(as_expected(first, letters(77) + S + " ")), shown(letters(77) + S + " "));
    // No blank falls on the first or last column of these two lines and none stands beside
    // another, so they hold no symbol and are compared as they are. The third covers columns 78 to
    // 155 of rest, which has 185, so " third" is not reached.
    EXPECT_EQ(shown(second), shown(rest.substr(0, 78)));
    EXPECT_EQ(shown(third), shown(rest.substr(78, 78)));
}

// The callback takes no argument, so its count is kept here; each test sets it to zero before the
// call it measures.
int times_gone_round = 0;
void count_going_round() { ++times_gone_round; }

// A lesson that goes round lies between other text, as in the built-in file: a line never takes
// a byte from either side of it, and the call before going round comes once each time.
TEST_F(line_builder, a_line_going_round_stops_at_the_lessons_end_and_goes_on_from_its_start) {
    struct row {
        const char* what;
        std::string lesson_text;
        long stand_at;  // where the stream stands, from the lesson's first byte
        std::string line;
        int rounds;
        long left_at;   // where the stream stands afterwards, from the lesson's first byte
    };
    const std::string text = letters(100);
    // Going round happens only when another byte is needed: from 22 the line takes 78 bytes, ends
    // exactly at 100 and makes no round, while standing at 100 makes one before the first letter.
    // Blanks pair across the seam: from 95 come six letters, the last blank and the first blank
    // cancel, and 72 letters follow, which leaves the stream at 1 + 72 = 73. The short lesson has
    // 11 bytes, and 78 = 7 * 11 + 1, so it goes round seven times and stops after its first byte.
    const std::vector<row> rows = {
        {"a line inside the lesson", text, 10, text.substr(10, 78), 0, 88},
        {"a line that ends at the lesson's end", text, 22, text.substr(22), 0, 100},
        {"the end inside the line", text, 60, text.substr(60) + text.substr(0, 38), 1, 38},
        {"standing at the end", text, 100, text.substr(0, 78), 1, 78},
        {"a line end at the lesson's end", text + "\n", 70, text.substr(70) + S + " " + text.substr(0, 46), 1, 46},
        {"blanks either side of the end", " " + text + " ", 95, text.substr(94) + text.substr(0, 72), 1, 73},
        {"a lesson shorter than a line", "abcdefghij ", 0,
         "abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij a", 7, 1},
    };
    // The lessons hold no digits, so a digit in a line shows that a byte came from outside. The
    // ten bytes in front also keep offsets in the file apart from offsets in the lesson.
    const std::string before = "0123456789";
    const std::string after = std::string(200, '9');
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_file(lesson, before + r.lesson_text + after);
        FILE* stream = std::fopen(lesson.c_str(), "r");
        ASSERT_NE(stream, nullptr);
        const long start = static_cast<long>(before.size());
        const long end = start + static_cast<long>(r.lesson_text.size());
        std::fseek(stream, start + r.stand_at, SEEK_SET);
        times_gone_round = 0;
        char line[keyquill::line_buffer_size];
        const bool filled = keyquill::fill_line_going_round(stream, line, start, end, count_going_round);
        // Read before the stream is closed, and counted from the lesson's first byte as the rows
        // count it.
        const long left_at = std::ftell(stream) - start;
        std::fclose(stream);
        ASSERT_TRUE(filled);
        EXPECT_EQ(shown(as_expected(line, r.line)), shown(r.line));
        EXPECT_EQ(times_gone_round, r.rounds);
        EXPECT_EQ(left_at, r.left_at);
    }
}

TEST_F(line_builder, a_lesson_of_no_bytes_gives_no_line_going_round) {
    write_file(lesson, letters(200));
    FILE* stream = std::fopen(lesson.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    std::fseek(stream, 50, SEEK_SET);
    times_gone_round = 0;
    char line[keyquill::line_buffer_size];
    // With start equal to end no round could ever supply a byte, so the call has to give up at
    // once instead of going round for ever, and without calling count_going_round. Letters lie on
    // both sides of offset 50, so a line could only come from outside the lesson.
    EXPECT_FALSE(keyquill::fill_line_going_round(stream, line, 50, 50, count_going_round));
    std::fclose(stream);
    EXPECT_EQ(times_gone_round, 0);
}

TEST_F(line_builder, the_end_of_the_file_inside_the_first_line_is_reported) {
    struct row {
        const char* what;
        std::string text;
    };
    // What counts is columns, not bytes: "ab  " and 75 letters are 79 bytes but 2 + 75 = 77
    // columns, one short. Seventy letters and a newline give 72.
    const std::vector<row> rows = {
        {"an empty text", ""},
        {"a few letters", "abc"},
        {"77 bytes", letters(77)},
        {"79 bytes that normalise to 77 columns", "ab  " + letters(75)},
        {"a newline at the end of 70 letters", letters(70) + "\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_file(lesson, r.text);
        FILE* stream = std::fopen(lesson.c_str(), "r");
        ASSERT_NE(stream, nullptr);
        char line[keyquill::line_buffer_size];
        EXPECT_FALSE(keyquill::fill_line(stream, line));
        std::fclose(stream);

        // build_line does not return when the text runs out, so it runs in a child. The 42 is
        // there to give a status other than "exit 1" if it ever did return.
        const outcome got = run_child([] {
            FILE* again = std::fopen(lesson.c_str(), "r");
            char built[keyquill::line_buffer_size];
            keyquill::build_line(again, built);
            return 42;
        });
        EXPECT_EQ(describe(got.status, got.out, got.err), describe("exit 1", "", end_of_file));
    }
}

// Where random_start leaves a stream that stood at start, and the byte left in ch, as the child
// prints them; every seed gives another skip.
outcome random_start_from(std::int64_t start, std::int64_t length, std::uint16_t lines,
                          unsigned seed) {
    // The seed and ch are set inside the child, so no call carries state into the next. Status 3
    // tells a file that did not open from a finished run, and the 'Q' makes sure that a blank
    // printed at the end was stored by random_start.
    return run_child([=] {
        FILE* stream = std::fopen(lesson.c_str(), "r");
        if (stream == nullptr) return 3;
        std::fseek(stream, start, SEEK_SET);
        std::srand(seed);
        keyquill::ch = 'Q';
        keyquill::random_start(stream, length, lines);
        std::printf("%ld %d", std::ftell(stream), static_cast<int>(keyquill::ch));
        return 0;
    });
}

TEST_F(line_builder, a_random_block_starts_right_after_a_blank) {
    std::string text;
    // The lengths run through all of 1 to 11 before they repeat (1, 8, 4, 11, 7, 3 and so on),
    // with one blank after each word, so the skips land at many different distances from a blank.
    for (int word = 0; text.size() < 30000; ++word) text += letters(1 + word * 7 % 11) + " ";
    write_file(lesson, text);
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The skip is bounded by 20000 - 4 * 78 = 19688, so from 500 it ends by 20188, well inside
        // a text of at least 30000 bytes. The end of the file plays no part here.
        const outcome got = random_start_from(500, 20000, 4, seed);
        ASSERT_EQ(got.status, "exit 0") << got.err;
        long at = -1;
        int last = -1;
        ASSERT_EQ(std::sscanf(got.out.c_str(), "%ld %d", &at, &last), 2) << got.out;
        // Both bounds are asserted before text[at - 1] is read; at 0 there would be no byte in
        // front to look at.
        ASSERT_GT(at, 0);
        ASSERT_LE(at, static_cast<long>(text.size()));
        EXPECT_EQ(text[at - 1], ' ') << "the block starts at " << at << ", inside a word";
        EXPECT_EQ(last, ' ') << "ch does not hold the blank found";
    }
}

TEST_F(line_builder, the_walk_back_reaches_into_earlier_text_for_the_last_blank) {
    // No blank after offset 3: whatever the skip, the block begins at 4, before the stream's
    // starting point 7.
    write_file(lesson, "abc def" + std::string(6000, 'x'));
    for (unsigned seed = 1; seed <= 10; ++seed) {
        // The bound is 5000 - 78 = 4922, so from 7 the skip stays within the 6007 bytes.
        // std::to_string(' ') takes the char as an int and gives "32", just as the child prints
        // ch.
        const outcome got = random_start_from(7, 5000, 1, seed);
        EXPECT_EQ(describe(got.status, got.out, got.err),
                  describe("exit 0", "4 " + std::to_string(' '), ""))
            << "seed " << seed;
    }
}

TEST_F(line_builder, the_walk_back_stops_at_the_first_byte_of_the_file) {
    struct row {
        const char* what;
        std::string text;
        std::int64_t start;
        long begins_at;
    };
    // Without a blank the block begins at byte 0, wherever the stream stood. A blank at byte 0 is
    // still found, and the block begins right after it, at 1.
    const std::vector<row> rows = {
        {"no blank at all, from the first byte", std::string(6000, 'x'), 0, 0},
        {"no blank at all, from further in", std::string(6000, 'x'), 100, 0},
        {"a blank only at the first byte", " " + std::string(6000, 'x'), 1, 1},
    };
    for (const row& r : rows) {
        write_file(lesson, r.text);
        for (unsigned seed = 1; seed <= 5; ++seed) {
            const outcome got = random_start_from(r.start, 5000, 1, seed);
            // Only the place is compared, not ch, since two of the rows hold no blank to find. If
            // the child printed nothing with a blank in it, find gives npos and the whole output
            // goes into the comparison.
            const std::string at = got.out.substr(0, got.out.find(' '));
            EXPECT_EQ(got.status + " at " + at + ", stderr " + shown(got.err),
                      "exit 0 at " + std::to_string(r.begins_at) + ", stderr \"\"")
                << r.what << ", seed " << seed;
        }
    }
}

TEST_F(line_builder, a_skip_that_meets_the_end_of_the_file_walks_back_from_there) {
    struct row {
        std::string text;
        long begins_at;
    };
    // The walk first looks at the byte before the file's last one, so a blank that is the last
    // byte is passed over.
    const std::vector<row> rows = {{"aaa bbb ccc", 8}, {"aaa bbb ", 4}};
    for (const row& r : rows) {
        write_file(lesson, r.text);
        // The bound is 100000000 - 78, far beyond texts of 11 and 8 bytes.
        const outcome got = random_start_from(0, 100000000, 1, 1);
        EXPECT_EQ(describe(got.status, got.out, got.err),
                  describe("exit 0", std::to_string(r.begins_at) + " " + std::to_string(' '), ""))
            << "text " << shown(r.text);
    }
}

TEST_F(line_builder, a_skip_bound_of_zero_or_less_skips_nothing) {
    struct row {
        std::int64_t length;
        std::uint16_t lines;
    };
    // The bound is the length less 78 columns for every line of the block.
    const std::vector<row> rows = {{312, 4}, {78, 1}, {100, 4}, {0, 1}, {10, 50}};
    write_file(lesson, "abc defgh ijklm nopqr " + letters(5000));
    for (const row& r : rows) {
        // Offset 6 is the 'f' of "defgh". The stream must stay there, inside the word: a walk back
        // would stop after the blank at 3 and give 4.
        const outcome got = random_start_from(6, r.length, r.lines, 1);
        const std::string at = got.out.substr(0, got.out.find(' '));
        EXPECT_EQ(got.status + " at " + at + ", stderr " + shown(got.err),
                  "exit 0 at 6, stderr \"\"")
            << "length " << r.length << ", lines " << r.lines;
    }
}

// ---- Lines that read as text ----

struct shown_text_line {
    // A copy of its own, because text_lines_of fills the same text_line again for the next line.
    std::string text;
    // How many columns at the front of text are drawn but not asked.
    int indent;
    // The offset in the source text where the following line begins. It counts bytes, so tabs,
    // dropped blanks and skipped bytes set it apart from the columns shown.
    std::int64_t next;
};

// Lets GoogleTest print these lines in a failure, with stray bytes made readable by shown.
std::ostream& operator<<(std::ostream& out, const shown_text_line& line) {
    return out << shown(line.text) << " indent " << line.indent << " next " << line.next;
}
bool operator==(const shown_text_line& a, const shown_text_line& b) {
    return a.text == b.text && a.indent == b.indent && a.next == b.next;
}

// Every line of the text from at on, each built from where the one before said the next begins.
std::vector<shown_text_line> text_lines_of(const std::string& text, std::int64_t at = 0) {
    std::vector<shown_text_line> lines;
    keyquill::text_line line;
    while (keyquill::text_line_at(text, at, line)) {
        lines.push_back({std::string(line.text, static_cast<std::size_t>(line.length)), line.indent, line.next});
        // A line that did not move on would be built again without end, so this becomes a failure
        // and stops the loop.
        if (line.next <= at) {
            ADD_FAILURE() << "no step forward from " << at;
            break;
        }
        at = line.next;
    }
    // Even the call that returns false must set next, and to the end of the text, so bytes with
    // nothing to type at the end count as passed.
    EXPECT_EQ(line.next, static_cast<std::int64_t>(text.size())) << "where no line is left";
    return lines;
}

std::string words(std::size_t count, std::size_t length) {
    std::string text;
    // Each word repeats a letter of its own, so a break in the wrong place shows in the result:
    // words(2, 3) is "aaa bbb".
    for (std::size_t i = 0; i < count; ++i) text += (i ? " " : "") + std::string(length, static_cast<char>('a' + i % 26));
    return text;
}

TEST(text_lines, break_at_blanks_keep_the_texts_own_lines_and_show_only_what_it_holds) {
    struct row {
        const char* what;
        std::string text;
        std::vector<shown_text_line> lines;
    };
    const std::string w9 = words(8, 9);  // 79 columns: eight words of nine and seven blanks
    const std::string seventy_eight = std::string(78, 'x');
    // In w9 the blanks stand at 9, 19 and so on to 69. A 78-column line breaks at 69, and the next
    // begins at 70. Lines of blanks are passed over, but next stops where the following line
    // begins, not at its first letter: "a\n   \n  b" gives 6, so the two blanks before b still
    // count as indentation. Tabs widen the line but stay one byte: "\t\t z" is indented 4 + 4 + 1
    // = 9 columns. Indentation counts towards the width, so 8 + 69 = 77 columns fit, while 70
    // blanks and a word of 20 do not, and the blanks go.
    const std::vector<row> rows = {
        {"a short line", "one two", {{"one two", 0, 7}}},
        {"the last blank at or before column 78",
         w9 + " tail", {{w9.substr(0, 69), 0, 70}, {w9.substr(70) + " tail", 0, 84}}},
        {"78 columns, then a blank at column 78", seventy_eight + " next",
         {{seventy_eight, 0, 79}, {"next", 0, 83}}},
        {"a blank at column 77 ends a line of 77", std::string(77, 'y') + " zz",
         {{std::string(77, 'y'), 0, 78}, {"zz", 0, 80}}},
        {"a word of 79 columns is cut", std::string(79, 'q') + " r",
         {{std::string(78, 'q'), 0, 78}, {"q r", 0, 81}}},
        {"blanks at a break go with it", std::string(70, 'a') + "   " + std::string(20, 'b'),
         {{std::string(70, 'a'), 0, 73}, {std::string(20, 'b'), 0, 93}}},
        {"a line end ends the line", "ab\ncd", {{"ab", 0, 3}, {"cd", 0, 5}}},
        {"lines of blanks are passed over", "ab\n\n  \n\t\ncd\n\n", {{"ab", 0, 9}, {"cd", 0, 13}}},
        {"leading line ends", "\n\nab", {{"ab", 0, 4}}},
        {"blanks inside a line stay", "a  b", {{"a  b", 0, 4}}},
        {"blanks at a line's end are not asked", "abc   \ndef  ", {{"abc", 0, 7}, {"def", 0, 12}}},
        {"a Windows line end", "abc\r\ndef\r\n", {{"abc", 0, 5}, {"def", 0, 10}}},
        {"bytes no key types are passed over", "caf\xc3\xa9 au\x01 lait\x7f", {{"caf au lait", 0, 15}}},
        {"indentation is drawn and not asked", "if (a) {\n    b();\n}\n",
         {{"if (a) {", 0, 9}, {"    b();", 4, 18}, {"}", 0, 20}}},
        {"a tab reaches the next multiple of four", "\tx\n  \ty\n\t\t z\n",
         {{"    x", 4, 3}, {"    y", 4, 8}, {"         z", 9, 13}}},
        {"a tab inside a line", "a\tb\n", {{"a   b", 0, 4}}},
        {"a long indented line goes on without the indentation",
         "        " + w9, {{"        " + w9.substr(0, 69), 8, 78}, {w9.substr(70), 0, 87}}},
        {"indentation the first word does not fit after is left out",
         std::string(70, ' ') + std::string(20, 'w'), {{std::string(20, 'w'), 0, 90}}},
        {"indentation of a whole line is left out", std::string(100, ' ') + "w", {{"w", 0, 101}}},
        {"a line of blanks before the indentation", "a\n   \n  b", {{"a", 0, 6}, {"  b", 2, 9}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<shown_text_line> got = text_lines_of(r.text);
        // The counts must agree before the loop uses one index for both lists.
        ASSERT_EQ(got.size(), r.lines.size()) << ::testing::PrintToString(got);
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], r.lines[i]) << "line " << i + 1;
    }
}

TEST(text_lines, a_text_with_nothing_to_type_gives_no_line) {
    // Three ways to have nothing: no bytes, only blanks and line ends, and bytes that no key types
    // before a line end.
    for (const std::string& text : {std::string(), std::string("   \n\n\t\r\n"), std::string("\x01\x80\xff\n")}) {
        keyquill::text_line line;
        EXPECT_FALSE(keyquill::text_line_at(text, 0, line)) << shown(text);
        EXPECT_EQ(line.next, static_cast<std::int64_t>(text.size())) << shown(text);
    }
}

// A place read back from the positions may lie anywhere: blanks are indentation only where a line
// of the text begins.
TEST(text_lines, a_line_begun_inside_a_line_of_the_text_has_no_indentation) {
    const std::string text = "alpha   beta\n    gamma";
    keyquill::text_line line;
    // Offset 5 is the first of the three blanks after "alpha". They are passed over, neither drawn
    // nor counted, because no line of the text begins there.
    ASSERT_TRUE(keyquill::text_line_at(text, 5, line));
    EXPECT_EQ(std::string(line.text), "beta");
    EXPECT_EQ(line.indent, 0);
    // Offset 12 is the line end itself. Once it is passed a new line begins, so the four blanks
    // after it are drawn as indentation.
    ASSERT_TRUE(keyquill::text_line_at(text, 12, line));
    EXPECT_EQ(std::string(line.text), "    gamma");
    EXPECT_EQ(line.indent, 4);
}

// In the built-in file a lesson lies between others: its lines take nothing from either side, and
// its first byte begins a line of the text whatever comes before it.
TEST_F(line_builder, a_text_line_of_a_stream_keeps_within_its_bytes) {
    const std::string before = "0123456789";
    const std::string lesson_text = "  first words\nsecond";
    // Neither neighbour is set apart by a blank or line end, so a line that ran over the end would
    // read "secondAFTER".
    write_file(lesson, before + lesson_text + "AFTER");
    FILE* stream = std::fopen(lesson.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    const std::int64_t start = static_cast<std::int64_t>(before.size());
    const std::int64_t end = start + static_cast<std::int64_t>(lesson_text.size());
    keyquill::text_line line;
    // The byte before start is '9', not a line end, and still the two blanks must count as
    // indentation.
    ASSERT_TRUE(keyquill::fill_text_line(stream, start, end, start, line));
    EXPECT_EQ(std::string(line.text), "  first words");
    EXPECT_EQ(line.indent, 2);
    // Places are offsets in the file, not in the lesson: two blanks, "first words" and the line
    // end are 2 + 11 + 1 = 14 bytes past start.
    EXPECT_EQ(line.next, start + 14);
    ASSERT_TRUE(keyquill::fill_text_line(stream, start, end, line.next, line));
    EXPECT_EQ(std::string(line.text), "second");
    EXPECT_EQ(line.next, end);
    // Standing at the end gives no line, although the file goes on with "AFTER".
    EXPECT_FALSE(keyquill::fill_text_line(stream, start, end, end, line));
    std::fclose(stream);
}

}  // namespace
