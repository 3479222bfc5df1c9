#pragma once
// The coach's subcommands, one file each in this folder, registered on the command line by
// app.cpp. Each reads what it needs through the layers below, hands it to a view or a text
// maker, and alone prints what comes back.
#include "src/coach/commands/options.hpp"

namespace CLI {
class App;
}

namespace keyquill::coach {

void add_progress_command(CLI::App& app, const common_options& options);
// Runs progress with its defaults, for a command line without a subcommand.
int run_default_progress(const common_options& options);
void add_keys_command(CLI::App& app, const common_options& options);
void add_export_command(CLI::App& app, const common_options& options);
// keyquill-coach setup: lays out a user's keyQuill folder from the installation image.
void add_setup_command(CLI::App& app, const common_options& common);
void add_drill_command(CLI::App& app, const common_options& options);
void add_course_command(CLI::App& app, const common_options& options);
void add_layout_command(CLI::App& app, const common_options& options);
void add_merge_command(CLI::App& app, const common_options& options);
// keyquill-coach import FILE|- and import --code PATH...
void add_import_command(CLI::App& app, const common_options& common);

}  // namespace keyquill::coach
