#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/make_lessons/rng.hpp"

namespace make_lessons {

// Repeats the pieces, each pass in a new order, one newline after each piece; the piece that
// reaches the region's end is cut there. Any piece may take that place, and the one whose cut
// falls best (at a line end, then between words) is chosen; with cut_from_unused only one the
// region does not hold yet, so that a lesson of distinct pieces stays distinct to its end. With
// in_order_first the first pass keeps the given order, for a lesson whose best pieces come first.
std::string fill_authored(const std::vector<std::string>& pieces, std::size_t size, rng& r,
                          bool in_order_first = false, bool cut_from_unused = false);

}  // namespace make_lessons
