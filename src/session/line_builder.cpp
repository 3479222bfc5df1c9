#include "src/session/line_builder.hpp"

#include <cstdlib>

#include "src/platform/failure.hpp"
#include "src/platform/platform.hpp"
#include "src/shared/run_state.hpp"

namespace keyquill {

namespace {

constexpr const char* text_ended =
    "Closed unexpectedly, <possibly a corrupt keyquill file OR you haven't placed any text in "
    "myown.txt>";

// The normalising of fill_line, over bytes from wherever they come; EOF ends it.
template <typename Next_byte>
bool fill_from(Next_byte next_byte, char* line) {
    const char newline_symbol = static_cast<char>(guess(14, 33));
    const char start_symbol = static_cast<char>(guess(14, 33));
    int i = 0;
    while (i <= line_columns - 1) {
        const int byte = next_byte();
        if (byte == EOF) return false;
        ch = static_cast<unsigned char>(byte);
        line[i] = static_cast<char>(byte);
        if (i == 0 && line[0] == ' ') line[0] = start_symbol;
        if (i == line_columns - 1 && line[i] == ' ') line[i] = '-';
        if (i > 0 && line[i] == ' ' && line[i - 1] == ' ') {
            // Both blanks of a pair leave the line: the words around them run together.
            --i;
            continue;
        }
        if (byte == '\n') {
            line[i] = newline_symbol;
            line[i + 1] = ' ';
            i += 2;
            continue;
        }
        ++i;
    }
    line[i] = '\0';
    return true;
}

}  // namespace

bool fill_line(FILE* lesson, char* line) {
    return fill_from([lesson] { return std::getc(lesson); }, line);
}

bool fill_line_going_round(FILE* lesson, char* line, std::int64_t start, std::int64_t end,
                           void (*went_round)()) {
    std::int64_t left = end - std::ftell(lesson);
    return fill_from(
        [&] {
            if (left <= 0) {
                // A lesson of no bytes has no start to go on from.
                if (end <= start || std::fseek(lesson, start, SEEK_SET) != 0) return EOF;
                went_round();
                left = end - start;
            }
            --left;
            return std::getc(lesson);
        },
        line);
}

void build_line(FILE* lesson, char* line) {
    if (!fill_line(lesson, line)) fail_text_ended();
}

void fail_text_ended() { fail(text_ended, 1); }

void random_start(FILE* lesson, std::int64_t lesson_length, std::uint16_t lines_per_block) {
    const std::int64_t bound = lesson_length - static_cast<std::int64_t>(line_columns) * lines_per_block;
    // A lesson no longer than one block has nowhere to jump to: it is read from where it stands.
    if (bound <= 0) return;
    for (std::int64_t k = 0;; ++k) {
        // A fresh draw at every step keeps the skip short compared with the bound.
        if (k > std::rand() % bound) break;
        const int byte = std::getc(lesson);
        if (byte == EOF) break;
        ch = static_cast<unsigned char>(byte);
    }
    for (;;) {
        if (std::fseek(lesson, -2, SEEK_CUR) != 0) {
            // Met the first byte of the file without a blank: the block begins there.
            std::fseek(lesson, 0, SEEK_SET);
            return;
        }
        const int byte = std::getc(lesson);
        if (byte == EOF) return;
        ch = static_cast<unsigned char>(byte);
        if (byte == ' ') return;
    }
}

}  // namespace keyquill
