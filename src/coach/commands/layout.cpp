// keyquill-coach layout: the keyboard the views draw and the texts prefer, remembered in
// coach.conf.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "src/coach/commands/commands.hpp"
#include "src/coach/model/coach_settings.hpp"
#include "src/coach/model/layouts.hpp"

namespace keyquill::coach {

// Registers the subcommand only; the work is in the callback, which CLI11 runs once the command
// line is parsed. The shared string outlives this function because the callback holds it, while
// options is held by reference and must live until parsing is over.
void add_layout_command(CLI::App& app, const common_options& options) {
    auto name = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("layout", "remember the keyboard layout the views draw and the texts prefer");
    command->add_option("name", *name, layout_names())->type_name("NAME");
    command->callback([&options, name] {
        const std::string dir = installation_dir(options);
        coach_settings settings = read_coach_settings(dir);
        // Without a name the command only shows the setting and returns before anything is
        // written.
        if (name->empty()) {
            std::printf("Layout: %s (one of %s)\n", settings.layout.c_str(), layout_names().c_str());
            return;
        }
        // The name kept is the one the found layout carries, not the text as typed.
        settings.layout = layout_named(*name).name;
        write_coach_settings(dir, settings, asked_setting::layout);
        std::printf("Layout: %s, remembered in %s\n", settings.layout.c_str(), coach_settings_path(dir).c_str());
    });
}

}  // namespace keyquill::coach
