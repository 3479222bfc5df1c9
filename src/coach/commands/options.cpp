#include "src/coach/commands/options.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <limits>

#include "src/cli/installation.hpp"
#include "src/coach/base/coach_error.hpp"
#include "src/coach/base/numbers.hpp"
#include "src/coach/base/wording.hpp"
#include "src/platform/installation_root.hpp"

namespace keyquill::coach {

namespace {

bool is_installation(const std::string& dir) {
    struct stat st;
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
    if (!home) throw coach_error("HOME is not set; give the installation with --dir DIR", 1);
    // The coach looks where keyquill writes, or a long HOME would show another folder's blocks.
    return installation_of_home(home).folder;
}

std::string installation_dir(const common_options& options) {
    const std::string dir = installation_path(options);
    if (!is_installation(dir))
        throw coach_error("no keyquill installation in " + dir + " (its files marker is missing)", 1);
    // From here on every file of the installation is opened beneath it, no link followed.
    set_installation_root(dir);
    // Every file below speed/ would fail to open one by one: the one cause is said once, first.
    struct stat speed {};
    if (stat_no_link(dir + "/speed", speed) == 0 && S_ISLNK(speed.st_mode))
        throw coach_error(dir + "/speed is a symbolic link, and no link inside an installation is followed: "
                                "nothing was read or written",
                          1);
    return dir;
}

CLI::Validator whole_number_check(std::uint64_t least, std::uint64_t most) {
    const std::string wants = "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
    return CLI::Validator(
        [least, most, wants](std::string& text) -> std::string {
            // Twenty digits hold any 64-bit value; more only ever stand for one out of range.
            std::uint64_t value = 0;
            if (whole_number_in(text, least, most, value, 20)) return {};
            // Anything at all may have been given: the refusal stays one line.
            return refusal("", wants, text, shown_value::one_line);
        },
        "");
}

void add_filter_options(CLI::App& command, block_filter& filter) {
    command.add_option("--lesson", filter.lesson, "only this lesson: 1 to 15, or own")->type_name("N|own");
    command.add_option("--since", filter.since, "only blocks typed on this day or later")->type_name("YYYY-MM-DD");
    command.add_option("--last", filter.last, "only the newest N blocks")
        ->type_name("N")
        ->check(whole_number_check(1, std::numeric_limits<int>::max()));
}

void add_text_size_option(CLI::App& command, std::size_t& size) {
    command.add_option("--size", size, "the text's length in bytes (default 3000)")
        ->type_name("BYTES")
        ->check(CLI::Range(smallest_text_size, largest_text_size));
}

CLI::Option* add_seed_option(CLI::App& command, std::uint64_t& seed, const std::string& description) {
    return command.add_option("--seed", seed, description)->type_name("S")->check(whole_number_check(0, UINT64_MAX));
}

}  // namespace keyquill::coach
