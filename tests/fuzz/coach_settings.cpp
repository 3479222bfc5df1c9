// Fuzz target: coach.conf, the coach's own settings, whatever a user, an editor or a newer
// version left in it: read, written back, and written with other values.
//
// Input: a 2-byte header, then the file's bytes.
//   byte 0  the layout written the second time (its index among the layouts)
//   byte 1  the target written the second time, 10 + byte % 191
// Inputs shorter than the header are all file contents, with dvorak and 50 written.
// Checks: what is written is read back as the same settings and is never longer than the reader
// reads; the lines of names other than the coach's two (and what follows the last line end) stay,
// byte for byte and in their order, unless the bound leaves no room for the last of them; and
// the settings written back unchanged leave a file that has lines of both as it was.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/coach/model/coach_settings.hpp"
#include "src/coach/model/layouts.hpp"
#include "tests/fuzz/fuzz_support.hpp"

const char kqtest::fuzz::target_name[] = "coach_settings";
using namespace kqtest::fuzz;

namespace {

using keyquill::coach::coach_settings;

// What the reader reads of the file.
constexpr std::size_t bound = 4096;
// The most a rewrite can add: both lines anew, of the longest values.
constexpr std::size_t most_added = sizeof "layout colemak-dh\n" + sizeof "target_wpm 200\n";

const char* const conf = "./coach.conf";

struct other_lines {
    std::vector<std::string> lines;  // each with its line end, or the last bytes without one
    bool has_layout = false, has_target = false;
};

// The lines of the file that are not the coach's, as far as its reader reads it.
other_lines others_of(std::string text) {
    other_lines out;
    const bool cut = text.size() > bound;
    if (cut) text.resize(bound);
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        const std::size_t blank = line.find(' ');
        const std::string name = blank == std::string::npos ? std::string() : line.substr(0, blank);
        if (name == "layout") out.has_layout = true;
        else if (name == "target_wpm") out.has_target = true;
        else out.lines.push_back(line + "\n");
    }
    // A line the bound cuts in two is beyond what is read.
    if (at < text.size() && !cut) out.lines.push_back(text.substr(at));
    return out;
}

bool starts_with(const std::vector<std::string>& whole, const std::vector<std::string>& start) {
    return start.size() <= whole.size() && std::equal(start.begin(), start.end(), whole.begin());
}

std::string write_and_check(const coach_settings& settings, const std::string& before) {
    keyquill::coach::write_coach_settings(".", settings);
    const std::string after = read_file(conf);
    const coach_settings again = keyquill::coach::read_coach_settings(".");
    check(again.layout == settings.layout && again.target_wpm == settings.target_wpm,
          "the settings written are read back");
    check(after.size() <= bound, "the file written is no longer than its reader reads");
    const std::vector<std::string> kept = others_of(after).lines, had = others_of(before).lines;
    check(starts_with(had, kept), "the other lines stay in their order, only the last giving way");
    const std::size_t read_before = std::min(before.size(), bound);
    if (read_before + most_added <= bound) check(kept == had, "the other lines all stay where there is room");
    return after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keyquill::coach;
    constexpr std::size_t header_size = 2;
    const std::vector<keyboard_layout>& layouts = keyboard_layouts();
    coach_settings wanted;
    wanted.layout = "dvorak";
    wanted.target_wpm = 50;
    std::string contents;
    if (size >= header_size) {
        wanted.layout = layouts[data[0] % layouts.size()].name;
        wanted.target_wpm = lowest_target_wpm + data[1] % (highest_target_wpm - lowest_target_wpm + 1);
        contents.assign(reinterpret_cast<const char*>(data) + header_size, size - header_size);
    } else {
        contents.assign(reinterpret_cast<const char*>(data), size);
    }

    inside_scratch here;
    write_file(conf, contents);
    const coach_settings read = read_coach_settings(".");
    check(find_layout(read.layout) != nullptr, "the layout read is one of the layouts");
    check(read.target_wpm >= lowest_target_wpm && read.target_wpm <= highest_target_wpm,
          "the target read is within its range");
    const std::string same = write_and_check(read, contents);
    const other_lines had = others_of(contents);
    if (contents.size() <= bound && had.has_layout && had.has_target)
        check(same == contents, "the settings written back unchanged leave the file as it was");
    write_and_check(wanted, same);
    return 0;
}
