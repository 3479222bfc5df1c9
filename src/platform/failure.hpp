#pragma once
// The one place that writes to standard error. Every message the program gives on stderr passes
// through here, so the exact bytes and statuses live with the callers and the writing lives once.
//
// Every message text in the program, on stderr or stdout, is part of its fixed interface, spelling
// included: "corrrectly", "acquanted", "lesosn" and "rest raw" are deliberate. Change none of them.

namespace keyquill {

// Writes the message followed by a line end, then ends the process with the given status.
[[noreturn]] void fail(const char* message, int status);

// From here on, a normal end of the process (a return from main, an exit with status 0) first
// writes out standard output and checks it: output that could not be written ends the process
// with "Fatal Error, Unable to write the output: " and the system's reason, status 1. An end
// through fail() keeps its own status. Called once, at the start, before any other exit handler.
void check_output_at_exit();

// Writes the message followed by a line end and goes on; for warnings that are not fatal.
void warn(const char* message);

// Writes the text exactly as given, with no line end added; for prompts shown on stderr.
void say_error(const char* text);

// The messages shared by everything that touches a file.
constexpr const char* files_missing = "Fatal Error, Some files are missing";
constexpr const char* close_failed = "Fatal Error, Unable to close some files\n";

}  // namespace keyquill
