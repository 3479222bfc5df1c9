#include "src/coach/block_cache.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/coach/model/course.hpp"
#include "src/platform/owned_file.hpp"
#include "src/platform/replace_file.hpp"
#include "src/records/positions.hpp"

namespace keyquill::coach {

// The cache a table's chunks are read from, open as long as the table may want them.
struct cache_source {
    explicit cache_source(int descriptor) : fd(descriptor) {}
    cache_source(const cache_source&) = delete;
    cache_source& operator=(const cache_source&) = delete;
    ~cache_source() {
        if (fd >= 0) close(fd);
    }
    const int fd;
};

namespace cache_format {

static_assert(sizeof(header) == header_size, "the header is 160 bytes");
static_assert(sizeof(chunk_entry) == chunk_size, "a chunk's entry is 64 bytes");

bool layout_of(const header& h, layout& where) {
    // Each count bounded first, far above any log's, so that the sums below cannot wrap.
    constexpr std::uint64_t most = std::uint64_t{1} << 48;
    if (h.covered > most || h.records > most || h.sums_bytes > most || h.totals_bytes > most || h.course > most)
        return false;
    where.chunks = (h.covered + static_cast<std::uint64_t>(chunk_bytes) - 1) / static_cast<std::uint64_t>(chunk_bytes);
    where.records_at = header_size;
    where.flags_at = where.records_at + h.records * record_size;
    where.chunks_at = where.flags_at + h.records * flag_size;
    where.sums_at = where.chunks_at + where.chunks * chunk_size;
    where.totals_at = where.sums_at + h.sums_bytes;
    where.course_at = where.totals_at + h.totals_bytes;
    where.size = where.course_at + h.course * course_size;
    return true;
}

// Every section and the header are checked by the hash keyquill tells texts apart by: a changed
// byte anywhere changes it, and 30 MB take a few milliseconds.
std::uint64_t digest_of(const void* bytes, std::size_t size) {
    text_hasher d;
    d.add(bytes, size);
    return d.finish();
}

std::uint64_t header_digest_of(const header& h) { return digest_of(&h, offsetof(header, header_digest)); }

}  // namespace cache_format

namespace {

using namespace cache_format;
using cache_header = cache_format::header;
using digest = keyquill::text_hasher;

constexpr std::size_t io_chunk = 1 << 20;

// A record is the block itself, byte for byte, so that a look can use the cache's own pages as
// its table. Its layout is pinned here: a change to the block changes the cache's version.
static_assert(sizeof(block) == record_size && alignof(block) == 8 && header_size % alignof(block) == 0,
              "a record is a block");
static_assert(offsetof(block, when) == 0 && offsetof(block, keystrokes) == 8 && offsetof(block, errors) == 16 &&
                  offsetof(block, typos) == 24 && offsetof(block, lines) == 32 && offsetof(block, row) == 40 &&
                  offsetof(block, utc_offset) == 44 && offsetof(block, gross_wpm) == 48 &&
                  offsetof(block, net_cpm) == 52 && offsetof(block, net_wpm) == 56 && offsetof(block, accuracy) == 60 &&
                  offsetof(block, seconds) == 64 && offsetof(block, lesson) == 68 &&
                  offsetof(block, random_mode) == 69 && offsetof(block, from_history) == 70,
              "the block's layout is the record's");
constexpr std::size_t record_pad = 71;  // the one byte after the fields, always 0

struct cache_course {
    std::int64_t when, line;
    std::uint32_t timed[26];
    std::uint64_t ms[26];
};
static_assert(sizeof(cache_course) == course_size, "a course entry is 328 bytes");

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }
std::int64_t mtime_of(const struct stat& st) { return nanoseconds(st.st_mtim); }
std::int64_t ctime_of(const struct stat& st) { return nanoseconds(st.st_ctim); }

// The chunks [0, covered) is cut into.
std::size_t chunks_for(std::int64_t covered) {
    return static_cast<std::size_t>((covered + chunk_bytes - 1) / chunk_bytes);
}

// The digest of the log's bytes [from, to), read in pieces into buffer; false when they cannot
// be read.
bool digest_of_range(int fd, std::uint64_t from, std::uint64_t to, std::vector<char>& buffer, std::uint64_t& value) {
    digest d;
    if (buffer.size() < io_chunk) buffer.resize(io_chunk);
    while (from < to) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - from));
        if (!read_exactly(fd, buffer.data(), take, from)) return false;
        d.add(buffer.data(), take);
        from += take;
    }
    value = d.finish();
    return true;
}

// Has the pages under a table about to be filled made in one call: a few hundred thousand rows
// would otherwise fault them in one by one, which costs more than reading the rows.
void populate(const void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)data, (void)bytes;
#endif
}

// Room for count rows, to be filled at once, and for more that may follow.
template <typename T>
void reserve_table(std::vector<T>& table, std::size_t count, std::size_t more) {
    table.reserve(count + more);
    populate(table.data(), count * sizeof(T));
}

unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// ---- Groups: a lesson's sums, encoded ----

void put_varint(std::string& out, std::uint64_t value) {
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

void encode_groups(const std::vector<key_group>& groups, std::string& out) {
    groups_writer put(out, groups.size());
    for (const key_group& g : groups) {
        put.group(g.lesson, g.rows, g.keys.size());
        for (const auto& k : g.keys) put.key(k);
        std::size_t keyed = 0;
        for (std::size_t i = 0; i < g.pairs.size(); ++i) keyed += i == 0 || g.pairs[i].key != g.pairs[i - 1].key;
        put.keys_typed_as_others(keyed);
        for (std::size_t i = 0; i < g.pairs.size();) {
            std::size_t j = i;
            while (j < g.pairs.size() && g.pairs[j].key == g.pairs[i].key) ++j;
            put.typed_instead(g.pairs[i].key, j - i);
            for (; i < j; ++i) put.pair(g.pairs[i].typed, g.pairs[i].times);
        }
    }
}

class varint_reader {
public:
    explicit varint_reader(std::string_view bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}
    bool number(std::uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == end_) return false;
            const unsigned char byte = static_cast<unsigned char>(*at_++);
            if (shift == 63 && byte > 1) return false;
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    }
    bool byte(unsigned char& value) {
        if (at_ == end_) return false;
        value = static_cast<unsigned char>(*at_++);
        return true;
    }
    bool done() const { return at_ == end_; }
    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

private:
    const char* at_;
    const char* end_;
};

// The groups as encoded, each as the coach makes them: lessons, keys and pairs rising, a pair
// of two keys, no entry all 0, and from 1 to most_rows rows to a group. False at anything else,
// and at bytes left over.
bool decode_groups(std::string_view bytes, std::uint64_t most_rows, std::vector<key_group>& groups) {
    groups.clear();
    varint_reader in(bytes);
    std::uint64_t count = 0;
    if (!in.number(count) || count > 16) return false;
    int previous_lesson = -1;
    for (std::uint64_t g = 0; g < count; ++g) {
        key_group& group = groups.emplace_back();
        std::uint64_t lesson, rows, keys, pairs = 0;
        if (!in.number(lesson) || lesson > 15 || static_cast<int>(lesson) <= previous_lesson || !in.number(rows) ||
            rows == 0 || rows > most_rows || !in.number(keys) || keys > 256 || keys > in.left())
            return false;
        previous_lesson = static_cast<int>(lesson);
        group.lesson = static_cast<int>(lesson);
        group.rows = rows;
        group.keys.reserve(static_cast<std::size_t>(keys));
        int previous_key = -1;
        for (std::uint64_t k = 0; k < keys; ++k) {
            key_group::key_entry e{};
            if (!in.byte(e.key) || e.key <= previous_key || !in.number(e.asked) || !in.number(e.missed) ||
                !in.number(e.timed) || !in.number(e.ms) || (e.asked | e.missed | e.timed | e.ms) == 0)
                return false;
            previous_key = e.key;
            group.keys.push_back(e);
        }
        std::uint64_t keyed = 0;
        if (!in.number(keyed) || keyed > 256 || keyed > in.left()) return false;
        previous_key = -1;
        for (std::uint64_t k = 0; k < keyed; ++k) {
            unsigned char key = 0;
            // Each pair takes two bytes at least.
            if (!in.byte(key) || key <= previous_key || !in.number(pairs) || pairs == 0 || pairs > 255 ||
                pairs > in.left() / 2)
                return false;
            previous_key = key;
            std::uint64_t next = 0;
            for (std::uint64_t p = 0; p < pairs; ++p) {
                std::uint64_t gap = 0;
                key_group::pair_entry e{};
                e.key = key;
                if (!in.number(gap) || gap > 255 - next || !in.number(e.times) || e.times == 0) return false;
                e.typed = static_cast<unsigned char>(next + gap);
                if (e.typed == key) return false;
                next = e.typed + 1u;
                group.pairs.push_back(e);
            }
        }
    }
    return in.done();
}

// ---- Summing while the log is read ----

// The typed-instead pairs of many rows, summed in place: a row of 256 counts for each lesson and
// key typed as another, so that adding a pair is one store and the sums come out in order with
// no sort. A row's counts are 16 bits, a quarter of the room, until one of them would pass that:
// the row is then made one of 64 bits. Either way the table holds no more than 16 times 256 rows.
class pair_table {
public:
    void add(int lesson, unsigned char key, unsigned char typed, std::uint64_t times) {
        std::uint32_t& row = row_of_[lesson][key];
        if (row == 0) row = new_row(narrow_, narrow_used_);
        if (row & wide) {
            wide_[(row & ~wide) - 1][typed] += times;
            return;
        }
        std::uint16_t* counts = narrow_[row - 1].data();
        const std::uint64_t sum = counts[typed] + times;
        if (sum <= UINT16_MAX) {
            counts[typed] = static_cast<std::uint16_t>(sum);
            return;
        }
        const std::uint32_t widened = new_row(wide_, wide_used_);
        std::copy(counts, counts + 256, wide_[widened - 1].begin());
        std::fill(counts, counts + 256, std::uint16_t{0});
        wide_[widened - 1][typed] += times;
        row = widened | wide;
    }
    // The keys of the lesson typed as others.
    std::size_t keys(int lesson) const {
        std::size_t count = 0;
        for (std::uint32_t row : row_of_[lesson]) count += row != 0;
        return count;
    }
    // Takes the lesson's pairs out, a key at a time in rising order: key(key, how many it was
    // typed as), then pair(key, typed, times) for each of those, rising.
    template <typename Key, typename Pair>
    void take(int lesson, const Key& key, const Pair& pair) {
        for (int k = 0; k < 256; ++k) {
            std::uint32_t& row = row_of_[lesson][k];
            if (row == 0) continue;
            if (row & wide) take_row(wide_[(row & ~wide) - 1], k, key, pair);
            else take_row(narrow_[row - 1], k, key, pair);
            row = 0;
        }
    }
    // Once every lesson is taken, the rows are free for more.
    void emptied() { narrow_used_ = wide_used_ = 0; }

private:
    static constexpr std::uint32_t wide = 0x80000000;
    template <typename Count>
    using counts = std::array<Count, 256>;
    template <typename Count>
    static std::uint32_t new_row(std::vector<counts<Count>>& rows, std::size_t& used) {
        if (used == rows.size()) rows.emplace_back().fill(0);
        return static_cast<std::uint32_t>(++used);
    }
    template <typename Count, typename Key, typename Pair>
    static void take_row(counts<Count>& row, int k, const Key& key, const Pair& pair) {
        // Most of a row is 0: a word of counts is looked at in one.
        constexpr int each = 8 / sizeof(Count);
        const auto for_each_count = [&row](const auto& f) {
            for (int typed = 0; typed < 256; typed += each) {
                std::uint64_t word;
                std::memcpy(&word, row.data() + typed, sizeof word);
                if (word == 0) continue;
                for (int t = typed; t < typed + each; ++t)
                    if (row[t]) f(t, static_cast<std::uint64_t>(row[t]));
            }
        };
        std::size_t typed = 0;
        for_each_count([&typed](int, std::uint64_t) { ++typed; });
        key(k, typed);
        for_each_count([&](int t, std::uint64_t times) { pair(k, t, times); });
        row.fill(0);
    }
    std::uint32_t row_of_[16][256] = {};  // 0, or the row's index from 1, wide or not
    std::vector<counts<std::uint16_t>> narrow_;
    std::vector<counts<std::uint64_t>> wide_;
    std::size_t narrow_used_ = 0, wide_used_ = 0;
};

// The keys of many rows summed per lesson.
class lesson_sums {
public:
    void add(int lesson, const logged_keys& parsed, const std::vector<logged_key_time>& times) {
        present_ |= 1u << lesson;
        ++rows_[lesson];
        // The pairs apart from their keys: a loop over each key's few would guess wrong at every
        // key with a miss.
        for (const logged_key& k : parsed.keys) {
            asked_[lesson][k.key] += k.asked;
            missed_[lesson][k.key] += k.missed;
        }
        for (const logged_instead& t : parsed.instead) pairs_.add(lesson, t.key, t.typed, t.times);
        for (const logged_key_time& t : times) {
            timed_[lesson][t.key] += t.timed;
            ms_[lesson][t.key] += t.ms;
        }
    }
    void add(const std::vector<key_group>& groups) {
        for (const key_group& g : groups) {
            present_ |= 1u << g.lesson;
            rows_[g.lesson] += g.rows;
            for (const auto& k : g.keys) add_key(g.lesson, k);
            for (const auto& p : g.pairs) pairs_.add(g.lesson, p.key, p.typed, p.times);
        }
    }
    // The groups summed, as the cache holds them; the sums are then empty again.
    void take(std::vector<key_group>& groups) {
        groups.clear();
        for_each_lesson([&](int lesson) {
            key_group& g = groups.emplace_back();
            g.lesson = lesson;
            g.rows = rows_[lesson];
            take_keys(lesson, [&g](const key_group::key_entry& k) { g.keys.push_back(k); });
            pairs_.take(
                lesson, [](int, std::size_t) {},
                [&g](int key, int typed, std::uint64_t times) {
                    g.pairs.push_back({static_cast<unsigned char>(key), static_cast<unsigned char>(typed), times});
                });
        });
    }
    // The same groups encoded into out, and added to also, with no groups made on the way: a
    // chunk of a log of varied typos has tens of thousands of pairs.
    void take_encoded(std::string& out, lesson_sums& also) {
        groups_writer put(out, static_cast<std::size_t>(__builtin_popcount(present_)));
        for_each_lesson([&](int lesson) {
            std::size_t keys = 0;
            for (int k = 0; k < 256; ++k) keys += (asked_[lesson][k] | missed_[lesson][k] | timed_[lesson][k] | ms_[lesson][k]) != 0;
            put.group(lesson, rows_[lesson], keys);
            also.present_ |= 1u << lesson;
            also.rows_[lesson] += rows_[lesson];
            take_keys(lesson, [&](const key_group::key_entry& k) {
                put.key(k);
                also.add_key(lesson, k);
            });
            put.keys_typed_as_others(pairs_.keys(lesson));
            pairs_.take(
                lesson, [&put](int key, std::size_t typed) { put.typed_instead(static_cast<unsigned char>(key), typed); },
                [&](int key, int typed, std::uint64_t times) {
                    put.pair(static_cast<unsigned char>(typed), times);
                    also.pairs_.add(lesson, static_cast<unsigned char>(key), static_cast<unsigned char>(typed), times);
                });
        });
    }

private:
    template <typename Lesson>
    void for_each_lesson(const Lesson& lesson) {
        for (int l = 0; l < 16; ++l) {
            if (!(present_ & (1u << l))) continue;
            lesson(l);
            rows_[l] = 0;
        }
        pairs_.emptied();
        present_ = 0;
    }
    // Hands on the lesson's keys with a sum, and leaves them at 0.
    template <typename Key>
    void take_keys(int lesson, const Key& key) {
        for (int k = 0; k < 256; ++k) {
            if (asked_[lesson][k] | missed_[lesson][k] | timed_[lesson][k] | ms_[lesson][k])
                key({static_cast<unsigned char>(k), asked_[lesson][k], missed_[lesson][k], timed_[lesson][k], ms_[lesson][k]});
            asked_[lesson][k] = missed_[lesson][k] = timed_[lesson][k] = ms_[lesson][k] = 0;
        }
    }
    void add_key(int lesson, const key_group::key_entry& k) {
        asked_[lesson][k.key] += k.asked;
        missed_[lesson][k.key] += k.missed;
        timed_[lesson][k.key] += k.timed;
        ms_[lesson][k.key] += k.ms;
    }
    std::uint32_t present_ = 0;
    std::uint64_t rows_[16] = {};
    std::uint64_t asked_[16][256] = {}, missed_[16][256] = {}, timed_[16][256] = {}, ms_[16][256] = {};
    pair_table pairs_;
};

// Every row's keys read, summed as the chunks close, by whichever thread closes one.
struct shared_sums {
    std::mutex taking;
    lesson_sums all;
};

// A reading thread's sums, of the chunk it is in.
struct sums_builder {
    lesson_sums chunk;
    // Closes the chunk: its sums encoded, in as much room as they take, and added to all. No
    // room is kept for the next: a chunk of every pair there is takes megabytes, in every thread.
    void close(key_chunk& c, shared_sums& all) {
        {
            const std::lock_guard<std::mutex> lock(all.taking);
            chunk.take_encoded(c.sums, all.all);
        }
        c.sums.shrink_to_fit();
    }
};

// ---- Building from the log ----

// What one thread read of its bytes; lines and records counted from the piece's start, unless
// the piece was read straight into the table (see add_range).
struct piece {
    std::int64_t begin = 0, end = 0;
    std::size_t first_chunk = 0;  // the log's chunk its first one is
    std::vector<block> rows;
    std::vector<std::uint8_t> flags;
    std::vector<block>* into_rows = &rows;  // the table's, when read straight into it
    std::vector<std::uint8_t>* into_flags = &flags;
    std::int64_t first_line = 0;    // in the table, when read straight into it
    std::vector<key_chunk> chunks;  // every chunk its bytes reach into
    std::vector<char> reread;       // those whose digest is to be taken from the log again
    std::size_t damaged = 0;
    std::size_t history_rows = 0;
    std::int64_t lines = 0;
    int failed = 0;
};

// Room for as many rows as a piece's bytes could hold: memory not written to costs nothing,
// while a table that grows is copied each time it doubles.
std::size_t room_for(const piece& p) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(p.end - p.begin) / shortest_row + 1, 1 << 20));
}

// The builder is the thread's own, empty between pieces.
void read_piece(int fd, piece& out, sums_builder& builder, shared_sums& all) {
    std::vector<block>& rows = *out.into_rows;
    std::vector<std::uint8_t>& flag_of = *out.into_flags;
    if (&rows == &out.rows) {
        try {
            out.rows.reserve(room_for(out));
            out.flags.reserve(room_for(out));
        } catch (const std::bad_alloc&) {
        }
    }
    logged_keys parsed;
    std::vector<logged_key_time> times;
    std::size_t current = out.chunks.size();  // none yet
    digest lines_digest;
    const auto close_current = [&] {
        if (current == out.chunks.size()) return;
        out.chunks[current].log_digest = lines_digest.finish();
        lines_digest = digest{};
        builder.close(out.chunks[current], all);
    };
    out.failed = read_log_range(fd, out.begin, out.end, [&](std::string_view text, std::int64_t start) {
        const std::int64_t line = out.lines++;
        const std::size_t index = std::min(
            static_cast<std::size_t>(std::max<std::int64_t>(0, start / chunk_bytes - static_cast<std::int64_t>(out.first_chunk))),
            out.chunks.size() - 1);
        if (index != current) {
            close_current();
            current = index;
            out.chunks[current].begin = start;
        }
        key_chunk& chunk = out.chunks[current];
        ++chunk.lines;
        // The line with its line end, which follows it where it was read; a line too long to be
        // a row comes without its bytes, and is read again for its digest.
        if (text.data()) lines_digest.add(text.data(), text.size() + 1);
        else out.reread[current] = 1;
        if (is_block_log_header(text)) return;
        logged_block row;
        std::string_view keys_text, ms_text;
        if (!parse_block_row(text, row, keys_text, ms_text)) {
            ++out.damaged;
            ++chunk.damaged;
            return;
        }
        std::uint8_t flags = 0;
        // A row made from a history record has no keys to sum, and is no damage for it.
        const bool ms_ok = !row.from_history && parse_key_ms_field(ms_text, row.keystrokes, times);
        if (row.from_history) flags = row_from_history, ++out.history_rows, ++chunk.history_rows;
        if (ms_ok && !ms_text.empty()) flags |= row_course_ok;
        if (ms_ok && parse_keys_field(keys_text, row.keystrokes, row.typos, parsed)) {
            flags |= row_keys_ok;
            builder.chunk.add(row.lesson, parsed, times);
        }
        block b = from_row(row);
        b.row = static_cast<std::int32_t>(std::min<std::int64_t>(out.first_line + line, INT32_MAX));
        rows.push_back(b);
        flag_of.push_back(flags);
        ++chunk.count;
    });
    close_current();
}

constexpr std::int64_t bytes_per_piece = 8 << 20;
constexpr std::int64_t most_pieces = 32;
constexpr unsigned most_threads = 8;
static_assert(bytes_per_piece % chunk_bytes == 0, "pieces are cut where chunks are");

// Reads the log's bytes [begin, end) into the table, after what it holds, and adds what they sum
// to to its totals; begin starts a line, in chunk first_chunk of the log. The chunks are those
// the log's bytes are cut into, whatever begin is: a log read in one go and one read a few rows
// at a time give the same. False when a line could no longer be named by a row, or cannot be
// read again.
bool add_range(int fd, std::int64_t begin, std::int64_t end, std::size_t first_chunk, log_table& table,
               const std::string& path) {
    const std::size_t old_chunks = table.chunks.size();
    const std::size_t old_records = table.rows.size();
    const std::int64_t old_lines = table.lines;
    if (end > begin) {
        // The threads' rows are freed as they go into the table; their memory must go back at
        // once, not stay in the threads' heaps, or the rows would be held twice after all.
        mallopt(M_MMAP_THRESHOLD, 256 << 10);
        // Cut where chunks begin, so that no chunk is read by two threads.
        std::vector<std::int64_t> cuts{begin};
        const std::int64_t wanted = std::clamp<std::int64_t>((end - begin) / bytes_per_piece, 1, most_pieces);
        for (std::int64_t i = 1; i < wanted; ++i) {
            const std::int64_t at = (begin + (end - begin) * i / wanted) / chunk_bytes * chunk_bytes;
            if (at > cuts.back() && at < end) cuts.push_back(at);
        }
        cuts.push_back(end);
        std::vector<piece> pieces(cuts.size() - 1);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            piece& p = pieces[i];
            p.begin = cuts[i];
            p.end = cuts[i + 1];
            p.first_chunk = i == 0 ? first_chunk : static_cast<std::size_t>(p.begin / chunk_bytes);
            const std::size_t last = i + 1 == pieces.size() ? chunks_for(end) : static_cast<std::size_t>(p.end / chunk_bytes);
            p.chunks.resize(std::max<std::size_t>(1, last - std::min(last, p.first_chunk)));
            p.reread.assign(p.chunks.size(), 0);
        }
        // This thread reads the pieces from the first on, each straight into the table, where
        // the lines before it are known; the others read from the last back, each into its own
        // rows, which are then copied in. Copying every piece kept the other cores idle for as
        // long.
        std::vector<block>& rows = table.rows.held();
        bool straight = true;
        try {
            std::size_t room = 0;
            for (const piece& p : pieces) room += room_for(p);
            rows.reserve(rows.size() + room);
            table.flags.reserve(table.flags.size() + room);
        } catch (const std::bad_alloc&) {
            straight = false;
        }
        std::mutex taking;
        std::size_t front = 0, back = pieces.size();  // pieces [front, back) are still to be read
        std::int64_t line_after = table.lines;        // the table's lines, pieces read straight in included
        const unsigned threads =
            std::min<unsigned>({usable_cores(), most_threads, static_cast<unsigned>(pieces.size())});
        std::vector<std::unique_ptr<sums_builder>> builders;
        for (unsigned i = 0; i < threads; ++i) builders.push_back(std::make_unique<sums_builder>());
        const auto sums = std::make_unique<shared_sums>();
        const auto work = [&](unsigned thread) {
            const bool first = thread == 0;
            for (;;) {
                piece* p = nullptr;
                {
                    const std::lock_guard<std::mutex> lock(taking);
                    if (front == back) return;
                    p = first && straight ? &pieces[front++] : &pieces[--back];
                }
                if (first && straight) {
                    p->into_rows = &rows;
                    p->into_flags = &table.flags;
                    p->first_line = line_after;
                }
                read_piece(fd, *p, *builders[thread], *sums);
                if (first && straight) line_after += p->lines;
            }
        };
        std::vector<std::thread> workers;
        for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work, i);
        work(0);
        for (std::thread& worker : workers) worker.join();
        std::size_t total = rows.size();
        for (const piece& p : pieces) {
            if (p.failed != 0) throw coach_error("cannot read " + path + ": " + std::strerror(p.failed), 1);
            total += p.rows.size();
        }
        // Room for all first: what is not yet written costs no memory, and each piece goes as
        // soon as it is in, so the rows are never held twice.
        rows.reserve(total);
        table.flags.reserve(total);
        std::vector<char> reread;
        for (piece& p : pieces) {
            const std::int64_t line = table.lines;
            if (line + p.lines > INT32_MAX) return false;
            if (p.into_rows == &p.rows) {
                for (block& b : p.rows) b.row = static_cast<std::int32_t>(b.row + line);
                rows.insert(rows.end(), p.rows.begin(), p.rows.end());
                table.flags.insert(table.flags.end(), p.flags.begin(), p.flags.end());
                std::vector<block>().swap(p.rows);
                std::vector<std::uint8_t>().swap(p.flags);
            }
            for (std::size_t i = 0; i < p.chunks.size(); ++i) {
                table.chunks.push_back(std::move(p.chunks[i]));
                reread.push_back(p.reread[i]);
            }
            table.damaged += p.damaged;
            table.history_rows += p.history_rows;
            table.lines += p.lines;
        }
        // What all the threads summed joins the totals.
        sums->all.add(table.totals);
        sums->all.take(table.totals);
        // The chunks' records and lines follow on; one in which no line starts begins and ends
        // where the next one begins.
        std::size_t first = old_records;
        std::int64_t first_line = old_lines;
        for (std::size_t i = old_chunks; i < table.chunks.size(); ++i) {
            key_chunk& c = table.chunks[i];
            c.first = first;
            c.first_line = first_line;
            first += c.count;
            first_line += c.lines;
        }
        std::int64_t next = end;
        std::vector<char> buffer;
        for (std::size_t i = table.chunks.size(); i-- > old_chunks;) {
            key_chunk& c = table.chunks[i];
            c.end = next;
            if (c.lines == 0) {
                c.begin = next;
                c.log_digest = digest{}.finish();
                encode_groups({}, c.sums);
            } else if (reread[i - old_chunks] &&
                       !digest_of_range(fd, static_cast<std::uint64_t>(c.begin), static_cast<std::uint64_t>(c.end), buffer,
                                        c.log_digest)) {
                return false;
            }
            next = c.begin;
        }
    }
    // Chunks no byte of the range reaches, where it holds none: one that was read again for
    // what was added, and nothing was.
    for (std::size_t i = table.chunks.size() - old_chunks + first_chunk; i < chunks_for(end); ++i) {
        key_chunk& c = table.chunks.emplace_back();
        c.first = table.rows.size();
        c.first_line = table.lines;
        c.begin = c.end = end;
        c.log_digest = digest{}.finish();
        encode_groups({}, c.sums);
    }
    return true;
}

// The start of the last line of [from, end), looked for no further back than a row can be long:
// -1 when it starts before that.
std::int64_t last_line_start(int fd, std::int64_t from, std::int64_t end) {
    if (end <= from) return from;
    const std::int64_t furthest = std::max(from, end - static_cast<std::int64_t>(longest_row) - 1);
    std::vector<char> buffer(64 << 10);
    std::int64_t at = end - 1;  // the line end of the last line itself is not its start
    while (at > furthest) {
        const std::int64_t start = std::max(furthest, at - static_cast<std::int64_t>(buffer.size()));
        const std::size_t size = static_cast<std::size_t>(at - start);
        if (!read_exactly(fd, buffer.data(), size, static_cast<std::uint64_t>(start))) return -1;
        for (std::size_t i = size; i-- > 0;)
            if (buffer[i] == '\n') return start + static_cast<std::int64_t>(i) + 1;
        at = start;
    }
    return furthest == from ? from : -1;
}

// Where the whole lines of [from, size) end: a last line without its line end is left out, and
// so is all that follows from when that line is longer than any row.
std::int64_t whole_lines_end(int fd, std::int64_t from, std::int64_t size) {
    if (size <= from) return from;
    char last = 0;
    if (!read_exactly(fd, &last, 1, static_cast<std::uint64_t>(size - 1))) return from;
    if (last == '\n') return size;
    const std::int64_t start = last_line_start(fd, from, size);
    return start < 0 ? from : start;
}

// ---- Reading the chunks again from the log ----

template <typename Lines, typename Handle>
bool reread_chunk(int fd, const key_chunk& chunk, const Lines& record_lines, const Handle& handle) {
    std::size_t next = chunk.first;
    std::int64_t line = chunk.first_line;
    bool same = true;
    const int failed = read_log_range(fd, chunk.begin, chunk.end, [&](std::string_view text, std::int64_t) {
        const std::int64_t here = line++;
        if (next >= chunk.first + chunk.count || record_lines[next] != here) return;
        if (!handle(next, text)) same = false;
        ++next;
    });
    return failed == 0 && same && next == chunk.first + chunk.count;
}

// ---- Writing ----

// Puts the record of a row at: its fields where the block has them, and every other byte 0 (a
// copy of a block need not keep the byte after its fields as it was).
void put_record(const block& b, char* at) {
    std::memset(at, 0, record_size);
    const auto put = [at](std::size_t offset, const auto& field) { std::memcpy(at + offset, &field, sizeof field); };
    put(offsetof(block, when), b.when);
    put(offsetof(block, keystrokes), b.keystrokes);
    put(offsetof(block, errors), b.errors);
    put(offsetof(block, typos), b.typos);
    put(offsetof(block, lines), b.lines);
    put(offsetof(block, row), b.row);
    put(offsetof(block, utc_offset), b.utc_offset);
    put(offsetof(block, gross_wpm), b.gross_wpm);
    put(offsetof(block, net_cpm), b.net_cpm);
    put(offsetof(block, net_wpm), b.net_wpm);
    put(offsetof(block, accuracy), b.accuracy);
    put(offsetof(block, seconds), b.seconds);
    put(offsetof(block, lesson), b.lesson);
    put(offsetof(block, random_mode), b.random_mode);
    put(offsetof(block, from_history), b.from_history);
}

struct log_identity {
    struct stat st;
    std::int64_t covered = 0;
};

// Writes the bytes through out and into d; a megabyte at a time, as the records are.
void put_section(file_writer& out, digest& d, std::string_view bytes) {
    d.add(bytes.data(), bytes.size());
    out.write(bytes);
}

// Copies a chunk's sums from the cache they were read from, checking them on the way: a cache
// whose sums were damaged since is not copied into the new one.
bool copy_sums(const cache_source& from, const key_chunk& c, file_writer& out, std::vector<char>& buffer) {
    if (buffer.size() < io_chunk) buffer.resize(io_chunk);
    digest d;
    for (std::uint64_t done = 0; done < c.sums_size;) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), c.sums_size - done));
        if (!read_exactly(from.fd, buffer.data(), take, c.sums_at + done)) return false;
        d.add(buffer.data(), take);
        out.write(std::string_view(buffer.data(), take));
        done += take;
    }
    return d.finish() == c.sums_digest;
}

// Writes the cache whole; a cache that cannot be written is left as it was, without a word.
// The course section is written last: course_ready waits for it to be chosen, false when it
// could not be, and the cache is then left as it was.
void write_cache(const std::string& path, const log_table& table, const log_identity& id,
                 const std::function<bool()>& course_ready) {
    replacement out(path);
    if (!out.ok()) return;
    out.derived();  // a torn cache fails its digests and is made again
    cache_header h{};
    std::memcpy(h.magic, cache_format::magic, sizeof h.magic);
    h.version = cache_format::version;
    h.order = order_mark;
    h.dev = static_cast<std::uint64_t>(id.st.st_dev);
    h.ino = static_cast<std::uint64_t>(id.st.st_ino);
    h.covered = static_cast<std::uint64_t>(id.covered);
    h.mtime_ns = mtime_of(id.st);
    h.ctime_ns = ctime_of(id.st);
    h.lines = table.lines;
    h.damaged = table.damaged;
    h.history_rows = table.history_rows;
    h.records = table.rows.size();
    out.out().write(std::string_view(reinterpret_cast<const char*>(&h), sizeof h));

    std::string buffer(io_chunk / record_size * record_size, '\0');
    std::size_t held = 0;
    digest records;
    const auto flush = [&] {
        put_section(out.out(), records, std::string_view(buffer.data(), held));
        held = 0;
    };
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        put_record(table.rows[i], buffer.data() + held);
        held += record_size;
        if (held == buffer.size()) flush();
    }
    flush();
    h.records_digest = records.finish();
    digest flags;
    put_section(out.out(), flags,
                std::string_view(reinterpret_cast<const char*>(table.flags.data()), table.flags.size() * flag_size));
    h.flags_digest = flags.finish();

    std::vector<chunk_entry> entries;
    entries.reserve(table.chunks.size());
    for (const key_chunk& c : table.chunks) {
        chunk_entry& e = entries.emplace_back();
        e.begin = static_cast<std::uint64_t>(c.begin);
        e.count = c.count;
        e.lines = static_cast<std::uint64_t>(c.lines);
        e.damaged = c.damaged;
        e.history_rows = c.history_rows;
        e.sums_size = c.in_cache ? c.sums_size : c.sums.size();
        e.sums_digest = c.in_cache ? c.sums_digest : digest_of(c.sums.data(), c.sums.size());
        e.log_digest = c.log_digest;
        h.sums_bytes += e.sums_size;
    }
    digest chunks;
    put_section(out.out(), chunks, std::string_view(reinterpret_cast<const char*>(entries.data()), entries.size() * chunk_size));
    h.chunks_digest = chunks.finish();
    std::vector<char> copy;
    for (const key_chunk& c : table.chunks) {
        if (!c.in_cache) out.out().write(c.sums);
        else if (!table.source || !copy_sums(*table.source, c, out.out(), copy)) return;
    }
    std::string totals;
    encode_groups(table.totals, totals);
    h.totals_bytes = totals.size();
    h.totals_digest = digest_of(totals.data(), totals.size());
    out.out().write(totals);

    if (!course_ready()) return;
    h.course = table.course.size();
    // A megabyte at a time: a write of each entry's few hundred bytes took longer than the
    // records, and a copy of the whole section would raise the peak by as much.
    std::vector<cache_course> course;
    course.reserve(std::min(table.course.size(), io_chunk / course_size));
    digest course_digest;
    const auto put_course = [&] {
        put_section(out.out(), course_digest,
                    std::string_view(reinterpret_cast<const char*>(course.data()), course.size() * course_size));
        course.clear();
    };
    for (const course_entry& e : table.course) {
        cache_course& c = course.emplace_back();
        c.when = e.when;
        c.line = e.line;
        std::memcpy(c.timed, e.times.timed, sizeof c.timed);
        std::memcpy(c.ms, e.times.ms, sizeof c.ms);
        if (course.size() == course.capacity()) put_course();
    }
    put_course();
    h.course_digest = course_digest.finish();
    h.header_digest = header_digest_of(h);
    if (!out.ok()) return;
    for (std::size_t done = 0; done < sizeof h;) {
        const ssize_t put = pwrite(out.fd(), reinterpret_cast<const char*>(&h) + done, sizeof h - done,
                                   static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
    out.commit(new_file_mode(), &id.st);
}

// ---- Reading ----

bool read_section(int fd, std::uint64_t at, std::uint64_t size, std::uint64_t wanted_digest, std::string& out) {
    out.resize(static_cast<std::size_t>(size));
    if (size > 0 && !read_exactly(fd, out.data(), out.size(), at)) return false;
    return digest_of(out.data(), out.size()) == wanted_digest;
}

// The rows after the cached ones join the table without moving it: room is kept for as many as
// the new bytes could hold. A log that grew by more than this is read as a new one would be.
constexpr std::uint64_t most_new_bytes = 16 << 20;

// Reads count entries of a fixed size from at, a piece at a time, handing each to take, and
// checks the section's digest; false at the first entry take refuses, or a wrong digest.
template <typename Entry, typename Take>
bool read_entries(int fd, std::uint64_t at, std::uint64_t count, std::uint64_t wanted_digest, const Take& take) {
    std::vector<Entry> buffer(std::max<std::size_t>(1, std::min<std::uint64_t>(count, io_chunk / sizeof(Entry))));
    digest d;
    for (std::uint64_t left = count; left > 0;) {
        const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (!read_exactly(fd, buffer.data(), got * sizeof(Entry), at)) return false;
        d.add(buffer.data(), got * sizeof(Entry));
        at += got * sizeof(Entry);
        left -= got;
        for (std::size_t i = 0; i < got; ++i)
            if (!take(buffer[i])) return false;
    }
    return d.finish() == wanted_digest;
}

// A record as a row of the log makes it: lines in rising order, a lesson and a mode there are
// (or none, for a row made from a history record), its flags saying the same, and nothing in the
// byte no field holds.
bool sound_record(const block& r, std::uint8_t flags, std::int64_t& previous_line, std::int64_t lines) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    const unsigned char history = bytes[offsetof(block, from_history)];
    const bool known = history == 0 && r.lesson >= 0 && r.lesson <= 15 && r.random_mode >= 0 && r.random_mode <= 1 &&
                       (flags & ~(row_keys_ok | row_course_ok)) == 0;
    const bool from_record = history == 1 && r.lesson == -1 && r.random_mode == -1 && flags == row_from_history;
    if (r.row <= previous_line || r.row >= lines || !(known || from_record) || bytes[record_pad] != 0) return false;
    previous_line = r.row;
    return true;
}

bool read_records(int fd, const cache_header& h, const layout& where, std::size_t more, log_table& table) {
    std::vector<block>& rows = table.rows.held();
    reserve_table(rows, static_cast<std::size_t>(h.records), more);
    reserve_table(table.flags, static_cast<std::size_t>(h.records), more);
    // The flags first, a byte a row, for each record to be checked against its own.
    if (!read_entries<std::uint8_t>(fd, where.flags_at, h.records, h.flags_digest, [&](std::uint8_t f) {
            table.flags.push_back(f);
            return true;
        }))
        return false;
    std::int64_t previous_line = -1;
    std::size_t at = 0;
    return read_entries<block>(fd, where.records_at, h.records, h.records_digest, [&](const block& r) {
        if (!sound_record(r, table.flags[at++], previous_line, h.lines)) return false;
        rows.push_back(r);
        return true;
    });
}

// The cache's pages while a table uses them. The file is held under a read lease all that time:
// whoever would open it to write or cut it short waits until it is let go, since a mapped file
// cut short under a look would end the process at its next read.
struct cache_pages {
    int fd = -1;
    void* at = MAP_FAILED;
    std::size_t size = 0;
    ~cache_pages() {
        if (at != MAP_FAILED) munmap(at, size);
        if (fd >= 0) {
            fcntl(fd, F_SETLEASE, F_UNLCK);
            close(fd);
        }
    }
};

// The lease's break is told by a signal that would otherwise end the process; the lease is let
// go when the look is done, so the signal itself needs nothing done.
void take_no_notice(int) {}

bool take_read_lease(int fd) {
    static const bool heard = [] {
        struct sigaction quiet {};
        quiet.sa_handler = take_no_notice;
        quiet.sa_flags = SA_RESTART;
        sigemptyset(&quiet.sa_mask);
        return sigaction(SIGIO, &quiet, nullptr) == 0;
    }();
    return heard && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
}

// The records and flags from the cache's own pages: the records are the table, in place.
bool map_records(int fd, const cache_header& h, const layout& where, std::shared_ptr<cache_pages>& pages,
                 log_table& table) {
    // Only the records and their flags: the rest is read as it is wanted.
    struct stat st;
    const std::uint64_t size = where.chunks_at;
    if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < size) return false;
    void* at = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at == MAP_FAILED) return false;
    pages = std::make_shared<cache_pages>();
    pages->fd = fd;
    pages->at = at;
    pages->size = static_cast<std::size_t>(size);
    const char* base = static_cast<const char*>(at);
    const auto* records = reinterpret_cast<const block*>(base + where.records_at);
    const auto* flags = reinterpret_cast<const std::uint8_t*>(base + where.flags_at);
    // Checked a piece at a time, each piece's records while they are still in the cache.
    constexpr std::uint64_t piece = (64 << 10) / record_size;
    digest records_digest, flags_digest;
    std::int64_t previous_line = -1;
    for (std::uint64_t from = 0; from < h.records; from += piece) {
        const std::uint64_t count = std::min(piece, h.records - from);
        records_digest.add(records + from, count * record_size);
        flags_digest.add(flags + from, count * flag_size);
        for (std::uint64_t i = from; i < from + count; ++i)
            if (!sound_record(records[i], flags[i], previous_line, h.lines)) return false;
    }
    if (records_digest.finish() != h.records_digest || flags_digest.finish() != h.flags_digest) return false;
    table.flags.assign(flags, flags + h.records);
    table.rows.add_mapped(pages, records, static_cast<std::size_t>(h.records));
    return true;
}

bool read_course(int fd, const cache_header& h, const layout& where, std::vector<course_entry>& course) {
    course.reserve(static_cast<std::size_t>(h.course));
    return read_entries<cache_course>(fd, where.course_at, h.course, h.course_digest, [&](const cache_course& c) {
        if (c.line < 0 || c.line >= h.lines) return false;
        if (!course.empty() && (c.when < course.back().when || (c.when == course.back().when && c.line <= course.back().line)))
            return false;
        course_entry e;
        e.when = c.when;
        e.line = c.line;
        std::memcpy(e.times.timed, c.timed, sizeof c.timed);
        std::memcpy(e.times.ms, c.ms, sizeof c.ms);
        course.push_back(e);
        return true;
    });
}

// Whether the table's records, where it holds them, are those the chunks say: each chunk's
// between its first line and the next chunk's, and as many made from history records.
bool records_fit_chunks(const log_table& table) {
    for (const key_chunk& c : table.chunks) {
        if (c.count == 0) continue;
        const std::int64_t first = table.rows[c.first].row, last = table.rows[c.first + c.count - 1].row;
        if (first < c.first_line || last >= c.first_line + c.lines) return false;
        std::size_t history = 0;
        for (std::size_t i = c.first; i < c.first + c.count; ++i) history += (table.flags[i] & row_from_history) != 0;
        if (history != c.history_rows) return false;
    }
    return true;
}

// The chunk table, each entry checked against the header, the ones before it and the covered
// bytes: the chunks' records, lines and sums follow on from each other and add up to the whole.
bool read_chunk_table(int fd, const cache_header& h, const layout& where, log_table& table) {
    table.chunks.reserve(static_cast<std::size_t>(where.chunks));
    std::uint64_t first = 0, lines = 0, sums = 0, damaged = 0, history = 0, index = 0;
    const std::uint64_t size = static_cast<std::uint64_t>(chunk_bytes);
    const bool read = read_entries<chunk_entry>(fd, where.chunks_at, where.chunks, h.chunks_digest, [&](const chunk_entry& e) {
        const std::uint64_t run_begin = index * size, run_end = std::min(h.covered, run_begin + size);
        const std::uint64_t previous_begin = table.chunks.empty() ? 0 : static_cast<std::uint64_t>(table.chunks.back().begin);
        if (e.count > h.records - first || e.lines > static_cast<std::uint64_t>(h.lines) - lines ||
            e.damaged > e.lines || e.count > e.lines - e.damaged || e.history_rows > e.count ||
            e.sums_size == 0 || e.sums_size > h.sums_bytes - sums || e.begin < previous_begin || e.begin < run_begin ||
            e.begin > h.covered || (index == 0 && e.begin != 0) || (e.lines > 0 && e.begin >= run_end))
            return false;
        // A chunk in which no line starts begins where the one before it ended.
        if (!table.chunks.empty()) {
            key_chunk& before = table.chunks.back();
            before.end = static_cast<std::int64_t>(e.begin);
            if ((before.lines == 0 && before.begin != before.end) ||
                static_cast<std::uint64_t>(before.lines) > e.begin - static_cast<std::uint64_t>(before.begin))
                return false;
        }
        key_chunk& c = table.chunks.emplace_back();
        c.first = static_cast<std::size_t>(first);
        c.count = static_cast<std::size_t>(e.count);
        c.begin = static_cast<std::int64_t>(e.begin);
        c.first_line = static_cast<std::int64_t>(lines);
        c.lines = static_cast<std::int64_t>(e.lines);
        c.damaged = static_cast<std::size_t>(e.damaged);
        c.history_rows = static_cast<std::size_t>(e.history_rows);
        c.log_digest = e.log_digest;
        c.in_cache = true;
        c.sums_at = where.sums_at + sums;
        c.sums_size = e.sums_size;
        c.sums_digest = e.sums_digest;
        first += e.count;
        lines += e.lines;
        sums += e.sums_size;
        damaged += e.damaged;
        history += e.history_rows;
        ++index;
        return true;
    });
    if (!read || first != h.records || lines != static_cast<std::uint64_t>(h.lines) || sums != h.sums_bytes ||
        damaged != h.damaged || history != h.history_rows)
        return false;
    if (!table.chunks.empty()) {
        key_chunk& last = table.chunks.back();
        last.end = static_cast<std::int64_t>(h.covered);
        if ((last.lines == 0 && last.begin != last.end) || last.lines > last.end - last.begin) return false;
    }
    return table.rows.size() != h.records || records_fit_chunks(table);
}

// Whether each group counts exactly the rows of its lesson whose keys parse among the records
// [first, first + count) of the table.
bool groups_fit_rows(const log_table& table, std::size_t first, std::size_t count, const std::vector<key_group>& groups) {
    std::uint64_t rows_of[16] = {};
    for (std::size_t i = first; i < first + count; ++i)
        if (table.flags[i] & row_keys_ok) ++rows_of[table.rows[i].lesson];
    std::size_t g = 0;
    for (int lesson = 0; lesson < 16; ++lesson) {
        const bool has = g < groups.size() && groups[g].lesson == lesson;
        if (rows_of[lesson] != (has ? groups[g].rows : 0)) return false;
        if (has) ++g;
    }
    return true;
}

bool read_totals(int fd, const cache_header& h, const layout& where, log_table& table) {
    std::string bytes;
    if (!read_section(fd, where.totals_at, h.totals_bytes, h.totals_digest, bytes) ||
        !decode_groups(bytes, h.records, table.totals))
        return false;
    std::uint64_t rows = 0;
    for (const key_group& g : table.totals) rows += g.rows;
    if (rows > h.records - h.history_rows) return false;
    return table.rows.size() != h.records || groups_fit_rows(table, 0, table.rows.size(), table.totals);
}

// Whether the log still holds each of the chunks [0, upto) as its digest says: read by as many
// threads as the look may use, since every byte is read.
bool log_unchanged(int log_fd, const std::vector<key_chunk>& chunks, std::size_t upto) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> same{true};
    const auto work = [&] {
        std::vector<char> buffer;
        while (same) {
            const std::size_t i = next++;
            if (i >= upto) return;
            std::uint64_t value = 0;
            const key_chunk& c = chunks[i];
            if (!digest_of_range(log_fd, static_cast<std::uint64_t>(c.begin), static_cast<std::uint64_t>(c.end), buffer,
                                 value) ||
                value != c.log_digest)
                same = false;
        }
    };
    const unsigned threads = std::min<unsigned>({usable_cores(), most_threads, static_cast<unsigned>(std::max<std::size_t>(1, upto))});
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
    return same;
}

// same: the log is the one described, as its identity shows. unsure: it looks so, but the cache
// was made so soon after the log's change that only the log's bytes can tell. changed: the same
// file, larger or with other times: only what the digests still find in it can be kept.
enum class match { none, same, unsure, changed };

constexpr std::int64_t racy_window_ns = std::int64_t{2} * 1000 * 1000 * 1000;

// How far the cache at fd describes the log: the header is read and checked against both.
match check_header(int fd, int log_fd, const struct stat& log_st, cache_header& h, layout& where) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < header_size)
        return match::none;
    if (!read_exactly(fd, &h, sizeof h, 0)) return match::none;
    if (std::memcmp(h.magic, cache_format::magic, sizeof h.magic) != 0 || h.version != cache_format::version ||
        h.order != order_mark || h.header_digest != header_digest_of(h))
        return match::none;
    if (!layout_of(h, where) || where.size != static_cast<std::uint64_t>(st.st_size) || h.course > course_blocks_read ||
        h.course > h.records || h.history_rows > h.records)
        return match::none;
    if (h.dev != static_cast<std::uint64_t>(log_st.st_dev) || h.ino != static_cast<std::uint64_t>(log_st.st_ino) ||
        h.lines < 0 || h.lines > INT32_MAX || h.records > static_cast<std::uint64_t>(h.lines) ||
        h.damaged > static_cast<std::uint64_t>(h.lines) || static_cast<std::uint64_t>(h.lines) > h.covered)
        return match::none;
    const std::uint64_t log_size = static_cast<std::uint64_t>(log_st.st_size);
    if (h.covered > log_size) return match::none;
    if (h.covered > 0) {
        char before = 0;
        if (!read_exactly(log_fd, &before, 1, h.covered - 1) || before != '\n') return match::none;
    }
    if (h.covered != log_size || h.mtime_ns != mtime_of(log_st) || h.ctime_ns != ctime_of(log_st)) return match::changed;
    // A file's times move in ticks of the kernel's coarse clock: a log rewritten in the same tick
    // as the cache was made from it, at the same size, would pass for the one described. The
    // cache's own time is when what it says of the log was last found true.
    return mtime_of(st) - std::max(h.mtime_ns, h.ctime_ns) < racy_window_ns ? match::unsure : match::same;
}

// The records' lines, as the rows hold them.
struct row_lines {
    const block_rows& rows;
    std::int64_t operator[](std::size_t i) const { return rows[i].row; }
};

bool newer(const course_entry& a, const course_entry& b) { return a.when != b.when ? a.when > b.when : a.line > b.line; }

// The course's rows: the newest by time of those whose key times parse, each taken from the
// course section before where it was there, and from the log otherwise.
bool choose_course(int fd, log_table& table, const std::vector<course_entry>& before) {
    // Chosen by time and line alone: the key times are fetched only for the rows kept.
    // A bounded heap, the oldest of the kept on top; the rows are looked at newest first, so that
    // in a log in time order hardly any but the first few thousand go into it.
    std::vector<std::pair<std::int64_t, std::int64_t>> newest;
    const auto later = [](const auto& a, const auto& b) { return a > b; };
    for (std::size_t i = table.rows.size(); i-- > 0;) {
        if (!(table.flags[i] & row_course_ok)) continue;
        const std::pair<std::int64_t, std::int64_t> one{table.rows[i].when, table.rows[i].row};
        if (newest.size() == course_blocks_read) {
            if (!later(one, newest.front())) continue;
            std::pop_heap(newest.begin(), newest.end(), later);
            newest.back() = one;
        } else {
            newest.push_back(one);
        }
        std::push_heap(newest.begin(), newest.end(), later);
    }
    std::sort(newest.begin(), newest.end());
    std::vector<course_entry> wanted;
    wanted.reserve(newest.size());
    for (const auto& n : newest) wanted.push_back({n.first, n.second, {}});
    std::vector<std::pair<std::int64_t, std::int64_t>>().swap(newest);
    std::vector<bool> missing(table.rows.size(), false);
    bool any_missing = false;
    for (course_entry& e : wanted) {
        const auto known = std::lower_bound(before.begin(), before.end(), e, [](const course_entry& a, const course_entry& b) {
            return newer(b, a);
        });
        if (known != before.end() && known->when == e.when && known->line == e.line) {
            e.times = known->times;
            continue;
        }
        const auto at = std::lower_bound(table.rows.begin(), table.rows.end(), e.line,
                                         [](const block& b, std::int64_t line) { return b.row < line; });
        const std::size_t index = static_cast<std::size_t>(at - table.rows.begin());
        missing[index] = any_missing = true;
    }
    if (any_missing) {
        std::vector<logged_key_time> times;
        auto by_line = [&wanted](std::int64_t line, std::int64_t when) {
            course_entry probe{when, line, {}};
            return std::lower_bound(wanted.begin(), wanted.end(), probe,
                                    [](const course_entry& a, const course_entry& b) { return newer(b, a); });
        };
        for (const key_chunk& c : table.chunks) {
            bool needed = false;
            for (std::size_t i = c.first; i < c.first + c.count && !needed; ++i) needed = missing[i];
            if (!needed) continue;
            const bool same = reread_chunk(fd, c, row_lines{table.rows}, [&](std::size_t index, std::string_view text) {
                if (!missing[index]) return true;
                logged_block row;
                std::string_view keys, key_ms;
                if (!parse_block_row(text, row, keys, key_ms) || !parse_key_ms_field(key_ms, row.keystrokes, times)) return false;
                auto at = by_line(table.rows[index].row, table.rows[index].when);
                if (at == wanted.end() || at->line != table.rows[index].row) return false;
                for (const logged_key_time& t : times) {
                    if (t.key < 'a' || t.key > 'z') continue;
                    at->times.timed[t.key - 'a'] = t.timed;
                    at->times.ms[t.key - 'a'] = t.ms;
                }
                return true;
            });
            if (!same) return false;
        }
    }
    table.course = std::move(wanted);
    return true;
}

}  // namespace

bool chunk_groups(const log_table& table, const key_chunk& chunk, std::vector<key_group>& groups) {
    std::string read;
    std::string_view bytes = chunk.sums;
    if (chunk.in_cache) {
        if (!table.source || !read_section(table.source->fd, chunk.sums_at, chunk.sums_size, chunk.sums_digest, read))
            return false;
        bytes = read;
    }
    if (!decode_groups(bytes, chunk.count, groups)) return false;
    return table.rows.size() < chunk.first + chunk.count || groups_fit_rows(table, chunk.first, chunk.count, groups);
}

bool add_chunk_keys_from_log(int log_fd, const std::vector<std::int32_t>& record_lines, const key_chunk& chunk,
                             const std::vector<bool>& chosen, key_totals& totals) {
    logged_keys parsed;
    std::vector<logged_key_time> times;
    return reread_chunk(log_fd, chunk, record_lines, [&](std::size_t index, std::string_view text) {
        if (!chosen[index]) return true;
        logged_block row;
        std::string_view keys, key_ms;
        if (!parse_block_row(text, row, keys, key_ms) || !parse_key_ms_field(key_ms, row.keystrokes, times) ||
            !parse_keys_field(keys, row.keystrokes, row.typos, parsed))
            return false;
        add_row_keys(parsed, times, totals);
        return true;
    });
}

bool read_log_table(const std::string& dir, int log_fd, unsigned parts, log_table& table) {
    table = log_table{};
    const std::string log_path = dir + "/speed/blocks.tsv";
    const std::string path = dir + "/" + block_cache_name;
    log_identity id;
    if (fstat(log_fd, &id.st) != 0) throw coach_error("cannot read " + log_path + ": " + std::strerror(errno), 1);
    const std::int64_t size = id.st.st_size;

    cache_header h{};
    layout where;
    match found = match::none;
    const int fd = open_regular_no_link(path.c_str(), O_RDONLY);
    std::vector<course_entry> before;
    // Where the log is read from, and the chunk that starts there.
    std::int64_t from = 0;
    std::size_t first_chunk = 0;
    if (fd >= 0) {
        const bool rows = (parts & (table_rows | table_chunks)) != 0;
        // Taken before the cache is looked at, so that what is checked stays as it was.
        const bool leased = rows && (parts & table_in_place) && take_read_lease(fd);
        found = check_header(fd, log_fd, id.st, h, where);
        if (found == match::changed && static_cast<std::uint64_t>(size) - h.covered > most_new_bytes) found = match::none;
        // Whatever changed is read again with the last chunk, and the cache written whole.
        if (found == match::changed) parts = table_rows | table_chunks | table_course | table_sums;
        const bool chunks = (parts & table_chunks) || found != match::same;
        bool good = found != match::none;
        // Room for the rows of the bytes read again as well, as many as each piece read may ask.
        const std::size_t more =
            found == match::changed
                ? static_cast<std::size_t>((static_cast<std::uint64_t>(size) - h.covered + chunk_bytes) / shortest_row +
                                           most_pieces + 1)
                : 0;
        std::shared_ptr<cache_pages> pages;
        if (good && (rows || found == match::changed)) {
            // Records that fail their checks once mapped are not read again: the cache is bad.
            const bool mapped = found != match::changed && leased && map_records(fd, h, where, pages, table);
            if (!mapped) good = !pages && read_records(fd, h, where, more, table);
        }
        if (good && chunks) good = read_chunk_table(fd, h, where, table);
        // Every chunk but the one read again must still be in the log as it was.
        if (good && found != match::same) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            good = log_unchanged(log_fd, table.chunks, table.chunks.size() - (found == match::changed && !table.chunks.empty()));
            // Found whole so long after the log's change that a later change could not keep its
            // times: the cache is as good as one made now, and its own time says so, so that the
            // next look need not read the log again. Where it cannot be set, it is read again.
            if (good && found == match::unsure && nanoseconds(now) - std::max(h.mtime_ns, h.ctime_ns) >= racy_window_ns) {
                const timespec times[2] = {{0, UTIME_OMIT}, now};
                futimens(fd, times);
            }
        }
        if (good && (parts & table_sums)) good = read_totals(fd, h, where, table);
        if (good && (parts & table_course)) good = read_course(fd, h, where, found == match::changed ? before : table.course);
        if (good) {
            table.records = static_cast<std::size_t>(h.records);
            table.damaged = static_cast<std::size_t>(h.damaged);
            table.history_rows = static_cast<std::size_t>(h.history_rows);
            table.lines = h.lines;
        }
        if (good && chunks) {
            // The chunks' sums are read from the cache as they are wanted. Mapped, the
            // descriptor goes with the pages; this one is another, without the lease.
            if (leased && !pages) fcntl(fd, F_SETLEASE, F_UNLCK);
            const int kept = pages ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : fd;
            if (kept < 0) good = false;
            else table.source = std::make_shared<cache_source>(kept);
        } else if (!pages) {
            // Mapped, the descriptor and its lease go with the pages once the table is done with them.
            if (leased) fcntl(fd, F_SETLEASE, F_UNLCK);
            close(fd);
        }
        if (good && found == match::changed && !table.chunks.empty()) {
            // The last chunk is read again with what follows it, as a look at the whole log
            // would read it: what it held comes out of the table.
            const key_chunk last = table.chunks.back();
            std::vector<key_group> groups;
            good = chunk_groups(table, last, groups) && subtract_groups(table.totals, groups);
            if (good) {
                table.chunks.pop_back();
                table.rows.held().resize(last.first);
                table.flags.resize(last.first);
                table.records = last.first;
                table.lines = last.first_line;
                table.damaged -= last.damaged;
                table.history_rows -= last.history_rows;
                from = last.begin;
                first_chunk = table.chunks.size();
            }
        }
        if (!good) {
            found = match::none;
            table = log_table{};
            before.clear();
            from = 0;
            first_chunk = 0;
        }
    }
    if (found == match::same || found == match::unsure) return true;

    // What the cache does not cover is read from the log: all of it, or its last chunk on.
    const std::int64_t covered = found == match::changed ? static_cast<std::int64_t>(h.covered) : 0;
    const std::int64_t whole = whole_lines_end(log_fd, from, size);
    if (!add_range(log_fd, from, whole, first_chunk, table, log_path)) return false;
    table.records = table.rows.size();
    id.covered = whole;
    // A look that found only half a row added leaves the cache as it was: the next look finds
    // the log grown all the same.
    const bool write = found == match::none || whole > covered || size == covered;
    // The course's rows are read again from the log while the rest of the cache is written.
    bool course_ok = false;
    std::exception_ptr course_failure;
    const auto course = [&] {
        try {
            course_ok = choose_course(log_fd, table, before);
        } catch (...) {
            course_failure = std::current_exception();
        }
    };
    std::thread chooser;
    if (write && usable_cores() > 1) chooser = std::thread(course);
    else course();
    const auto course_done = [&] {
        if (chooser.joinable()) chooser.join();
        if (course_failure) std::rethrow_exception(course_failure);
        return course_ok;
    };
    try {
        if (write) write_cache(path, table, id, course_done);
    } catch (...) {
        if (chooser.joinable()) chooser.join();
        throw;
    }
    if (!course_done()) return false;
    // A last line still without its line end is counted now and read again next time.
    if (whole < size) {
        if (!add_range(log_fd, whole, size, static_cast<std::size_t>(whole / chunk_bytes), table, log_path)) return false;
        table.records = table.rows.size();
        if (!choose_course(log_fd, table, table.course)) return false;
    }
    return true;
}

}  // namespace keyquill::coach
