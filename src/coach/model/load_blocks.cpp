#include "src/coach/model/load_blocks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/model/block_cache.hpp"
#include "src/coach/model/cache_scan.hpp"
#include "src/coach/model/history_records.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/platform/owned_file.hpp"

namespace keyquill::coach {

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
        out.failed = read_log_range(job.fd, job.begin, job.end, [&](std::string_view text, std::int64_t) {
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
    auto handle = [&](std::string_view text, std::int64_t) {
        const std::int64_t line = job.first_line + out.lines++;
        if (job.what == pass::keys && !std::binary_search(job.keys_of->begin(), job.keys_of->end(), line)) return;
        // A log begun before the key times were kept has the older header, and is no less a log.
        if (is_block_log_header(text)) return;
        // A row so far down that its line cannot be told again could not be found again.
        if (line > INT32_MAX) {
            ++out.damaged;
            return;
        }
        logged_block row;
        std::string_view keys_text, key_ms_text;
        if (!parse_block_row(text, row, keys_text, key_ms_text)) {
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
            if (keyed) add_row_keys(parsed, times, *out.keys);
            return;
        }
        block b = from_row(row);
        b.row = static_cast<std::int32_t>(line);
        if (!job.records->empty() && near_a_record(*job.records, b.when + b.utc_offset))
            out.at_records.push_back(b.when + b.utc_offset);
        if (!wanted(b)) return;
        if (keyed && !job.keys_of) add_row_keys(parsed, times, *out.keys);
        out.blocks.push_back(b);
    };
    out.failed = read_log_range(job.fd, job.begin, job.end, handle);
}

// Below this a log is read by one thread: starting more costs more than it saves.
constexpr off_t bytes_per_thread = 8 << 20;

// Splits the log into parts, a thread each, and runs them; the parts come back in order.
template <typename Wanted>
std::vector<log_part> scan_log(const part_job& like, off_t size, unsigned threads, const Wanted& wanted,
                               const std::vector<log_part>* counted) {
    std::vector<log_part> parts(threads);
    std::vector<part_job> jobs(threads, like);
    std::size_t rows = 0;
    if (counted)
        for (const log_part& part : *counted) rows += part.rows;
    std::int64_t line = 0;
    for (unsigned i = 0; i < threads; ++i) {
        part_job& job = jobs[i];
        job.begin = size * i / threads;
        job.end = i + 1 == threads ? std::numeric_limits<off_t>::max() : size * (i + 1) / threads;
        job.first_line = line;
        if (counted) {
            line += (*counted)[i].lines;
            // The first part's vector becomes the table: it has room for every row.
            job.room = i == 0 ? rows : (*counted)[i].rows;
        }
        if (job.with_keys) parts[i].keys = std::make_unique<key_totals>();
    }
    run_pieces(threads, false, [&](unsigned, std::size_t i) { scan_part(jobs[i], wanted, parts[i]); });
    return parts;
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

}  // namespace

void load_blocks_from_log(const std::string& dir, const block_filter& filter, block_set& set, key_totals* keys) {
    const wanted_blocks wanted(filter);
    set = block_set{};
    // History records hold no keys: where keys are wanted, only the log has anything to say.
    std::vector<block> records;
    if (!keys) records = read_history_file(dir + "/speed/user_speed.info", set.damaged_records);
    const std::vector<std::int64_t> record_times = local_times_of(records);

    // With --last, which rows count is known only at the end: their keys are summed in a
    // second pass.
    const bool keys_now = keys && filter.last == 0;
    const std::string log_path = dir + "/speed/blocks.tsv";
    const owned_fd log(open_to_read(log_path));
    const int fd = log.get();
    std::vector<log_part> parts;
    std::vector<std::int64_t> at_records;
    off_t size = 0;
    unsigned threads = 1;
    if (fd >= 0) {
        struct stat st;
        size = fstat(fd, &st) == 0 ? st.st_size : 0;
        // The size only shares out the work; what is reserved comes from the rows counted.
        threads = static_cast<unsigned>(std::max<off_t>(1, std::min<off_t>(threads_for(most_threads), size / bytes_per_thread)));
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
            if (keys_now) add_totals(*part.keys, *keys);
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
            add_totals(*part.keys, *keys);
        }
    }
}

void load_blocks(const std::string& dir, const block_filter& filter, block_set& set, key_totals* keys,
                 bool in_place) {
    const wanted_blocks wanted(filter);
    const std::string log_path = dir + "/speed/blocks.tsv";
    const owned_fd log(open_to_read(log_path));
    log_table table;
    const unsigned parts = (keys ? table_rows | table_chunks : table_rows) | (in_place ? table_in_place : 0u);
    if (log.get() >= 0 && read_log_table(dir, log.get(), parts, table) == table_read::log_alone) {
        load_blocks_from_log(dir, filter, set, keys);
        return;
    }
    set = block_set{};
    std::vector<block> records;
    if (!keys) records = read_history_file(dir + "/speed/user_speed.info", set.damaged_records);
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
        same = same && add_chunk_keys_from_log(log.get(), record_lines, c, these, *keys);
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
    const owned_fd log(open_to_read(dir + "/speed/blocks.tsv"));
    log_table table;
    if (log.get() >= 0 && read_log_table(dir, log.get(), table_sums, table) == table_read::log_alone) {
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
