#pragma once
// The log as the views need it, in the form the cache keeps it (see model/cache_format.hpp for
// the file, model/block_cache.hpp for how it is kept up to date).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/coach/model/block.hpp"
#include "src/coach/model/course.hpp"
#include "src/coach/model/key_totals.hpp"

namespace keyquill::coach {


constexpr const char* block_cache_name = "speed/blocks.cache";

// The log's bytes a chunk's sums are for. Cut by the bytes alone, the chunks of a log read in one
// go are those of one that grew a few rows at a time; a chunk is a few thousand rows, small
// enough to be read again where a filter wants only some of them.
constexpr std::int64_t chunk_bytes = std::int64_t{8} << 20;

struct key_chunk {
    std::size_t first = 0, count = 0;  // records
    std::int64_t begin = 0, end = 0;   // the log's bytes of the lines that start in its run
    std::int64_t first_line = 0, lines = 0;
    std::size_t damaged = 0, history_rows = 0;  // among its lines
    std::uint64_t log_digest = 0;               // of the log's bytes [begin, end)
    // Its groups, by rising lesson, encoded as the cache holds them: here, or for a chunk read
    // from the cache, where they lie in it (see chunk_groups).
    std::string sums;
    bool in_cache = false;
    std::uint64_t sums_at = 0, sums_size = 0, sums_digest = 0;
};

constexpr std::uint8_t row_keys_ok = 1;
constexpr std::uint8_t row_course_ok = 2;
constexpr std::uint8_t row_from_history = 4;  // made from a history record: no keys, and no damage

struct course_entry {
    std::int64_t when = 0, line = 0;
    block_key_times times;
};

// The cache a table's chunks are read from.
struct cache_source;

// The log as the views need it: every row that parses, in file order (row the line, from 0).
struct log_table {
    block_rows rows;
    std::vector<std::uint8_t> flags;
    std::vector<key_chunk> chunks;
    std::vector<key_group> totals;     // every row's keys summed per lesson
    std::vector<course_entry> course;  // oldest first
    std::size_t records = 0;           // rows that parse, also when rows is not filled
    std::size_t damaged = 0;           // rows that do not parse
    std::size_t history_rows = 0;      // rows made from history records, among the records
    std::int64_t lines = 0;
    std::shared_ptr<cache_source> source;
};

// table_sums: the totals alone, for a view that wants every row's keys summed by lesson and
// nothing of the rows themselves; table_chunks brings the rows with it. table_in_place: the rows
// may be left in the cache's own pages, for a caller done with them before it writes anything
// out (the cache is held from others meanwhile, and a stalled output must not hold it).
enum table_part : unsigned { table_rows = 1, table_chunks = 2, table_course = 4, table_sums = 8, table_in_place = 16 };

}  // namespace keyquill::coach
