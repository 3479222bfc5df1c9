#pragma once
// The names and data the program generators share: what a program's list holds, what its loops
// count with, and the phrases and numbers it works on.
#include <string>

#include "tools/make_lessons/code_template.hpp"
#include "tools/make_lessons/rng.hpp"

namespace make_lessons {

struct subject {
    std::string many;  // "scores"
    std::string one;   // "score"
    bool fractional;   // prices and readings have decimals; counts and scores do not
};

const subject& pick_subject(rng& r);

// Binds the names every template may use: items, item, n, i, j, acc, best, limit, word, text...
// Each is drawn in its own statement.
bindings program_names(rng& r, const subject& s);

// A short phrase for a program to take apart, without quotes or backslashes.
std::string pick_phrase(rng& r);

// A number with one or two decimals, such as 12.5 or 0.75.
std::string decimal(rng& r, int whole_lo, int whole_hi);

}  // namespace make_lessons
