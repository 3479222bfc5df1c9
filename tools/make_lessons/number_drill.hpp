#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"

namespace make_lessons {

// Lesson 5: numbers in text.
class number_drill {
public:
    explicit number_drill(const material& m) : m_(m) {}

    std::string block(rng& r) const;
    std::string sentence(rng& r) const;
    std::string sentence_of(int kind, rng& r) const;  // kind 0..51

    // Parts a line must not split, such as "17 + 25 = 42".
    static std::string glued(const std::vector<std::string>& parts);

private:
    static std::string equation(int a, const std::string& op, int b, int result);

    std::string name(rng& r) const { return r.pick(m_.names); }

    std::string phone(rng& r) const;

    const material& m_;
};

}  // namespace make_lessons
