#pragma once
// keyquill-coach course --status: the course's state as lines.
#include <string>
#include <vector>

#include "src/coach/model/course.hpp"
#include "src/coach/views/screen.hpp"

namespace keyquill::coach {

// The state as lines no wider than the screen: each letter in play with its confidence as a
// bar, the focus and the next letter.
std::vector<std::string> render_course(const course_state& state, double target_wpm, const screen& s);

}  // namespace keyquill::coach
