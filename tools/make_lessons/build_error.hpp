#pragma once

#include <string>

namespace make_lessons {

// Thrown for anything that stops the build; main prints the one line and exits 1.
struct build_error {
    std::string message;
};

[[noreturn]] inline void fail(const std::string& message) { throw build_error{message}; }

}  // namespace make_lessons
