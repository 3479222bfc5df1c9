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

// The installation folder; ends the process (status 1) when it holds no installation.
std::string installation_dir(const common_options& options);

}  // namespace keyquill::coach
