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

// Draws count different entries of a list.
words pick_distinct(rng& r, const words& from, std::size_t count);

std::string snake_to_camel(const std::string& snake);  // "max_score" -> "maxScore"
std::string snake_to_pascal(const std::string& snake);  // "max_score" -> "MaxScore"

// A comma-separated list of count numbers from lo to hi, as a program's data.
std::string number_list(rng& r, int count, int lo, int hi, const std::string& separator = ", ");

}  // namespace make_lessons
