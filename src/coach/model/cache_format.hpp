#pragma once
// speed/blocks.cache, the file: its layout, the digests that check it, and the encoding of the
// sums in it. How and when it is read and written is model/cache_file.hpp's and
// model/block_cache.hpp's.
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
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/coach/model/key_totals.hpp"
#include "src/coach/model/log_table.hpp"

namespace keyquill::coach {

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

// The cache is read and written a megabyte at a time: a look holds no more of it than that at once.
constexpr std::size_t cache_io_chunk = 1 << 20;

// ---- Groups: a lesson's sums, encoded ----

inline void put_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// Writes groups as the cache holds them, a part at a time in the order they are read back: the
// one way they are encoded, whether from groups or straight from the sums.
class groups_writer {
public:
    groups_writer(std::string& out, std::size_t groups) : out_(out) {
        out_.clear();
        put_varint(out_, groups);
    }
    void group(int lesson, std::uint64_t rows, std::size_t keys) {
        put_varint(out_, static_cast<std::uint64_t>(lesson));
        put_varint(out_, rows);
        put_varint(out_, keys);
    }
    void key(const key_group::key_entry& k) {
        out_ += static_cast<char>(k.key);
        put_varint(out_, k.asked);
        put_varint(out_, k.missed);
        put_varint(out_, k.timed);
        put_varint(out_, k.ms);
    }
    // The pairs a key at a time, each typed key as its distance from the one before: most pairs
    // then take two bytes.
    void keys_typed_as_others(std::size_t keys) { put_varint(out_, keys); }
    void typed_instead(unsigned char key, std::size_t typed) {
        out_ += static_cast<char>(key);
        put_varint(out_, typed);
        next_ = 0;
    }
    void pair(unsigned char typed, std::uint64_t times) {
        put_varint(out_, typed - next_);
        put_varint(out_, times);
        next_ = typed + 1u;
    }

private:
    std::string& out_;
    unsigned next_ = 0;
};

// The groups as the cache holds them.
void encode_groups(const std::vector<key_group>& groups, std::string& out);

// The groups as encoded, each as the coach makes them: lessons, keys and pairs rising, a pair
// of two keys, no entry all 0, and from 1 to most_rows rows to a group. False at anything else,
// and at bytes left over.
bool decode_groups(std::string_view bytes, std::uint64_t most_rows, std::vector<key_group>& groups);

}  // namespace keyquill::coach
