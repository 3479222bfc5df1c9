#pragma once
// Turns lesson text into practice lines of 78 typed columns.
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace keyquill {

// Columns typed on every practice line.
constexpr int line_columns = 78;
// Room for 78 columns, the untyped 79th blank after a newline at column 77, and the terminator.
constexpr int line_buffer_size = 80;

// Reads one practice line from the stream: a newline becomes a symbol and a blank, a pair of
// adjacent blanks leaves the line, a leading blank becomes the start symbol and a blank at column
// 77 a '-'. Returns false when the file ends before the line is full.
bool fill_line(FILE* lesson, char* line);

// fill_line over a lesson that goes round, for a stream that stands within the lesson: where it
// reaches end, the line goes on from start, once went_round has been called. So a line never
// takes the text after the lesson, which is another lesson's. False when the file ends first.
bool fill_line_going_round(FILE* lesson, char* line, std::int64_t start, std::int64_t end,
                           void (*went_round)());

// fill_line, ending the process when the file ends before the line is full.
void build_line(FILE* lesson, char* line);

// Ends the process (status 1) as build_line does when the text cannot fill a line.
[[noreturn]] void fail_text_ended();

// Random mode: moves the stream forward a random number of bytes, then back to just after a
// blank, so the block begins at the start of a word.
void random_start(FILE* lesson, std::int64_t lesson_length, std::uint16_t lines_per_block);

// ---- Lines that read as the text does: for continue and the coach's practice ----
//
// A line breaks at the last blank at or before column 78, and that blank is not asked; a word
// longer than 78 columns is cut. A line end in the text ends the line, and lines of nothing but
// blanks are passed over. A line's leading blanks (a tab reaching the next multiple of four) are
// its indentation: drawn, never asked, and left out when the line's first word would not fit after
// them. Blanks at a line's end are not asked either. A CR, a form feed or a vertical tab counts as
// a blank; a byte no key types (another control byte, one above 126) is passed over, so nothing
// is shown that the text does not hold.

struct text_line {
    char text[line_buffer_size] = {};  // the columns shown, terminated: indentation, then the asked
    int indent = 0;                    // leading columns drawn but not asked
    int length = 0;                    // columns shown; the judge asks those from indent on
    // Where the next line to show begins (the start of its indentation), in the same bytes as the
    // line's own start; the end when no line follows. A place to go on from is always one of these.
    std::int64_t next = 0;
};

// The line that begins at byte at of the text: at its indentation when at is the text's start or
// follows a line end, otherwise at its first character. False when nothing typable is left, next
// then being the text's end.
bool text_line_at(std::string_view text, std::int64_t at, text_line& line);

// The same over the bytes [start, end) of a stream, at lying between them and next counted from
// the file's start as they are; the stream is left wherever the reading took it.
bool fill_text_line(FILE* text, std::int64_t start, std::int64_t end, std::int64_t at, text_line& line);

}  // namespace keyquill
