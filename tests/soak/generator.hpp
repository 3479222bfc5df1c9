// The draws a plan is made of, shared between the files of the case generator.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/models.hpp"
#include "plan.hpp"

namespace kqtest::soak {

std::string random_bytes(splitmix64& r, int low, int high, bool allow_nul);
// A history record as the program writes it, with its frame, for a block of the given
// keystrokes, wrong keys left standing and whole seconds, under a date line's text.
std::string history_record(const std::string& date, float keystrokes, int errors, unsigned elapsed);
// Words, blanks and line breaks; accented is the share of words above ASCII.
std::string words_text(splitmix64& r, std::size_t size, double accented, bool newlines);
// Lines of code as an import of a typist's code writes them: indented with tabs and blanks (now
// and then deeper than a line is wide), blank lines, blanks at line ends, a Windows line end here
// and there, and maybe no line end after the last.
std::string code_text(splitmix64& r);

// The file contents of an installation; kind names what was drawn.
std::string own_text(splitmix64& r, std::string& kind);
std::string history_text(splitmix64& r, std::string& kind);
std::string settings_bytes(splitmix64& r, std::string& kind);

std::vector<std::string> command_line(splitmix64& r, bool& empty_argv);

// The keys for the path the plan's files and command line lead the program along.
std::vector<step> key_stream(splitmix64& r, const plan& p);

// The keys of a run that types whole practice lines: through the welcome screens when the
// settings show them, a registration's warning and the menu when the command asks, then lines
// lines of 78 keys and Enter, then a quit, a line begun or the end of input. together: the Enter
// that ends the first block waits for the other runs' together steps.
std::vector<step> whole_lines_keys(splitmix64& r, const plan& p, int lines, bool together);

// Words with the control bytes a text from elsewhere brings.
std::string text_with_control_bytes(splitmix64& r);
// A keyquill run that races another on the same files, and the keys of a block it records.
std::vector<std::string> racing_command(splitmix64& r);
void add_recorded_quit(splitmix64& r, std::vector<step>& steps);
bool typing_command(const std::vector<std::string>& args);
// An installation that works: registered, whole settings, no file in the way.
void make_working(splitmix64& r, plan& p);
// A keyquill run on the installation of base, with a racing command line and keys of its own.
plan racing_run(splitmix64& r, const plan& base);

}  // namespace kqtest::soak
