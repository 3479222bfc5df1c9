#include "src/coach/model/coach_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/base/numbers.hpp"
#include "src/coach/model/layouts.hpp"
#include "src/platform/owned_file.hpp"
#include "src/platform/replace_file.hpp"

namespace keyquill::coach {

namespace {

// Far more than the lines it holds; a larger file is read this far and no further, and the coach
// never writes one larger, so that all it writes is read back.
constexpr std::size_t largest_settings = 4096;

constexpr const char* layout_setting = "layout";
constexpr const char* target_setting = "target_wpm";

// A line's name is what stands before its first blank, its value what follows; a line without a
// blank has neither.
bool split_setting(std::string_view line, std::string_view& name, std::string_view& value) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    name = line.substr(0, blank);
    value = line.substr(blank + 1);
    return true;
}

// Takes the line into the settings when it is a setting this coach can use; false otherwise.
bool take_setting(std::string_view line, coach_settings& settings) {
    std::string_view name, value;
    if (!split_setting(line, name, value)) return false;
    std::uint64_t wpm = 0;
    if (name == layout_setting && find_layout(value)) {
        settings.layout = std::string(value);
        settings.layout_stated = true;
        return true;
    }
    // Four digits at most: a longer run of digits is no value this file was ever given.
    if (name == target_setting && whole_number_in(value, lowest_target_wpm, highest_target_wpm, wpm, 4)) {
        settings.target_wpm = static_cast<int>(wpm);
        settings.target_stated = true;
        return true;
    }
    return false;
}

// The file as its reader takes it: the lines that end within the bound, without their line ends,
// and the bytes after the last line end, which no reading takes.
struct settings_text {
    std::vector<std::string_view> lines;
    std::string_view rest;
};

settings_text lines_of(std::string_view bytes) {
    settings_text text;
    std::size_t at = 0;
    for (std::size_t end; (end = bytes.find('\n', at)) != std::string_view::npos; at = end + 1)
        text.lines.push_back(bytes.substr(at, end - at));
    text.rest = bytes.substr(at);
    return text;
}

coach_settings settings_of(const settings_text& text) {
    coach_settings settings;
    for (std::string_view line : text.lines) take_setting(line, settings);
    return settings;
}

// The new file: the old one's lines in their order, byte for byte, but for those of a setting
// whose value changes, which give way to one line with the new value where the first of them
// stood. A newer coach's settings, notes and lines this one cannot use stay so. A setting the file
// has no line of comes after the other lines.
std::string rewritten(std::string_view old, bool cut, const coach_settings& settings, asked_setting asked) {
    const settings_text text = lines_of(old);
    const coach_settings now = settings_of(text);
    struct setting {
        const char* name;
        std::string line;
        bool unchanged;
        bool placed = false;
        std::size_t meaning = SIZE_MAX;  // the old line that gives the value, when it stays
    } ours[] = {
        {layout_setting, std::string(layout_setting) + " " + settings.layout,
         settings.layout == now.layout && (now.layout_stated || asked != asked_setting::layout)},
        {target_setting, std::string(target_setting) + " " + std::to_string(settings.target_wpm),
         settings.target_wpm == now.target_wpm && (now.target_stated || asked != asked_setting::target_wpm)},
    };
    struct kept_line {
        std::string_view text;
        bool needed;  // it states a value the file is to hold
    };
    std::vector<kept_line> lines;
    for (std::string_view line : text.lines) {
        std::string_view name, value;
        setting* own = nullptr;
        if (split_setting(line, name, value))
            for (setting& s : ours)
                if (name == s.name) own = &s;
        if (!own) {
            lines.push_back({line, false});
        } else if (own->unchanged) {
            coach_settings probe;
            if (take_setting(line, probe)) own->meaning = lines.size();
            lines.push_back({line, false});
            own->placed = true;
        } else if (!own->placed) {
            lines.push_back({own->line, true});
            own->placed = true;
        }
    }
    for (setting& s : ours) {
        if (s.meaning != SIZE_MAX) lines[s.meaning].needed = true;
        if (!s.placed) lines.push_back({s.line, true});
    }
    // A file the bound cut short ends in a piece of a line; it goes, as what lay beyond the bound.
    const std::string_view rest = cut ? std::string_view() : text.rest;
    std::size_t size = rest.size();
    for (const kept_line& line : lines) size += line.text.size() + 1;
    // Kept within the bound, so that every value written is read back: what no value needs goes
    // from the end.
    bool rest_kept = true;
    if (size > largest_settings && !rest.empty()) {
        size -= rest.size();
        rest_kept = false;
    }
    for (std::size_t i = lines.size(); i-- > 0 && size > largest_settings;) {
        if (lines[i].needed) continue;
        size -= lines[i].text.size() + 1;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::string bytes;
    bytes.reserve(size);
    for (const kept_line& line : lines) {
        bytes += line.text;
        bytes += '\n';
    }
    if (rest_kept) bytes += rest;
    return bytes;
}

}  // namespace

std::string coach_settings_path(const std::string& dir) { return dir + "/coach.conf"; }

coach_settings read_coach_settings(const std::string& dir) {
    return settings_of(lines_of(read_small_file(coach_settings_path(dir).c_str(), largest_settings)));
}

void write_coach_settings(const std::string& dir, const coach_settings& settings, asked_setting asked) {
    const std::string path = coach_settings_path(dir);
    // The file is rewritten around the lines it holds: one that is there but cannot be read would
    // lose them all.
    const int probe = open_regular_no_link(path.c_str(), O_RDONLY);
    if (probe >= 0) close(probe);
    if (probe == -1 && errno != ENOENT)
        throw coach_error("cannot read " + path + ": " + std::strerror(errno) + "; it was not rewritten", 1);
    // A byte beyond the bound tells a file that the bound cuts short.
    std::string old = read_small_file(path.c_str(), largest_settings + 1);
    const bool cut = old.size() > largest_settings;
    if (cut) old.resize(largest_settings);
    const std::string bytes = rewritten(old, cut, settings, asked);
    // Root setting it for a user leaves the file the user's, as the folder it lies in.
    struct stat folder {};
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
