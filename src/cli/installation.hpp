#pragma once
// Where keyquill's installation folder is, and how one is laid out from the installation image
// that a package or an install puts beside the binaries. keyquill and keyquill-coach both ask
// here, so that the coach never sets up or reads a folder keyquill would not find.
#include <functional>
#include <string>
#include <vector>

#include "keyquill/home_files.hpp"

namespace keyquill {

// keyquill reads no more than this many characters of HOME, and of the folder's path built from
// it, when it looks for its marker file.
constexpr std::size_t home_path_limit = 50;

struct home_installation {
    std::string folder;  // HOME's first 50 characters and /keyQuill: where keyquill changes into
    std::string marker;  // the first 50 characters of folder and /files: what keyquill looks for
    // Why keyquill cannot find an installation in folder (HOME unset or empty, or so long that
    // the marker's path is cut short), or nullptr when it can.
    const char* unreachable = nullptr;
};

// The installation folder of a HOME (which may be null, when it is not set).
home_installation installation_of_home(const char* home);

enum class setup_action {
    installed,  // was missing, written fresh from the image
    refreshed,  // one of the program's files, written again from the image
    kept,       // one of the user's files, already there and left as it was
};

struct setup_step {
    std::string path;  // relative to the installation folder
    setup_action action;
};

// The program that runs, from /proc/self/exe; empty when it cannot be told.
std::string running_binary();

// The image an install put beside this binary (../share/keyquill from its folder), normalised,
// when it holds every file of an installation; empty otherwise, as for a binary in its build
// folder.
std::string installed_image(const std::string& binary);

// The image to lay out from: `from` when it is given, otherwise the first of the places an
// install puts one relative to the binary (../share/keyquill) and the build tree's (image/ beside
// the binary). False, with the reason in error, when the chosen folder lacks a file of the
// installation or none is found.
bool find_image(const std::string& from, const std::string& binary, std::string& image, std::string& error);

// Called before each file laid out takes its place, once its new bytes are written beside it.
using before_placing = std::function<void(const home_file&)>;

// Lays out `dir` from `image`, creating folders as needed. The program's files are replaced; a
// file of the user's is written only where none is, even one made while setup runs, and one that
// is there but is no regular file (a link, a FIFO, a device) stops setup before it
// changes anything. Every file is written to a temporary file beside it first, so an interrupted
// setup leaves each file whole, old or new, and the marker file is put in place last, so a folder
// laid out only in part never passes for an installation. What is laid out is the owner's of the
// deepest folder already there on dir's path (root laying out a user's folder makes it the
// user's), and nothing below dir is reached through a link. False, with the reason in error, at the
// first file that cannot be laid out; the steps done until then are in steps.
bool lay_out_home(const std::string& image, const std::string& dir, std::vector<setup_step>& steps,
                  std::string& error, const before_placing& hook = {});

}  // namespace keyquill
