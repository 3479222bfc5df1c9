#include "src/platform/failure.hpp"

#include <cstdio>
#include <cstdlib>

namespace keyquill {

void fail(const char* message, int status) {
    warn(message);
    std::exit(status);
}

void warn(const char* message) { std::fprintf(stderr, "%s\n", message); }

void say_error(const char* text) { std::fputs(text, stderr); }

}  // namespace keyquill
