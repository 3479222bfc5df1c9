#pragma once

#include <cstddef>
#include <string>

#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"

namespace make_lessons {

// Lesson 8: the symbols programmers use, in context.
class symbol_drill {
public:
    explicit symbol_drill(const material& m) : m_(m) {}

    std::string block(rng& r) const;
    std::string code_line(rng& r) const;

private:
    std::string atom(rng& r) const;
    std::string expression(rng& r, int depth) const;

    // In C's spelling, or in Python's when `python` is set.
    std::string condition(rng& r, bool python = false) const;
    std::string statement(rng& r) const;
    std::string pipeline(rng& r) const;
    std::string path(rng& r) const;
    std::string url(rng& r) const;
    std::string regex(rng& r) const;

    // A printf whose arguments match its conversions one for one.
    std::string format_call(rng& r) const;

    // Templates name their random parts as %{slot}; a slot with a digit after its name, such as
    // %{id1}, stands for the same value wherever it appears in one template. "%{" never occurs in
    // the code itself.
    std::string expand(const std::string& pattern, rng& r) const;
    std::string hex(int digits, rng& r) const;
    std::string fill(const std::string& slot, rng& r) const;

    const material& m_;
};

}  // namespace make_lessons
