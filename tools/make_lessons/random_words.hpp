#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"

namespace make_lessons {

// A paragraph of about `bytes` of everyday words in random order, no word twice running.
std::string random_words(const material& m, std::size_t bytes, rng& r);

// Lesson 13: the word list from its most common words on. Each paragraph brings in the next
// words of the list and mixes them with words met before, so the lesson widens as it goes.
class word_march {
public:
    explicit word_march(const material& m) : m_(m) {}

    std::string paragraph(rng& r);

private:
    const material& m_;
    std::size_t next_ = 0;  // the first word of the list not yet brought in
};

}  // namespace make_lessons
