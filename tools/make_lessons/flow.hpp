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

// Collects words into lines of 60 to 75 columns, each line a new width, single-spaced.
class flow {
public:
    explicit flow(rng& r) : r_(r) { width_ = new_width(); }

    void word(const std::string& w);
    void words(const std::string& text);

    // A line that must not be broken or joined, such as a shell command.
    void whole_line(const std::string& text);

    std::size_t size() const { return out_.size() + line_.size(); }

    std::string take();

private:
    std::size_t new_width() { return static_cast<std::size_t>(r_.between(shortest_line, longest_line)); }

    void end_line();

    rng& r_;
    std::string out_;
    std::string line_;
    std::size_t width_;
};

using block_source = std::function<std::string()>;

// Fills a region from blocks of whole lines; the last few lines are made to measure from words.
// The region opens with a block whose first byte is a letter, so it starts on a word.
std::string fill_generated(std::size_t size, const block_source& next_block, const material& m, rng& r,
                           bool capitals);

}  // namespace make_lessons
