#pragma once
// keyquill-coach setup: lays out a user's keyQuill folder from the installation image that a
// package or an install put beside the binaries. A system package cannot write into every home,
// so this is the one step a user takes before the first run.
#include <stdexcept>
#include <string>
#include <vector>

#include "src/coach/installation.hpp"

namespace CLI {
class App;
}

namespace keyquill::coach {

// A setup that cannot go on; the message names the file or folder and the reason.
struct setup_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class setup_action {
    installed,  // was missing, written fresh from the image
    refreshed,  // one of the program's files, written again from the image
    kept,       // one of the user's files, already there and left as it was
};

struct setup_step {
    std::string path;  // relative to the installation folder
    setup_action action;
};

// The image to lay out from: `from` when it is given, otherwise the first of the places an
// install puts one relative to the binary (../share/keyquill) and the build tree's (image/ beside
// the binary). Throws when the chosen folder lacks a file of the installation.
std::string find_image(const std::string& from, const std::string& binary);

// Where keyquill looks for its files: the first 50 characters of HOME, then /keyQuill. Throws
// when HOME is unset or empty, and when it is longer, since keyquill would then look in a folder
// that only shares the start of its name.
std::string home_installation(const char* home);

// Lays out `dir` from `image`, creating folders as needed. Every file is written to a temporary
// file beside it first, so an interrupted setup leaves each file whole, old or new. Throws on the
// first file that cannot be written.
std::vector<setup_step> lay_out_home(const std::string& image, const std::string& dir);

// Registers the `setup` subcommand.
void add_setup_command(CLI::App& app, const common_options& common);

}  // namespace keyquill::coach
