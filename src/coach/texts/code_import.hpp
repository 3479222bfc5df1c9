#pragma once
// import --code: practice made of the typist's own code.
//
// The files (see code_sources.hpp) are read twice. The first time counts how often each
// identifier and each sign occurs in the code outside comments. The second cuts every file into
// blocks - a function, a class small enough, a statement with its body, a run of statements
// between empty lines - no longer than a few practice blocks of keyquill, and draws among them
// with a seeded weighted sample (each block's key u^(1/w) for a uniform u): a block's weight
// grows steeply with how common its identifiers and signs are in all of the code, so what the
// typist writes most comes most, and a table of rare names or data seldom. The blocks drawn come
// highest key first, up to the size asked for.
//
// A block's lines are kept whole, each a line of the text: indentation and runs of blanks go,
// as keyquill would drop blank pairs, and comment-only lines are left out unless asked for.
// Memory stays bounded by the largest file, a fixed table of counts, the list of files and the
// text being made, whatever the amount of code.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/coach/texts/code_sources.hpp"

namespace keyquill::coach {

// One line of a source as the import sees it.
struct source_line {
    enum kind_t : unsigned char { blank, comment, code };
    std::size_t begin = 0, end = 0;  // its text, without the blanks around it
    std::size_t indent = 0;          // columns before the text, tabs stopping every eight
    int brackets = 0;                // opened less closed, outside strings and comments
    kind_t kind = blank;
};

// An identifier or a sign of the code outside comments, on the line with this index: keys below
// 128 are the sign itself, the others an identifier's bucket in the table of counts.
struct code_token {
    std::uint32_t line;
    std::uint32_t key;
};

constexpr std::uint32_t identifier_buckets = std::uint32_t{1} << 20;
constexpr std::uint32_t token_keys = 128 + identifier_buckets;

// Splits a source into lines and tokens, following comments and strings across lines.
void scan_source(std::string_view text, const language& lang, std::vector<source_line>& lines,
                 std::vector<code_token>& tokens);

// A block: lines [first, last) of the source, its empty lines and left-out comments included.
struct line_range {
    std::size_t first, last;
};

// The blocks of a scanned source, in their order; comment-only lines count as code with
// comments, otherwise they are passed by.
std::vector<line_range> split_into_blocks(const std::vector<source_line>& lines, std::string_view text,
                                          bool comments);

// The text of a block as the practice has it, before its conversion to ASCII: its lines whole,
// without their indentation, newline-ended; the comment-only ones only with comments.
std::string block_text(const std::vector<source_line>& lines, std::string_view text, const line_range& block,
                       bool comments);

struct code_practice_options {
    bool comments = false;
    std::uint64_t seed = 0;
    std::size_t size = 50000;  // bytes of practice at most
};

struct language_figures {
    const char* name;
    std::size_t files = 0;
    std::size_t lines = 0;  // of code, comment and empty lines aside
};

struct code_summary {
    std::size_t files = 0;  // read as code
    std::size_t lines = 0;
    std::vector<language_figures> languages;  // most lines first
    std::size_t blocks = 0;                   // in the practice
    std::size_t practice_lines = 0;
    std::size_t binary = 0, too_large = 0, generated = 0, unreadable = 0;
    bool past_limit = false;
};

// Called now and then with what the import is doing: a short line without a line end.
using code_progress = std::function<void(const std::string& doing)>;

// The practice made of the listed files (ASCII, laid out for keyquill) and its figures.
std::string build_code_practice(code_listing& listing, const code_limits& limits,
                                const code_practice_options& options, code_summary& summary,
                                const code_progress& progress);

// The summary's lines, each newline-ended: lines and blocks, files and languages, what was left
// out and why.
std::string summary_lines(const code_summary& summary, const code_limits& limits);

}  // namespace keyquill::coach
