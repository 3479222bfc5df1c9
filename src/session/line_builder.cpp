#include "src/session/line_builder.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

// ---- Text lines ----

// Indentation reaches the next multiple of this at a tab, as most editors show code.
constexpr int tab_stop = 4;

enum class byte_kind { line_end, blank, sign, unseen };

byte_kind kind_of(int byte) {
    if (byte == '\n') return byte_kind::line_end;
    if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\f' || byte == '\v') return byte_kind::blank;
    if (byte > ' ' && byte < 127) return byte_kind::sign;
    return byte_kind::unseen;
}

int blank_width(int byte, int column) { return byte == '\t' ? tab_stop - column % tab_stop : 1; }

// Bytes [at, end) of a stream, read forward, with a seek for the one step back a break takes.
class stream_bytes {
public:
    stream_bytes(FILE* stream, std::int64_t end) : stream_(stream), end_(end) {}
    int get() {
        if (at_ >= end_) return EOF;
        const int byte = std::getc(stream_);
        if (byte != EOF) ++at_;
        return byte;
    }
    std::int64_t at() const { return at_; }
    void seek(std::int64_t to) {
        at_ = to;
        std::fseek(stream_, static_cast<long>(to), SEEK_SET);
    }

private:
    FILE* stream_;
    std::int64_t end_;
    std::int64_t at_ = 0;
};

class string_bytes {
public:
    explicit string_bytes(std::string_view text) : text_(text) {}
    int get() {
        if (at_ >= static_cast<std::int64_t>(text_.size())) return EOF;
        return static_cast<unsigned char>(text_[static_cast<std::size_t>(at_++)]);
    }
    std::int64_t at() const { return at_; }
    void seek(std::int64_t to) { at_ = to; }

private:
    std::string_view text_;
    std::int64_t at_ = 0;
};

// Where the line after a shown one begins: past the blanks after a break, and past every line of
// blanks after a line end, at the start of the next line that holds a character, so that a place
// noted there shows that line's indentation again.
template <typename Bytes>
std::int64_t start_of_next_line(Bytes& in, bool after_line_end) {
    std::int64_t line_start = in.at();
    for (;;) {
        const std::int64_t here = in.at();
        const int byte = in.get();
        if (byte == EOF) return in.at();
        const byte_kind kind = kind_of(byte);
        if (kind == byte_kind::line_end) {
            line_start = in.at();
            after_line_end = true;
        } else if (kind == byte_kind::sign) {
            return after_line_end ? line_start : here;
        }
    }
}

template <typename Bytes>
bool build_text_line(Bytes& in, bool at_line_start, text_line& line) {
    bool indentation_fits = true;
    for (;;) {
        // Lines of blanks are passed over; the blanks that begin a line are its indentation.
        int indent = 0;
        std::int64_t first_at = in.at();
        int byte = EOF;
        for (;;) {
            first_at = in.at();
            byte = in.get();
            if (byte == EOF) {
                line.next = in.at();
                return false;
            }
            const byte_kind kind = kind_of(byte);
            if (kind == byte_kind::sign) break;
            if (kind == byte_kind::line_end) {
                indent = 0;
                at_line_start = true;
            } else if (kind == byte_kind::blank && at_line_start) {
                // Held at a line's width: more could never be shown, and a text of blanks would
                // otherwise count past any int.
                indent = std::min(indent + blank_width(byte, indent), line_columns);
            }
        }
        if (!indentation_fits || indent >= line_columns) indent = 0;
        std::memset(line.text, ' ', static_cast<std::size_t>(indent));
        const auto finish = [&](int length) {
            while (length > indent && line.text[length - 1] == ' ') --length;
            line.text[length] = '\0';
            line.length = length;
            line.indent = indent;
        };
        int column = indent;
        int break_column = -1;        // where the text stood before the last blank it may break at
        std::int64_t after_break = 0;  // the byte after that blank
        for (;; byte = in.get()) {
            const byte_kind kind = byte == EOF ? byte_kind::line_end : kind_of(byte);
            if (kind == byte_kind::line_end) {
                finish(column);
                line.next = byte == EOF ? in.at() : start_of_next_line(in, true);
                return true;
            }
            if (kind == byte_kind::blank) {
                const int width = blank_width(byte, column);
                if (column + width > line_columns) {
                    finish(column);
                    line.next = start_of_next_line(in, false);
                    return true;
                }
                break_column = column;
                after_break = in.at();
                std::memset(line.text + column, ' ', static_cast<std::size_t>(width));
                column += width;
            } else if (kind == byte_kind::sign) {
                if (column < line_columns) {
                    line.text[column++] = static_cast<char>(byte);
                    continue;
                }
                if (break_column >= 0) {
                    finish(break_column);
                    in.seek(after_break);
                    line.next = start_of_next_line(in, false);
                    return true;
                }
                // The first word does not fit after the indentation: the line goes without it.
                if (indent > 0) break;
                // A word longer than a whole line goes on on the next.
                finish(column);
                line.next = in.at() - 1;
                return true;
            }
        }
        in.seek(first_at);
        at_line_start = false;
        indentation_fits = false;
    }
}

}  // namespace

bool text_line_at(std::string_view text, std::int64_t at, text_line& line) {
    string_bytes in(text);
    const std::int64_t size = static_cast<std::int64_t>(text.size());
    at = std::clamp<std::int64_t>(at, 0, size);
    in.seek(at);
    const bool at_line_start = at == 0 || text[static_cast<std::size_t>(at - 1)] == '\n';
    return build_text_line(in, at_line_start, line);
}

bool fill_text_line(FILE* text, std::int64_t start, std::int64_t end, std::int64_t at, text_line& line) {
    stream_bytes in(text, end);
    at = std::clamp(at, start, std::max(start, end));
    bool at_line_start = at == start;
    if (at_line_start) {
        in.seek(at);
    } else {
        in.seek(at - 1);
        at_line_start = in.get() == '\n';
    }
    return build_text_line(in, at_line_start, line);
}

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
