/*
 * Loads and saves the coach's settings and turns a layout name into a keyboard layout. Reading
 * starts from the defaults and lets each usable line replace one, so it reports no damage; writing
 * builds the whole text afresh and throws on failure. The layout name is not checked on writing:
 * an unknown one would read back as the default.
 */
#include "src/coach/coach_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/coach/coach_error.hpp"
#include "src/coach/layouts.hpp"
#include "src/platform/owned_file.hpp"
#include "src/platform/replace_file.hpp"

namespace keyquill::coach {

namespace {

// Far more than the two lines it holds; a larger file is read this far and no further.
constexpr std::size_t largest_settings = 4096;

// Digits alone pass, so a sign, a blank or a carriage return refuses the text. Four digits at most
// keep n within 9999, clear of overflow; "0035" gives 35. On false, value is untouched.
bool whole_number(const std::string& text, int& value) {
    if (text.empty() || text.size() > 4) return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    value = n;
    return true;
}

}  // namespace

std::string coach_settings_path(const std::string& dir) { return dir + "/coach.conf"; }

coach_settings read_coach_settings(const std::string& dir) {
    coach_settings settings;
    const std::string bytes = read_small_file(coach_settings_path(dir).c_str(), largest_settings);
    // Only lines with their line end are taken, so a tail cut short cannot pass as a smaller
    // number. Where a name comes twice, the last usable value wins.
    for (std::size_t at = 0, end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = bytes.substr(at, end - at);
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string name = line.substr(0, blank), value = line.substr(blank + 1);
        int wpm = 0;
        if (name == "layout" && find_layout(value)) settings.layout = value;
        if (name == "target_wpm" && whole_number(value, wpm) && wpm >= lowest_target_wpm && wpm <= highest_target_wpm)
            settings.target_wpm = wpm;
    }
    return settings;
}

void write_coach_settings(const std::string& dir, const coach_settings& settings) {
    const std::string path = coach_settings_path(dir);
    const std::string bytes =
        "layout " + settings.layout + "\ntarget_wpm " + std::to_string(settings.target_wpm) + "\n";
    // Root setting it for a user leaves the file the user's, as the folder it lies in.
    struct stat folder {};
    // When the folder cannot be examined, the file is still written, with no owner handed to
    // commit.
    const bool owned = stat(dir.c_str(), &folder) == 0;
    replacement file(path);
    int error = file.error();
    if (file.ok()) {
        file.out().write(bytes);
        error = file.commit(new_file_mode(), owned ? &folder : nullptr);
    }
    if (error != 0) throw coach_error("cannot write " + path + ": " + std::strerror(error), 1);
}

const keyboard_layout& layout_named(const std::string& name) {
    if (const keyboard_layout* layout = find_layout(name)) return *layout;
    throw coach_error("no keyboard layout " + name + ": choose one of " + layout_names(), 2);
}

const keyboard_layout& chosen_layout(const std::string& option, const coach_settings& settings) {
    return layout_named(option.empty() ? settings.layout : option);
}

}  // namespace keyquill::coach
