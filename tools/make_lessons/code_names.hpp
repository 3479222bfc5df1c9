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

// The numbers and the phrase a program's second kind of function works on: @X@ and @Y@ up to
// four digits, @S@ small, @E@ a small exponent or shift, @P@ a phrase and @C@ a letter in it.
void bind_extra_data(rng& r, bindings& b);

// count numbers for a program's list: whole ones from 2 to 250, or with decimals.
words data_values(rng& r, bool fractional, int count);

// The functions of one program and the lines of its main that use them.
struct composition {
    std::string definitions;  // each opened by gap
    std::string calls;
    words whats;  // for the opening comment
    words needs;  // include or import lines
};

// Draws wanted functions (and, extra_percent times in a hundred, one extra on a number or a
// phrase) and expands them with b. A search looks for one of values or, as real callers also do,
// for missing.
composition compose(rng& r, bindings& b, const std::vector<code_function>& functions,
                    const std::vector<code_function>& extras, int wanted, bool fractional, const words& values,
                    const std::string& missing, const std::string& gap, int extra_percent);

// What a program's opening comment says: what its functions do, then what main runs them on.
std::string program_summary(rng& r, const composition& parts, int count, const subject& s);

// A number with one or two decimals, such as 12.5 or 0.75.
std::string decimal(rng& r, int whole_lo, int whole_hi);

}  // namespace make_lessons
