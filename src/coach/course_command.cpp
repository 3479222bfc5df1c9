/*
 * Works out the typist's course from the block log, shows it and writes a practice text for it to
 * my_own.txt; it also holds the command that remembers a layout. Key times come from the table
 * read_log_table fills, or from the log's own rows when that table is not to be had, and both ways
 * must hand over blocks oldest first. The settings are read at the start of a command and written
 * back only when one is to be remembered.
 */
#include "src/coach/course_command.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <queue>
#include <random>

#include "src/coach/block_cache.hpp"
#include "src/coach/blocks.hpp"
#include "src/coach/base/coach_error.hpp"
#include "src/coach/base/numbers.hpp"
#include "src/coach/base/wording.hpp"
#include "src/coach/coach_settings.hpp"
#include "src/coach/layouts.hpp"
#include "src/coach/commands/options.hpp"
#include "src/coach/replace_file.hpp"
#include "src/coach/commands/output.hpp"
#include "src/records/block_log.hpp"

namespace keyquill::coach {

namespace {

constexpr std::size_t default_course_size = 3000;
constexpr std::size_t smallest_course_size = 80;
constexpr std::size_t largest_course_size = 10000000;

// One log row's key times with what is needed to order it; line decides between rows of the same
// time, the later row counting as newer.
struct timed_row {
    std::int64_t when;
    std::size_t line;
    block_key_times times;
};
// Reversed on purpose: std::priority_queue puts the greatest element on top, and with this order
// that is the oldest row, the one to drop when the heap is full.
struct newer_first {
    bool operator()(const timed_row& a, const timed_row& b) const {
        return a.when != b.when ? a.when > b.when : a.line > b.line;
    }
};

}  // namespace

std::vector<block_key_times> read_course_blocks_from_log(const std::string& dir) {
    // The newest rows by time, kept in a bounded heap: a clock stepped back leaves rows out of
    // order in the file, and a long log must not be held whole.
    std::priority_queue<timed_row, std::vector<timed_row>, newer_first> newest;
    std::vector<logged_key_time> times;
    std::size_t line = 0;
    read_log_rows(dir + "/speed/blocks.tsv", [&](std::string_view text) {
        // Counted before any row is skipped, so the number follows the row's place in the file.
        ++line;
        logged_block row;
        std::string_view keys, key_ms;
        // Rows that do not parse or carry no key times are passed over here, before they could
        // take one of the places in the heap.
        if (!parse_block_row(text, row, keys, key_ms) || key_ms.empty()) return;
        if (!parse_key_ms_field(key_ms, row.keystrokes, times)) return;
        timed_row kept{row.when, line, {}};
        for (const logged_key_time& t : times) {
            // Other keys are dropped, which also keeps the index within the 26 places.
            if (t.key < 'a' || t.key > 'z') continue;
            kept.times.timed[t.key - 'a'] = t.timed;
            kept.times.ms[t.key - 'a'] = t.ms;
        }
        newest.push(kept);
        // Pushing first and popping after lets the new row itself be the one dropped when it is
        // the oldest.
        if (newest.size() > course_blocks_read) newest.pop();
    });
    std::vector<block_key_times> blocks(newest.size());
    // The top is the oldest row left, so filling from the back puts the newest first: times 10, 20
    // and 30 land as 30, 20, 10, and the reversal makes them 10, 20, 30.
    for (std::size_t i = newest.size(); i-- > 0; newest.pop()) blocks[i] = newest.top().times;
    std::reverse(blocks.begin(), blocks.end());
    return blocks;
}

// A log that cannot be opened gives no blocks, and the course then stands at its first letters,
// all untimed.
std::vector<block_key_times> read_course_blocks(const std::string& dir) {
    const std::string path = dir + "/speed/blocks.tsv";
    const int fd = open_to_read(path);
    if (fd < 0) return {};
    log_table table;
    bool described = false;
    try {
        // The descriptor is a plain int that nothing closes by itself, hence the close on the way
        // out of an exception as well as after a normal return.
        described = read_log_table(dir, fd, table_course, table);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    if (!described) return read_course_blocks_from_log(dir);
    std::vector<block_key_times> blocks;
    blocks.reserve(table.course.size());
    // Copied in the table's order, without sorting, so the table has to hold its entries oldest
    // first for derive_course.
    for (const course_entry& e : table.course) blocks.push_back(e.times);
    return blocks;
}

namespace {

// seeded tells a given --seed 0 from no seed at all, which the number alone cannot.
struct course_options {
    bool status = false;
    std::string target;
    std::string layout;
    std::size_t size = default_course_size;
    std::uint64_t seed = 0;
    bool seeded = false;
};

// Refuses with status 2, a fault of the command line, where a missing installation gives 1.
int target_of(const std::string& text) {
    std::uint64_t wpm = 0;
    // Three digits hold every speed it takes.
    if (!whole_number_in(text, lowest_target_wpm, highest_target_wpm, wpm, 3))
        throw coach_error(refusal("--target",
                                  "a speed in WPM from " + std::to_string(lowest_target_wpm) + " to " +
                                      std::to_string(highest_target_wpm),
                                  text, shown_value::as_given),
                          2);
    return static_cast<int>(wpm);
}

// The target is checked before the state is derived from it, and the state is printed before the
// text is made, so a failure to replace the file still leaves the course shown.
void run_course(const common_options& common, const course_options& options) {
    const std::string dir = installation_dir(common);
    coach_settings settings = read_coach_settings(dir);
    const keyboard_layout& layout = chosen_layout(options.layout, settings);
    if (!options.target.empty()) {
        const int wanted = target_of(options.target);
        // A look with --status writes nothing: the target holds for this look only.
        if (wanted != settings.target_wpm && !options.status) {
            settings.target_wpm = wanted;
            write_coach_settings(dir, settings);
        }
        // Set outside the condition so that the chart under --status is drawn for the speed asked
        // for, although it is not saved.
        settings.target_wpm = wanted;
    }
    const double target = settings.target_wpm;
    const course_state state = derive_course(read_course_blocks(dir), target, course_letter_order(&layout));
    const screen s = detect_screen();
    for (const std::string& line : render_course(state, target, s)) std::printf("%s\n", line.c_str());
    if (options.status) return;
    // A seed drawn here is not printed, so only a text made with --seed can be made again.
    const std::uint64_t seed = options.seeded ? options.seed : std::random_device{}();
    const std::string text = build_course_text(state, options.size, seed);
    const std::string target_file = dir + "/my_own.txt";
    const replaced result =
        replace_user_file(target_file, [&text](keyquill::file_writer& out) { out.write(text); }, text_kind::coach);
    std::string letters;
    for (const course_letter& l : state.in_play) letters += l.letter;
    std::printf("\n%s: a course text of %zu bytes for the letters %s, focus %c\n", target_file.c_str(), text.size(),
                letters.c_str(), state.focus);
    say_own_text_written(target_file, result);
}

}  // namespace

void add_course_command(CLI::App& app, const common_options& options) {
    auto chosen = std::make_shared<course_options>();
    CLI::App* command = app.add_subcommand("course", "an adaptive course: one letter more once all in play are fast");
    command->add_flag("--status", chosen->status, "show the letters in play without writing a text");
    command->add_option("--target", chosen->target, "the target speed, remembered (default 35)")->type_name("WPM");
    command->add_option("--layout", chosen->layout, "the keyboard: " + layout_names())->type_name("NAME");
    command->add_option("--size", chosen->size, "the text's length in bytes (default 3000)")
        ->type_name("BYTES")
        ->check(CLI::Range(smallest_course_size, largest_course_size));
    // CLI11 calls this when the option is given a value, which is how run_course learns that the
    // seed was chosen.
    add_seed_option(*command, chosen->seed, "the same seed and block log give the same text")
        ->each([chosen](const std::string&) { chosen->seeded = true; });
    command->callback([&options, chosen] { run_course(options, *chosen); });
}

// The name is optional: without it the command reports the current layout and leaves the settings
// file alone.
void add_layout_command(CLI::App& app, const common_options& options) {
    auto name = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("layout", "remember the keyboard layout the views draw and the texts prefer");
    command->add_option("name", *name, layout_names())->type_name("NAME");
    command->callback([&options, name] {
        const std::string dir = installation_dir(options);
        coach_settings settings = read_coach_settings(dir);
        if (name->empty()) {
            std::printf("Layout: %s (one of %s)\n", settings.layout.c_str(), layout_names().c_str());
            return;
        }
        // The other settings go back as they were read, since the whole structure is written, not
        // the layout alone.
        settings.layout = layout_named(*name).name;
        write_coach_settings(dir, settings);
        std::printf("Layout: %s, remembered in %s\n", settings.layout.c_str(), coach_settings_path(dir).c_str());
    });
}

}  // namespace keyquill::coach
