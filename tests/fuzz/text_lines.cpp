// Fuzz target: the lines that read as text (text_line_at, fill_text_line) over arbitrary bytes.
//
// Input: a 2-byte header, then the text (shorter inputs are all text).
//   byte 0   how many bytes of other text stand before the text in the file fill_text_line reads
//            (its low four bits), so that a region that begins inside a line is tried
//   byte 1   a place inside the text to begin a second walk at (modulo its size plus one), as a
//            place read back from the positions may be anywhere
// Every line is checked against what it must be, worked out here on the text: at most 78 columns,
// its indentation blanks, its asked part beginning and ending with a character; the characters
// between where it begins and where the next begins exactly the characters it shows, so that no
// character is lost, doubled or made up; a break only where the next word would not fit, a cut
// only in a word longer than a line; and the next line beginning where a line of the text does,
// or at a character.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "src/session/line_builder.hpp"
#include "tests/fuzz/fuzz_support.hpp"

const char kqtest::fuzz::target_name[] = "text_lines";
using namespace kqtest::fuzz;

namespace {

bool is_sign(unsigned char c) { return c > ' ' && c < 127; }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The columns a run of blanks and unseen bytes takes from column on, up to the next character or
// line end at or after from; where it stops is left in from.
int run_width(std::string_view text, std::size_t& from, int column) {
    const int start = column;
    for (; from < text.size(); ++from) {
        const unsigned char c = static_cast<unsigned char>(text[from]);
        if (is_sign(c) || c == '\n') break;
        if (c == '\t') column += 4 - column % 4;
        else if (is_blank(c)) ++column;
    }
    return column - start;
}

// The length of the word at from, unseen bytes passed over.
int word_length(std::string_view text, std::size_t from) {
    int length = 0;
    for (; from < text.size(); ++from) {
        const unsigned char c = static_cast<unsigned char>(text[from]);
        if (is_sign(c)) ++length;
        else if (is_blank(c) || c == '\n') break;
    }
    return length;
}

// The indentation a line begun at must show: the columns of blanks before its first character, when
// a line of the text begins there, and when its first word fits after them.
int indentation_of(std::string_view text, std::size_t at) {
    std::size_t first = at;
    while (first < text.size() && !is_sign(static_cast<unsigned char>(text[first]))) ++first;
    std::size_t line_start = first;
    while (line_start > at && text[line_start - 1] != '\n') --line_start;
    if (line_start == at && at > 0 && text[at - 1] != '\n') return 0;
    int columns = 0;
    for (std::size_t k = line_start; k < first && columns < keyquill::line_columns; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c == '\t') columns += 4 - columns % 4;
        else if (is_blank(c)) ++columns;
    }
    if (columns >= keyquill::line_columns || columns + word_length(text, first) > keyquill::line_columns) return 0;
    return columns;
}

void check_line(std::string_view text, std::size_t at, const keyquill::text_line& line) {
    const int length = line.length;
    check(length >= 1 && length <= keyquill::line_columns, "a line holds 1 to 78 columns");
    check(line.text[length] == '\0', "the line ends where its length says");
    check(line.indent >= 0 && line.indent < length, "the indentation leaves something to type");
    check(line.indent == indentation_of(text, at), "the indentation is the line's leading blanks, where they fit");
    for (int column = 0; column < line.indent; ++column) check(line.text[column] == ' ', "indentation is blanks");
    check(is_sign(static_cast<unsigned char>(line.text[line.indent])), "the asked part begins with a character");
    check(is_sign(static_cast<unsigned char>(line.text[length - 1])), "no blank at a line's end is asked");
    for (int column = line.indent; column < length; ++column) {
        const unsigned char c = static_cast<unsigned char>(line.text[column]);
        check(c == ' ' || is_sign(c), "a line shows only characters and blanks");
    }
    check(line.next > static_cast<std::int64_t>(at) && line.next <= static_cast<std::int64_t>(text.size()),
          "the next line begins after this one, within the text");
    const std::size_t next = static_cast<std::size_t>(line.next);

    // The characters of the text up to the next line are the line's, in order, with a blank in
    // the line only where the text has one, and no line end between the first and the last.
    std::size_t from = at;
    std::size_t last_sign = 0;
    bool any = false;
    for (int column = line.indent; column < length;) {
        const unsigned char wanted = static_cast<unsigned char>(line.text[column]);
        if (wanted == ' ') {
            const int width = run_width(text, from, column);
            check(width > 0, "a blank the line shows stands for blanks of the text");
            check(from < next && text[from] != '\n', "a line's blanks lie between characters of one line");
            for (int k = 0; k < width; ++k)
                check(column + k < length && line.text[column + k] == ' ', "a blank run takes its columns");
            column += width;
            continue;
        }
        while (from < next && !is_sign(static_cast<unsigned char>(text[from]))) {
            check(!any || text[from] != '\n', "a line never joins two lines of the text");
            if (any) check(!is_blank(static_cast<unsigned char>(text[from])), "characters shown together are together");
            ++from;
        }
        check(from < next, "every character shown comes from the text before the next line");
        check(static_cast<unsigned char>(text[from]) == wanted, "the line shows the text's characters in order");
        last_sign = from++;
        any = true;
        ++column;
    }
    for (std::size_t k = from; k < next; ++k)
        check(!is_sign(static_cast<unsigned char>(text[k])), "no character is left out before the next line");

    // Why the line ended there: a line end or the text's end, a next word that would not fit, or
    // a word too long for any line.
    std::size_t after = last_sign + 1;
    const int gap = run_width(text, after, length);
    if (after >= text.size() || text[after] == '\n') return;
    if (gap == 0) {
        check(line.indent == 0 && length == keyquill::line_columns, "a word is cut only at a full line");
        for (int column = 0; column < length; ++column)
            check(line.text[column] != ' ', "only a word longer than a line is cut");
        check(next == after, "a cut word goes on on the next line");
        return;
    }
    check(length + gap + word_length(text, after) > keyquill::line_columns || length + gap > keyquill::line_columns,
          "a line breaks only where the next word would not fit");
    check(next == after, "the line after a break begins at the next word");
}

// The next line begins where the text's own line does (after a line end, or at its start), or at
// a character inside one: never on a blank inside a line.
void check_place(std::string_view text, std::int64_t next) {
    const std::size_t at = static_cast<std::size_t>(next);
    if (at == 0 || at >= text.size()) return;
    check(text[at - 1] == '\n' || is_sign(static_cast<unsigned char>(text[at])),
          "a place falls at the start of a line");
}

// Walks the text from at, checking every line; gives the lines' places.
std::string walk(std::string_view text, std::size_t at) {
    std::string places;
    keyquill::text_line line;
    while (keyquill::text_line_at(text, static_cast<std::int64_t>(at), line)) {
        check_line(text, at, line);
        check_place(text, line.next);
        places += std::to_string(line.next) + ' ' + line.text + '\n';
        at = static_cast<std::size_t>(line.next);
    }
    check(line.next == static_cast<std::int64_t>(text.size()), "no line is left when the text ends");
    for (std::size_t k = at; k < text.size(); ++k)
        check(!is_sign(static_cast<unsigned char>(text[k])), "a text with a character left gives a line");
    return places;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t header_size = 2;
    const bool has_header = size >= header_size;
    const std::string_view text = has_header
                                      ? std::string_view(reinterpret_cast<const char*>(data) + header_size, size - header_size)
                                      : std::string_view(reinterpret_cast<const char*>(data), size);
    const std::size_t before = has_header ? data[0] & 15 : 0;
    const std::size_t place = has_header ? data[1] % (text.size() + 1) : 0;

    const std::string from_start = walk(text, 0);
    walk(text, place);

    // The same lines from the text as a region of a file between other bytes.
    inside_scratch here;
    const std::string others(before, 'o');
    write_file("lesson.txt", others + std::string(text) + "tail of other text");
    FILE* stream = std::fopen("lesson.txt", "r");
    if (!stream) broken("cannot open the lesson file");
    const std::int64_t start = static_cast<std::int64_t>(before);
    const std::int64_t end = start + static_cast<std::int64_t>(text.size());
    std::string from_stream;
    keyquill::text_line line;
    for (std::int64_t at = start; keyquill::fill_text_line(stream, start, end, at, line); at = line.next)
        from_stream += std::to_string(line.next - start) + ' ' + line.text + '\n';
    check(line.next == end, "a region's last line ends at its end");
    std::fclose(stream);
    check(from_stream == from_start, "a region of a file gives the lines its text gives");
    return 0;
}
