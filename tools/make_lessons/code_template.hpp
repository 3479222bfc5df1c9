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


}  // namespace make_lessons
