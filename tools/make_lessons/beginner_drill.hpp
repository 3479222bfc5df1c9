#pragma once

#include <cstddef>
#include <string>

#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"

namespace make_lessons {

// Lesson 1: beginner drills, from the home row outward.
class beginner_drill {
public:
    explicit beginner_drill(const material& m) : m_(m) {}

    std::size_t stage_count() const;

    // About `bytes` of practice for one stage: letter groups first, then words.
    std::string stage_text(std::size_t index, std::size_t bytes, rng& r) const;

    // The closing part: common words of every kind.
    std::string common_words(std::size_t bytes, rng& r) const;

private:
    std::string shift_text(std::size_t bytes, rng& r) const;
    std::string punctuation_text(std::size_t bytes, rng& r) const;

    const material& m_;
};

// Stages share most of the region; the common words close it.
std::string beginner_lesson(const material& m, std::size_t size, rng& r);

}  // namespace make_lessons
