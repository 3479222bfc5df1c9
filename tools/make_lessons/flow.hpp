#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"

namespace make_lessons {

// Joins the parts of something a line must not split, such as "17 + 25 = 42"; flow lays it
// down as a blank.
constexpr char glue = '\x1f';

constexpr int shortest_line = 60;
constexpr int longest_line = 75;

// Every line end of a lesson becomes a sign the typist must type, so running text keeps one
// line end a paragraph; only what is laid out in lines by nature, such as code, breaks more.
enum class layout { paragraphs, lines };

// Collects words single-spaced: into paragraphs, one line each, or into lines of 60 to 75
// columns, each line a new width.
class flow {
public:
    flow(rng& r, layout how) : r_(r), how_(how) {
        if (how_ == layout::lines) width_ = new_width();
    }

    void word(const std::string& w);
    void words(const std::string& text);

    // Ends the paragraph or line in progress.
    void end_paragraph() { end_line(); }

    // A line that must not be broken or joined, such as a shell command.
    void whole_line(const std::string& text);

    std::size_t size() const { return out_.size() + line_.size(); }

    std::string take();

private:
    std::size_t new_width() { return static_cast<std::size_t>(r_.between(shortest_line, longest_line)); }

    void end_line();

    rng& r_;
    layout how_;
    std::string out_;
    std::string line_;
    std::size_t width_ = 0;
};

using block_source = std::function<std::string()>;

struct fill_style {
    bool capitals = false;  // the words that finish the region start with a capital
    layout how = layout::paragraphs;
    // When set, a block that would bring back a run of this many bytes or shown characters, or
    // repeat one of its own, is passed over: the region holds no such run twice.
    std::size_t fresh_run = 0;
};

// Exactly n bytes of everyday words, for the end of a region: one line, or lines of at most 68
// bytes when the style lays words out in lines.
std::string finishing_words(std::size_t n, const material& m, rng& r, fill_style style);

// Fills a region from blocks of whole lines; the last bytes are made to measure from words.
// The region opens with a block whose first byte is a letter, so it starts on a word.
std::string fill_generated(std::size_t size, const block_source& next_block, const material& m, rng& r,
                           fill_style style);

}  // namespace make_lessons
