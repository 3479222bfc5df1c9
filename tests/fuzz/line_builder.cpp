// Fuzz target: the line builder (fill_line, build_line, random_start) over arbitrary lesson bytes.
//
// Input: an 8-byte header, then the lesson text (shorter inputs are all text, read in order).
//   byte 0     bit 0: random_start first; bit 1: build_line for lines the text can complete;
//              bit 2: at the end of the text, watch build_line end the process in a child
//   bytes 1-2  lines per block for random_start
//   bytes 3-4  signed difference between the lesson length given to random_start and the text's
//   bytes 5-6  where the stream stands before random_start (modulo the text's size plus one)
//   byte 7     seed of the generator that random_start draws from
// Every practice line is compared with the rules of the line builder, worked out here on the text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/session/line_builder.hpp"
#include "src/shared/run_state.hpp"
#include "tests/fuzz/fuzz_support.hpp"

const char kqtest::fuzz::target_name[] = "line_builder";
using namespace kqtest::fuzz;

namespace {

// What one practice line must hold, cell by cell; the two symbols are drawn from the clock, so
// their cells only say which symbol stands there.
constexpr int newline_symbol_cell = -1;
constexpr int start_symbol_cell = -2;
constexpr int unwritten_cell = -3;

struct expected_line {
    bool complete = false;
    int length = 0;          // where the terminator stands: 78, or 79 after a newline at column 77
    std::vector<int> cells;  // columns 0 to length - 1
    std::size_t end = 0;     // text position after the last byte the line takes
};

expected_line expect_line(const std::string& text, std::size_t position) {
    expected_line line;
    line.cells.assign(keyquill::line_buffer_size, unwritten_cell);
    int column = 0;
    const int last = keyquill::line_columns - 1;
    while (column <= last) {
        if (position >= text.size()) {
            line.end = position;
            return line;
        }
        const unsigned char c = static_cast<unsigned char>(text[position++]);
        if (c == ' ' && column == 0) {
            line.cells[column++] = start_symbol_cell;
        } else if (c == ' ' && column == last) {
            line.cells[column++] = '-';
        } else if (c == ' ' && line.cells[column - 1] == ' ') {
            // A pair of blanks: the first one is taken back and the second is never placed.
            --column;
        } else if (c == '\n') {
            line.cells[column] = newline_symbol_cell;
            line.cells[column + 1] = ' ';
            column += 2;
        } else {
            line.cells[column++] = c;
        }
    }
    line.complete = true;
    line.length = column;
    line.end = position;
    return line;
}

bool is_symbol(char c) { return c >= 33 && c <= 46; }

void compare(const expected_line& wanted, const char* line) {
    check(line[wanted.length] == '\0', "the line must end after column 77, or 78 after a newline there");
    int newline_symbol = -1;
    for (int column = 0; column < wanted.length; ++column) {
        const int cell = wanted.cells[column];
        const char got = line[column];
        if (cell == newline_symbol_cell) {
            check(is_symbol(got), "a newline must become a symbol from '!' to '.'");
            if (newline_symbol < 0) newline_symbol = static_cast<unsigned char>(got);
            check(static_cast<unsigned char>(got) == newline_symbol, "one line has one newline symbol");
        } else if (cell == start_symbol_cell) {
            check(is_symbol(got), "a leading blank must become a symbol from '!' to '.'");
        } else {
            check(static_cast<unsigned char>(got) == cell, "a column differs from the lesson text's rules");
        }
    }
    check(line[0] != ' ', "a practice line never begins with a blank");
}

constexpr char untouched = static_cast<char>(0xA5);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keyquill;
    constexpr std::size_t header_size = 8;
    const bool has_header = size >= header_size;
    const std::uint8_t flags = has_header ? data[0] : 0;
    const std::string text =
        has_header ? std::string(reinterpret_cast<const char*>(data) + header_size, size - header_size)
                   : std::string(reinterpret_cast<const char*>(data), size);
    inside_scratch here;

    FILE* file = std::fopen("lesson.txt", "wb");
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0)
        broken("cannot write the lesson file");
    FILE* lesson = std::fopen("lesson.txt", "r");
    if (!lesson) broken("cannot open the lesson file");

    if (flags & 1) {
        std::uint16_t lines;
        std::int16_t difference;
        std::uint16_t start;
        std::memcpy(&lines, data + 1, 2);
        std::memcpy(&difference, data + 3, 2);
        std::memcpy(&start, data + 5, 2);
        const std::int64_t length = static_cast<std::int64_t>(text.size()) + difference;
        const long from = static_cast<long>(start % (text.size() + 1));
        std::fseek(lesson, from, SEEK_SET);
        std::srand(data[7]);
        random_start(lesson, length, lines);
        const long at = std::ftell(lesson);
        check(at >= 0 && static_cast<std::size_t>(at) <= text.size(), "random_start left the file");
        if (length - static_cast<std::int64_t>(line_columns) * lines <= 0) {
            check(at == from, "a lesson no longer than one block is read from where it stands");
        } else {
            check(at == 0 || text[at - 1] == ' ', "a random block must begin just after a blank");
            check(text.empty() || static_cast<std::size_t>(at) < text.size(),
                  "the walk back must step back from where the skip ended");
        }
    }

    const bool use_build_line = flags & 2;
    const bool watch_the_end = flags & 4;
    // Room for exactly the builder's buffer, so that a write past it is caught.
    std::vector<char> line(line_buffer_size);
    for (;;) {
        const long at = std::ftell(lesson);
        const expected_line wanted = expect_line(text, static_cast<std::size_t>(at));
        std::memset(line.data(), untouched, line.size());
        if (!wanted.complete && use_build_line && watch_the_end) {
            const child_outcome outcome = run_in_child([&] { build_line(lesson, line.data()); });
            if (passed_on_sanitizer_report(outcome)) broken("sanitizer report in the child");
            check_child(outcome, outcome.exited && outcome.status == 1,
                        "a text that ends inside a line must end the run with status 1");
            check_child(outcome,
                        outcome.err ==
                            "Closed unexpectedly, <possibly a corrupt keyquill file OR you haven't placed "
                            "any text in "
                            "myown.txt>\n",
                        "a text that ends inside a line must say so");
            break;
        }
        bool built;
        if (wanted.complete && use_build_line) {
            build_line(lesson, line.data());
            built = true;
        } else {
            built = fill_line(lesson, line.data());
        }
        check(built == wanted.complete, "fill_line must fail exactly when the text ends inside a line");
        const long after = std::ftell(lesson);
        if (wanted.end > static_cast<std::size_t>(at))
            check(ch == static_cast<unsigned char>(text[wanted.end - 1]), "ch must hold the last byte read");
        if (!built) {
            check(static_cast<std::size_t>(after) == text.size(), "a failed line must have read to the end");
            break;
        }
        check(static_cast<std::size_t>(after) == wanted.end,
              "a line must take exactly the bytes its rules use");
        compare(wanted, line.data());
        for (std::size_t column = wanted.length + 1; column < line.size(); ++column)
            check(line[column] == untouched, "nothing may be written past the line's terminator");
    }
    std::fclose(lesson);
    return 0;
}
