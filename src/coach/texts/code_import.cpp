#include "src/coach/texts/code_import.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_set>

#include "src/coach/base/seeded_draw.hpp"
#include "src/coach/base/wording.hpp"
#include "src/coach/texts/text_import.hpp"
#include "src/coach/texts/text_layout.hpp"
#include "src/records/positions.hpp"

namespace keyquill::coach {

namespace {

// A block is about what keyquill shows in a few blocks of practice lines: a function a typist
// takes in at once. A longer one is cut into the blocks inside it.
constexpr std::size_t most_block_lines = 40;
constexpr std::size_t most_block_bytes = 2400;
// One line alone is a statement, not a block.
constexpr std::size_t fewest_block_lines = 2;

// How steeply a block's weight grows with how common its identifiers and signs are: with 4, a
// block whose names are half as common is drawn about a sixteenth as often.
constexpr double weight_power = 4;
// What a block without identifiers, or without signs, counts for them.
constexpr double neutral_share = 0.5;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
inline bool is_identifier_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool is_identifier_char(unsigned char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }
bool is_sign(unsigned char c) { return c > ' ' && c < 127 && !is_identifier_char(c); }

// Most bytes start no comment: the first byte decides before the rest is compared.
bool starts_with_at(std::string_view text, std::size_t at, const char* part) {
    return part != nullptr && text[at] == part[0] && text.compare(at, std::strlen(part), part) == 0;
}

bool three_at(std::string_view text, std::size_t at, char quote) {
    return at + 3 <= text.size() && text[at] == quote && text[at + 1] == quote && text[at + 2] == quote;
}

std::uint32_t identifier_key(std::string_view word) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : word) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return 128 + static_cast<std::uint32_t>((hash ^ (hash >> 29)) & (identifier_buckets - 1));
}

enum class goes_on_as { no, opening, closing, word };

// Lines that go on the statement above them at its own indentation: an opening brace on a line
// of its own, closing brackets of what the statement opened, and the words that carry a
// statement on.
goes_on_as goes_on(std::string_view line) {
    if (line.empty()) return goes_on_as::no;
    if (line[0] == '{') return goes_on_as::opening;
    if (std::strchr("})]", line[0]) != nullptr) return goes_on_as::closing;
    std::size_t end = 0;
    while (end < line.size() && is_identifier_char(static_cast<unsigned char>(line[end]))) ++end;
    static constexpr std::string_view words[] = {
        "else", "elif", "elsif", "except", "finally", "catch", "then", "do", "done", "fi", "esac", "end",
        "endif", "endfor", "endforeach", "endwhile", "endfunction", "endmacro", "rescue", "ensure", "until"};
    const std::string_view first = line.substr(0, end);
    return std::find(std::begin(words), std::end(words), first) != std::end(words) ? goes_on_as::word
                                                                                     : goes_on_as::no;
}

// A block of nothing but what heads a file - includes, imports, uses - is not worth practising.
bool is_preamble(std::string_view line) {
    static constexpr std::string_view heads[] = {"#include", "#import", "import ", "from ", "using ",
                                                 "package ", "require", "use ", "extern crate "};
    for (std::string_view head : heads)
        if (line.substr(0, head.size()) == head) return true;
    return false;
}

// What the blocks are cut from: the lines kept, each with where it starts.
struct kept_line {
    std::size_t source;  // index among the source's lines
    std::size_t indent;
    bool blank;
    goes_on_as goes_on;
    int brackets;
    bool preamble;
    std::size_t bytes;
};

class block_cutter {
public:
    block_cutter(std::vector<kept_line> lines) : lines_(std::move(lines)), lines_before_(lines_.size() + 1, 0),
                                                 bytes_before_(lines_.size() + 1, 0) {
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            lines_before_[i + 1] = lines_before_[i] + (lines_[i].blank ? 0 : 1);
            bytes_before_[i + 1] = bytes_before_[i] + lines_[i].bytes;
        }
    }

    std::vector<line_range> cut() {
        cut(0, lines_.size(), -1);
        return std::move(blocks_);
    }

private:
    struct unit {
        std::size_t first, last;
        bool apart;  // an empty line, or the enclosing block's own line, before it
    };

    // A statement with the deeper lines after it and the lines that carry it on.
    void cut(std::size_t from, std::size_t to, long enclosing) {
        std::vector<unit> units;
        bool apart = true;
        for (std::size_t k = from; k < to;) {
            if (lines_[k].blank || static_cast<long>(lines_[k].indent) <= enclosing) {
                apart = true;
                ++k;
                continue;
            }
            const std::size_t base = lines_[k].indent;
            std::size_t end = k + 1;
            int open = lines_[k].brackets;
            for (std::size_t j = end; j < to; ++j) {
                const kept_line& line = lines_[j];
                if (line.blank) continue;
                const bool carries_on = line.indent == base && (line.goes_on == goes_on_as::opening ||
                                                                 line.goes_on == goes_on_as::word ||
                                                                 (line.goes_on == goes_on_as::closing && open > 0));
                if (line.indent <= base && !carries_on) break;
                open += line.brackets;
                end = j + 1;
            }
            units.push_back({k, end, apart});
            apart = false;
            k = end;
        }
        // A line alone - a decorator, a comment, a declaration - goes with what follows it.
        for (std::size_t g = 0; g < units.size();) {
            std::size_t h = g + 1;
            while (h < units.size() && !units[h].apart && code_lines(units[h - 1].first, units[h - 1].last) == 1) ++h;
            place(units, g, h);
            g = h;
        }
    }

    void place(const std::vector<unit>& units, std::size_t g, std::size_t h) {
        if (fits(units[g].first, units[h - 1].last)) {
            keep(units[g].first, units[h - 1].last);
            return;
        }
        // Too long: runs of whole statements, and the blocks inside a statement too long alone.
        std::size_t chunk = units[g].first, chunk_end = chunk;
        for (std::size_t u = g; u < h; ++u) {
            if (!fits(units[u].first, units[u].last)) {
                keep(chunk, chunk_end);
                if (code_lines(units[u].first, units[u].last) > 1)
                    cut(units[u].first + 1, units[u].last, static_cast<long>(lines_[units[u].first].indent));
                chunk = chunk_end = units[u].last;
                continue;
            }
            if (!fits(chunk, units[u].last)) {
                keep(chunk, chunk_end);
                chunk = units[u].first;
            }
            chunk_end = units[u].last;
        }
        keep(chunk, chunk_end);
    }

    std::size_t code_lines(std::size_t first, std::size_t last) const {
        return lines_before_[last] - lines_before_[first];
    }
    bool fits(std::size_t first, std::size_t last) const {
        return code_lines(first, last) <= most_block_lines && bytes_before_[last] - bytes_before_[first] <= most_block_bytes;
    }
    void keep(std::size_t first, std::size_t last) {
        if (first >= last || code_lines(first, last) < fewest_block_lines) return;
        bool preamble = true;
        for (std::size_t i = first; i < last && preamble; ++i) preamble = lines_[i].blank || lines_[i].preamble;
        if (preamble) return;
        blocks_.push_back({lines_[first].source, lines_[last - 1].source + 1});
    }

    std::vector<kept_line> lines_;
    std::vector<std::size_t> lines_before_, bytes_before_;
    std::vector<line_range> blocks_;
};

struct held_block {
    double key;
    std::string text;
    std::size_t lines;
    std::uint64_t hash;
};

// The heap of held blocks keeps the lowest key on top, the first to give way.
bool higher_key(const held_block& a, const held_block& b) { return a.key > b.key; }


}  // namespace

void scan_source(std::string_view text, const language& lang, std::vector<source_line>& lines,
                 std::vector<code_token>& tokens) {
    lines.clear();
    tokens.clear();
    enum { in_code, in_comment, in_string } state = in_code;
    const char* comment_close = nullptr;
    char quote = 0;
    bool triple = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        const std::uint32_t line_index = static_cast<std::uint32_t>(lines.size());
        source_line line;
        std::size_t i = start;
        for (; i < stop && (text[i] == ' ' || text[i] == '\t'); ++i)
            line.indent += text[i] == '\t' ? tab_width - line.indent % tab_width : 1;
        std::size_t end = stop;
        while (end > i && is_blank(text[end - 1])) --end;
        line.begin = i;
        line.end = end;
        bool code = false, comment = false;
        // A string alone at the start of a statement is a docstring.
        if (state == in_code && lang.triple_quotes && end - i >= 3 &&
            (text.compare(i, 3, "\"\"\"") == 0 || text.compare(i, 3, "'''") == 0)) {
            state = in_comment;
            comment_close = text[i] == '"' ? "\"\"\"" : "'''";
            comment = true;
            i += 3;
        }
        while (i < end) {
            if (state == in_comment) {
                comment = true;
                const std::size_t close = text.substr(0, end).find(comment_close, i);
                if (close == std::string_view::npos) {
                    i = end;
                } else {
                    i = close + std::strlen(comment_close);
                    state = in_code;
                }
                continue;
            }
            if (state == in_string) {
                code = true;
                for (; i < end; ++i) {
                    const char c = text[i];
                    // A shell's '...' knows no escapes; everywhere else a backslash takes the next byte.
                    if (c == '\\' && !(quote == '\'' && lang.quotes_span_lines)) {
                        ++i;
                        continue;
                    }
                    if (c != quote) {
                        if (is_sign(static_cast<unsigned char>(c)))
                            tokens.push_back({line_index, static_cast<unsigned char>(c)});
                        continue;
                    }
                    if (!triple || three_at(text, i, quote)) {
                        i += triple ? 3 : 1;
                        state = in_code;
                        break;
                    }
                }
                continue;
            }
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (is_blank(static_cast<char>(c))) {
                ++i;
                continue;
            }
            if (starts_with_at(text, i, lang.block_open)) {
                state = in_comment;
                comment_close = lang.block_close;
                comment = true;
                i += std::strlen(lang.block_open);
                continue;
            }
            if ((starts_with_at(text, i, lang.line_comment) || starts_with_at(text, i, lang.other_line_comment)) &&
                (!lang.comment_at_word_start || i == line.begin || is_blank(text[i - 1]))) {
                comment = true;
                break;
            }
            code = true;
            if (c == '"' || c == '\'' || (c == '`' && lang.backquote_strings)) {
                tokens.push_back({line_index, c});
                quote = static_cast<char>(c);
                triple = lang.triple_quotes && c != '`' && three_at(text, i, quote);
                i += triple ? 3 : 1;
                state = in_string;
                continue;
            }
            if (is_identifier_start(c)) {
                const std::size_t word = i;
                while (i < end && is_identifier_char(static_cast<unsigned char>(text[i]))) ++i;
                tokens.push_back({line_index, identifier_key(text.substr(word, i - word))});
                continue;
            }
            if (c >= '0' && c <= '9') {
                while (i < end && (is_identifier_char(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
                continue;
            }
            if (is_sign(c)) tokens.push_back({line_index, c});
            if (c == '(' || c == '[' || c == '{') ++line.brackets;
            if (c == ')' || c == ']' || c == '}') --line.brackets;
            ++i;
        }
        // Most languages end a string at the line's end; those that do not carry it on.
        if (state == in_string && !triple && !(quote == '`' || lang.quotes_span_lines)) state = in_code;
        line.kind = code ? source_line::code : comment ? source_line::comment : source_line::blank;
        if (line.kind == source_line::blank && line.end > line.begin) line.kind = source_line::code;
        lines.push_back(line);
        start = stop + 1;
    }
}

std::vector<line_range> split_into_blocks(const std::vector<source_line>& lines, std::string_view text,
                                          bool comments) {
    std::vector<kept_line> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const source_line& line = lines[i];
        if (line.kind == source_line::comment && !comments) continue;
        const bool blank = line.kind == source_line::blank;
        if (blank && !kept.empty() && kept.back().blank) continue;
        const std::string_view content = text.substr(line.begin, line.end - line.begin);
        kept.push_back({i, line.indent, blank, blank ? goes_on_as::no : goes_on(content), line.brackets,
                        is_preamble(content), content.size() + 1});
    }
    // A comment belongs to the code below it, wherever it stands.
    std::size_t below = 0;
    for (std::size_t i = kept.size(); i-- > 0;) {
        if (kept[i].blank) continue;
        if (lines[kept[i].source].kind == source_line::comment)
            kept[i].indent = below;
        else
            below = kept[i].indent;
    }
    return block_cutter(std::move(kept)).cut();
}

std::string block_text(const std::vector<source_line>& lines, std::string_view text, const line_range& block,
                       bool comments) {
    std::string out;
    for (std::size_t i = block.first; i < block.last; ++i) {
        const source_line& line = lines[i];
        if (line.kind == source_line::blank || (line.kind == source_line::comment && !comments)) continue;
        out.append(text.substr(line.begin, line.end - line.begin));
        out += '\n';
    }
    return out;
}

std::string build_code_practice(code_listing& listing, const code_limits& limits,
                                const code_practice_options& options, code_summary& summary,
                                const code_progress& progress) {
    summary = {};
    summary.past_limit = listing.past_limit;
    std::vector<std::uint32_t> counts(token_keys, 0);
    std::vector<bool> readable(listing.files.size(), false);
    std::string bytes;
    std::vector<source_line> lines;
    std::vector<code_token> tokens;
    const std::size_t total = listing.files.size();
    const auto tell = [&](const char* doing, std::size_t done) {
        if (progress) progress(std::string(doing) + ": " + std::to_string(done) + " of " + std::to_string(total) + " files");
    };

    // First: what the code uses, and how much of it there is.
    for (std::size_t f = 0; f < total; ++f) {
        if (f % 64 == 0) tell("counting identifiers", f);
        code_file& file = listing.files[f];
        switch (read_code_file(file, limits, bytes)) {
            case file_verdict::code: break;
            case file_verdict::binary: ++summary.binary; continue;
            case file_verdict::too_large: ++summary.too_large; continue;
            case file_verdict::generated: ++summary.generated; continue;
            case file_verdict::unreadable: ++summary.unreadable; continue;
            case file_verdict::unknown_language: case file_verdict::passed_by: continue;
        }
        readable[f] = true;
        scan_source(bytes, *file.lang, lines, tokens);
        for (const code_token& token : tokens) ++counts[token.key];
        const std::size_t code_lines = static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [](const source_line& l) { return l.kind == source_line::code; }));
        ++summary.files;
        summary.lines += code_lines;
        auto figures = std::find_if(summary.languages.begin(), summary.languages.end(),
                                    [&](const language_figures& l) { return l.name == file.lang->name; });
        if (figures == summary.languages.end())
            figures = summary.languages.insert(summary.languages.end(), language_figures{file.lang->name});
        ++figures->files;
        figures->lines += code_lines;
    }
    std::stable_sort(summary.languages.begin(), summary.languages.end(),
                     [](const language_figures& a, const language_figures& b) { return a.lines > b.lines; });

    // A token's share of the weight: how common it is among its kind, on a logarithmic scale.
    const std::uint32_t most_sign = *std::max_element(counts.begin(), counts.begin() + 128);
    const std::uint32_t most_identifier = *std::max_element(counts.begin() + 128, counts.end());
    const double sign_scale = 1 / std::log1p(std::max<double>(most_sign, 1));
    const double identifier_scale = 1 / std::log1p(std::max<double>(most_identifier, 1));
    std::vector<float> share_of(token_keys);
    for (std::uint32_t key = 0; key < token_keys; ++key)
        share_of[key] = static_cast<float>(std::log1p(static_cast<double>(counts[key])) *
                                           (key < 128 ? sign_scale : identifier_scale));
    counts = {};

    // Then: the blocks, drawn by weight; the heap holds the highest keys that fit the size.
    seeded_draw draw(options.seed);
    std::vector<held_block> held;
    std::unordered_set<std::uint64_t> held_hashes;
    std::size_t held_bytes = 0;
    ascii_transliterator transliterator;
    // Per line, the identifiers' and the signs' shares of the weight, and how many of each.
    std::vector<double> line_weight[2];
    std::vector<std::uint32_t> line_tokens[2];
    for (std::size_t f = 0; f < total; ++f) {
        if (f % 64 == 0) tell("choosing blocks", f);
        if (!readable[f]) continue;
        code_file& file = listing.files[f];
        if (read_code_file(file, limits, bytes) != file_verdict::code) continue;
        scan_source(bytes, *file.lang, lines, tokens);
        for (int kind = 0; kind < 2; ++kind) {
            line_weight[kind].assign(lines.size(), 0);
            line_tokens[kind].assign(lines.size(), 0);
        }
        for (const code_token& token : tokens) {
            const int kind = token.key < 128 ? 1 : 0;
            line_weight[kind][token.line] += share_of[token.key];
            ++line_tokens[kind][token.line];
        }
        for (const line_range& block : split_into_blocks(lines, bytes, options.comments)) {
            double share[2] = {neutral_share, neutral_share};
            std::size_t count[2] = {0, 0};
            for (int kind = 0; kind < 2; ++kind) {
                double weight = 0;
                for (std::size_t i = block.first; i < block.last; ++i) {
                    weight += line_weight[kind][i];
                    count[kind] += line_tokens[kind][i];
                }
                if (count[kind] > 0) share[kind] = weight / static_cast<double>(count[kind]);
            }
            // One draw a block, whether or not it is taken, so that a seed gives one sample.
            const double u = (static_cast<double>(draw.next() >> 11) + 0.5) / 9007199254740992.0;
            // Numbers and signs alone are data, not code to practise.
            if (count[0] == 0 || share[0] <= 0 || share[1] <= 0) continue;
            const double key = std::log(u) / std::pow(share[0] * share[1], weight_power);
            // A block that would have to push out one with a higher key is not converted at all.
            const std::string raw = block_text(lines, bytes, block, options.comments);
            if (!held.empty() && key <= held.front().key && held_bytes + raw.size() > options.size) continue;

            std::string ascii;
            text_importer importer(transliterator, import_layout{0, true},
                                   [&ascii](std::string_view out) { ascii.append(out); });
            importer.feed(raw.data(), raw.size());
            importer.finish();
            if (ascii.empty() || ascii.size() > options.size) continue;
            const std::uint64_t hash = text_hash(ascii);
            // Code written twice (a licence block, a getter) comes once.
            if (!held_hashes.insert(hash).second) continue;
            held_bytes += ascii.size();
            held.push_back({key, std::move(ascii), importer.counts().lines, hash});
            std::push_heap(held.begin(), held.end(), higher_key);
            while (held_bytes > options.size) {
                std::pop_heap(held.begin(), held.end(), higher_key);
                held_bytes -= held.back().text.size();
                held_hashes.erase(held.back().hash);
                held.pop_back();
            }
        }
    }

    // The highest keys first: what the typist's code is most made of starts the practice.
    std::sort_heap(held.begin(), held.end(), higher_key);
    std::string text;
    text.reserve(held_bytes);
    for (const held_block& block : held) {
        text += block.text;
        ++summary.blocks;
        summary.practice_lines += block.lines;
    }
    return text;
}

std::string summary_lines(const code_summary& summary, const code_limits& limits) {
    std::string out = plural(summary.practice_lines, "line", "lines") + " in " +
                      plural(summary.blocks, "block", "blocks") + " of code\n";
    out += "Read " + plural(summary.files, "file", "files") + ", " + plural(summary.lines, "line", "lines") + " of code";
    for (std::size_t i = 0; i < summary.languages.size(); ++i) {
        const language_figures& l = summary.languages[i];
        out += std::string(i == 0 ? ": " : ", ") + l.name + " " + plural(l.files, "file", "files") + " " +
               plural(l.lines, "line", "lines");
    }
    out += "\n";
    std::vector<std::string> left;
    if (summary.binary > 0) left.push_back(plural(summary.binary, "binary file", "binary files"));
    if (summary.too_large > 0)
        left.push_back(plural(summary.too_large, "file", "files") + " over " +
                       std::to_string(limits.largest_file >> 20) + " MiB");
    if (summary.generated > 0) left.push_back(plural(summary.generated, "generated file", "generated files"));
    if (summary.unreadable > 0) left.push_back(plural(summary.unreadable, "unreadable file", "unreadable files"));
    if (summary.past_limit) left.push_back("every file past the first " + std::to_string(limits.most_files));
    if (!left.empty()) {
        out += "Left out:";
        for (std::size_t i = 0; i < left.size(); ++i) out += (i == 0 ? " " : ", ") + left[i];
        out += "\n";
    }
    return out;
}

}  // namespace keyquill::coach
