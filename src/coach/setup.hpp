#pragma once
// keyquill-coach setup: lays out a user's keyQuill folder from the installation image that a
// package or an install put beside the binaries. A system package cannot write into every home,
// so this is the one step a user takes before the first run. The laying out itself is
// keyquill's own (src/cli/installation.hpp); this is its command line.
#include "src/coach/installation.hpp"

namespace CLI {
class App;
}

namespace keyquill::coach {

// Registers the `setup` subcommand.
void add_setup_command(CLI::App& app, const common_options& common);

}  // namespace keyquill::coach
