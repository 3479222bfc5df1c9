#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"

namespace make_lessons {

// Lesson 1, a course from the home row out: the letters two keys at a time, then Shift, the
// digits and the signs. Each exercise is one line of the lesson, so the sign a line end becomes
// falls only between exercises, and an exercise uses no key the course has not yet brought in.
class beginner_course {
public:
    explicit beginner_course(const material& m);

    std::size_t stage_count() const;

    // The exercises of one stage, one line each.
    std::string stage(std::size_t index, rng& r) const;

    // After the course: paragraphs that use every key taught.
    std::string practice(rng& r) const;

private:
    std::string groups(const std::string& fresh, const std::string& known, std::size_t bytes, rng& r) const;
    std::string letter_words(const std::string& fresh, const std::string& known, std::size_t bytes, rng& r) const;
    std::string shift_exercise(int which, std::size_t bytes, rng& r) const;
    std::string digit_words(const std::string& fresh, const std::string& known, std::size_t bytes, rng& r) const;
    std::string sign_exercise(const std::string& fresh, std::size_t bytes, rng& r) const;
    std::string sign_unit(char sign, rng& r) const;
    std::string practice_paragraph(rng& r) const;

    const material& m_;
    std::vector<std::string> short_words_;  // everyday words of up to six letters
};

std::string beginner_lesson(const material& m, std::size_t size, rng& r);

}  // namespace make_lessons
