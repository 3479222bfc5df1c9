#pragma once

#include <cstddef>
#include <string>

#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"

namespace make_lessons {

// Lesson 15 and the tail: a mix of everything, drawn from the stream numbered `stream`.
std::string mixed_text(const material& m, std::size_t size, int stream);

}  // namespace make_lessons
