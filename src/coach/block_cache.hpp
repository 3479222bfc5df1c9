#pragma once
// speed/blocks.cache: what the views need of every row of the block log, so that a long log is
// not parsed again at every look. It is derived data, never the only copy of anything: it is
// rebuilt from the log whenever it does not match it, and deleting it changes no figure. A cache
// that cannot be written is skipped without a word; the views then read the log itself.
//
// The file, in the byte order of the machine that wrote it (a foreign order fails the check):
//
//   header     160 bytes:
//              magic "KQBLKCA\n", version (u32, 4), order mark 0x01020304 (u32),
//              the log's identity: st_dev, st_ino (u64 each); covered (u64): the log's bytes
//              [0, covered) are described, covered always just after a line end or 0;
//              mtime and ctime (i64 each, ns) of the log when it was read;
//              lines (i64) in the covered bytes, header rows and damaged ones included;
//              damaged (u64): rows that do not parse; records, records made from history
//              records, the sums' and the totals' byte sizes, course entries (u64 each);
//              a digest (keyquill's text hash) of the records, the flags, the chunk table, the
//              totals and the course, and last of the header's first 152 bytes
//   records    for every row that parses, in file order, its block as the coach holds it,
//              byte for byte (72 bytes: time, keystrokes, errors, typos, lines (i64), line
//              (i32, from 0), UTC offset (i32), gross WPM, net CPM, net WPM, accuracy (float),
//              seconds (u32), lesson (0 own, 1 to 15; -1 for a row made from a history record),
//              mode (0 standard, 1 random; -1 from a record), from a history record (0 or 1),
//              and a zero byte), so that a look can use the cache's pages as its table
//   flags      a byte for every record: 1, its keys and key times parse; 2, it has key times
//              and they parse, which is what the course reads; 4, alone, made from a history
//              record (no keys, and no damage)
//   chunks     one entry of 64 bytes (u64 each) for every chunk_bytes of the covered bytes,
//              chunk i holding the lines that start in [i * chunk_bytes, (i + 1) * chunk_bytes):
//              the offset its first line starts at (the next chunk's, when none starts in it),
//              records, lines, damaged rows, records made from history records, the byte size
//              and digest of its sums, and the digest of the log's bytes of its lines
//   sums       every chunk's sums in turn: the keys of its rows whose keys parse, summed per
//              lesson, as unsigned LEB128 numbers but for the keys, a byte each: groups, and for
//              each, by rising lesson, the lesson, its rows, entries (key, asked, missed, timed,
//              ms) by rising key, and the typed-instead pairs a key at a time: keys, and for each
//              by rising key, the key, the keys typed instead of it, and for each of those by
//              rising key, the gap after the one before (the first: its own value; the next: its
//              value less the one before's less 1) and the times; an entry only where a sum is
//              not 0
//   totals     the sums of all the chunks together, as one chunk's
//   course     the newest course_blocks_read rows by time (and by line among equal times) whose
//              key times parse, oldest first, 328 bytes each: time (i64), line (i64), timed
//              keys (u32) and their milliseconds (u64) for a to z
//
// The log matches when its device and inode are the cache's, its size is covered and its mtime
// and ctime are the same: a user can set an mtime back, never a ctime. A cache written within
// moments of the log's ctime, when a change in the same tick of the kernel's clock would leave
// both times as they were, is trusted only once every chunk's bytes are found in the log as they
// were; the cache's own mtime is when it was last found so, and a check long enough after the
// log's change moves it there. A log that is larger, or the same size with other times, is trusted as far as the bytes
// of every chunk but the last still have their digests; the last is read again with what was
// added, and the cache is written again. The chunks are cut by the log's bytes alone, so the
// cache comes out the same however the log grew. Every count, length and offset is checked
// against the file's real size and against the other sections before any of it is used, and
// every section against its digest; anything amiss and the cache is rebuilt.
// For a caller that asks (table_in_place), an unchanged log's records are used where they lie,
// the cache mapped under a read lease that keeps anyone from cutting it short meanwhile; without
// a lease, and for every other caller, they are read into memory.
// It is read without following a final link, and must be a regular file; it is written through
// the replace helper, so two coaches at once each leave a whole cache, and a log that grows while
// it is read is covered only as far as it was read.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/coach/model/block.hpp"
#include "src/coach/model/key_totals.hpp"
#include "src/coach/model/course.hpp"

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

// Fills the table for the log open at log_fd (speed/blocks.tsv of dir), from the cache where it
// matches and from the log where it does not, and brings the cache up to date. Only the parts
// asked for need be filled. False when the log cannot be described this way at all (lines beyond
// what a row can name): the caller then reads the log itself. Throws coach_error when the log
// cannot be read.
bool read_log_table(const std::string& dir, int log_fd, unsigned parts, log_table& table);

// The groups of one of the table's chunks, read from the cache where they lie there and checked
// against the table's rows where it has them. False when they cannot be read or are not the
// chunk's: the caller then reads the log itself.
bool chunk_groups(const log_table& table, const key_chunk& chunk, std::vector<key_group>& groups);

// Adds to totals the keys of the rows of the chunk whose record index is marked in chosen,
// parsing them again from the log; record_lines holds each record's line. False when the log
// no longer holds them as the table says.
bool add_chunk_keys_from_log(int log_fd, const std::vector<std::int32_t>& record_lines, const key_chunk& chunk,
                             const std::vector<bool>& chosen, key_totals& totals);

// The file's layout, for the code that checks it from outside (tests, the fuzz target).
namespace cache_format {

constexpr char magic[8] = {'K', 'Q', 'B', 'L', 'K', 'C', 'A', '\n'};
constexpr std::uint32_t version = 4;
constexpr std::uint32_t order_mark = 0x01020304;
constexpr std::size_t header_size = 160;
constexpr std::size_t record_size = 72;
constexpr std::size_t flag_size = 1;
constexpr std::size_t chunk_size = 64;
constexpr std::size_t course_size = 328;

struct header {
    char magic[8];
    std::uint32_t version, order;
    std::uint64_t dev, ino, covered;
    std::int64_t mtime_ns, ctime_ns;
    std::int64_t lines;
    std::uint64_t damaged, records, history_rows, sums_bytes, totals_bytes, course;
    std::uint64_t records_digest, flags_digest, chunks_digest, totals_digest, course_digest;
    std::uint64_t header_digest;
};

struct chunk_entry {
    std::uint64_t begin, count, lines, damaged, history_rows, sums_size, sums_digest, log_digest;
};

// Where each section of a cache with this header starts, and where the file ends.
struct layout {
    std::uint64_t chunks = 0;  // entries in the chunk table
    std::uint64_t records_at = 0, flags_at = 0, chunks_at = 0, sums_at = 0, totals_at = 0, course_at = 0, size = 0;
};

// False when the header's counts cannot describe a file at all (sizes past what a file holds).
bool layout_of(const header& h, layout& where);

std::uint64_t digest_of(const void* bytes, std::size_t size);
std::uint64_t header_digest_of(const header& h);

}  // namespace cache_format

}  // namespace keyquill::coach
