#include "src/platform/failure.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace keyquill {

namespace {

// A failure has its own message and status already; a lost output must not replace them.
bool failing = false;

extern "C" void flush_and_check_output() {
    if (failing) return;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return;
    // A write that failed before the end leaves only the error flag; its reason is what errno
    // still holds from it, if nothing has changed it since.
    const int reason = errno != 0 ? errno : EIO;
    warn(("Fatal Error, Unable to write the output: " + std::string(std::strerror(reason))).c_str());
    // exit() may not be called again from an exit handler.
    _exit(1);
}

}  // namespace

void fail(const char* message, int status) {
    failing = true;
    warn(message);
    std::exit(status);
}

void check_output_at_exit() { std::atexit(flush_and_check_output); }

void warn(const char* message) { std::fprintf(stderr, "%s\n", message); }

void say_error(const char* text) { std::fputs(text, stderr); }

}  // namespace keyquill
