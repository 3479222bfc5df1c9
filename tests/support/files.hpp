#pragma once
// Whole files as bytes, for setting up a case and checking what a run left behind.
#include <set>
#include <string>

namespace kqtest {

// A missing or unreadable file reads as empty: the checks on its contents then say what was wrong.
std::string read_file(const std::string& path);
// The same, telling a missing or unreadable file apart from an empty one. A FIFO or a device in
// the way does not block the caller.
bool read_file(const std::string& path, std::string& bytes);
// Replaces the file's contents (mode 0644 when it is made); false when not every byte got there.
bool write_file(const std::string& path, const std::string& bytes);
// True for anything at that name, a dangling link included.
bool exists(const std::string& path);
// The names in a folder, without . and ..: a test sees any file left behind. Empty when the
// folder cannot be read.
std::set<std::string> names_in(const std::string& folder);

}  // namespace kqtest
