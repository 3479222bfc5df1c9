/*
 * Gathers the blocks the course replays, from the cached table when it can be used and otherwise
 * by parsing the log row by row. Both ways give plain key times without their dates or lines, so
 * the order of the result is all that tells a later block from an earlier one.
 */
#include "src/coach/model/course_blocks.hpp"

#include "src/coach/model/block_cache.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/platform/owned_file.hpp"
#include "src/records/block_log.hpp"

namespace keyquill::coach {

std::vector<block_key_times> read_course_blocks_from_log(const std::string& dir) {
    newest_course_rows<block_key_times> newest;
    std::vector<logged_key_time> times;
    std::int64_t line = 0;
    read_log_rows(dir + "/speed/blocks.tsv", [&](std::string_view text) {
        // Counted before any row is refused, so that the number is the row's place among all rows
        // and settles ties between equal times.
        ++line;
        logged_block row;
        std::string_view keys, key_ms;
        // The rows the cache keeps for the course: those that have key times and they parse, a
        // row made from a history record never.
        if (!parse_block_row(text, row, keys, key_ms) || row.from_history || key_ms.empty()) return;
        // Asked first, so that the key times of a row too old to be kept are never parsed.
        if (!newest.wanted(row.when, line) || !parse_key_ms_field(key_ms, row.keystrokes, times)) return;
        newest.offer(row.when, line, key_times_of(times));
    });
    std::vector<block_key_times> blocks;
    for (auto& kept : newest.oldest_first()) blocks.push_back(kept.kept);
    return blocks;
}

std::vector<block_key_times> read_course_blocks(const std::string& dir) {
    const owned_fd log(open_to_read(dir + "/speed/blocks.tsv"));
    if (log.get() < 0) return {};
    log_table table;
    if (read_log_table(dir, log.get(), table_course, table) == table_read::log_alone)
        return read_course_blocks_from_log(dir);
    std::vector<block_key_times> blocks;
    blocks.reserve(table.course.size());
    for (const course_entry& e : table.course) blocks.push_back(e.times);
    return blocks;
}

}  // namespace keyquill::coach
