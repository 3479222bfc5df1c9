#pragma once
// Work trees made with the git command line for the code import's tests.
#include <cstdlib>
#include <string>

namespace coach_test {

inline bool have_git() { return std::system("git --version >/dev/null 2>&1") == 0; }

// Runs the shell commands in the folder, their output dropped; true when every one succeeded.
inline bool run_in(const std::string& folder, const std::string& commands) {
    return std::system(("cd '" + folder + "' && { set -e; " + commands + "; } >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace coach_test
