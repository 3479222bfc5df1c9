#include "src/coach/blocks.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "src/coach/block_cache.hpp"
#include "src/coach/base/coach_error.hpp"
#include "src/coach/model/history_records.hpp"
#include "src/coach/commands/options.hpp"
#include "src/platform/owned_file.hpp"

namespace keyquill::coach {

namespace {

// Big enough that a ten-year log is read in a few hundred calls, small enough to stay out of
// the memory figures.
constexpr std::size_t read_chunk = 1 << 20;

// A log begun before the key times were kept has the older header, and is no less a log.
bool is_header(std::string_view row) { return is_block_log_header(row); }

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

std::int64_t day_of_text(const std::string& text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 ||
        text.find_first_not_of("0123456789-") != std::string::npos || m < 1 || m > 12 || d < 1 ||
        d > days_in_month(y, m))
        throw coach_error("--since wants a date as YYYY-MM-DD, not " + text, 2);
    return days_from_civil(y, m, d);
}

int lesson_of_text(const std::string& text) {
    if (text == "own") return 0;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > 15) value = 99;
        else value = value * 10 + (c - '0');
    }
    if (text.empty() || value < 1 || value > 15) throw coach_error("--lesson wants 1 to 15 or own, not " + text, 2);
    return value;
}

}  // namespace

void add_row_keys(const logged_keys& parsed, const std::vector<logged_key_time>& times, key_totals& totals) {
    for (const logged_key& k : parsed.keys) {
        totals.asked[k.key] += k.asked;
        totals.missed[k.key] += k.missed;
        for (std::uint32_t i = k.first; i < k.first + k.count; ++i)
            totals.instead[k.key][parsed.instead[i].typed] += parsed.instead[i].times;
    }
    for (const logged_key_time& t : times) {
        totals.timed[t.key] += t.timed;
        totals.timed_ms[t.key] += t.ms;
    }
    ++totals.blocks;
}

namespace {

void add_keys(const logged_keys& parsed, const std::vector<logged_key_time>& times, key_totals& totals) {
    add_row_keys(parsed, times, totals);
}

// Closed on every way out, a thrown error's too.
struct read_file {
    explicit read_file(int descriptor) : fd(descriptor) {}
    read_file(const read_file&) = delete;
    read_file& operator=(const read_file&) = delete;
    ~read_file() {
        if (fd >= 0) close(fd);
    }
    const int fd;
};

// The room a thread used last, kept for its next read unless more than a read's chunk or two
// was ever held in it: a long log is read in dozens of ranges a thread, and each fresh room
// would have its pages made again.
struct spare_room {
    char* data = nullptr;
    std::size_t size = 0;
    ~spare_room() {
        if (data) munmap(data, size);
    }
};
thread_local spare_room spare;

// Room for a row, mapped: pages never written to cost no memory, and the allocator's heap,
// which would keep them once written, stays out of it.
class row_room {
public:
    explicit row_room(std::size_t size) : size_(size) {
        if (spare.data && spare.size == size) {
            data_ = spare.data;
            spare.data = nullptr;
            return;
        }
        void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) throw std::bad_alloc();
        // Huge pages would have the kernel clear megabytes for every row that needs a few bytes.
        madvise(at, size, MADV_NOHUGEPAGE);
        data_ = static_cast<char*>(at);
    }
    row_room(const row_room&) = delete;
    row_room& operator=(const row_room&) = delete;
    ~row_room() {
        if (!spare.data && held_ <= 2 * read_chunk) {
            spare.data = data_;
            spare.size = size_;
        } else {
            munmap(data_, size_);
        }
    }
    char* get() const { return data_; }
    // Notes how far into the room bytes were put.
    void used(std::size_t bytes) { held_ = std::max(held_, bytes); }

private:
    std::size_t size_;
    char* data_;
    std::size_t held_ = 0;
};

[[noreturn]] void cannot_read(const std::string& path, const std::string& reason) {
    throw coach_error("cannot read " + path + ": " + reason, 1);
}

// Hands on, one by one and without the line end, the rows of the file that start in [begin,
// end): a row belongs to the range its first byte lies in, so ranges side by side share out the
// rows with none lost or doubled. A row longer than the bound is handed on as an empty one, and
// only what is needed to find its end is read of it. A last row without its line end was cut
// short; it is handed on and judged like any other. 0, or the reason a read failed.
template <typename Row>
int for_each_row(int fd, off_t begin, off_t end, std::size_t bound, const Row& row) {
    // Room for the longest row, taken up only as far as rows need it: each read is a chunk at
    // most, and memory never written to costs none.
    const std::size_t room = bound + 1;
    row_room buffer(room);
    std::size_t held = 0;
    bool skipping = begin > 0;  // the row under way at begin belongs to the range before
    bool too_long = false;      // the rest of a row that was handed on as too long
    off_t at = skipping ? begin - 1 : begin;
    off_t row_start = at;
    for (;;) {
        if (held == room) {
            // Longer than any row: handed on now, its rest only looked through.
            if (row_start >= end) return 0;
            row(std::string_view(), row_start);
            too_long = true;
            held = 0;
            row_start = at;
        }
        const ssize_t got = pread(fd, buffer.get() + held, std::min(read_chunk, room - held), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        at += got;
        held += static_cast<std::size_t>(got);
        buffer.used(held);
        std::size_t start = 0;
        for (;;) {
            const void* found = std::memchr(buffer.get() + start, '\n', held - start);
            if (!found) break;
            const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.get());
            if (skipping || too_long) skipping = too_long = false;
            else if (row_start >= end) return 0;
            else row(std::string_view(buffer.get() + start, stop - start), row_start);
            row_start += static_cast<off_t>(stop + 1 - start);
            start = stop + 1;
        }
        if (skipping || too_long) {
            // Nothing of it is kept; and once past the range, no row of the range is left.
            if (at >= end) return 0;
            row_start += static_cast<off_t>(held - start);
            held = 0;
            continue;
        }
        std::memmove(buffer.get(), buffer.get() + start, held - start);
        held -= start;
    }
    if (!skipping && !too_long && held > 0 && row_start < end) row(std::string_view(buffer.get(), held), row_start);
    return 0;
}

}  // namespace

void block_rows::add_mapped(std::shared_ptr<const void> pages, const block* first, std::size_t count) {
    if (mapped_size_ > 0) held();
    pages_ = std::move(pages);
    mapped_ = first;
    mapped_size_ = count;
}

std::vector<block>& block_rows::held() {
    if (mapped_size_ > 0) {
        held_.insert(held_.end(), mapped_, mapped_ + mapped_size_);
        pages_.reset();
        mapped_ = nullptr;
        mapped_size_ = 0;
    }
    return held_;
}

void block_rows::drop_front(std::size_t count) {
    const std::size_t from_held = std::min(count, held_.size());
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(from_held));
    const std::size_t from_mapped = std::min(count - from_held, mapped_size_);
    mapped_ += from_mapped;
    mapped_size_ -= from_mapped;
    if (mapped_size_ == 0) pages_.reset(), mapped_ = nullptr;
}

void block_rows::put_before(std::vector<block> earlier) {
    earlier.insert(earlier.end(), held_.begin(), held_.end());
    held_ = std::move(earlier);
}

std::int64_t block::local_day() const {
    const std::int64_t local = when + utc_offset;
    return local >= 0 ? local / 86400 : (local - 86399) / 86400;
}

civil_date civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (month <= 2), month, doy - (153 * mp + 2) / 5 + 1};
}

void add_filter_options(CLI::App& command, block_filter& filter) {
    command.add_option("--lesson", filter.lesson, "only this lesson: 1 to 15, or own")->type_name("N|own");
    command.add_option("--since", filter.since, "only blocks typed on this day or later")->type_name("YYYY-MM-DD");
    command.add_option("--last", filter.last, "only the newest N blocks")
        ->type_name("N")
        ->check(whole_number_check(1, std::numeric_limits<int>::max()));
}

block from_row(const logged_block& row) {
    block b;
    b.when = row.when;
    b.utc_offset = row.utc_offset;
    b.lesson = static_cast<std::int8_t>(row.lesson);
    b.random_mode = row.random_mode ? 1 : 0;
    b.lines = row.lines;
    b.keystrokes = row.keystrokes;
    b.errors = row.errors;
    b.typos = row.typos;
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

bool read_row(std::string_view text, logged_block& row, std::string_view& keys, std::string_view& key_ms) {
    return parse_block_row(text, row, keys, key_ms);
}

bool read_row(std::string_view text, logged_block& row, std::string_view& keys) {
    std::string_view key_ms;
    return parse_block_row(text, row, keys, key_ms);
}

int open_to_read(const std::string& path) {
    const int fd = open_regular_no_link(path.c_str(), O_RDONLY);
    if (fd == not_a_regular_file) cannot_read(path, "not a regular file");
    if (fd < 0 && errno != ENOENT) cannot_read(path, std::strerror(errno));
    return fd;
}

void read_log_rows(const std::string& path, const std::function<void(std::string_view)>& row) {
    const read_file file(open_to_read(path));
    if (file.fd < 0) return;
    const int failed = for_each_row(file.fd, 0, std::numeric_limits<off_t>::max(), longest_row,
                                    [&row](std::string_view text, off_t) { row(text); });
    if (failed != 0) cannot_read(path, std::strerror(failed));
}

int read_log_range(int fd, std::int64_t begin, std::int64_t end,
                   const std::function<void(std::string_view, std::int64_t)>& row) {
    return for_each_row(fd, static_cast<off_t>(begin), static_cast<off_t>(end), longest_row,
                        [&row](std::string_view text, off_t start) { row(text, start); });
}

namespace {

// What one thread found in its part of the log.
struct log_part {
    std::vector<block> blocks;
    std::size_t damaged = 0;
    std::int64_t lines = 0;
    std::size_t rows = 0;                  // the counting pass: rows that may be blocks
    std::vector<std::int64_t> at_records;  // local times of rows written when a record was
    std::unique_ptr<key_totals> keys;
    int failed = 0;  // why a read failed
};

enum class pass { count, collect, keys };

struct part_job {
    int fd = -1;
    off_t begin = 0, end = 0;
    pass what = pass::collect;
    bool with_keys = false;
    std::int64_t first_line = 0;  // the part's first line in the whole log
    const std::vector<std::int32_t>* keys_of = nullptr;  // the keys pass: the lines whose keys count, in order
    const std::vector<std::int64_t>* records = nullptr;  // the history's local times, in order
    std::size_t room = 0;                                 // blocks to reserve room for
};

bool near_a_record(const std::vector<std::int64_t>& records, std::int64_t local) {
    const auto at = std::lower_bound(records.begin(), records.end(), local - record_to_row_seconds);
    return at != records.end() && *at <= local;
}

// Reads the rows that start in [begin, end): a row belongs to the part its first byte lies in.
template <typename Wanted>
void scan_part(const part_job& job, const Wanted& wanted, log_part& out) {
    if (job.what == pass::count) {
        out.failed = for_each_row(job.fd, job.begin, job.end, longest_row, [&](std::string_view text, off_t) {
            ++out.lines;
            if (text.size() >= shortest_row) ++out.rows;
        });
        return;
    }
    logged_keys parsed;
    std::vector<logged_key_time> times;
    if (job.what == pass::collect) {
        // Room for what the rows turned out to be, never for what the file's size claims.
        try {
            out.blocks.reserve(job.room);
        } catch (const std::bad_alloc&) {
        }
    }
    auto handle = [&](std::string_view text, off_t) {
        const std::int64_t line = job.first_line + out.lines++;
        if (job.what == pass::keys && !std::binary_search(job.keys_of->begin(), job.keys_of->end(), line)) return;
        if (is_header(text)) return;
        // A row so far down that its line cannot be told again could not be found again.
        if (line > INT32_MAX) {
            ++out.damaged;
            return;
        }
        logged_block row;
        std::string_view keys_text, key_ms_text;
        if (!read_row(text, row, keys_text, key_ms_text)) {
            ++out.damaged;
            return;
        }
        // A row made from a history record holds no keys; it counts as its record would.
        const bool keyed = job.with_keys && !row.from_history;
        if (keyed && (!parse_keys_field(keys_text, row.keystrokes, row.typos, parsed) ||
                      !parse_key_ms_field(key_ms_text, row.keystrokes, times))) {
            ++out.damaged;
            return;
        }
        if (job.what == pass::keys) {
            if (keyed) add_keys(parsed, times, *out.keys);
            return;
        }
        block b = from_row(row);
        b.row = static_cast<std::int32_t>(line);
        if (!job.records->empty() && near_a_record(*job.records, b.when + b.utc_offset))
            out.at_records.push_back(b.when + b.utc_offset);
        if (!wanted(b)) return;
        if (keyed && !job.keys_of) add_keys(parsed, times, *out.keys);
        out.blocks.push_back(b);
    };
    out.failed = for_each_row(job.fd, job.begin, job.end, longest_row, handle);
}

// Below this a log is read by one thread: starting more costs more than it saves.
constexpr off_t bytes_per_thread = 8 << 20;
constexpr unsigned most_threads = 8;

// Splits the log into parts, one thread each, and runs them; the parts come back in order.
template <typename Wanted>
std::vector<log_part> scan_log(const part_job& like, off_t size, unsigned threads, const Wanted& wanted,
                               const std::vector<log_part>* counted) {
    std::vector<log_part> parts(threads);
    std::vector<std::thread> workers;
    std::size_t rows = 0;
    if (counted)
        for (const log_part& part : *counted) rows += part.rows;
    std::int64_t line = 0;
    for (unsigned i = 0; i < threads; ++i) {
        part_job job = like;
        job.begin = size * i / threads;
        job.end = i + 1 == threads ? std::numeric_limits<off_t>::max() : size * (i + 1) / threads;
        job.first_line = line;
        if (counted) {
            line += (*counted)[i].lines;
            // The first part's vector becomes the table: it has room for every row.
            job.room = i == 0 ? rows : (*counted)[i].rows;
        }
        if (job.with_keys) parts[i].keys = std::make_unique<key_totals>();
        workers.emplace_back([job, &wanted, &part = parts[i]] { scan_part(job, wanted, part); });
    }
    for (std::thread& worker : workers) worker.join();
    return parts;
}

void merge_keys(const key_totals& from, key_totals& into) {
    for (int k = 0; k < 256; ++k) {
        into.asked[k] += from.asked[k];
        into.missed[k] += from.missed[k];
        into.timed[k] += from.timed[k];
        into.timed_ms[k] += from.timed_ms[k];
        if (from.missed[k] == 0) continue;
        for (int t = 0; t < 256; ++t) into.instead[k][t] += from.instead[k][t];
    }
    into.blocks += from.blocks;
}

// The history's records, read a line at a time.
std::vector<block> read_history(const std::string& path, std::size_t& damaged) {
    history_reader reader;
    const read_file file(open_to_read(path));
    if (file.fd < 0) return {};
    const int failed = for_each_row(file.fd, 0, std::numeric_limits<off_t>::max(), longest_history_line,
                                    [&reader](std::string_view line, off_t) { reader.line(line, line.data() != nullptr); });
    if (failed != 0) cannot_read(path, std::strerror(failed));
    reader.finish();
    damaged += reader.damaged;
    return std::move(reader.records);
}

void check_part(const log_part& part, const std::string& path) {
    if (part.failed != 0) cannot_read(path, std::strerror(part.failed));
}

// The history's records whose block has no row, among those wanted: each record whose block
// has a row (a row written at its time or a second later, at_records sorted) is that row's.
template <typename Wanted>
void add_unmatched_records(const std::vector<block>& records, const std::vector<std::int64_t>& at_records,
                           const Wanted& wanted, std::vector<block>& into) {
    std::vector<bool> taken(at_records.size(), false);
    for (const block& b : records) {
        const std::int64_t local = b.when + b.utc_offset;
        bool matched = false;
        for (auto at = std::lower_bound(at_records.begin(), at_records.end(), local);
             at != at_records.end() && *at <= local + record_to_row_seconds; ++at) {
            const std::size_t i = static_cast<std::size_t>(at - at_records.begin());
            if (taken[i]) continue;
            taken[i] = matched = true;
            break;
        }
        if (!matched && wanted(b)) into.push_back(b);
    }
}

bool in_time_order(const block_rows& blocks) {
    // Walked in place: by index, each block would be looked for among the held and the mapped.
    std::int64_t previous = INT64_MIN;
    return blocks.for_each_while([&previous](const block& b) {
        if (b.when < previous) return false;
        previous = b.when;
        return true;
    });
}

// Into time order, file order among equal times, and only the newest --last of them; true when
// some were cut.
bool order_and_cut(block_rows& blocks, int last) {
    if (!in_time_order(blocks)) {
        std::vector<block>& held = blocks.held();
        std::stable_sort(held.begin(), held.end(), [](const block& a, const block& b) { return a.when < b.when; });
    }
    if (last <= 0 || blocks.size() <= static_cast<std::size_t>(last)) return false;
    blocks.drop_front(blocks.size() - static_cast<std::size_t>(last));
    return true;
}

// The history's records that no row stands for join the rows, as if after them and then put in
// time order. Where they all come before the first row, as for a typist who practised before the
// log began, that order is theirs then the rows', and the rows stay where they are.
void add_records(block_rows& rows, std::vector<block> unmatched) {
    if (unmatched.empty()) return;
    const auto by_time = [](const block& a, const block& b) { return a.when < b.when; };
    if (std::is_sorted(unmatched.begin(), unmatched.end(), by_time) &&
        (rows.empty() || (unmatched.back().when < rows.front().when && in_time_order(rows)))) {
        rows.put_before(std::move(unmatched));
        return;
    }
    std::vector<block>& held = rows.held();
    held.insert(held.end(), unmatched.begin(), unmatched.end());
}

// The records' local times, in order.
std::vector<std::int64_t> local_times_of(const std::vector<block>& records) {
    std::vector<std::int64_t> times;
    for (const block& b : records) times.push_back(b.when + b.utc_offset);
    std::sort(times.begin(), times.end());
    return times;
}

// What the filter keeps.
struct wanted_blocks {
    explicit wanted_blocks(const block_filter& filter)
        : lesson(filter.lesson.empty() ? unknown : lesson_of_text(filter.lesson)),
          since(filter.since.empty() ? INT64_MIN : day_of_text(filter.since)) {}
    bool operator()(const block& b) const {
        return (lesson == unknown || b.lesson == lesson) && (since == INT64_MIN || b.local_day() >= since);
    }
    int lesson;
    std::int64_t since;
};

}  // namespace

void load_blocks_from_log(const std::string& dir, const block_filter& filter, block_set& set, key_totals* keys) {
    const wanted_blocks wanted(filter);
    set = block_set{};
    // History records hold no keys: where keys are wanted, only the log has anything to say.
    std::vector<block> records;
    if (!keys) records = read_history(dir + "/speed/user_speed.info", set.damaged_records);
    const std::vector<std::int64_t> record_times = local_times_of(records);

    // With --last, which rows count is known only at the end: their keys are summed in a
    // second pass.
    const bool keys_now = keys && filter.last == 0;
    const std::string log_path = dir + "/speed/blocks.tsv";
    const read_file log(open_to_read(log_path));
    const int fd = log.fd;
    std::vector<log_part> parts;
    std::vector<std::int64_t> at_records;
    off_t size = 0;
    unsigned threads = 1;
    if (fd >= 0) {
        struct stat st;
        size = fstat(fd, &st) == 0 ? st.st_size : 0;
        // The size only shares out the work; what is reserved comes from the rows counted.
        threads = std::max(1u, std::min(most_threads, std::thread::hardware_concurrency()));
        threads = static_cast<unsigned>(std::max<off_t>(1, std::min<off_t>(threads, size / bytes_per_thread)));
        part_job job;
        job.fd = fd;
        job.what = pass::count;
        job.records = &record_times;
        std::vector<log_part> counted = scan_log(job, size, threads, wanted, nullptr);
        for (const log_part& part : counted) check_part(part, log_path);
        job.what = pass::collect;
        job.with_keys = keys != nullptr;
        parts = scan_log(job, size, threads, wanted, &counted);
        for (log_part& part : parts) {
            check_part(part, log_path);
            set.damaged_rows += part.damaged;
            at_records.insert(at_records.end(), part.at_records.begin(), part.at_records.end());
            if (keys_now) merge_keys(*part.keys, *keys);
        }
    }

    // Each record whose block has a row is that row's; the rest count from the record.
    std::sort(at_records.begin(), at_records.end());
    std::vector<block> unmatched;
    add_unmatched_records(records, at_records, wanted, unmatched);
    std::vector<block>().swap(records);

    // The first part's vector, which has room for all, takes the rest in; each part is freed
    // once it is in, so the table is never held twice.
    std::vector<block> all;
    if (!parts.empty()) all = std::move(parts[0].blocks);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        all.insert(all.end(), parts[i].blocks.begin(), parts[i].blocks.end());
        std::vector<block>().swap(parts[i].blocks);
    }
    all.insert(all.end(), unmatched.begin(), unmatched.end());
    set.blocks = std::move(all);
    order_and_cut(set.blocks, filter.last);

    if (keys && !keys_now && fd >= 0) {
        // The keys of exactly the rows --last kept, wherever they stand in the file.
        std::vector<std::int32_t> kept;
        for (const block& b : set.blocks)
            if (!b.from_history) kept.push_back(b.row);
        std::sort(kept.begin(), kept.end());
        std::vector<log_part> counted(threads);
        for (std::size_t i = 0; i < parts.size(); ++i) counted[i].lines = parts[i].lines;
        part_job job;
        job.fd = fd;
        job.what = pass::keys;
        job.with_keys = true;
        job.keys_of = &kept;
        job.records = &record_times;
        for (log_part& part : scan_log(job, size, threads, wanted, &counted)) {
            check_part(part, log_path);
            merge_keys(*part.keys, *keys);
        }
    }
}

void load_blocks(const std::string& dir, const block_filter& filter, block_set& set, key_totals* keys,
                 bool in_place) {
    const wanted_blocks wanted(filter);
    const std::string log_path = dir + "/speed/blocks.tsv";
    const read_file log(open_to_read(log_path));
    log_table table;
    const unsigned parts = (keys ? table_rows | table_chunks : table_rows) | (in_place ? table_in_place : 0u);
    if (log.fd >= 0 && !read_log_table(dir, log.fd, parts, table)) {
        load_blocks_from_log(dir, filter, set, keys);
        return;
    }
    set = block_set{};
    std::vector<block> records;
    if (!keys) records = read_history(dir + "/speed/user_speed.info", set.damaged_records);
    const std::vector<std::int64_t> record_times = local_times_of(records);

    set.damaged_rows = table.damaged;
    std::vector<std::int64_t> at_records;
    std::vector<std::int32_t> record_lines;
    std::vector<std::int8_t> record_lessons;
    if (keys) record_lines.reserve(table.rows.size()), record_lessons.reserve(table.rows.size());
    // The rows that count, in file order. A table in memory keeps them in place, so that it is
    // never held twice; one still in the cache's pages is taken as it is while every row counts,
    // and from the first that does not, the rest are copied.
    std::vector<bool> chosen(keys ? table.rows.size() : 0, false);
    std::vector<block>* const in_memory = table.rows.mapped() ? nullptr : &table.rows.held();
    std::vector<block> kept;
    std::size_t kept_in_place = 0;
    bool every_row = true;
    // With no keys, no filter and no history, every row counts and nothing is to be looked at.
    const bool look = keys || !record_times.empty() || wanted.lesson != unknown || wanted.since != INT64_MIN;
    for (std::size_t i = 0; look && i < table.rows.size(); ++i) {
        const block& b = table.rows[i];
        bool counts = true;
        // A row made from a history record has no keys, and counts as its record would.
        const bool keyed = !(table.flags[i] & row_from_history);
        if (keys) {
            record_lines.push_back(b.row);
            record_lessons.push_back(b.lesson);
            if (keyed && !(table.flags[i] & row_keys_ok)) {
                ++set.damaged_rows;
                counts = false;
            }
        }
        if (counts) {
            if (!record_times.empty() && near_a_record(record_times, b.when + b.utc_offset))
                at_records.push_back(b.when + b.utc_offset);
            counts = wanted(b);
            if (keys && keyed && counts) chosen[i] = true;
        }
        if (in_memory) {
            if (counts && kept_in_place != i) (*in_memory)[kept_in_place] = b;
            kept_in_place += counts;
        } else if (!counts && every_row) {
            every_row = false;
            kept.assign(table.rows.begin(), table.rows.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (counts && !every_row) {
            kept.push_back(b);
        }
    }
    if (in_memory && look) in_memory->resize(kept_in_place);
    set.blocks = every_row ? std::move(table.rows) : block_rows(std::move(kept));

    std::sort(at_records.begin(), at_records.end());
    std::vector<block> unmatched;
    add_unmatched_records(records, at_records, wanted, unmatched);
    std::vector<block>().swap(records);
    add_records(set.blocks, std::move(unmatched));
    const bool cut = order_and_cut(set.blocks, filter.last);
    if (!keys) return;

    // A chunk's sums serve for a lesson whose rows all count; the rest are read again.
    if (cut) {
        std::fill(chosen.begin(), chosen.end(), false);
        for (const block& b : set.blocks) {
            if (b.from_history) continue;  // no keys to it
            const auto at = std::lower_bound(record_lines.begin(), record_lines.end(), b.row);
            chosen[static_cast<std::size_t>(at - record_lines.begin())] = true;
        }
    }
    bool same = true;
    std::vector<bool> these;
    std::vector<key_group> groups;
    for (const key_chunk& c : table.chunks) {
        std::uint64_t chosen_of[16] = {};
        bool any = false;
        for (std::size_t i = c.first; i < c.first + c.count; ++i)
            if (chosen[i]) ++chosen_of[record_lessons[i]], any = true;
        // A chunk none of whose rows count is not even read.
        if (!any) continue;
        if (!chunk_groups(table, c, groups)) {
            same = false;
            break;
        }
        bool partly = false;
        for (const key_group& g : groups) {
            if (chosen_of[g.lesson] == g.rows) add_group(g, *keys);
            else if (chosen_of[g.lesson] > 0) partly = true;
        }
        if (!partly) continue;
        these.assign(chosen.size(), false);
        for (std::size_t i = c.first; i < c.first + c.count; ++i) {
            if (!chosen[i]) continue;
            for (const key_group& g : groups)
                if (g.lesson == record_lessons[i] && chosen_of[g.lesson] != g.rows) these[i] = true;
        }
        same = same && add_chunk_keys_from_log(log.fd, record_lines, c, these, *keys);
    }
    if (!same) {
        // The log changed under the table: its own figures, read afresh.
        std::memset(static_cast<void*>(keys), 0, sizeof *keys);
        load_blocks_from_log(dir, filter, set, keys);
    }
}

void load_key_sums(const std::string& dir, const block_filter& filter, block_set& set, key_totals& keys) {
    // Every row's keys, or those of one lesson, are the chunks' sums.
    if (!filter.since.empty() || filter.last != 0) {
        load_blocks(dir, filter, set, &keys);
        return;
    }
    const wanted_blocks wanted(filter);
    const read_file log(open_to_read(dir + "/speed/blocks.tsv"));
    log_table table;
    if (log.fd >= 0 && !read_log_table(dir, log.fd, table_sums, table)) {
        load_blocks_from_log(dir, filter, set, &keys);
        return;
    }
    set = block_set{};
    std::uint64_t summed = 0;
    for (const key_group& g : table.totals) {
        summed += g.rows;
        if (wanted.lesson == unknown || g.lesson == wanted.lesson) add_group(g, keys);
    }
    // The groups count the rows whose keys parse; those made from history records have none.
    set.damaged_rows = table.damaged + (table.records - table.history_rows - summed);
}

}  // namespace keyquill::coach
