#pragma once
// speed/blocks.cache: what the views need of every row of the block log, so that a long log is
// not parsed again at every look. It is derived data, never the only copy of anything: it is
// rebuilt from the log whenever it does not match it, and deleting it changes no figure. A cache
// that cannot be written is skipped without a word; the views then read the log itself.
//
// The file, in the byte order of the machine that wrote it (a foreign order fails the check):
//
//   header     152 bytes:
//              magic "KQBLKCA\n", version (u32, 3), order mark 0x01020304 (u32),
//              the log's identity: st_dev, st_ino (u64 each); covered (u64): the log's bytes
//              [0, covered) are described, covered always just after a line end or 0;
//              mtime (i64, ns) of the log when it was read; the last covered line's offset (or,
//              for a line longer than any row, the offset longest_row + 1 bytes before covered)
//              and a 64-bit digest of the bytes from there to covered;
//              lines (i64) in the covered bytes, header rows and damaged ones included;
//              damaged (u64): rows that do not parse; records, chunks' byte size, course
//              entries, records made from history records (u64 each); a digest (keyquill's text
//              hash) of each of the four sections, and of the header's first 144 bytes
//   records    for every row that parses, in file order, its block as the coach holds it,
//              byte for byte (72 bytes: time, keystrokes, errors, typos, lines (i64), line
//              (i32, from 0), UTC offset (i32), gross WPM, net CPM, net WPM, accuracy (float),
//              seconds (u32), lesson (0 own, 1 to 15; -1 for a row made from a history record),
//              mode (0 standard, 1 random; -1 from a record), from a history record (0 or 1),
//              and a zero byte), so that a look can use the cache's pages as its table
//   flags      a byte for every record: 1, its keys and key times parse; 2, it has key times
//              and they parse, which is what the course reads; 4, alone, made from a history
//              record (no keys, and no damage)
//   chunks     the records in runs of up to chunk_records, each with its keys summed per lesson,
//              as unsigned LEB128 numbers: first record, records, the log bytes [begin, end)
//              its lines start in, the line at begin, then its groups: count, and for each
//              lesson, rows whose keys parse, entries (key, asked, missed, timed, ms), pairs
//              (key, typed, times) — keys and pairs in rising order
//   course     the newest course_blocks_read rows by time (and by line among equal times) whose
//              key times parse, oldest first, 328 bytes each: time (i64), line (i64), timed
//              keys (u32) and their milliseconds (u64) for a to z
//
// The log matches when its device and inode are the cache's, and either its size is covered and
// its mtime the same, or it is larger and the covered last line still has its digest: then only
// the bytes after covered are parsed, and the cache is written again. Every count, length and
// offset is checked against the file's real size and against the other sections before any of
// it is used, and every section against its digest; anything amiss and the cache is rebuilt.
// For a caller that asks (table_in_place), an unchanged log's records are used where they lie,
// the cache mapped under a read lease that keeps anyone from cutting it short meanwhile; without
// a lease, and for every other caller, they are read into memory.
// It is read without following a final link, and must be a regular file; it is written through
// the replace helper, so two coaches at once each leave a whole cache, and a log that grows while
// it is read is covered only as far as it was read.
#include <cstdint>
#include <string>
#include <vector>

#include "src/coach/blocks.hpp"
#include "src/coach/model/course.hpp"

namespace keyquill::coach {

constexpr const char* block_cache_name = "speed/blocks.cache";
constexpr std::size_t chunk_records = 4096;

// A lesson's keys summed over the rows of one chunk.
struct key_group {
    struct key_entry {
        unsigned char key;
        std::uint64_t asked, missed, timed, ms;
    };
    struct pair_entry {
        unsigned char key, typed;
        std::uint64_t times;
    };
    int lesson = 0;
    std::uint64_t rows = 0;
    std::vector<key_entry> keys;
    std::vector<pair_entry> pairs;
};

struct key_chunk {
    std::size_t first = 0, count = 0;  // records
    std::int64_t begin = 0, end = 0;   // the log's bytes its lines start in
    std::int64_t first_line = 0;
    std::vector<key_group> groups;  // by rising lesson
};

constexpr std::uint8_t row_keys_ok = 1;
constexpr std::uint8_t row_course_ok = 2;
constexpr std::uint8_t row_from_history = 4;  // made from a history record: no keys, and no damage

struct course_entry {
    std::int64_t when = 0, line = 0;
    block_key_times times;
};

// The log as the views need it: every row that parses, in file order (row the line, from 0).
struct log_table {
    block_rows rows;
    std::vector<std::uint8_t> flags;
    std::vector<key_chunk> chunks;
    std::vector<course_entry> course;  // oldest first
    std::size_t records = 0;           // rows that parse, also when rows is not filled
    std::size_t damaged = 0;           // rows that do not parse
    std::size_t history_rows = 0;      // rows made from history records, among the records
    std::int64_t lines = 0;
};

// table_sums: the chunks alone, for a view that wants every row's keys summed by lesson and
// nothing of the rows themselves; table_chunks brings the rows with it. table_in_place: the rows
// may be left in the cache's own pages, for a caller done with them before it writes anything
// out (the cache is held from others meanwhile, and a stalled output must not hold it).
enum table_part : unsigned { table_rows = 1, table_chunks = 2, table_course = 4, table_sums = 8, table_in_place = 16 };

// Fills the table for the log open at log_fd (speed/blocks.tsv of dir), from the cache where it
// matches and from the log where it does not, and brings the cache up to date. Only the parts
// asked for need be filled. False when the log cannot be described this way at all (lines beyond
// what a row can name): the caller then reads the log itself. Throws coach_error when the log
// cannot be read.
bool read_log_table(const std::string& dir, int log_fd, unsigned parts, log_table& table);

// Adds to totals the keys of the rows of the chunk whose record index is marked in chosen,
// parsing them again from the log; record_lines holds each record's line. False when the log no
// longer holds them as the table says.
bool add_chunk_keys_from_log(int log_fd, const std::vector<std::int32_t>& record_lines, const key_chunk& chunk,
                             const std::vector<bool>& chosen, key_totals& totals);

void add_group(const key_group& group, key_totals& totals);

}  // namespace keyquill::coach
