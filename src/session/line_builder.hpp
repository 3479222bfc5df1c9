#pragma once
// Turns lesson text into practice lines of 78 typed columns.
#include <cstdint>
#include <cstdio>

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

}  // namespace keyquill
