// Fuzz target: the cache beside the block log (speed/blocks.cache), whatever bytes it holds, read
// by every view of a small log: the rows in memory or in the cache's pages, the keys with them or
// the sums alone, the newest rows with --last, and the course.
//
// Input: one byte of header, then the cache's bytes.
//   byte 0  bits 0-1: which of four small logs lies beside it (see logs); bit 2: the cache is
//           sealed for that log, its identity set to the log's and every digest made again, so
//           that what lies behind the digests is reached; bit 3: the cache is taken for one made
//           long after the log's change (its time set ahead); bit 4: a row is appended to the log
//           before the look
// Checks: no look fails or reads out of bounds (the sanitizers); and a cache not sealed, which a
// look must rebuild or else prove to be the log's, leaves every figure the log's own, and the
// course's rows those a look with no cache chooses.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/coach/model/block_cache.hpp"
#include "src/coach/model/cache_format.hpp"
#include "src/coach/model/load_blocks.hpp"
#include "src/records/block_log.hpp"
#include "src/records/positions.hpp"
#include "tests/fuzz/fuzz_support.hpp"

const char kqtest::fuzz::target_name[] = "coach_block_cache";
using namespace kqtest::fuzz;
namespace coach = keyquill::coach;
namespace format = keyquill::coach::cache_format;

namespace {

constexpr const char* cache_path = "./speed/blocks.cache";

// Rows of two lessons with keys and key times, a row keyquill wrote before the key times, a
// damaged line, a row whose keys do not add up, a row made from a history record, a second
// header, and a last row cut short.
const char* const logs[4] = {
    "2026-01-05T10:00:00+00:00\t3\tstandard\t4\t5\t1\t1\t60\t30.000\t150.00\t29.00\t80.00\ta:3:1:s*1,b:2:0\ta:1:300,b:1:250\n"
    "2026-01-05T10:05:00+00:00\town\trandom\t4\t4\t0\t0\t61\t30.000\t150.00\t30.00\t100.00\tc:4:0\tc:3:900\n"
    "2026-01-05T10:09:00+00:00\t3\tstandard\t4\t2\t1\t2\t62\t30.000\t150.00\t28.00\t0.00\ta:2:2:q*1+w*1\t\n",
    "2026-01-05T10:00:00+00:00\t3\tstandard\t4\t5\t1\t1\t60\t30.000\t150.00\t29.00\t80.00\ta:3:1:s*1,b:2:0\n"
    "not a row at all\n"
    "2026-01-05T10:05:00+00:00\t5\tstandard\t4\t4\t0\t0\t61\t30.000\t150.00\t30.00\t100.00\tc:5:0\tc:3:900\n"
    "2026-01-05T10:07:00+00:00\t5\tstandard\t4\t4\t0\t0\t61\t30.000\t150.00\t30.00\t100.00\tc:4:0\tc:3:900\n",
    "2026-01-04T10:00:00+00:00\t-\t-\t-\t300\t3\t-\t60\t60.000\t297.00\t59.40\t99.00\t\t\n"
    "2026-01-05T10:00:00+00:00\t7\tstandard\t4\t5\t1\t1\t60\t30.000\t150.00\t29.00\t80.00\ta:3:1:%25*1,b:2:0\ta:1:300\n"
    "time\tlesson\tmode\tlines\tkeystrokes\terrors\ttypos\tseconds\tgross_wpm\tnet_cpm\tnet_wpm\taccuracy\tkeys\n"
    "2026-01-05T10:05:00+00:00\t7\tstandard\t4\t4\t0\t0\t61\t30.000\t150.00\t30.00\t100.00\tc:4:0\n",
    "2026-01-05T10:00:00+00:00\t3\tstandard\t4\t5\t1\t1\t60\t30.000\t150.00\t29.00\t80.00\ta:3:1:s*1,b:2:0\ta:1:300\n"
    "2026-01-05T10:05:00+00:00\t3\tstandard\t4\t4\t0\t0\t61\t30.0",
};

const char appended_row[] =
    "2026-01-06T10:00:00+00:00\t9\tstandard\t4\t3\t1\t1\t60\t30.000\t150.00\t29.00\t66.00\tz:3:1:x*1\tz:1:200\n";

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

template <typename T>
bool get(const std::string& bytes, std::uint64_t at, T& value) {
    if (at > bytes.size() || bytes.size() - at < sizeof value) return false;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return true;
}

template <typename T>
void put(std::string& bytes, std::uint64_t at, const T& value) {
    std::memcpy(&bytes[at], &value, sizeof value);
}

std::uint64_t digest_of(const std::string& bytes, std::uint64_t at, std::uint64_t size) {
    if (at > bytes.size() || bytes.size() - at < size) return 0;
    return format::digest_of(bytes.data() + at, static_cast<std::size_t>(size));
}

// The cache made to pass every check a look makes before it trusts what lies behind them: the
// log's identity, each chunk's digests of its sums and of its lines in the log, each section's
// digest and the header's, as far as the bytes reach.
void seal(std::string& cache, const std::string& log, const struct stat& st) {
    format::header h;
    if (!get(cache, 0, h)) return;
    std::memcpy(h.magic, format::magic, sizeof h.magic);
    h.version = format::version;
    h.order = format::order_mark;
    h.dev = static_cast<std::uint64_t>(st.st_dev);
    h.ino = static_cast<std::uint64_t>(st.st_ino);
    h.mtime_ns = nanoseconds(st.st_mtim);
    h.ctime_ns = nanoseconds(st.st_ctim);
    format::layout at;
    if (format::layout_of(h, at)) {
        std::uint64_t sums = at.sums_at;
        for (std::uint64_t i = 0; i < at.chunks; ++i) {
            const std::uint64_t where = at.chunks_at + i * format::chunk_size;
            format::chunk_entry e, next{};
            if (!get(cache, where, e)) break;
            const bool last = !get(cache, where + format::chunk_size, next) || i + 1 == at.chunks;
            const std::uint64_t end = last ? h.covered : next.begin;
            e.sums_digest = digest_of(cache, sums, e.sums_size);
            if (e.begin <= end && end <= log.size()) e.log_digest = format::digest_of(log.data() + e.begin, end - e.begin);
            put(cache, where, e);
            sums += e.sums_size;
        }
        h.records_digest = digest_of(cache, at.records_at, at.flags_at - at.records_at);
        h.flags_digest = digest_of(cache, at.flags_at, at.chunks_at - at.flags_at);
        h.chunks_digest = digest_of(cache, at.chunks_at, at.sums_at - at.chunks_at);
        h.totals_digest = digest_of(cache, at.totals_at, at.course_at - at.totals_at);
        h.course_digest = digest_of(cache, at.course_at, at.size - at.course_at);
    }
    h.header_digest = format::header_digest_of(h);
    put(cache, 0, h);
}

struct figures {
    std::vector<coach::block> blocks;
    std::size_t damaged = 0;
    std::unique_ptr<coach::key_totals> keys = std::make_unique<coach::key_totals>();
};

figures looked(int last, bool with_keys, bool in_place) {
    coach::block_filter filter;
    filter.last = last;
    coach::block_set set;
    figures out;
    coach::load_blocks(".", filter, set, with_keys ? out.keys.get() : nullptr, in_place && !with_keys);
    out.blocks.assign(set.blocks.begin(), set.blocks.end());
    out.damaged = set.damaged_rows + set.damaged_records;
    return out;
}

figures from_log(int last, bool with_keys) {
    coach::block_filter filter;
    filter.last = last;
    coach::block_set set;
    figures out;
    coach::load_blocks_from_log(".", filter, set, with_keys ? out.keys.get() : nullptr);
    out.blocks.assign(set.blocks.begin(), set.blocks.end());
    out.damaged = set.damaged_rows + set.damaged_records;
    return out;
}

// The course's rows, as the course reads them (its command's reader lies with the rest of the
// course, which this target does not link).
std::vector<coach::course_entry> course_rows() {
    const int fd = open(keyquill::block_log_path, O_RDONLY);
    check(fd >= 0, "the log opens");
    coach::log_table table;
    const bool described = coach::read_log_table(".", fd, coach::table_course, table) == coach::table_read::described;
    close(fd);
    check(described, "a small log is described");
    return table.course;
}

bool same_course(const std::vector<coach::course_entry>& a, const std::vector<coach::course_entry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].when != b[i].when || a[i].line != b[i].line || std::memcmp(&a[i].times, &b[i].times, sizeof a[i].times) != 0)
            return false;
    return true;
}

bool same_blocks(const figures& a, const figures& b) {
    if (a.blocks.size() != b.blocks.size() || a.damaged != b.damaged) return false;
    for (std::size_t i = 0; i < a.blocks.size(); ++i) {
        const coach::block& x = a.blocks[i];
        const coach::block& y = b.blocks[i];
        if (x.when != y.when || x.row != y.row || x.lesson != y.lesson || x.keystrokes != y.keystrokes ||
            x.errors != y.errors || x.typos != y.typos || x.lines != y.lines || x.seconds != y.seconds ||
            x.random_mode != y.random_mode || x.from_history != y.from_history ||
            std::memcmp(&x.gross_wpm, &y.gross_wpm, 4 * sizeof(float)) != 0)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string log = std::string(keyquill::block_log_header) + logs[data[0] & 3];
    const bool sealed = data[0] & 4, aged = data[0] & 8, grows = data[0] & 16;
    std::string cache(reinterpret_cast<const char*>(data) + 1, size - 1);
    inside_scratch here("speed");
    unlink(cache_path);
    write_file(keyquill::block_log_path, log);
    struct stat st {};
    check(stat(keyquill::block_log_path, &st) == 0, "the log is there");
    if (sealed) seal(cache, log, st);
    write_file(cache_path, cache);
    if (aged) {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        const timespec times[2] = {now, {now.tv_sec + 10, now.tv_nsec}};
        utimensat(AT_FDCWD, cache_path, times, 0);
    }
    if (grows) {
        const int fd = open(keyquill::block_log_path, O_WRONLY | O_APPEND);
        check(fd >= 0 && write(fd, appended_row, sizeof appended_row - 1) == static_cast<ssize_t>(sizeof appended_row - 1),
              "a row is appended");
        close(fd);
    }

    // Each view's look, the first of them at the cache as the input left it.
    const figures all = looked(0, false, true);
    const figures keys = looked(0, true, false);
    const figures newest = looked(2, true, false);
    coach::block_set sums_set;
    auto sums = std::make_unique<coach::key_totals>();
    coach::load_key_sums(".", {}, sums_set, *sums);
    const std::vector<coach::course_entry> course = course_rows();
    if (sealed) return 0;

    // A cache not sealed for the log is never taken for it.
    const figures all_log = from_log(0, false), keys_log = from_log(0, true), newest_log = from_log(2, true);
    check(same_blocks(all, all_log), "the blocks are the log's");
    check(same_blocks(keys, keys_log) && std::memcmp(keys.keys.get(), keys_log.keys.get(), sizeof *keys.keys) == 0,
          "the blocks and their keys are the log's");
    check(same_blocks(newest, newest_log) &&
              std::memcmp(newest.keys.get(), newest_log.keys.get(), sizeof *newest.keys) == 0,
          "the newest blocks and their keys are the log's");
    check(std::memcmp(sums.get(), keys_log.keys.get(), sizeof *sums) == 0 &&
              sums_set.damaged_rows + sums_set.damaged_records == keys_log.damaged,
          "the sums alone are the log's");
    // The course as a look with no cache at all chooses it.
    unlink(cache_path);
    check(same_course(course, course_rows()), "the course's rows are the log's");
    return 0;
}
