#pragma once
// The course's text: words of the letters in play, each holding the focus (see model/course.hpp).
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/coach/model/course.hpp"

namespace keyquill::coach {

// Fewer real words than this for the letters in play and made-up ones join them.
constexpr std::size_t course_fewest_real_words = 30;

// A course text of about size bytes: words of the letters in play, each holding the focus, real
// words of the lessons first and pronounceable made-up ones where those run short; paragraphs
// of one line each, so keyquill shows one sign for a paragraph's end and none inside it.
std::string build_course_text(const course_state& state, std::size_t size, std::uint64_t seed);

}  // namespace keyquill::coach
