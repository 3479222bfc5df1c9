#pragma once
// Every block the coach knows of, in one table: the block log's rows, and before the log starts
// the history file's records (a user who practised before the log existed keeps their past).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/records/block_log.hpp"

namespace CLI {
class App;
}

namespace keyquill::coach {

constexpr int unknown = -1;

// One block. What the history's records do not hold is unknown. Kept small: a ten-year log is
// 400,000 of them.
struct block {
    std::int64_t when = 0;        // seconds since the epoch
    std::int32_t row = unknown;   // the line of the block log it came from, counted from 0
    std::int32_t utc_offset = 0;  // seconds east of UTC where it was typed
    float gross_wpm = 0, net_cpm = 0, net_wpm = 0, accuracy = 0;
    std::uint32_t seconds = 0;
    std::int32_t keystrokes = unknown;
    std::int32_t errors = 0;
    std::int32_t typos = unknown;
    std::int16_t lines = unknown;
    std::int8_t lesson = unknown;  // 1 to 15, 0 the own text
    std::int8_t random_mode = unknown;
    bool from_history = false;
    std::int64_t local_day() const;  // days since 1970-01-01 in the zone it was typed in
};

// Per-character totals of the keys field over many blocks.
struct key_totals {
    std::uint64_t asked[256] = {};
    std::uint64_t missed[256] = {};
    std::uint64_t instead[256][256] = {};
    std::uint64_t blocks = 0;
};

struct block_filter {
    std::string lesson;  // "", "1" to "15" or "own"
    std::string since;   // "", or YYYY-MM-DD: blocks typed on that local day or later
    int last = 0;        // 0: all; else the newest N blocks that pass the rest
};

// Adds --lesson, --since and --last to a subcommand.
void add_filter_options(CLI::App& command, block_filter& filter);

struct block_set {
    std::vector<block> blocks;  // oldest first
    std::size_t damaged_rows = 0;
    std::size_t damaged_records = 0;
    key_totals* keys = nullptr;  // filled when asked for: the keys of the chosen log rows
};

// Reads speed/blocks.tsv and speed/user_speed.info of the installation, keeping the blocks that
// pass the filter; with keys, also sums their keys fields (a row whose keys are damaged then
// counts as damaged). A filter that makes no sense ends the process (status 2).
void load_blocks(const std::string& dir, const block_filter& filter, block_set& set, key_totals* keys = nullptr);

// Reads the rows of a block log one by one, without holding the file: the callback gets each
// row without its line end. False when the file cannot be opened.
bool read_log_rows(const std::string& path, const std::function<void(std::string_view)>& row);

// A block from a parsed log row.
block from_row(const logged_block& row);

}  // namespace keyquill::coach
