// The draws a plan is made of, shared between the files of the case generator.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "models.hpp"
#include "plan.hpp"

namespace soak {

std::string random_bytes(random_source& r, int low, int high, bool allow_nul);
// Words, blanks and line breaks; accented is the share of words above ASCII.
std::string words_text(random_source& r, std::size_t size, double accented, bool newlines);

// The file contents of an installation; kind names what was drawn.
std::string own_text(random_source& r, std::string& kind);
std::string history_text(random_source& r, std::string& kind);
std::string settings_bytes(random_source& r, std::string& kind);

std::vector<std::string> command_line(random_source& r, bool& empty_argv);

// The keys for the path the plan's files and command line lead the program along.
std::vector<step> key_stream(random_source& r, const plan& p);

}  // namespace soak
