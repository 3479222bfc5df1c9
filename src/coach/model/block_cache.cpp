#include "src/coach/model/block_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/model/cache_file.hpp"
#include "src/coach/model/cache_format.hpp"
#include "src/coach/model/cache_scan.hpp"
#include "src/coach/model/course.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/platform/owned_file.hpp"

namespace keyquill::coach {

namespace {

using cache_header = cache_format::header;
using cache_format::layout;

// The course's rows are chosen before anything of them is read.
struct nothing_kept {};

// The rows after the cached ones join the table without moving it: room is kept for as many as
// the new bytes could hold. A log that grew by more than this is read as a new one would be.
constexpr std::uint64_t most_new_bytes = 16 << 20;

// The records' lines, as the rows hold them.
struct row_lines {
    const block_rows& rows;
    std::int64_t operator[](std::size_t i) const { return rows[i].row; }
};

bool newer(const course_entry& a, const course_entry& b) { return a.when != b.when ? a.when > b.when : a.line > b.line; }

// The course's rows: the newest by time of those whose key times parse, each taken from the
// course section before where it was there, and from the log otherwise.
bool choose_course(int fd, log_table& table, const std::vector<course_entry>& before) {
    // Chosen by time and line alone: the key times are fetched only for the rows kept. The rows
    // are looked at newest first, so that in a log in time order hardly any but the first few
    // thousand are kept at all.
    newest_course_rows<nothing_kept> newest;
    for (std::size_t i = table.rows.size(); i-- > 0;)
        if (table.flags[i] & row_course_ok) newest.offer(table.rows[i].when, table.rows[i].row, {});
    std::vector<course_entry> wanted;
    {
        const auto kept = newest.oldest_first();
        wanted.reserve(kept.size());
        for (const auto& n : kept) wanted.push_back({n.when, n.line, {}});
    }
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
                at->times = key_times_of(times);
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
        if (!table.source || !read_section(table.source->fd(), chunk.sums_at, chunk.sums_size, chunk.sums_digest, read))
            return false;
        bytes = read;
    }
    if (!decode_groups(bytes, chunk.count, groups)) return false;
    return table.rows.size() < chunk.first + chunk.count || groups_fit_rows(table, chunk.first, chunk.count, groups);
}

table_read read_log_table(const std::string& dir, int log_fd, unsigned parts, log_table& table) {
    table = log_table{};
    const std::string log_path = dir + "/speed/blocks.tsv";
    const std::string path = dir + "/" + block_cache_name;
    log_identity id;
    if (fstat(log_fd, &id.st) != 0) cannot_read(log_path, std::strerror(errno));
    const std::int64_t size = id.st.st_size;

    cache_header h{};
    layout where;
    cache_match found = cache_match::none;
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
        if (found == cache_match::changed && static_cast<std::uint64_t>(size) - h.covered > most_new_bytes) found = cache_match::none;
        // Whatever changed is read again with the last chunk, and the cache written whole.
        if (found == cache_match::changed) parts = table_rows | table_chunks | table_course | table_sums;
        const bool chunks = (parts & table_chunks) || found != cache_match::same;
        bool good = found != cache_match::none;
        // Room for the rows of the bytes read again as well, as many as each piece read may ask.
        const std::size_t more =
            found == cache_match::changed
                ? static_cast<std::size_t>((static_cast<std::uint64_t>(size) - h.covered + chunk_bytes) / shortest_row +
                                           most_pieces + 1)
                : 0;
        std::shared_ptr<cache_pages> pages;
        if (good && (rows || found == cache_match::changed)) {
            // Records that fail their checks once mapped are not read again: the cache is bad.
            const bool mapped = found != cache_match::changed && leased && map_records(fd, h, where, pages, table);
            if (!mapped) good = !pages && read_records(fd, h, where, more, table);
        }
        if (good && chunks) good = read_chunk_table(fd, h, where, table);
        // Every chunk but the one read again must still be in the log as it was.
        if (good && found != cache_match::same) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            good = log_unchanged(log_fd, table.chunks, table.chunks.size() - (found == cache_match::changed && !table.chunks.empty()));
            // Found whole so long after the log's change that a later change could not keep its
            // times: the cache is as good as one made now, and its own time says so, so that the
            // next look need not read the log again. Where it cannot be set, it is read again.
            if (good && found == cache_match::unsure && nanoseconds(now) - std::max(h.mtime_ns, h.ctime_ns) >= racy_window_ns) {
                const timespec times[2] = {{0, UTIME_OMIT}, now};
                futimens(fd, times);
            }
        }
        if (good && (parts & table_sums)) good = read_totals(fd, h, where, table);
        if (good && (parts & table_course)) good = read_course(fd, h, where, found == cache_match::changed ? before : table.course);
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
        if (good && found == cache_match::changed && !table.chunks.empty()) {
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
            found = cache_match::none;
            table = log_table{};
            before.clear();
            from = 0;
            first_chunk = 0;
        }
    }
    if (found == cache_match::same || found == cache_match::unsure) return table_read::described;

    // What the cache does not cover is read from the log: all of it, or its last chunk on.
    const std::int64_t covered = found == cache_match::changed ? static_cast<std::int64_t>(h.covered) : 0;
    const std::int64_t whole = whole_lines_end(log_fd, from, size);
    if (!add_range(log_fd, from, whole, first_chunk, table, log_path)) return table_read::log_alone;
    table.records = table.rows.size();
    id.covered = whole;
    // A look that found only half a row added leaves the cache as it was: the next look finds
    // the log grown all the same.
    const bool write = found == cache_match::none || whole > covered || size == covered;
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
    if (write && threads_for(2) > 1) chooser = std::thread(course);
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
    if (!course_done()) return table_read::log_alone;
    // A last line still without its line end is counted now and read again next time.
    if (whole < size) {
        if (!add_range(log_fd, whole, size, static_cast<std::size_t>(whole / chunk_bytes), table, log_path)) return table_read::log_alone;
        table.records = table.rows.size();
        if (!choose_course(log_fd, table, table.course)) return table_read::log_alone;
    }
    return table_read::described;
}

}  // namespace keyquill::coach
