#pragma once
// The coach's one way to give up. Library code throws this (or returns an error) and never ends
// the process itself, so that every loader and writer can be reused and its failures tested;
// run() alone prints the message, with the one "keyquill-coach: " prefix, and picks the status.
#include <stdexcept>
#include <string>

namespace keyquill::coach {

struct coach_error : std::runtime_error {
    // message: one line without the prefix or a line end; status: 1 a failure, 2 a usage error.
    coach_error(const std::string& message, int status) : std::runtime_error(message), status(status) {}
    // A subcommand whose messages have always named it ("keyquill-coach setup: ...").
    coach_error(const std::string& message, int status, const char* command)
        : std::runtime_error(message), status(status), command(command) {}
    int status;
    const char* command = nullptr;
};

// A file that is there but cannot be read, with why: the one wording of that failure (status 1).
[[noreturn]] inline void cannot_read(const std::string& path, const std::string& reason) {
    throw coach_error("cannot read " + path + ": " + reason, 1);
}

}  // namespace keyquill::coach
