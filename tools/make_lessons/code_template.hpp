#pragma once
// Small tools the program generators share: a template with @name@ slots, and names drawn from
// lists one draw at a time (never two in one expression, whose order the compiler may choose).
#include <string>
#include <utility>
#include <vector>

#include "tools/make_lessons/rng.hpp"

namespace make_lessons {

class bindings {
public:
    bindings& set(const std::string& name, const std::string& value);
    const std::string& get(const std::string& name) const;

private:
    std::vector<std::pair<std::string, std::string>> values_;
};

// Replaces every @name@ by its binding; an unbound name stops the build.
std::string expand(const std::string& text, const bindings& b);

using words = std::vector<std::string>;

// One function a program may hold, with what its main does with it.
struct code_function {
    const char* names;  // one is drawn; they may use slots
    const char* what;   // for the program's opening comment
    const char* body;   // the definition
    const char* call;   // the lines in main that use it
    const char* needs;  // include or import lines, one a line
    bool numbers_only;  // makes sense only for whole numbers
};

// Up to wanted different functions in a random order, leaving out those that need whole
// numbers when the data has fractions.
std::vector<const code_function*> choose_functions(rng& r, const std::vector<code_function>& from, int wanted,
                                                   bool fractional);

// Draws count different entries of a list.
words pick_distinct(rng& r, const words& from, std::size_t count);

std::string snake_to_camel(const std::string& snake);  // "max_score" -> "maxScore"
std::string snake_to_pascal(const std::string& snake);  // "max_score" -> "MaxScore"

// "a, b and c", for a program's opening comment.
std::string listed(const std::vector<std::string>& parts);

// Adds each line of lines that into does not hold yet, such as the headers a function needs.
void add_lines(std::vector<std::string>& into, const std::string& lines);

// What a header is included for.
struct header_uses {
    const char* header;  // "#include <cmath>"
    const char* names;   // what it declares, separated by blanks: "std::sqrt std::pow"
};

// Each include line followed by a comment naming what the program uses of it, the first used
// first and three at the most, as code that keeps its includes tidy has them; a line whose header
// the table does not know, or of which nothing is found in text, stays as it is.
words with_uses(const words& includes, const std::vector<header_uses>& table, const std::string& text,
                const std::string& open, const std::string& close);

// A C or C++ program from its parts: the comment that says what it does (one line, ended) heads
// it, above the include lines, or stands below them just above its code, which opens with an
// empty line: programs have it both ways.
std::string headed_program(rng& r, const std::string& summary, const words& include_lines, const std::string& body);


}  // namespace make_lessons
