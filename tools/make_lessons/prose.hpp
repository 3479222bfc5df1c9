#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"

namespace make_lessons {

// The lines of an authored prose piece joined into one paragraph, one line end for it.
std::string as_paragraph(const std::string& piece);

// A prose lesson: its paragraphs in the order written (a history reads forward, and the first
// of them are what the typist meets every day), then again in new orders. The paragraph that
// reaches the region's end stops after a sentence, and everyday words make up the last bytes.
std::string fill_prose(const std::vector<std::string>& pieces, std::size_t size, const material& m, rng& r);

}  // namespace make_lessons
