// The import's conversion on its own: what a text becomes, that the result is the same however
// the text arrives in blocks, and that what comes out is always something keyquill shows as it
// reads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "src/coach/texts/text_import.hpp"

using keyquill::coach::ascii_transliterator;
using keyquill::coach::import_counts;
using keyquill::coach::import_layout;
using keyquill::coach::text_importer;

namespace {

// ICU builds its transliterator in tens of milliseconds; one serves every test.
ascii_transliterator& shared_transliterator() {
    // A function's static is built on the first call, so a run that selects no conversion test
    // does not pay for it.
    static ascii_transliterator transliterator;
    return transliterator;
}

// Bytes from a literal that may hold NUL.
template <std::size_t size>
std::string bytes(const char (&literal)[size]) {
    // The array size counts the literal's closing NUL, hence the minus one. Building the string
    // from a plain pointer would stop at the first NUL inside.
    return std::string(literal, size - 1);
}

struct converted {
    std::string text;
    import_counts counts;
};

// The first member is the width, where 0 means no wrapping; the second says whether the text's own
// line ends are kept. With false, the lines of a paragraph are joined.
const import_layout paragraphs{0, false};
const import_layout kept_lines{0, true};

// Feeds the text in pieces of the given sizes, the last size repeated to the end.
converted convert(const std::string& input, const import_layout& layout = paragraphs,
                  const std::vector<std::size_t>& pieces = {}) {
    // The importer's sink appends to this object by reference, so it is declared first and
    // outlives the importer.
    converted result;
    text_importer importer(shared_transliterator(), layout,
                           [&](std::string_view bytes) { result.text.append(bytes); });
    std::size_t at = 0;
    // With pieces {2, 5}, nine bytes arrive as 2, 5 and 2: the index stays on the last size and
    // the final piece is clamped to what is left. Sizes must not be 0 at the end of the list, or
    // the loop would not advance. An empty input is never fed, only finished.
    for (std::size_t i = 0; at < input.size(); ++i) {
        const std::size_t size =
            pieces.empty() ? input.size() : pieces[std::min(i, pieces.size() - 1)];
        importer.feed(input.data() + at, std::min(size, input.size() - at));
        at += size;
    }
    // A last line without a line end is complete only now, so the counts are read after this call
    // and not before.
    importer.finish();
    result.counts = importer.counts();
    return result;
}

// The expected text is the result with the text's line ends kept; a text that is not empty ends
// with a line end even where the input has none.
struct conversion_case {
    const char* what;
    std::string input;
    std::string expected;
};

// googletest prints a parameter through this operator when a test fails; without it the row would
// appear as raw bytes. It has to be in the type's own namespace to be found.
std::ostream& operator<<(std::ostream& out, const conversion_case& row) { return out << row.what; }

// Some literals are split, as in "a\xff" "b", because a hex escape takes in all hex digits that
// follow and would swallow the b. In the rows of broken UTF-8, a sequence cut short gives a single
// '?', while the overlong form gives two and the surrogate three, one for each byte.
const std::vector<conversion_case> conversions = {
    {"accents", "café naïve Ångström señor", "cafe naive Angstrom senor\n"},
    {"accents made of a letter and a combining mark", "cafe\xcc\x81 e\xcc\x88", "cafe e\n"},
    {"sharp s", "Straße", "Strasse\n"},
    {"ligatures, a capital one before capitals and before small letters",
     "ﬁne ﬂow œuvre Æther ÆBLE", "fine flow oeuvre AEther AEBLE\n"},
    {"curly and angle quotes", "“Hi,” she said, ‘ok’ «non» „Ja“", "\"Hi,\" she said, 'ok' <<non>> ,,Ja\"\n"},
    {"dashes", "a—b – c ‐ d", "a-b - c - d\n"},
    {"ellipsis", "wait…", "wait...\n"},
    {"fractions keep a blank after a whole number", "1½ cups, ¼", "1 1/2 cups, 1/4\n"},
    {"publishing signs ICU's Latin rules leave", "™ → ≤ ≠", "(TM) -> <= !=\n"},
    {"compatibility forms", "x² ① ｆｕｌｌ ｶﾅ", "x2 1 full kana\n"},
    {"signs added by hand", "€5 £3 • item l·l", "EUR5 GBP3 * item l.l\n"},
    {"Chinese", "東京", "dong jing\n"},
    {"Chinese with its punctuation", "東京，大阪。", "dong jing, da ban.\n"},
    {"Han beside letters, brackets and East Asian quotes", "abc東京def (東京) 「東京」",
     "abc dong jing def (dong jing) \"dong jing\"\n"},
    {"Japanese", "こんにちは", "kon'nichiha\n"},
    {"Korean", "한국어", "hangug-eo\n"},
    {"Cyrillic and Greek", "Привет Ελλάδα", "Privet Ellada\n"},
    {"emoji become '?', their joiners and variation selectors vanish", "ok 😀 ❤️ 👨‍👩‍👧",
     "ok ? ? ???\n"},
    {"an invalid byte", "a\xff" "b", "a?b\n"},
    {"a sequence cut short, then ASCII", "\xe2\x82 x", "? x\n"},
    {"an overlong encoding and an encoded surrogate", "\xc0\xaf|\xed\xa0\x80", "??|???\n"},
    {"CRLF", "one\r\ntwo\r\n", "one\ntwo\n"},
    {"lone CR", "one\rtwo\r", "one\ntwo\n"},
    {"CR, then CRLF: an empty line", "one\r\r\ntwo", "one\ntwo\n"},
    {"Unicode line ends", "one\xc2\x85two\xe2\x80\xa8three\xe2\x80\xa9", "one\ntwo\nthree\n"},
    {"tabs and runs of blanks", "a\tb  \t c   d", "a b c d\n"},
    {"blanks ICU turns into several", "a \xc2\xbd b", "a 1/2 b\n"},
    {"Unicode blanks", "a\xc2\xa0" "b\xe2\x80\x83" "c\xe3\x80\x80" "d", "a b c d\n"},
    {"blanks at the start and the end of lines", "  lead\t\n trail  \n", "lead\ntrail\n"},
    {"NUL and other control bytes", bytes("a\0b\x1b[0m\x7f" "c\x01"), "ab[0mc\n"},
    {"C1 control characters", "a\xc2\x80\xc2\x9b" "b", "ab\n"},
    {"invisible characters", "\xef\xbb\xbf" "co\xc2\xad" "op\xe2\x80\x8b" "er\xe2\x80\x8e", "cooper\n"},
    {"empty lines vanish", "a\n\n\n\nb\n \n\t\nc", "a\nb\nc\n"},
    {"empty lines at the start and the end go", "\n\n\na\n\n\n", "a\n"},
    {"a last line without its line end", "a b", "a b\n"},
    {"nothing but blanks and line ends", " \n\t\r\n ", ""},
    {"nothing at all", "", ""},
};

// The parameterised suite runs both tests below on each row of the table, so a new row is checked
// whole and in pieces.
class conversion : public ::testing::TestWithParam<conversion_case> {};

// With the text's own line ends kept, so that each row shows one rule.
TEST_P(conversion, gives_ascii_that_keyquill_shows_as_it_is) {
    EXPECT_EQ(convert(GetParam().input, kept_lines).text, GetParam().expected);
}

// Every way of cutting the text into two blocks, and blocks of one, two and three bytes, cut
// UTF-8 sequences, CRLF pairs, words and lines in every place.
TEST_P(conversion, gives_the_same_result_however_the_text_is_cut_into_blocks) {
    const std::string& input = GetParam().input;
    // Both layouts are tried because joining has to remember more across a cut: whether a line end
    // was a mere break or the end of a paragraph.
    for (const import_layout& layout : {paragraphs, kept_lines}) {
        const std::string whole = convert(input, layout).text;
        // The second piece size is larger than what remains and gets clamped, so each input
        // arrives in exactly two blocks. An input of fewer than two bytes has no place to cut and
        // skips this loop.
        for (std::size_t cut = 1; cut < input.size(); ++cut)
            EXPECT_EQ(convert(input, layout, {cut, input.size()}).text, whole) << "cut after byte " << cut;
        for (std::size_t size : {1, 2, 3})
            EXPECT_EQ(convert(input, layout, {size}).text, whole) << "blocks of " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(import, conversion, ::testing::ValuesIn(conversions));

// Holds one input with both of its results, so a row shows side by side what joining changes.
struct paragraph_case {
    const char* what;
    std::string input;
    std::string joined;  // by default
    std::string kept;    // with the text's own line ends kept
};

// Names the row in googletest's output, as the operator for conversion_case does.
std::ostream& operator<<(std::ostream& out, const paragraph_case& row) { return out << row.what; }

// When lines are joined, a marker or a change of indentation starts a new line as an empty one
// does. Indents of 0, 4, 4, 2, 0, 0 give "text", "quoted lines", "less" and "back again". An item
// is the exception: after "-   two" its text starts at column 4, so a line indented by 4 goes on
// with it. Of the Unicode separators, U+2028 only breaks a line, while U+2029 ends the paragraph.
const std::vector<paragraph_case> paragraph_cases = {
    {"an empty line ends a paragraph", "one\ntwo\n\nthree\nfour\n", "one two\nthree four\n",
     "one\ntwo\nthree\nfour\n"},
    {"runs of empty and blank lines are one paragraph end", "a\n\n\n \t \n\nb\nc", "a\nb c\n", "a\nb\nc\n"},
    {"list markers start items", "Buy:\n- milk\n- eggs\n* tea\n+ jam\n",
     "Buy:\n- milk\n- eggs\n* tea\n+ jam\n", "Buy:\n- milk\n- eggs\n* tea\n+ jam\n"},
    {"numbered and lettered items", "Steps\n1. one\n2) two\n10. ten\n2.1. sub\n(a) x\nb) y\n(iv) z\n(12) w\n",
     "Steps\n1. one\n2) two\n10. ten\n2.1. sub\n(a) x\nb) y\n(iv) z\n(12) w\n",
     "Steps\n1. one\n2) two\n10. ten\n2.1. sub\n(a) x\nb) y\n(iv) z\n(12) w\n"},
    {"bullets and headings", "Intro\n\xe2\x80\xa2 one\n\xe2\x80\xa2 two\n## Next\ntext\n",
     "Intro\n* one\n* two\n## Next\ntext\n", "Intro\n* one\n* two\n## Next\ntext\n"},
    {"an item's further lines go on at its text's column", "- one\n  more\n-   two\n    more\n1.  x\n    y\nafter\n",
     "- one more\n- two more\n1. x y\nafter\n", "- one\nmore\n- two\nmore\n1. x\ny\nafter\n"},
    {"a change of indentation", "text\n    quoted\n    lines\n  less\nback\nagain\n",
     "text\nquoted lines\nless\nback again\n", "text\nquoted\nlines\nless\nback\nagain\n"},
    {"a tab indents to column 8", "\tone\n        two\n  \tthree\n", "one two three\n", "one\ntwo\nthree\n"},
    {"not markers: a sign without a blank, initials, a number, a lone dash",
     "a\n-b\nJ. Smith\n2024 was\n1.5 times\n-\n", "a -b J. Smith 2024 was 1.5 times -\n",
     "a\n-b\nJ. Smith\n2024 was\n1.5 times\n-\n"},
    {"CRLF and lone CR", "one\r\ntwo\r\n\r\nthree\rfour\r\r", "one two\nthree four\n",
     "one\ntwo\nthree\nfour\n"},
    {"trailing blanks", "one   \ntwo \t\n\nthree\t\n", "one two\nthree\n", "one\ntwo\nthree\n"},
    {"the Unicode line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\xc2\x85" "d",
     "a b\nc d\n", "a\nb\nc\nd\n"},
    {"a last line without a line end", "one\ntwo", "one two\n", "one\ntwo\n"},
    {"a text of one line end", "\n", "", ""},
    {"an empty text", "", "", ""},
};

class paragraphs_of : public ::testing::TestWithParam<paragraph_case> {};

// Blocks of one byte are tried for the joined form, where markers and indentation must be
// recognised from characters that arrive one by one.
TEST_P(paragraphs_of, join_into_one_line_each_or_keep_their_lines) {
    EXPECT_EQ(convert(GetParam().input, paragraphs).text, GetParam().joined);
    EXPECT_EQ(convert(GetParam().input, kept_lines).text, GetParam().kept);
    EXPECT_EQ(convert(GetParam().input, paragraphs, {1}).text, GetParam().joined) << "in blocks of one byte";
}

INSTANTIATE_TEST_SUITE_P(import, paragraphs_of, ::testing::ValuesIn(paragraph_cases));

TEST(import_paragraphs, are_reflowed_with_a_width) {
    // The paragraph is joined first and wrapped afterwards: "aaa bbb ccc" takes 11 columns, and "
    // ddd" would make it 15, over the 12 allowed. "fff" would still fit behind "ddd eee", but the
    // paragraph end keeps it apart.
    EXPECT_EQ(convert("aaa bbb\nccc ddd eee\n\nfff\n", {12, false}).text, "aaa bbb ccc\nddd eee\nfff\n");
}

TEST(import_counts, tell_transliterated_replaced_and_removed_characters_and_lines) {
    // é ß “ ” transliterated; an invalid byte and an emoji replaced; NUL, a soft hyphen and a
    // variation selector removed; tabs and CRLF are layout, counted nowhere.
    const converted result = convert(
        bytes("caf\xc3\xa9 Stra\xc3\x9f" "e\r\n\xe2\x80\x9cx\xe2\x80\x9d\t\xff \xf0\x9f\x98\x80\n"
                    "a\0b co\xc2\xad" "op \xe2\x9d\xa4\xef\xb8\x8f\n"),
        kept_lines);
    EXPECT_EQ(result.text, "cafe Strasse\n\"x\" ? ?\nab coop ?\n");
    // A character counts once, however many letters it becomes: the sharp s adds one although it
    // turns into "ss".
    EXPECT_EQ(result.counts.transliterated, 4u);
    // The third one is the heart in the last line; the variation selector behind it is counted as
    // removed, not as replaced.
    EXPECT_EQ(result.counts.replaced, 3u);
    EXPECT_EQ(result.counts.removed, 3u);
    // Counts the lines of the result, the last of which ends in the replaced heart.
    EXPECT_EQ(result.counts.lines, 3u);
}

// One width, a text, and the text wrapped to that width with its own line ends kept.
struct wrap_case {
    std::size_t width;
    std::string input;
    std::string expected;
};

TEST(import_wrap, reflows_only_longer_lines_and_only_at_blanks) {
    // In the first row "aaa bbb" takes 7 columns and " ccc" would make 11, one over the width of
    // 10, so the line breaks there. In the row of width 4, "cd ef" is already 5 columns long and
    // each word gets its own line.
    const std::vector<wrap_case> rows = {
        {10, "aaa bbb ccc ddd", "aaa bbb\nccc ddd\n"},
        {7, "abc def", "abc def\n"},                          // fits exactly
        {7, "abc defg", "abc\ndefg\n"},                       // one column too many
        {10, "a\nb c", "a\nb c\n"},                           // short lines are never joined
        {5, "ab abcdefgh ij", "ab\nabcdefgh\nij\n"},          // a longer word alone on its line
        {5, "abcdefgh", "abcdefgh\n"},
        {6, "Straße x", "Strasse\nx\n"},                      // the width counts the ASCII
        {8, "one  two\t\tthree", "one two\nthree\n"},         // folded blanks count once
        {4, "ab\n\n\ncd ef gh", "ab\ncd\nef\ngh\n"},
    };
    for (const wrap_case& row : rows) {
        // Line ends are kept, so a break that was not in the input can come only from the width.
        const import_layout layout{row.width, true};
        const std::string whole = convert(row.input, layout).text;
        EXPECT_EQ(whole, row.expected) << "width " << row.width << ", \"" << row.input << "\"";
        // In blocks of one byte, a word's length is not known when its first letters arrive, yet
        // the break must fall in the same place.
        EXPECT_EQ(convert(row.input, layout, {1}).text, whole)
            << "width " << row.width << ", \"" << row.input << "\" in blocks of one byte";
    }
}

// Whatever comes in, keyquill must be able to show every byte as it is: printable ASCII and line
// ends, no blank beside a blank or a line end, no empty line, the text ending
// with one line end, and with a width no longer line but one holding a single word.
TEST(import_result, is_always_text_keyquill_shows_as_it_is) {
    // The NUL is built with a count because the literal "\0" would convert to an empty string.
    // Several pieces are fragments that mean something only beside others: a lone CR before a LF,
    // half a UTF-8 sequence, a combining mark, or a list marker that may or may not land at the
    // start of a line.
    const std::vector<std::string> pieces = {
        "a", "Z", "7", ".", " ", "  ", "\t", "\n", "\r", "\r\n", std::string(1, '\0'), "\x1b",
        "\xff", "\xe2\x82", "\xc3\xa9", "\xc2\xa0", "\xc2\xbd", "\xe2\x80\x94", "\xe6\x9d\xb1",
        "\xf0\x9f\x98\x80", "\xef\xb8\x8f", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xcc\x81", "word",
        "Stra\xc3\x9f" "e", "- ", "1. ", "(a) ", "#", "\xe2\x80\xa2 "};
    // The fixed seed gives the same 300 samples on each run, so a failure can be repeated from its
    // sample number. The standard fixes this generator's sequence, and plain remainders avoid the
    // library's distributions, whose results may differ between implementations.
    std::mt19937 draw(7);
    for (int sample = 0; sample < 300; ++sample) {
        std::string input;
        const int length = static_cast<int>(draw() % 60);
        for (int i = 0; i < length; ++i) input += pieces[draw() % pieces.size()];
        // Odd samples get a width from 3 to 12, even ones none. Together with the remainder by 4
        // below, samples 0 to 3 go through all four combinations of wrapping and keeping lines,
        // and then the pattern repeats.
        const std::size_t width = sample % 2 ? 3 + draw() % 10 : 0;
        const import_layout layout{width, sample % 4 < 2};
        // Blocks of 1 to 7 bytes, so the cuts fall inside sequences, words and CRLF pairs here
        // too.
        const std::string out = convert(input, layout, {1 + draw() % 7}).text;
        SCOPED_TRACE("width " + std::to_string(width) + ", sample " + std::to_string(sample));

        // A sample made of blanks, line ends and removed characters rightly gives no text, and
        // front() and back() must not be called on an empty string.
        if (out.empty()) continue;
        EXPECT_EQ(out.back(), '\n');
        EXPECT_EQ(out.find("  "), std::string::npos) << out;
        EXPECT_EQ(out.find(" \n"), std::string::npos) << out;
        EXPECT_EQ(out.find("\n "), std::string::npos) << out;
        EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
        // The searches above need a line end before the blank or the empty line, so they miss the
        // very start of the text; these two checks cover it.
        EXPECT_NE(out.front(), ' ');
        EXPECT_NE(out.front(), '\n');
        // As an unsigned char, a byte from 0x80 up compares as a large number instead of a
        // negative one. The upper bound leaves out 0x7f, the DEL character.
        for (const unsigned char c : out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
        if (width == 0) continue;
        std::size_t start = 0;
        // Each pass takes the line from start up to the next line end. As the text must end with
        // one, the last line is covered as well.
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = out.substr(start, end - start);
            // A line over the width is allowed only when it has no blank, which means a single
            // word with no place to break.
            if (line.size() > width) {
                EXPECT_EQ(line.find(' '), std::string::npos) << line;
            }
        }
    }
}

}  // namespace
