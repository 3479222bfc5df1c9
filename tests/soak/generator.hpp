// The draws a plan is made of, shared between the files of the case generator.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/models.hpp"
#include "plan.hpp"

namespace kqtest::soak {

std::string random_bytes(splitmix64& r, int low, int high, bool allow_nul);
// Words, blanks and line breaks; accented is the share of words above ASCII.
std::string words_text(splitmix64& r, std::size_t size, double accented, bool newlines);

// The file contents of an installation; kind names what was drawn.
std::string own_text(splitmix64& r, std::string& kind);
std::string history_text(splitmix64& r, std::string& kind);
std::string settings_bytes(splitmix64& r, std::string& kind);

std::vector<std::string> command_line(splitmix64& r, bool& empty_argv);

// The keys for the path the plan's files and command line lead the program along.
std::vector<step> key_stream(splitmix64& r, const plan& p);

}  // namespace kqtest::soak
