#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"

namespace make_lessons {

// Draws the next unit of an exercise: a group, a word or a few words that stand together, such
// as "Where is the cup?" or "12 cups".
using unit_source = std::function<std::string()>;

// Lesson 1, a course from the home row out: the letters two keys at a time, then Shift, the
// digits and the signs (beginner_stages.hpp). An exercise uses no key the course has not yet
// brought in.
class beginner_course {
public:
    explicit beginner_course(const material& m);

    std::size_t stage_count() const;

    // The exercises of one stage, one line each, for the mixed lesson.
    std::string stage(std::size_t index, rng& r) const;

    // The units of one exercise of a stage, drawn from r; an exercise runs until it holds the
    // stage's bytes.
    unit_source exercise(std::size_t index, int which, rng& r) const;

    // The lower-case letters the course has brought in by the given stage.
    std::string letters_by(std::size_t index) const;

    // After the course: units for a paragraph that uses every key taught.
    unit_source practice(rng& r) const;

    // Everyday words of up to six letters.
    const std::vector<std::string>& short_words() const { return short_words_; }

private:
    unit_source groups(const std::string& fresh, const std::string& known, rng& r) const;
    unit_source letter_words(const std::string& fresh, const std::string& known, rng& r) const;
    unit_source shift_exercise(int which, rng& r) const;
    unit_source digit_words(const std::string& fresh, const std::string& known, rng& r) const;
    unit_source sign_exercise(const std::string& fresh, rng& r) const;
    std::string sign_unit(char sign, rng& r) const;

    const material& m_;
    std::vector<std::string> short_words_;
};

// Laid out as a run in standard mode reads it from the first byte, so that the line builder adds
// nothing the course has not taught: no line end before the signs it is drawn from, and no blank
// on a practice line's first column (drawn as a sign) or last one (asked as "-").
std::string beginner_lesson(const material& m, std::size_t size, rng& r);

}  // namespace make_lessons
