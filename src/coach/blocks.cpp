#include "src/coach/blocks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>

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
    b.lines = static_cast<std::int16_t>(std::min<std::uint32_t>(row.lines, 32767));
    b.keystrokes = row.keystrokes;
    b.errors = row.errors;
    b.typos = row.typos;
    b.seconds = row.seconds;
    b.gross_wpm = row.gross_wpm;
    b.net_cpm = row.net_cpm;
    b.net_wpm = row.net_wpm;
    b.accuracy = row.accuracy;
    return b;
}

bool read_log_rows(const std::string& path, const std::function<void(std::string_view)>& row) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buffer(read_chunk);
    std::size_t held = 0;
    for (;;) {
        if (held == buffer.size()) buffer.resize(buffer.size() * 2);  // a row longer than a chunk
        const ssize_t got = read(fd, buffer.data() + held, buffer.size() - held);
        if (got <= 0) break;
        held += static_cast<std::size_t>(got);
        std::size_t start = 0;
        for (;;) {
            const void* end = std::memchr(buffer.data() + start, '\n', held - start);
            if (!end) break;
            const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(end) - buffer.data());
            row(std::string_view(buffer.data() + start, stop - start));
            start = stop + 1;
        }
        std::memmove(buffer.data(), buffer.data() + start, held - start);
        held -= start;
    }
    // A last row without its line end was cut short: it is handed on and judged like any other.
    if (held > 0) row(std::string_view(buffer.data(), held));
    close(fd);
    return true;
}

void load_blocks(const std::string& dir, const block_filter& filter, block_set& set, key_totals* keys) {
    const int lesson = filter.lesson.empty() ? unknown : lesson_of_text(filter.lesson);
    const std::int64_t since = filter.since.empty() ? INT64_MIN : day_of_text(filter.since);
    auto wanted = [&](const block& b) {
        return (lesson == unknown || b.lesson == lesson) && (since == INT64_MIN || b.local_day() >= since);
    };
    // With --last, which rows count is known only at the end: their keys are summed in a
    // second pass.
    const bool keys_now = keys && filter.last == 0;
    std::vector<block> from_log;
    std::int64_t first_logged = INT64_MAX;
    logged_keys parsed;
    std::int64_t line = -1;
    read_log_rows(dir + "/speed/blocks.tsv", [&](std::string_view text) {
        ++line;
        if (is_header(text)) return;
        logged_block row;
        std::string_view keys_text;
        if (!parse_block_row(text, row, keys_text)) {
            ++set.damaged_rows;
            return;
        }
        const bool keys_ok = !keys || parse_keys_field(keys_text, row.keystrokes, row.typos, parsed);
        if (!keys_ok) {
            ++set.damaged_rows;
            return;
        }
        block b = from_row(row);
        b.row = line;
        first_logged = std::min(first_logged, b.when);
        if (!wanted(b)) return;
        if (keys_now) add_keys(parsed, *keys);
        from_log.push_back(b);
    });

    std::string history;
    {
        const int fd = open((dir + "/speed/user_speed.info").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            char chunk[1 << 16];
            for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) history.append(chunk, static_cast<std::size_t>(got));
            close(fd);
        }
    }
    std::vector<block> older;
    for (const block& b : read_history_records(history, set.damaged_records))
        if (b.when < first_logged - record_to_row_seconds && wanted(b)) older.push_back(b);

    set.blocks = std::move(older);
    set.blocks.insert(set.blocks.end(), from_log.begin(), from_log.end());
    std::stable_sort(set.blocks.begin(), set.blocks.end(), [](const block& a, const block& b) { return a.when < b.when; });
    if (filter.last > 0 && set.blocks.size() > static_cast<std::size_t>(filter.last))
        set.blocks.erase(set.blocks.begin(), set.blocks.end() - filter.last);

    set.keys = keys;
    if (keys && !keys_now) {
        // The log's blocks that --last kept are its newest wanted rows: skip the others.
        const std::size_t kept = static_cast<std::size_t>(
            std::count_if(set.blocks.begin(), set.blocks.end(), [](const block& b) { return !b.from_history; }));
        const std::size_t skip = from_log.size() - kept;
        std::size_t index = 0;
        read_log_rows(dir + "/speed/blocks.tsv", [&](std::string_view text) {
            logged_block row;
            std::string_view keys_text;
            if (is_header(text) || !parse_block_row(text, row, keys_text)) return;
            if (!parse_keys_field(keys_text, row.keystrokes, row.typos, parsed)) return;
            if (!wanted(from_row(row))) return;
            if (index++ >= skip) add_keys(parsed, *keys);
        });
    }
}

}  // namespace keyquill::coach
