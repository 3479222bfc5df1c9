#pragma once

#include <cstddef>
#include <string>

#include "tools/make_lessons/flow.hpp"
#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

// Lesson 14: capital letters.
class capital_drill {
public:
    explicit capital_drill(const material& m) : m_(m) {}

    // One section of a single kind, a few lines long.
    std::string block(rng& r) const;

    // A sentence of names, places, days and months: capitals, commas and full stops only.
    std::string sentence(rng& r) const;

private:
    std::string person(rng& r) const { return cat({r.pick(m_.names), " ", r.pick(m_.surnames)}); }

    // "the Netherlands" in a sentence, "Netherlands" in a list.
    static std::string bare_country(const city& c);
    std::string other_city(const city& c, rng& r) const;
    std::string heading(rng& r) const;
    std::string acronym_sentence(rng& r) const;
    void names_and_places(flow& f, rng& r) const;
    void letter_pairs(flow& f, rng& r) const;
    void mixed_case(flow& f, rng& r) const;

    const material& m_;
};

}  // namespace make_lessons
