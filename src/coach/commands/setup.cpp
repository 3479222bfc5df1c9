// keyquill-coach setup: lays out a user's keyQuill folder from the installation image that a
// package or an install put beside the binaries. A system package cannot write into every home,
// so this is the one step a user takes before the first run. The laying out itself is
// keyquill's own (src/cli/installation.hpp); this is its command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "src/cli/installation.hpp"
#include "src/coach/base/coach_error.hpp"
#include "src/coach/commands/commands.hpp"

namespace keyquill::coach {

namespace {

const char* action_word(setup_action action) {
    switch (action) {
        case setup_action::installed: return "new      ";
        case setup_action::refreshed: return "refreshed";
        case setup_action::kept: return "kept     ";
    }
    return "";
}

// Its messages have always named the subcommand.
[[noreturn]] void refuse(const std::string& message) { throw coach_error(message, 1, "setup"); }

void run_setup(const std::string& from, const common_options& common) {
    std::string image, error;
    if (!find_image(from, running_binary(), image, error)) refuse(error);
    // A HOME in which keyquill would never find its folder is refused before anything is laid out.
    if (common.dir.empty()) {
        const char* home = std::getenv("HOME");
        const home_installation place = installation_of_home(home);
        if (!home || !*home) refuse("HOME is not set: give the folder with --dir DIR");
        if (place.unreachable)
            refuse(std::string(place.unreachable) + ": give the folder with --dir DIR and start keyquill from inside it");
    }
    const std::string dir = installation_path(common);
    std::printf("Setting up %s from %s\n", dir.c_str(), image.c_str());
    std::vector<setup_step> steps;
    const bool done = lay_out_home(image, dir, steps, error);
    bool new_history = false;
    for (const setup_step& step : steps) {
        std::printf("  %s  %s\n", action_word(step.action), step.path.c_str());
        if (step.action == setup_action::installed && step.path == "speed/user_speed.info") new_history = true;
    }
    if (!done) refuse(error);
    if (new_history) std::printf("Next: keyquill mkuser NAME registers you, then keyquill starts a lesson.\n");
}

}  // namespace

void add_setup_command(CLI::App& app, const common_options& common) {
    CLI::App* setup = app.add_subcommand(
        "setup", "lay out $HOME/keyQuill from the installed image, keeping your own files");
    auto from = std::make_shared<std::string>();
    setup->add_option("--from", *from, "the installation image (default: found beside the binary)")->type_name("DIR");
    setup->callback([from, &common] { run_setup(*from, common); });
}

}  // namespace keyquill::coach
