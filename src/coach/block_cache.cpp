#include "src/coach/block_cache.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/model/course.hpp"
#include "src/platform/owned_file.hpp"
#include "src/platform/replace_file.hpp"
#include "src/records/positions.hpp"

namespace keyquill::coach {

namespace {

constexpr char cache_magic[8] = {'K', 'Q', 'B', 'L', 'K', 'C', 'A', '\n'};
constexpr std::uint32_t cache_version = 3;
constexpr std::uint32_t order_mark = 0x01020304;
constexpr std::size_t header_size = 152;
constexpr std::size_t record_size = sizeof(block);
// Each row's flags, a byte a row after the records.
constexpr std::size_t flag_size = 1;
constexpr std::size_t course_size = 328;
constexpr std::size_t io_chunk = 1 << 20;

// Every section and the header are checked by the hash keyquill tells texts apart by: a changed
// byte anywhere changes it, and 30 MB take a few milliseconds.
using digest = keyquill::text_hasher;

struct cache_header {
    char magic[8];
    std::uint32_t version, order;
    std::uint64_t dev, ino, covered;
    std::int64_t mtime_ns;
    std::uint64_t last_line_at, last_line_digest;
    std::int64_t lines;
    std::uint64_t damaged, records, chunks_bytes, course, history_rows;
    std::uint64_t records_digest, flags_digest, chunks_digest, course_digest;
    std::uint64_t header_digest;
};
static_assert(sizeof(cache_header) == header_size, "the header is 152 bytes");

// A record is the block itself, byte for byte, so that a look can use the cache's own pages as
// its table. Its layout is pinned here: a change to the block changes the cache's version.
static_assert(sizeof(block) == 72 && alignof(block) == 8 && header_size % alignof(block) == 0, "a record is a block");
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

std::uint64_t header_digest_of(const cache_header& h) {
    digest d;
    d.add(&h, offsetof(cache_header, header_digest));
    return d.finish();
}

std::int64_t mtime_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The digest of the log's bytes [from, to), read in pieces; false when they cannot be read.
bool digest_of_range(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t& value) {
    digest d;
    std::vector<char> buffer(std::min<std::uint64_t>(io_chunk, to - from));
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

// ---- Building from the log ----

// A lesson's keys summed while a chunk is read.
class group_builder {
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
        for (const logged_instead& t : parsed.instead)
            add_pair(static_cast<std::uint32_t>(lesson << 16 | t.key << 8 | t.typed), t.times);
        for (const logged_key_time& t : times) {
            timed_[lesson][t.key] += t.timed;
            ms_[lesson][t.key] += t.ms;
        }
    }
    void close(key_chunk& chunk) {
        for (const slot& s : slots_)
            if (s.code != empty_slot) pairs_.push_back({s.code, s.times});
        std::fill(slots_.begin(), slots_.end(), slot{});
        used_ = 0;
        std::sort(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::size_t p = 0;
        for (int lesson = 0; lesson < 16; ++lesson) {
            if (!(present_ & (1u << lesson))) continue;
            key_group g;
            g.lesson = lesson;
            g.rows = rows_[lesson];
            rows_[lesson] = 0;
            for (int k = 0; k < 256; ++k) {
                if (asked_[lesson][k] | missed_[lesson][k] | timed_[lesson][k] | ms_[lesson][k])
                    g.keys.push_back({static_cast<unsigned char>(k), asked_[lesson][k], missed_[lesson][k],
                                      timed_[lesson][k], ms_[lesson][k]});
                asked_[lesson][k] = missed_[lesson][k] = timed_[lesson][k] = ms_[lesson][k] = 0;
            }
            for (; p < pairs_.size() && static_cast<int>(pairs_[p].first >> 16) == lesson; ++p) {
                const unsigned char key = static_cast<unsigned char>(pairs_[p].first >> 8);
                const unsigned char typed = static_cast<unsigned char>(pairs_[p].first);
                if (!g.pairs.empty() && g.pairs.back().key == key && g.pairs.back().typed == typed)
                    g.pairs.back().times += pairs_[p].second;
                else
                    g.pairs.push_back({key, typed, pairs_[p].second});
            }
            chunk.groups.push_back(std::move(g));
        }
        present_ = 0;
        pairs_.clear();
    }

private:
    // The typed-instead pairs, summed in a small open table: a chunk has a few thousand of them
    // at most, while its rows name them a hundred thousand times.
    static constexpr std::uint32_t empty_slot = 0xFFFFFFFF;
    struct slot {
        std::uint32_t code = empty_slot;
        std::uint64_t times = 0;
    };
    void add_pair(std::uint32_t code, std::uint64_t times) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        // The product's top bits, which every bit of the code moves: its low bits see only the
        // code's own low bits, and would put a key's pairs of every lesson in one run of slots.
        const int bits = __builtin_ctzll(slots_.size());
        for (std::size_t at = static_cast<std::size_t>((code * 0x9E3779B97F4A7C15ull) >> (64 - bits));; at = (at + 1) & mask) {
            if (slots_[at].code == code) {
                slots_[at].times += times;
                return;
            }
            if (slots_[at].code == empty_slot) {
                slots_[at] = {code, times};
                ++used_;
                return;
            }
        }
    }
    void grow() {
        std::vector<slot> old(slots_.size() * 2);
        old.swap(slots_);
        used_ = 0;
        for (const slot& s : old)
            if (s.code != empty_slot) add_pair(s.code, s.times);
    }
    std::vector<slot> slots_ = std::vector<slot>(4096);
    std::size_t used_ = 0;
    std::uint32_t present_ = 0;
    std::uint64_t rows_[16] = {};
    std::uint64_t asked_[16][256] = {}, missed_[16][256] = {}, timed_[16][256] = {}, ms_[16][256] = {};
    std::vector<std::pair<std::uint32_t, std::uint64_t>> pairs_;
};

// What one thread read of its bytes; lines and records counted from the piece's start, unless
// the piece was read straight into the table (see add_range).
struct piece {
    std::int64_t begin = 0, end = 0;
    std::vector<block> rows;
    std::vector<std::uint8_t> flags;
    std::vector<block>* into_rows = &rows;  // the table's, when read straight into it
    std::vector<std::uint8_t>* into_flags = &flags;
    std::int64_t first_line = 0;  // in the table, when read straight into it
    std::vector<key_chunk> chunks;
    std::size_t damaged = 0;
    std::size_t history_rows = 0;
    std::int64_t lines = 0;
    std::int64_t last_line_at = -1;
    int failed = 0;
};

// Room for as many rows as a piece's bytes could hold: memory not written to costs nothing,
// while a table that grows is copied each time it doubles.
std::size_t room_for(const piece& p) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(p.end - p.begin) / shortest_row + 1, 1 << 20));
}

// The builder is the thread's own, empty between pieces.
void read_piece(int fd, piece& out, group_builder& builder) {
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
    key_chunk current;
    current.begin = out.begin;
    current.first = rows.size();
    current.first_line = out.first_line;
    out.failed = read_log_range(fd, out.begin, out.end, [&](std::string_view text, std::int64_t start) {
        const std::int64_t line = out.lines++;
        out.last_line_at = start;
        if (is_block_log_header(text)) return;
        logged_block row;
        std::string_view keys_text, ms_text;
        if (!read_row(text, row, keys_text, ms_text)) {
            ++out.damaged;
            return;
        }
        if (current.count == chunk_records) {
            current.end = start;
            builder.close(current);
            out.chunks.push_back(std::move(current));
            current = key_chunk{};
            current.first = rows.size();
            current.begin = start;
            current.first_line = out.first_line + line;
        }
        std::uint8_t flags = 0;
        // A row made from a history record has no keys to sum, and is no damage for it.
        const bool ms_ok = !row.from_history && parse_key_ms_field(ms_text, row.keystrokes, times);
        if (row.from_history) flags = row_from_history, ++out.history_rows;
        if (ms_ok && !ms_text.empty()) flags |= row_course_ok;
        if (ms_ok && parse_keys_field(keys_text, row.keystrokes, row.typos, parsed)) {
            flags |= row_keys_ok;
            builder.add(row.lesson, parsed, times);
        }
        block b = from_row(row);
        b.row = static_cast<std::int32_t>(std::min<std::int64_t>(out.first_line + line, INT32_MAX));
        rows.push_back(b);
        flag_of.push_back(flags);
        ++current.count;
    });
    current.end = out.end;
    builder.close(current);
    out.chunks.push_back(std::move(current));
}

unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

constexpr std::int64_t bytes_per_piece = 8 << 20;
constexpr std::int64_t most_pieces = 32;
constexpr unsigned most_threads = 8;

// Reads the log's bytes [begin, end) into the table, after what it holds; begin starts a line.
// False when a line could no longer be named by a row.
bool add_range(int fd, std::int64_t begin, std::int64_t end, log_table& table, const std::string& path) {
    if (end <= begin) return true;
    // The threads' rows are freed as they go into the table; their memory must go back at once,
    // not stay in the threads' heaps, or the rows would be held twice after all.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
    const std::int64_t count = std::clamp<std::int64_t>((end - begin) / bytes_per_piece, 1, most_pieces);
    std::vector<piece> pieces(static_cast<std::size_t>(count));
    std::int64_t previous = begin;
    for (std::int64_t i = 0; i < count; ++i) {
        pieces[static_cast<std::size_t>(i)].begin = previous;
        previous = i + 1 == count ? end : begin + (end - begin) * (i + 1) / count;
        pieces[static_cast<std::size_t>(i)].end = previous;
    }
    // This thread reads the pieces from the first on, each straight into the table, where the
    // lines before it are known; the others read from the last back, each into its own rows,
    // which are then copied in. Copying every piece kept the other cores idle for as long.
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
    const auto work = [&](bool first) {
        const auto builder = std::make_unique<group_builder>();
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
            read_piece(fd, *p, *builder);
            if (first && straight) line_after += p->lines;
        }
    };
    const unsigned threads = std::min<unsigned>({usable_cores(), most_threads, static_cast<unsigned>(count)});
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work, false);
    work(true);
    for (std::thread& worker : workers) worker.join();
    std::size_t total = rows.size();
    for (const piece& p : pieces) {
        if (p.failed != 0) throw coach_error("cannot read " + path + ": " + std::strerror(p.failed), 1);
        total += p.rows.size();
    }
    // Room for all first: what is not yet written costs no memory, and each piece goes as soon
    // as it is in, so the rows are never held twice.
    rows.reserve(total);
    table.flags.reserve(total);
    for (piece& p : pieces) {
        const std::int64_t line = table.lines;
        if (line + p.lines > INT32_MAX) return false;
        const bool copied = p.into_rows == &p.rows;
        const std::size_t first = copied ? rows.size() : 0;
        const std::int64_t line_base = copied ? line : 0;
        if (copied) {
            for (block& b : p.rows) b.row = static_cast<std::int32_t>(b.row + line);
            rows.insert(rows.end(), p.rows.begin(), p.rows.end());
            table.flags.insert(table.flags.end(), p.flags.begin(), p.flags.end());
            std::vector<block>().swap(p.rows);
            std::vector<std::uint8_t>().swap(p.flags);
        }
        for (key_chunk& c : p.chunks) {
            c.first += first;
            c.first_line += line_base;
            // Lines with no row to them join the chunk before, so that the chunks still tile
            // the bytes.
            if (c.count == 0 && !table.chunks.empty()) table.chunks.back().end = c.end;
            else table.chunks.push_back(std::move(c));
        }
        table.damaged += p.damaged;
        table.history_rows += p.history_rows;
        table.lines += p.lines;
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

void put_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

std::string chunks_bytes(const std::vector<key_chunk>& chunks) {
    std::string out;
    for (const key_chunk& c : chunks) {
        put_varint(out, c.first);
        put_varint(out, c.count);
        put_varint(out, static_cast<std::uint64_t>(c.begin));
        put_varint(out, static_cast<std::uint64_t>(c.end));
        put_varint(out, static_cast<std::uint64_t>(c.first_line));
        put_varint(out, c.groups.size());
        for (const key_group& g : c.groups) {
            put_varint(out, static_cast<std::uint64_t>(g.lesson));
            put_varint(out, g.rows);
            put_varint(out, g.keys.size());
            for (const auto& k : g.keys) {
                out += static_cast<char>(k.key);
                put_varint(out, k.asked);
                put_varint(out, k.missed);
                put_varint(out, k.timed);
                put_varint(out, k.ms);
            }
            put_varint(out, g.pairs.size());
            for (const auto& p : g.pairs) {
                out += static_cast<char>(p.key);
                out += static_cast<char>(p.typed);
                put_varint(out, p.times);
            }
        }
    }
    return out;
}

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
    std::int64_t covered = 0, last_line_at = 0;
    std::uint64_t last_line_digest = 0;
};

// Writes the cache whole; a cache that cannot be written is left as it was, without a word.
// The course section is written last: course_ready waits for it to be chosen, false when it
// could not be, and the cache is then left as it was.
void write_cache(const std::string& path, const log_table& table, const log_identity& id,
                 const std::function<bool()>& course_ready) {
    replacement out(path);
    if (!out.ok()) return;
    out.derived();  // a torn cache fails its digests and is made again
    cache_header h{};
    std::memcpy(h.magic, cache_magic, sizeof cache_magic);
    h.version = cache_version;
    h.order = order_mark;
    h.dev = static_cast<std::uint64_t>(id.st.st_dev);
    h.ino = static_cast<std::uint64_t>(id.st.st_ino);
    h.covered = static_cast<std::uint64_t>(id.covered);
    h.mtime_ns = mtime_of(id.st);
    h.last_line_at = static_cast<std::uint64_t>(id.last_line_at);
    h.last_line_digest = id.last_line_digest;
    h.lines = table.lines;
    h.damaged = table.damaged;
    h.history_rows = table.history_rows;
    h.records = table.rows.size();
    out.out().write(std::string_view(reinterpret_cast<const char*>(&h), sizeof h));

    std::string buffer(io_chunk / record_size * record_size, '\0');
    std::size_t held = 0;
    digest records;
    const auto flush = [&] {
        records.add(buffer.data(), held);
        out.out().write(std::string_view(buffer.data(), held));
        held = 0;
    };
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        put_record(table.rows[i], buffer.data() + held);
        held += record_size;
        if (held == buffer.size()) flush();
    }
    flush();
    h.records_digest = records.finish();
    const std::string_view flags(reinterpret_cast<const char*>(table.flags.data()), table.flags.size() * flag_size);
    digest flags_digest;
    flags_digest.add(flags.data(), flags.size());
    h.flags_digest = flags_digest.finish();
    out.out().write(flags);

    const std::string chunks = chunks_bytes(table.chunks);
    digest chunk_digest;
    chunk_digest.add(chunks.data(), chunks.size());
    h.chunks_digest = chunk_digest.finish();
    h.chunks_bytes = chunks.size();
    out.out().write(chunks);

    if (!course_ready()) return;
    h.course = table.course.size();
    // A megabyte at a time: a write of each entry's few hundred bytes took longer than the
    // records, and a copy of the whole section would raise the peak by as much.
    std::vector<cache_course> course;
    course.reserve(std::min(table.course.size(), io_chunk / course_size));
    digest course_digest;
    const auto put_course = [&] {
        const std::string_view bytes(reinterpret_cast<const char*>(course.data()), course.size() * course_size);
        course_digest.add(bytes.data(), bytes.size());
        out.out().write(bytes);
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

class varint_reader {
public:
    varint_reader(const std::string& bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}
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

// The chunks as written, each checked against the records and the covered bytes.
bool decode_chunks(const std::string& bytes, const cache_header& h, const log_table& table, bool with_rows,
                   std::vector<key_chunk>& chunks) {
    varint_reader in(bytes);
    std::uint64_t expected_first = 0, expected_begin = 0, expected_line = 0;
    while (!in.done()) {
        key_chunk c;
        std::uint64_t first, count, begin, end, line, groups;
        if (!in.number(first) || !in.number(count) || !in.number(begin) || !in.number(end) || !in.number(line) ||
            !in.number(groups))
            return false;
        if (first != expected_first || count > h.records - first || begin != expected_begin || end < begin ||
            end > h.covered || line < expected_line || groups > 16 || (count == 0 && groups > 0))
            return false;
        if (with_rows && count > 0) {
            // The lines it holds lie at and after its first line, and before the next chunk's.
            if (static_cast<std::uint64_t>(table.rows[first].row) < line) return false;
        }
        c.first = first;
        c.count = count;
        c.begin = static_cast<std::int64_t>(begin);
        c.end = static_cast<std::int64_t>(end);
        c.first_line = static_cast<std::int64_t>(line);
        int previous_lesson = -1;
        for (std::uint64_t g = 0; g < groups; ++g) {
            key_group group;
            std::uint64_t lesson, rows, keys, pairs;
            if (!in.number(lesson) || lesson > 15 || static_cast<int>(lesson) <= previous_lesson || !in.number(rows) ||
                rows > count || !in.number(keys) || keys > 256 || keys > in.left())
                return false;
            previous_lesson = static_cast<int>(lesson);
            group.lesson = static_cast<int>(lesson);
            group.rows = rows;
            group.keys.reserve(static_cast<std::size_t>(keys));
            int previous_key = -1;
            for (std::uint64_t k = 0; k < keys; ++k) {
                key_group::key_entry e{};
                if (!in.byte(e.key) || e.key <= previous_key || !in.number(e.asked) || !in.number(e.missed) ||
                    !in.number(e.timed) || !in.number(e.ms))
                    return false;
                previous_key = e.key;
                group.keys.push_back(e);
            }
            if (!in.number(pairs) || pairs > 65536 || pairs > in.left()) return false;
            group.pairs.reserve(static_cast<std::size_t>(pairs));
            int previous_pair = -1;
            for (std::uint64_t p = 0; p < pairs; ++p) {
                key_group::pair_entry e{};
                if (!in.byte(e.key) || !in.byte(e.typed) || (e.key << 8 | e.typed) <= previous_pair ||
                    !in.number(e.times))
                    return false;
                previous_pair = e.key << 8 | e.typed;
                group.pairs.push_back(e);
            }
            c.groups.push_back(std::move(group));
        }
        if (with_rows) {
            // Each group counts exactly the rows of its lesson whose keys parse.
            std::uint64_t rows_of[16] = {};
            for (std::size_t i = first; i < first + count; ++i)
                if (table.flags[i] & row_keys_ok) ++rows_of[table.rows[i].lesson];
            std::size_t g = 0;
            for (int lesson = 0; lesson < 16; ++lesson) {
                const bool has = g < c.groups.size() && c.groups[g].lesson == lesson;
                if (rows_of[lesson] != (has ? c.groups[g].rows : 0)) return false;
                if (has) ++g;
            }
        }
        expected_first = first + count;
        expected_begin = end;
        expected_line = line;
        chunks.push_back(std::move(c));
    }
    // Every record is in a chunk, and the chunks cover the bytes.
    return expected_first == h.records && expected_begin == h.covered;
}

bool read_section(int fd, std::uint64_t at, std::uint64_t size, std::uint64_t wanted_digest, std::string& out) {
    out.resize(static_cast<std::size_t>(size));
    if (size > 0 && !read_exactly(fd, out.data(), out.size(), at)) return false;
    digest d;
    d.add(out.data(), out.size());
    return d.finish() == wanted_digest;
}

// The rows after the cached ones join the table without moving it: room is kept for as many as
// the new bytes could hold. A log that grew by more than this is read as a new one would be.
constexpr std::uint64_t most_new_bytes = 16 << 20;

// Reads count entries of a fixed size from at, a piece at a time, handing each to take, and
// checks the section's digest; false at the first entry take refuses, or a wrong digest.
template <typename Entry, typename Take>
bool read_entries(int fd, std::uint64_t at, std::uint64_t count, std::uint64_t wanted_digest, const Take& take) {
    std::vector<Entry> buffer(std::max<std::size_t>(1, io_chunk / sizeof(Entry)));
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

std::uint64_t records_end(const cache_header& h) { return header_size + h.records * (record_size + flag_size); }

bool read_records(int fd, const cache_header& h, std::size_t more, log_table& table) {
    std::vector<block>& rows = table.rows.held();
    reserve_table(rows, static_cast<std::size_t>(h.records), more);
    reserve_table(table.flags, static_cast<std::size_t>(h.records), more);
    // The flags first, a byte a row, for each record to be checked against its own.
    if (!read_entries<std::uint8_t>(fd, header_size + h.records * record_size, h.records, h.flags_digest,
                                    [&](std::uint8_t f) {
                                        table.flags.push_back(f);
                                        return true;
                                    }))
        return false;
    std::int64_t previous_line = -1;
    std::size_t at = 0;
    return read_entries<block>(fd, header_size, h.records, h.records_digest, [&](const block& r) {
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
bool map_records(int fd, const cache_header& h, std::shared_ptr<cache_pages>& pages, log_table& table) {
    // Only the records and their flags: the chunks and the course are read as they are wanted.
    struct stat st;
    const std::uint64_t size = records_end(h);
    if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < size) return false;
    void* at = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at == MAP_FAILED) return false;
    pages = std::make_shared<cache_pages>();
    pages->fd = fd;
    pages->at = at;
    pages->size = static_cast<std::size_t>(size);
    const char* base = static_cast<const char*>(at);
    const auto* records = reinterpret_cast<const block*>(base + header_size);
    const auto* flags = reinterpret_cast<const std::uint8_t*>(base + header_size + h.records * record_size);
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

bool read_course(int fd, const cache_header& h, std::vector<course_entry>& course) {
    course.reserve(static_cast<std::size_t>(h.course));
    const std::uint64_t at = records_end(h) + h.chunks_bytes;
    return read_entries<cache_course>(fd, at, h.course, h.course_digest, [&](const cache_course& c) {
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

enum class match { none, same, grown };

constexpr std::int64_t racy_window_ns = std::int64_t{2} * 1000 * 1000 * 1000;

// How far the cache at fd describes the log: the header is read and checked against both.
match check_header(int fd, int log_fd, const struct stat& log_st, cache_header& h) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < header_size)
        return match::none;
    if (!read_exactly(fd, &h, sizeof h, 0)) return match::none;
    if (std::memcmp(h.magic, cache_magic, sizeof cache_magic) != 0 || h.version != cache_version ||
        h.order != order_mark || h.header_digest != header_digest_of(h))
        return match::none;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size) - header_size;
    const std::uint64_t each = record_size + flag_size;
    if (h.records > size / each || h.course > course_blocks_read || h.course > h.records || h.history_rows > h.records ||
        size < h.records * each + h.course * course_size ||
        h.chunks_bytes != size - h.records * each - h.course * course_size)
        return match::none;
    if (h.dev != static_cast<std::uint64_t>(log_st.st_dev) || h.ino != static_cast<std::uint64_t>(log_st.st_ino) ||
        h.lines < 0 || h.lines > INT32_MAX || h.records > static_cast<std::uint64_t>(h.lines) ||
        h.damaged > static_cast<std::uint64_t>(h.lines) || static_cast<std::uint64_t>(h.lines) > h.covered ||
        h.last_line_at > h.covered || h.covered - h.last_line_at > longest_row + 1)
        return match::none;
    const std::uint64_t log_size = static_cast<std::uint64_t>(log_st.st_size);
    if (h.covered > log_size) return match::none;
    // A file's time moves in ticks of the kernel's coarse clock: a log rewritten in the same tick
    // as the cache was made from it, at the same size, would pass for the one described. A cache
    // made so soon after the log's change is rebuilt, and the one made then is not so soon.
    if (mtime_of(st) - h.mtime_ns < racy_window_ns) return match::none;
    if (h.covered == log_size && h.mtime_ns != mtime_of(log_st)) return match::none;
    if (h.covered > 0) {
        char before = 0;
        if (!read_exactly(log_fd, &before, 1, h.covered - 1) || before != '\n') return match::none;
    }
    std::uint64_t value = 0;
    if (!digest_of_range(log_fd, h.last_line_at, h.covered, value) || value != h.last_line_digest) return match::none;
    return h.covered == log_size ? match::same : match::grown;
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
                if (!read_row(text, row, keys, key_ms) || !parse_key_ms_field(key_ms, row.keystrokes, times)) return false;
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

void add_group(const key_group& group, key_totals& totals) {
    for (const auto& k : group.keys) {
        totals.asked[k.key] += k.asked;
        totals.missed[k.key] += k.missed;
        totals.timed[k.key] += k.timed;
        totals.timed_ms[k.key] += k.ms;
    }
    for (const auto& p : group.pairs) totals.instead[p.key][p.typed] += p.times;
    totals.blocks += group.rows;
}

bool add_chunk_keys_from_log(int log_fd, const std::vector<std::int32_t>& record_lines, const key_chunk& chunk,
                             const std::vector<bool>& chosen, key_totals& totals) {
    logged_keys parsed;
    std::vector<logged_key_time> times;
    return reread_chunk(log_fd, chunk, record_lines, [&](std::size_t index, std::string_view text) {
        if (!chosen[index]) return true;
        logged_block row;
        std::string_view keys, key_ms;
        if (!read_row(text, row, keys, key_ms) || !parse_key_ms_field(key_ms, row.keystrokes, times) ||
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
    match found = match::none;
    const int fd = open_regular_no_link(path.c_str(), O_RDONLY);
    std::vector<course_entry> before;
    if (fd >= 0) {
        const bool rows = (parts & (table_rows | table_chunks)) != 0;
        // Taken before the cache is looked at, so that what is checked stays as it was.
        const bool leased = rows && (parts & table_in_place) && take_read_lease(fd);
        found = check_header(fd, log_fd, id.st, h);
        if (found == match::grown && static_cast<std::uint64_t>(size) - h.covered > most_new_bytes) found = match::none;
        if (found == match::grown) parts = table_rows | table_chunks | table_course;
        bool good = found != match::none;
        const std::size_t more =
            found == match::grown ? static_cast<std::size_t>((static_cast<std::uint64_t>(size) - h.covered) / shortest_row + 1) : 0;
        std::shared_ptr<cache_pages> pages;
        if (good && (rows || found == match::grown)) {
            // Records that fail their checks once mapped are not read again: the cache is bad.
            const bool mapped = found == match::same && leased && map_records(fd, h, pages, table);
            if (!mapped) good = !pages && read_records(fd, h, more, table);
        }
        std::string chunks;
        if (good && (parts & (table_chunks | table_sums)))
            good = read_section(fd, records_end(h), h.chunks_bytes, h.chunks_digest, chunks) &&
                   decode_chunks(chunks, h, table, rows || found == match::grown, table.chunks);
        if (good && (parts & table_course)) good = read_course(fd, h, found == match::grown ? before : table.course);
        // Mapped, the descriptor and its lease go with the pages once the table is done with them.
        if (!pages) {
            if (leased) fcntl(fd, F_SETLEASE, F_UNLCK);
            close(fd);
        }
        if (!good) {
            found = match::none;
            table = log_table{};
            before.clear();
        } else {
            table.records = static_cast<std::size_t>(h.records);
            table.damaged = static_cast<std::size_t>(h.damaged);
            table.history_rows = static_cast<std::size_t>(h.history_rows);
            table.lines = h.lines;
        }
    }
    if (found == match::same) return true;

    // What the cache does not cover is read from the log: all of it, or what was added since.
    const std::int64_t from = found == match::grown ? static_cast<std::int64_t>(h.covered) : 0;
    const std::int64_t whole = whole_lines_end(log_fd, from, size);
    if (!add_range(log_fd, from, whole, table, log_path)) return false;
    table.records = table.rows.size();
    id.covered = whole;
    if (found == match::grown && whole == from) {
        id.last_line_at = static_cast<std::int64_t>(h.last_line_at);
    } else {
        // The digest covers the last line, or as much of it as a row can be long.
        const std::int64_t start = last_line_start(log_fd, 0, whole);
        id.last_line_at = start < 0 ? whole - static_cast<std::int64_t>(longest_row) - 1 : start;
    }
    bool write = whole > from || found == match::none;
    if (!digest_of_range(log_fd, static_cast<std::uint64_t>(id.last_line_at), static_cast<std::uint64_t>(whole),
                         id.last_line_digest))
        write = false;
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
        if (!add_range(log_fd, whole, size, table, log_path)) return false;
        table.records = table.rows.size();
        if (!choose_course(log_fd, table, table.course)) return false;
    }
    return true;
}

}  // namespace keyquill::coach
