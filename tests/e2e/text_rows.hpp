#pragma once
// Reading and typing the lines that read as text, as runs of continue and practice show them: the
// line after its colour, then its indentation drawn again on the row below, where the typing
// starts after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/test_helpers.hpp"

namespace kqtest {

inline const std::string blue = "\033[34m";

struct text_row {
    std::string prefix;  // the colour written before the line
    std::string text;    // as shown, indentation included
    std::size_t indent = 0;
    std::string asked() const { return text.substr(indent); }
};

inline std::ostream& operator<<(std::ostream& out, const text_row& row) {
    return out << visible(row.prefix) << "\"" << row.text << "\" indent " << row.indent;
}

// The line above the typing row when the output ends with one: its colour prefix is the last on
// its row, and the typing row holds nothing but the line's indentation.
inline bool shown_text_row(const std::string& out, text_row& row) {
    const std::size_t end = out.rfind('\n');
    if (end == std::string::npos || end == 0) return false;
    const std::string typing = out.substr(end + 1);
    if (typing.find_first_not_of(' ') != std::string::npos) return false;
    const std::size_t start = out.rfind('\n', end - 1);
    const std::string above = out.substr(start == std::string::npos ? 0 : start + 1,
                                         end - (start == std::string::npos ? 0 : start + 1));
    const std::size_t plain = above.rfind(reset);
    const std::size_t last = above.rfind(blue);
    const bool is_blue = last != std::string::npos && (plain == std::string::npos || last > plain);
    if (!is_blue && plain == std::string::npos) return false;
    row.prefix = is_blue ? blue : reset;
    row.text = above.substr((is_blue ? last : plain) + row.prefix.size());
    row.indent = typing.size();
    return row.text.size() > row.indent && row.text.compare(0, row.indent, typing) == 0;
}

// Waits until the program asks for the first key of a line and returns that line.
inline text_row next_text_row(session& s) {
    text_row row;
    if (!s.wait_reading(true)) {
        ADD_FAILURE() << "no practice line came\nterminal:\n" << s.output() << "\nstderr:\n" << s.error();
        return row;
    }
    for (int tries = 0; tries < 100; ++tries) {
        if (shown_text_row(s.output(), row)) return row;
        s.wait_for("\x01", 0.05);  // nothing writes this byte: it only lets more output in
    }
    ADD_FAILURE() << "the row above the cursor is no practice line\nterminal:\n" << visible(s.output());
    return row;
}

// Types what the line asks, then Enter.
inline void type_text_row(session& s, const text_row& row) {
    for (char c : row.asked()) s.key(c);
    s.key('\n');
}

// The rows of the block log after its header, each cut at its tabs.
inline std::vector<std::vector<std::string>> log_rows(const installation& home) {
    std::vector<std::vector<std::string>> rows;
    const std::string log = home.read("speed/blocks.tsv");
    for (std::size_t at = log.find('\n'); at != std::string::npos && at + 1 < log.size();) {
        const std::size_t end = log.find('\n', at + 1);
        const std::string row = log.substr(at + 1, end - at - 1);
        std::vector<std::string>& fields = rows.emplace_back();
        for (std::size_t from = 0;;) {
            const std::size_t tab = row.find('\t', from);
            fields.push_back(row.substr(from, tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        at = end;
    }
    return rows;
}

// The last row of the block log, cut at its tabs; none when it holds no row.
inline std::vector<std::string> last_log_row(const installation& home) {
    const std::vector<std::vector<std::string>> rows = log_rows(home);
    return rows.empty() ? std::vector<std::string>() : rows.back();
}

// The first line prose shows from a place where a line of it begins: its words up to the last
// blank at or before column 78, or up to its line end; lines of nothing are passed over. For text
// of single blanks and no indentation, as the built-in prose lessons and the tests' own texts are.
inline std::string first_prose_line(const std::string& text, std::size_t at) {
    while (at < text.size() && text[at] == '\n') ++at;
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, line_end - at);
    if (line.size() > 78) {
        const std::size_t blank = line.rfind(' ', 78);
        line.resize(blank == std::string::npos ? 78 : blank);
    }
    // A blank at a line's end is not asked.
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Where the line that follows a prose line begins: past the blank it broke at, or its line end.
inline std::size_t after_prose_line(const std::string& text, std::size_t at) {
    while (at < text.size() && text[at] == '\n') ++at;
    return at + first_prose_line(text, at).size() + 1;
}

// Where the last line a prose text ending in a line end shows begins.
inline std::size_t last_prose_line_start(const std::string& text) {
    std::size_t at = text.rfind('\n', text.size() - 2) + 1;
    while (after_prose_line(text, at) < text.size()) at = after_prose_line(text, at);
    return at;
}

}  // namespace kqtest
