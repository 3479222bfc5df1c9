#include "src/coach/installation.hpp"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdlib>

#include "src/platform/failure.hpp"

namespace keyquill::coach {

namespace {

// keyquill builds its paths from the first 50 characters of HOME; the coach must look where
// keyquill writes, or a long HOME would show another folder's blocks.
constexpr std::size_t home_characters = 50;

bool is_installation(const std::string& dir) {
    struct stat st;
    // Any entry of that name counts, a folder as well as a plain file; an entry that stat cannot
    // reach reads as absent.
    return stat((dir + "/files").c_str(), &st) == 0;
}

}  // namespace

void add_common_options(CLI::App& app, common_options& options) {
    app.add_option("--dir", options.dir, "the keyquill installation (default $HOME/keyQuill)")
        ->type_name("DIR");
}

std::string installation_path(const common_options& options) {
    if (!options.dir.empty()) return options.dir;
    const char* home = std::getenv("HOME");
    if (!home) fail("keyquill-coach: HOME is not set; give the installation with --dir DIR", 1);
    return std::string(home).substr(0, home_characters) + "/keyQuill";
}

std::string installation_dir(const common_options& options) {
    const std::string dir = installation_path(options);
    if (!is_installation(dir))
        fail(("keyquill-coach: no keyquill installation in " + dir + " (its files marker is missing)").c_str(), 1);
    return dir;
}

}  // namespace keyquill::coach
