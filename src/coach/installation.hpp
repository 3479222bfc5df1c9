#pragma once
// The options every subcommand shares, and the installation they point at.
#include <string>

namespace CLI {
class App;
}

namespace keyquill::coach {

struct common_options {
    std::string dir;  // --dir; empty: $HOME/keyQuill, found as keyquill finds it
};

// Adds --dir to the top of the command line; subcommands see it through fallthrough.
void add_common_options(CLI::App& app, common_options& options);

// Where the installation is or is to be: --dir, or $HOME/keyQuill as keyquill finds it. Throws a
// coach_error (status 1) when HOME is not set and no --dir was given.
std::string installation_path(const common_options& options);

// installation_path, made the installation whose files are opened beneath it with no link followed
// (see src/platform/installation_root.hpp); a coach_error (status 1) when no installation is
// there or its speed folder is a link.
std::string installation_dir(const common_options& options);

}  // namespace keyquill::coach
