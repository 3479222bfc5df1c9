/*
 * Lays text out to fit a region. The flow class gathers words in line_ and moves each ended line
 * to out_, until take hands the result over and leaves the object ready for more. Separately,
 * fill_generated draws blocks from a callback, appends them line by line while they fit, and has
 * finishing_words fill the rest to the exact byte. Widths and words are drawn at random, so the
 * order of calls affects the text.
 */
#include "tools/make_lessons/flow.hpp"

#include <algorithm>

#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/fresh_runs.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

// A line of exactly n columns made of everyday words, for the last bytes of a region.
std::string exact_line(std::size_t n, const material& m, rng& r, bool capitals) {
    std::string line;
    std::size_t left = n;
    while (left > 0) {
        std::string w;
        if (left <= finisher_reach) {
            // This word closes the line, so it has to be exactly left characters long; a longer
            // one would wrap the unsigned count.
            w = r.pick(m.words_by_length[left]);
        } else {
            // Leave at least three columns so the line never has to end on "a".
            do {
                w = r.pick(m.everyday);
            } while (w.size() + 4 > left);
        }
        if (capitals) w = capitalised(w);
        line += w;
        left -= w.size();
        if (left > 0) {
            line += ' ';
            --left;
        }
    }
    return line;
}

}  // namespace

std::string finishing_words(std::size_t n, const material& m, rng& r, fill_style style) {
    if (n == 0) return "";
    const std::size_t widest = style.how == layout::lines ? 68 : n;
    const std::size_t count = (n + widest - 1) / widest;
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        // Shares the bytes out evenly, the first lines taking the remainder: 140 bytes laid out in
        // lines give a count of 3 and lines of 47, 47 and 46, newlines included.
        const std::size_t bytes = n / count + (i < n % count ? 1 : 0);
        out += exact_line(bytes - 1, m, r, style.capitals);
        out += '\n';
    }
    return out;
}

void flow::word(const std::string& w) {
    if (w.empty()) return;
    if (how_ == layout::lines && !line_.empty() && line_.size() + 1 + w.size() > width_) end_line();
    if (!line_.empty()) line_ += ' ';
    // Glue turns into a blank only after the width check, so a glued group moves to the next line
    // as one word.
    for (char c : w) line_ += c == glue ? ' ' : c;
}

void flow::words(const std::string& text) {
    for (const std::string& w : split(text, ' ')) word(w);
}

void flow::whole_line(const std::string& text) {
    end_line();
    out_ += text;
    out_ += '\n';
}

std::string flow::take() {
    end_line();
    std::string out;
    out.swap(out_);
    return out;
}

void flow::end_line() {
    if (line_.empty()) return;
    out_ += line_;
    out_ += '\n';
    line_.clear();
    if (how_ == layout::lines) width_ = new_width();
}

std::string fill_generated(std::size_t size, const block_source& next_block, const material& m, rng& r,
                           fill_style style) {
    if (style.fresh_run > 0) {
        fresh_runs seen(style.fresh_run);
        const block_source fresh_block = [&]() {
            for (int refused = 0; refused < 10000; ++refused) {
                std::string block = next_block();
                if (seen.admit(block)) return block;
            }
            fail("the drill makes no more blocks that repeat nothing");
        };
        // Cleared so that the nested call takes the plain path instead of wrapping again. It
        // returns before seen goes out of scope, so the captured reference stays valid.
        style.fresh_run = 0;
        return fill_generated(size, fresh_block, m, r, style);
    }
    // The words that finish a region need a few bytes to come out exact.
    constexpr std::size_t reserve = 40;
    std::string out;
    std::string block = next_block();
    for (int tries = 0; block.empty() || !is_letter(block[0]); ++tries) {
        if (tries > 1000) fail("cannot find an opening line that starts with a letter");
        block = next_block();
    }
    for (;;) {
        std::size_t start = 0;
        while (start < block.size()) {
            const std::size_t end = block.find('\n', start);
            if (end == std::string::npos) fail("internal error: a block does not end its line");
            const std::size_t length = end + 1 - start;
            // An appended line leaves at least reserve bytes free, which keeps the subtraction for
            // room from wrapping afterwards. With size 1000 and 900 bytes out, a line of 61 is
            // refused, since 900 + 61 + 40 is 1001.
            if (out.size() + length + reserve > size) {
                // A paragraph that runs past the end keeps its first sentences.
                const std::string line = block.substr(start, length - 1);
                const std::size_t room = size - out.size() - reserve;
                const std::size_t cut = style.how == layout::paragraphs ? last_sentence_end(line, room) : 0;
                // A stub of a paragraph would only add a line end.
                if (cut >= 2 * 78) {
                    out.append(line, 0, cut);
                    out += '\n';
                }
                out += finishing_words(size - out.size(), m, r, style);
                return out;
            }
            out.append(block, start, length);
            start = end + 1;
        }
        block = next_block();
    }
}

}  // namespace make_lessons
