#pragma once
// Where the commands' words go, and how: the screen standard output is, the one prefix of what
// the coach says on standard error, the lines after a new own text, and the check that standard
// output took everything. Only the commands and app.cpp print.
#include <string>

#include "src/coach/replace_file.hpp"
#include "src/coach/views/screen.hpp"

namespace keyquill::coach {

// What every line the coach says on standard error starts with.
constexpr const char* coach_prefix = "keyquill-coach: ";

// Looks at standard output, NO_COLOR, COLUMNS and the locale.
screen detect_screen();

// Says one line on standard error, after the prefix: what a command notes beside its output.
void note(const std::string& text);

// The lines every writer of the own text ends with: where the previous text went, if a copy was
// kept, and the command that types the new one.
void say_own_text_written(const std::string& path, const replaced& result);

// Writes out what standard output still holds; throws coach_error (status 1) when any of what
// the command wrote there could not be written.
void check_standard_output();

}  // namespace keyquill::coach
