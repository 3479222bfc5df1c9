#include "src/coach/blocks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "src/coach/history_records.hpp"
#include "src/platform/failure.hpp"

namespace keyquill::coach {

namespace {

// Big enough that a ten-year log is read in a few hundred calls, small enough to stay out of
// the memory figures.
constexpr std::size_t read_chunk = 1 << 20;

// A block typed at the same second as the log's first row, or the second before (the record
// and the row are written one after the other), is that row's own record.
constexpr std::int64_t record_to_row_seconds = 1;

bool is_header(std::string_view row) {
    const std::string_view header(block_log_header, std::strlen(block_log_header) - 1);
    return row == header;
}

std::int64_t day_of_text(const std::string& text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || m < 1 ||
        m > 12 || d < 1 || d > 31)
        fail(("keyquill-coach: --since wants a date as YYYY-MM-DD, not " + text).c_str(), 2);
    return days_from_civil(y, m, d);
}

int lesson_of_text(const std::string& text) {
    if (text == "own") return 0;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > 15) value = 99;
        else value = value * 10 + (c - '0');
    }
    if (text.empty() || value < 1 || value > 15)
        fail(("keyquill-coach: --lesson wants 1 to 15 or own, not " + text).c_str(), 2);
    return value;
}

void add_keys(const logged_keys& parsed, key_totals& totals) {
    for (const logged_key& k : parsed.keys) {
        totals.asked[k.key] += k.asked;
        totals.missed[k.key] += k.missed;
        for (std::uint32_t i = k.first; i < k.first + k.count; ++i)
            totals.instead[k.key][parsed.instead[i].typed] += parsed.instead[i].times;
    }
    ++totals.blocks;
}

// Hands on, one by one and without the line end, the rows of the file that start in [begin,
// end): a row belongs to the range its first byte lies in, so ranges side by side share out the
// rows with none lost or doubled. A last row without its line end was cut short; it is handed on
// and judged like any other.
template <typename Row>
void for_each_row(int fd, off_t begin, off_t end, const Row& row) {
    std::vector<char> buffer(read_chunk);
    std::size_t held = 0;
    bool skipping = begin > 0;  // the row under way at begin belongs to the range before
    off_t at = skipping ? begin - 1 : begin;
    off_t row_start = at;
    for (;;) {
        if (held == buffer.size()) buffer.resize(buffer.size() * 2);  // a row longer than a chunk
        const ssize_t got = pread(fd, buffer.data() + held, buffer.size() - held, at);
        if (got <= 0) break;
        at += got;
        held += static_cast<std::size_t>(got);
        std::size_t start = 0;
        for (;;) {
            const void* found = std::memchr(buffer.data() + start, '\n', held - start);
            if (!found) break;
            const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
            if (skipping) skipping = false;
            else if (row_start >= end) return;
            else row(std::string_view(buffer.data() + start, stop - start));
            row_start += static_cast<off_t>(stop + 1 - start);
            start = stop + 1;
        }
        std::memmove(buffer.data(), buffer.data() + start, held - start);
        held -= start;
    }
    if (!skipping && held > 0 && row_start < end) row(std::string_view(buffer.data(), held));
}

}  // namespace

std::int64_t block::local_day() const {
    const std::int64_t local = when + utc_offset;
    return local >= 0 ? local / 86400 : (local - 86399) / 86400;
}

void add_filter_options(CLI::App& command, block_filter& filter) {
    command.add_option("--lesson", filter.lesson, "only this lesson: 1 to 15, or own")->type_name("N|own");
    command.add_option("--since", filter.since, "only blocks typed on this day or later")->type_name("YYYY-MM-DD");
    command.add_option("--last", filter.last, "only the newest N blocks")->type_name("N")->check(CLI::PositiveNumber);
}

block from_row(const logged_block& row) {
    block b;
    b.when = row.when;
    b.utc_offset = row.utc_offset;
    b.lesson = static_cast<std::int8_t>(row.lesson);
    b.random_mode = row.random_mode ? 1 : 0;
    b.lines = static_cast<std::int16_t>(std::min<std::uint32_t>(row.lines, INT16_MAX));
    b.keystrokes = static_cast<std::int32_t>(std::min<std::int64_t>(row.keystrokes, INT32_MAX));
    b.errors = static_cast<std::int32_t>(std::min<std::int64_t>(row.errors, INT32_MAX));
    b.typos = static_cast<std::int32_t>(std::min<std::int64_t>(row.typos, INT32_MAX));
    b.seconds = row.seconds;
    b.gross_wpm = row.gross_wpm;
    b.net_cpm = row.net_cpm;
    b.net_wpm = row.net_wpm;
    b.accuracy = row.accuracy;
    if (row.from_history) {
        b.lesson = b.random_mode = unknown;
        b.lines = unknown;
        b.typos = unknown;
        if (row.keystrokes < 0) b.keystrokes = unknown;
        b.from_history = true;
    }
    return b;
}

bool read_log_rows(const std::string& path, const std::function<void(std::string_view)>& row) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    for_each_row(fd, 0, std::numeric_limits<off_t>::max(), row);
    close(fd);
    return true;
}

namespace {

// What one thread found in its part of the log.
struct log_part {
    std::vector<block> blocks;
    std::size_t damaged = 0;
    std::int64_t first_when = INT64_MAX;
    std::int32_t lines = 0;
    std::unique_ptr<key_totals> keys;
};

struct part_job {
    int fd = -1;
    off_t begin = 0, end = 0;
    std::int32_t first_line = 0;  // the part's first line in the whole log
    bool collect = true;          // keep the blocks (the second pass only sums keys)
    bool with_keys = false;
    std::int32_t keys_from_line = 0;  // sum only the keys of lines from this one on
    std::size_t room = 0;             // blocks to reserve room for
};

// No row is shorter: time, lesson, mode, seven counts and four figures with their tabs.
constexpr off_t shortest_row = 64;

// Reads the rows that start in [begin, end): a row belongs to the part its first byte lies in.
template <typename Wanted>
void scan_part(const part_job& job, const Wanted& wanted, log_part& out) {
    logged_keys parsed;
    // Reserved room that is never filled costs address space, not memory; growing by copies
    // would hold the blocks twice.
    if (job.collect) out.blocks.reserve(job.room);
    auto handle = [&](std::string_view text) {
        const std::int32_t line = job.first_line + out.lines++;
        if (is_header(text)) return;
        logged_block row;
        std::string_view keys_text;
        if (!parse_block_row(text, row, keys_text)) {
            ++out.damaged;
            return;
        }
        // A row made from a history record holds no keys; it counts as its record would.
        const bool keyed = job.with_keys && !row.from_history;
        if (keyed && !parse_keys_field(keys_text, row.keystrokes, row.typos, parsed)) {
            ++out.damaged;
            return;
        }
        block b = from_row(row);
        b.row = line;
        out.first_when = std::min(out.first_when, b.when);
        if (!wanted(b)) return;
        if (keyed && line >= job.keys_from_line) add_keys(parsed, *out.keys);
        if (job.collect) out.blocks.push_back(b);
    };
    for_each_row(job.fd, job.begin, job.end, handle);
}

// Below this a log is read by one thread: starting more costs more than it saves.
constexpr off_t bytes_per_thread = 8 << 20;
constexpr unsigned most_threads = 8;

// Splits the log into parts, one thread each, and runs them; the parts come back in order.
template <typename Wanted>
std::vector<log_part> scan_log(int fd, const Wanted& wanted, bool collect, bool with_keys,
                               const std::vector<std::int32_t>* first_lines, std::int32_t keys_from_line) {
    struct stat st;
    const off_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
    unsigned threads = std::max(1u, std::min(most_threads, std::thread::hardware_concurrency()));
    threads = static_cast<unsigned>(std::max<off_t>(1, std::min<off_t>(threads, size / bytes_per_thread)));
    if (first_lines) threads = static_cast<unsigned>(first_lines->size());
    std::vector<log_part> parts(threads);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        part_job job;
        job.fd = fd;
        job.begin = size * i / threads;
        job.end = i + 1 == threads ? std::numeric_limits<off_t>::max() : size * (i + 1) / threads;
        job.first_line = first_lines ? (*first_lines)[i] : 0;
        job.collect = collect;
        job.with_keys = with_keys;
        job.keys_from_line = keys_from_line;
        // The first part's vector becomes the table: it has room for every row of the file.
        job.room = static_cast<std::size_t>((i == 0 ? size : size / threads + 1) / shortest_row + 1);
        if (with_keys) parts[i].keys = std::make_unique<key_totals>();
        workers.emplace_back([job, &wanted, &part = parts[i]] { scan_part(job, wanted, part); });
    }
    for (std::thread& worker : workers) worker.join();
    return parts;
}

void merge_keys(const key_totals& from, key_totals& into) {
    for (int k = 0; k < 256; ++k) {
        into.asked[k] += from.asked[k];
        into.missed[k] += from.missed[k];
        if (from.missed[k] == 0) continue;
        for (int t = 0; t < 256; ++t) into.instead[k][t] += from.instead[k][t];
    }
    into.blocks += from.blocks;
}

std::string read_whole(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return text;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char chunk[1 << 16];
        for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

}  // namespace

void load_blocks(const std::string& dir, const block_filter& filter, block_set& set, key_totals* keys) {
    const int lesson = filter.lesson.empty() ? unknown : lesson_of_text(filter.lesson);
    const std::int64_t since = filter.since.empty() ? INT64_MIN : day_of_text(filter.since);
    auto wanted = [lesson, since](const block& b) {
        return (lesson == unknown || b.lesson == lesson) && (since == INT64_MIN || b.local_day() >= since);
    };
    // With --last, which rows count is known only at the end: their keys are summed in a
    // second pass.
    const bool keys_now = keys && filter.last == 0;
    std::int64_t first_logged = INT64_MAX;
    std::size_t logged = 0;
    std::vector<std::int32_t> first_lines;
    std::vector<log_part> parts;
    const std::string log_path = dir + "/speed/blocks.tsv";
    // Non-blocking, and only a regular file: a FIFO in the log's place must not hang the coach.
    const int fd = open(log_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        parts = scan_log(fd, wanted, true, keys != nullptr, nullptr, keys_now ? 0 : INT32_MAX);
        std::int32_t line = 0;
        for (log_part& part : parts) {
            // Each part counted its lines from 0.
            for (block& b : part.blocks) b.row += line;
            first_lines.push_back(line);
            line += part.lines;
            set.damaged_rows += part.damaged;
            first_logged = std::min(first_logged, part.first_when);
            logged += part.blocks.size();
            if (keys_now) merge_keys(*part.keys, *keys);
        }
    }

    std::vector<block> older;
    for (const block& b : read_history_records(read_whole(dir + "/speed/user_speed.info"), set.damaged_records))
        if (b.when < first_logged - record_to_row_seconds && wanted(b)) older.push_back(b);

    // The first part's vector, which has room for all, takes the rest in; each part is freed
    // once it is in, so the table is never held twice.
    set.blocks.clear();
    if (!parts.empty()) set.blocks = std::move(parts[0].blocks);
    set.blocks.reserve(older.size() + logged);
    set.blocks.insert(set.blocks.begin(), older.begin(), older.end());
    for (std::size_t i = 1; i < parts.size(); ++i) {
        set.blocks.insert(set.blocks.end(), parts[i].blocks.begin(), parts[i].blocks.end());
        std::vector<block>().swap(parts[i].blocks);
    }
    const auto by_time = [](const block& a, const block& b) { return a.when < b.when; };
    if (!std::is_sorted(set.blocks.begin(), set.blocks.end(), by_time))
        std::stable_sort(set.blocks.begin(), set.blocks.end(), by_time);
    if (filter.last > 0 && set.blocks.size() > static_cast<std::size_t>(filter.last))
        set.blocks.erase(set.blocks.begin(), set.blocks.end() - filter.last);

    set.keys = keys;
    if (keys && !keys_now && fd >= 0) {
        // The log's blocks that --last kept are its newest wanted rows, from the first kept line on.
        std::int32_t from_line = INT32_MAX;
        for (const block& b : set.blocks)
            if (!b.from_history) from_line = std::min(from_line, b.row);
        for (log_part& part : scan_log(fd, wanted, false, true, &first_lines, from_line)) merge_keys(*part.keys, *keys);
    }
    if (fd >= 0) close(fd);
}

}  // namespace keyquill::coach
