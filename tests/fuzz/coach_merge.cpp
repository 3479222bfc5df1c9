// Fuzz target: keyquill-coach merge over any bytes as the other machine's speed/blocks.tsv and
// speed/user_speed.info, merged into a small installation of this machine: a log of three rows
// and a line that is no row, and a history of one record from before the log.
//
// Input: a 3-byte header, then the other machine's files.
//   byte 0     bit 0: the log's header goes before the other log's bytes; bit 1: the two files
//              are given one by one instead of their folder; bit 2: no user_speed.info; bit 3: no
//              blocks.tsv
//   bytes 1-2  how many of the bytes after the header are the other log's (modulo their number
//              + 1); the rest are the other history's
// Inputs shorter than the header are all the other log's, given as its folder.
// Checks: a dry run counts what the merge then does and changes nothing; a merge that fails
// leaves this installation as it was; one that succeeds keeps every line of this log, byte for
// byte and in its order, adds a row for each block it counts as added and for nothing else,
// holds the block of every row of the other logs that reads, each block once and in time order,
// and counts each row that does not read as damaged; merging the same again adds nothing and
// finds all of it present.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "src/coach/model/log_rows.hpp"
#include "src/coach/base/coach_error.hpp"
#include "src/coach/model/merge.hpp"
#include "src/records/block_log.hpp"
#include "tests/fuzz/fuzz_support.hpp"

const char kqtest::fuzz::target_name[] = "coach_merge";
using namespace kqtest::fuzz;

namespace {

const char* const own_log = "here/speed/blocks.tsv";
const char* const own_history = "here/speed/user_speed.info";
const char* const other_log = "there/speed/blocks.tsv";
const char* const other_history = "there/speed/user_speed.info";

// This machine's log: three rows as keyquill writes them, and after the first a line of no row.
const std::string& own_log_text() {
    static const std::string text = [] {
        static keyquill::key_tally keys;
        keys.note('a', 'a');
        keys.note('b', 'c');
        keyquill::block_entry block;
        block.lines = 4;
        block.keystrokes = 2;
        block.errors = 1;
        block.seconds = 30;
        block.keys = &keys;
        std::string log = keyquill::block_log_header;
        for (int day = 0; day < 3; ++day) {
            block.when = 1796500000 + day * 86400;
            block.lesson = 3 + day;
            log += keyquill::format_block_row(block);
            if (day == 0) log += "a line of this log that is no row\n";
        }
        return log;
    }();
    return text;
}

// This machine's history: its name, and a record of a block from before its log.
const std::string own_history_text =
    "ADA\n\n\t+------------------ Sat Dec  5 10:00:00 2026 -------------------+\n"
    "\t|ERROR(s):1 TIME: 30secs SPEED: ~20.000WPM Accuracy: 90.00%\n"
    "\t|AVERAGE SPEED: 90.00CPM ~= 18.00WPM \n"
    "\t+---------------------------------------------------------------+\n\n";

// A row as merge reads it: its fields, its keys and its key times all read, within the bound.
bool readable(const std::string& line, keyquill::logged_block& b) {
    std::string_view keys, key_ms;
    if (line.size() > keyquill::coach::longest_row || !keyquill::parse_block_row(line, b, keys, key_ms)) return false;
    if (b.from_history) return true;
    keyquill::logged_keys parsed;
    std::vector<keyquill::logged_key_time> times;
    return keyquill::parse_keys_field(keys, b.keystrokes, b.typos, parsed) &&
           keyquill::parse_key_ms_field(key_ms, b.keystrokes, times);
}

void add_figure(std::string& text, const char* format, float value) {
    char printed[64];
    if (std::isnan(value)) std::snprintf(printed, sizeof printed, "nan ");
    else std::snprintf(printed, sizeof printed, format, static_cast<double>(value));
    text += printed;
}

// What makes two rows one block: the moment, the lesson, the mode and the figures.
std::string block_of(const keyquill::logged_block& b) {
    std::string text = std::to_string(b.when) + ' ' + std::to_string(b.lesson) + ' ' + std::to_string(b.random_mode) +
                       ' ' + std::to_string(b.lines) + ' ' + std::to_string(b.keystrokes) + ' ' +
                       std::to_string(b.typos) + ' ' + std::to_string(b.errors) + ' ' + std::to_string(b.seconds) + ' ';
    add_figure(text, "%.3f ", b.gross_wpm);
    add_figure(text, "%.2f ", b.net_cpm);
    add_figure(text, "%.2f ", b.net_wpm);
    add_figure(text, "%.2f ", b.accuracy);
    return text;
}

void make_folder(const char* path) {
    if (mkdir(path, 0755) != 0 && errno != EEXIST) broken("cannot make a folder");
}

void place(const char* path, bool present, const std::string& bytes) {
    if (present) write_file(path, bytes);
    else if (unlink(path) != 0 && errno != ENOENT) broken("cannot remove a file");
}

// The first line of a file as merge looks at it to tell a log.
bool starts_as_log(const std::string& bytes) {
    const std::string_view start = std::string_view(bytes).substr(0, 512);
    return keyquill::is_block_log_header(start.substr(0, start.find('\n')));
}

struct outcome {
    bool failed = false;
    keyquill::coach::merge_counts counts;
};

outcome merge(const std::vector<std::string>& files, bool dry_run) {
    outcome result;
    try {
        result.counts = keyquill::coach::merge_into_log("here", files, dry_run);
    } catch (const keyquill::coach::coach_error& error) {
        const std::string message = error.what();
        check(error.status == 1, "a merge that fails ends with status 1");
        check(message.compare(0, 12, "cannot read ") == 0 || message.compare(0, 13, "cannot merge ") == 0,
              "a merge that fails says it could not read or merge");
        result.failed = true;
    }
    return result;
}

bool same_counts(const keyquill::coach::merge_counts& a, const keyquill::coach::merge_counts& b) {
    return a.files == b.files && a.added == b.added && a.present == b.present && a.damaged_rows == b.damaged_rows &&
           a.damaged_records == b.damaged_records && a.own_records == b.own_records &&
           a.own_kept_damaged == b.own_kept_damaged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Records are read in the local zone: one zone for every input.
    static const bool zoned = setenv("TZ", "UTC0", 1) == 0;
    check(zoned, "cannot set the time zone");
    tzset();
    constexpr std::size_t header_size = 3;
    unsigned flags = 0;
    std::string log_bytes, history_bytes;
    if (size >= header_size) {
        flags = data[0];
        const std::size_t rest = size - header_size;
        const std::size_t split = (static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8) % (rest + 1);
        log_bytes.assign(reinterpret_cast<const char*>(data) + header_size, split);
        history_bytes.assign(reinterpret_cast<const char*>(data) + header_size + split, rest - split);
    } else {
        flags = 4;
        log_bytes.assign(reinterpret_cast<const char*>(data), size);
    }
    if (flags & 1) log_bytes = keyquill::block_log_header + log_bytes;
    const bool one_by_one = flags & 2, with_history = !(flags & 4), with_log = !(flags & 8);

    inside_scratch here;
    for (const char* folder : {"here", "here/speed", "there", "there/speed"}) make_folder(folder);
    write_file(own_log, own_log_text());
    write_file(own_history, own_history_text);
    place(other_log, with_log, log_bytes);
    place(other_history, with_history, history_bytes);
    std::vector<std::string> files;
    if (!one_by_one) files.push_back("there");
    if (one_by_one && with_log) files.push_back(other_log);
    if (one_by_one && with_history) files.push_back(other_history);
    if (files.empty()) return 0;

    const outcome dry = merge(files, true);
    check(read_file(own_log) == own_log_text(), "a dry run changes nothing");
    const outcome first = merge(files, false);
    check(first.failed == dry.failed, "a dry run fails where the merge does");
    check(read_file(own_history) == own_history_text, "a merge leaves this machine's history as it was");
    const std::string merged = read_file(own_log);
    if (first.failed) {
        check(merged == own_log_text(), "a merge that fails leaves the log as it was");
        return 0;
    }
    const keyquill::coach::merge_counts& counts = first.counts;
    check(same_counts(dry.counts, counts) && !dry.counts.written, "a dry run counts what the merge does");
    check(counts.written == (counts.added + counts.own_records > 0), "the log is written when anything is added");
    check(counts.own_kept_damaged == 1, "this log's line of no row is counted as kept");

    // Every line of this log stays, byte for byte and in its order; the rest are the blocks added.
    const std::vector<std::string> own = lines_of(own_log_text()), now = lines_of(merged);
    check(!now.empty() && now[0] + "\n" == keyquill::block_log_header, "the merged log starts with the header");
    std::size_t next_own = 1;
    for (std::size_t i = 1; i < now.size() && next_own < own.size(); ++i)
        if (now[i] == own[next_own]) ++next_own;
    check(next_own == own.size(), "every line of this log stays, in its order");
    check(now.size() == own.size() + counts.added + counts.own_records, "a row is added for each block added");

    // Each block once, in time order.
    std::map<std::string, int> blocks;
    std::int64_t last = INT64_MIN;
    for (std::size_t i = 1; i < now.size(); ++i) {
        keyquill::logged_block b;
        if (!readable(now[i], b)) continue;
        check(++blocks[block_of(b)] == 1, "each block is in the merged log once");
        check(b.when >= last, "the merged log is in time order");
        last = b.when;
    }
    // Every row of the other logs that reads is there, and every other line is counted damaged.
    // In a folder, blocks.tsv is a log whatever it holds; a file given on its own is one when it
    // starts as one.
    const struct {
        const std::string& bytes;
        bool read_as_log;
    } others[] = {
        {log_bytes, with_log && (!one_by_one || starts_as_log(log_bytes))},
        {history_bytes, with_history && one_by_one && starts_as_log(history_bytes)},
    };
    std::size_t damaged = 0;
    for (const auto& other : others) {
        if (!other.read_as_log) continue;
        for (const std::string& line : lines_of(other.bytes)) {
            if (line.empty() || keyquill::is_block_log_header(line)) continue;
            keyquill::logged_block b;
            if (!readable(line, b)) ++damaged;
            else check(blocks.count(block_of(b)) == 1, "every row of the other logs that reads is merged");
        }
    }
    check(counts.damaged_rows == damaged, "every line of the other logs that is no row is counted damaged");

    // The same again: nothing is new.
    const outcome again = merge(files, false);
    check(!again.failed, "the same merge again succeeds");
    check(again.counts.added == 0 && again.counts.own_records == 0 && !again.counts.written,
          "the same merge again adds nothing");
    check(again.counts.present == counts.added + counts.present, "the same merge again finds every block present");
    check(again.counts.damaged_rows == counts.damaged_rows && again.counts.damaged_records == counts.damaged_records,
          "the same merge again finds the same damage");
    check(read_file(own_log) == merged, "the same merge again leaves the log as it was");
    return 0;
}
