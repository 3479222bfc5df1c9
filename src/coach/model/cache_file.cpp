#include "src/coach/model/cache_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "src/platform/replace_file.hpp"
#include "src/records/positions.hpp"

namespace keyquill::coach {

using namespace cache_format;
using cache_header = cache_format::header;

namespace {

using digest = keyquill::text_hasher;
constexpr std::size_t io_chunk = cache_io_chunk;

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

std::int64_t mtime_of(const struct stat& st) { return nanoseconds(st.st_mtim); }
std::int64_t ctime_of(const struct stat& st) { return nanoseconds(st.st_ctim); }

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
        if (!read_exactly(from.fd(), buffer.data(), take, c.sums_at + done)) return false;
        d.add(buffer.data(), take);
        out.write(std::string_view(buffer.data(), take));
        done += take;
    }
    return d.finish() == c.sums_digest;
}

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

// The lease's break is told by a signal that would otherwise end the process; the lease is let
// go when the look is done, so the signal itself needs nothing done.
void take_no_notice(int) {}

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

}  // namespace

cache_pages::cache_pages() : at(MAP_FAILED) {}

cache_pages::~cache_pages() {
    if (at != MAP_FAILED) munmap(at, size);
    if (fd >= 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        close(fd);
    }
}

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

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

bool read_section(int fd, std::uint64_t at, std::uint64_t size, std::uint64_t wanted_digest, std::string& out) {
    out.resize(static_cast<std::size_t>(size));
    if (size > 0 && !read_exactly(fd, out.data(), out.size(), at)) return false;
    return digest_of(out.data(), out.size()) == wanted_digest;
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

cache_match check_header(int fd, int log_fd, const struct stat& log_st, cache_header& h, layout& where) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < header_size)
        return cache_match::none;
    if (!read_exactly(fd, &h, sizeof h, 0)) return cache_match::none;
    if (std::memcmp(h.magic, cache_format::magic, sizeof h.magic) != 0 || h.version != cache_format::version ||
        h.order != order_mark || h.header_digest != header_digest_of(h))
        return cache_match::none;
    if (!layout_of(h, where) || where.size != static_cast<std::uint64_t>(st.st_size) || h.course > course_blocks_read ||
        h.course > h.records || h.history_rows > h.records)
        return cache_match::none;
    if (h.dev != static_cast<std::uint64_t>(log_st.st_dev) || h.ino != static_cast<std::uint64_t>(log_st.st_ino) ||
        h.lines < 0 || h.lines > INT32_MAX || h.records > static_cast<std::uint64_t>(h.lines) ||
        h.damaged > static_cast<std::uint64_t>(h.lines) || static_cast<std::uint64_t>(h.lines) > h.covered)
        return cache_match::none;
    const std::uint64_t log_size = static_cast<std::uint64_t>(log_st.st_size);
    if (h.covered > log_size) return cache_match::none;
    if (h.covered > 0) {
        char before = 0;
        if (!read_exactly(log_fd, &before, 1, h.covered - 1) || before != '\n') return cache_match::none;
    }
    if (h.covered != log_size || h.mtime_ns != mtime_of(log_st) || h.ctime_ns != ctime_of(log_st)) return cache_match::changed;
    // A file's times move in ticks of the kernel's coarse clock: a log rewritten in the same tick
    // as the cache was made from it, at the same size, would pass for the one described. The
    // cache's own time is when what it says of the log was last found true.
    return mtime_of(st) - std::max(h.mtime_ns, h.ctime_ns) < racy_window_ns ? cache_match::unsure : cache_match::same;
}

}  // namespace keyquill::coach
