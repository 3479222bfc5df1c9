#pragma once

#include <cstddef>
#include <string>

#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"

namespace make_lessons {

// Lesson 13: about `bytes` of common words in random order, no word twice running.
std::string random_words(const material& m, std::size_t bytes, rng& r);

}  // namespace make_lessons
