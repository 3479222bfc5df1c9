#pragma once
// Where the commands' words go, and how: the screen standard output is, the one prefix of what
// the coach says on standard error, the lines after a new own text, and the check that standard
// output took everything. Only the commands and app.cpp print.
#include <string>

#include "src/coach/texts/own_text.hpp"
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

// A line of progress on standard error, drawn only where that is a terminal, so that a
// redirected standard error stays as the program's messages alone; wiped when done with. How
// often it is drawn is its caller's.
class progress_line {
public:
    progress_line();
    ~progress_line() { clear(); }
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    bool on_terminal() const { return on_terminal_; }
    // Draws the text from the line's start; with clear_rest, what a longer text before it left
    // is wiped as well.
    void show(const std::string& text, bool clear_rest);
    // Wipes what was drawn, if anything was.
    void clear();

private:
    bool on_terminal_;
    bool drawn_ = false;
};

// Writes out what standard output still holds; throws coach_error (status 1) when any of what
// the command wrote there could not be written.
void check_standard_output();

}  // namespace keyquill::coach
