#pragma once
// speed/blocks.cache read and written (its layout is model/cache_format.hpp's): every section
// checked against its digest, the header and the log it describes before anything of it is used.
// model/block_cache.hpp says when.
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/coach/model/cache_format.hpp"
#include "src/coach/model/log_table.hpp"
#include "src/platform/owned_file.hpp"

namespace keyquill::coach {

// The cache a table's chunks are read from, open as long as the table may want them.
struct cache_source {
    explicit cache_source(int descriptor) : file(descriptor) {}
    int fd() const { return file.get(); }
    const owned_fd file;
};

std::int64_t nanoseconds(const timespec& t);

// The log a cache is made for: its facts, and how far it is described.
struct log_identity {
    struct stat st;
    std::int64_t covered = 0;
};

// Writes the cache whole; a cache that cannot be written is left as it was, without a word.
// The course section is written last: course_ready waits for it to be chosen, false when it
// could not be, and the cache is then left as it was.
void write_cache(const std::string& path, const log_table& table, const log_identity& id,
                 const std::function<bool()>& course_ready);

// same: the log is the one described, as its identity shows. unsure: it looks so, but the cache
// was made so soon after the log's change that only the log's bytes can tell. changed: the same
// file, larger or with other times: only what the digests still find in it can be kept.
enum class cache_match { none, same, unsure, changed };

// A cache made within this of the log's change may have missed a change in the same tick.
constexpr std::int64_t racy_window_ns = std::int64_t{2} * 1000 * 1000 * 1000;

// How far the cache at fd describes the log: the header is read and checked against both.
cache_match check_header(int fd, int log_fd, const struct stat& log_st, cache_format::header& h,
                         cache_format::layout& where);

// The cache's pages while a table uses them. The file is held under a read lease all that time:
// whoever would open it to write or cut it short waits until it is let go, since a mapped file
// cut short under a look would end the process at its next read.
struct cache_pages {
    int fd = -1;
    void* at;  // MAP_FAILED until mapped
    std::size_t size = 0;
    cache_pages();
    ~cache_pages();
    cache_pages(const cache_pages&) = delete;
    cache_pages& operator=(const cache_pages&) = delete;
};

// Takes a read lease on the cache, so that nobody cuts it short while its pages are the table.
bool take_read_lease(int fd);

// The records and flags from the cache's own pages: the records are the table, in place.
bool map_records(int fd, const cache_format::header& h, const cache_format::layout& where,
                 std::shared_ptr<cache_pages>& pages, log_table& table);

// The records and flags read into the table, with room for more rows after them.
bool read_records(int fd, const cache_format::header& h, const cache_format::layout& where, std::size_t more,
                  log_table& table);

// The chunk table, each entry checked against the header, the ones before it and the covered
// bytes: the chunks' records, lines and sums follow on from each other and add up to the whole.
bool read_chunk_table(int fd, const cache_format::header& h, const cache_format::layout& where, log_table& table);

bool read_totals(int fd, const cache_format::header& h, const cache_format::layout& where, log_table& table);

bool read_course(int fd, const cache_format::header& h, const cache_format::layout& where,
                 std::vector<course_entry>& course);

// A section's bytes, checked against its digest.
bool read_section(int fd, std::uint64_t at, std::uint64_t size, std::uint64_t wanted_digest, std::string& out);

// Whether each group counts exactly the rows of its lesson whose keys parse among the records
// [first, first + count) of the table.
bool groups_fit_rows(const log_table& table, std::size_t first, std::size_t count, const std::vector<key_group>& groups);

}  // namespace keyquill::coach
