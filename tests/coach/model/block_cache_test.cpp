// The cache beside the block log: every view's figures through it are those read from the log
// itself, whatever the log holds, however it changed since, and whatever became of the cache.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include "src/coach/model/block_cache.hpp"
#include "src/coach/model/cache_format.hpp"
#include "src/coach/model/load_blocks.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/coach/model/course_blocks.hpp"
#include "tests/coach/coach_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/read_only.hpp"

namespace {

using keyquill::coach::block;
using keyquill::coach::block_filter;
using keyquill::coach::block_set;
using keyquill::coach::key_totals;
namespace cache_format = keyquill::coach::cache_format;
using coach_test::framed_record;
using coach_test::zone_guard;

// The field at index (from 0) of a row.
std::string field_of(const std::string& row, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = row.find('\t', start) + 1;
    return row.substr(start, row.find('\t', start) - start);
}

// One row of many keys, some missed, with or without key times, written by keyquill's own
// writer; now and then damaged in the keys or the key times alone, which only the keys view and
// the course count as damage.
std::string made_row(std::mt19937& draw, std::int64_t when) {
    static const char letters[] = " etaoinshrdlucmwfgypbvkjxqzE.,;'0123456789";
    // One table for every row: a fresh one is a quarter of a megabyte to clear.
    static const auto kept = std::make_unique<keyquill::key_tally>();
    keyquill::key_tally& keys = *kept;
    keys.clear();
    long keystrokes = 0, typos = 0;
    const int count = 20 + static_cast<int>(draw() % 200);
    for (int i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(letters[draw() % (sizeof letters - 1)]);
        ++keystrokes;
        const unsigned char typed = draw() % 25 == 0 ? static_cast<unsigned char>('a' + draw() % 26) : c;
        keys.note(c, typed);
        typos += typed != c;
    }
    // Out of order, or repeated: damaged keys.
    const bool damaged_keys = draw() % 60 == 0;
    keyquill::block_entry block;
    block.when = when;
    const unsigned lesson = static_cast<unsigned>(draw() % 16);
    block.lesson = static_cast<int>(lesson);
    block.random_mode = draw() % 2 == 0;
    block.lines = static_cast<unsigned>(1 + draw() % 8);
    block.keystrokes = keystrokes;
    block.errors = static_cast<std::int32_t>(draw() % (typos + 1));
    block.seconds = static_cast<std::uint32_t>(draw() % 120);
    const unsigned times = static_cast<unsigned>(draw() % 4);
    if (times >= 2)
        for (int c = 0; c < 256; ++c)
            if (keys.asked[c] > keys.missed[c] + 1 && draw() % 3) {
                keys.timed[c] = keys.asked[c] - keys.missed[c] - 1;
                keys.timed_ms[c] = keys.timed[c] * static_cast<std::uint32_t>(100 + draw() % 400);
            }
    // A zero count: damaged key times.
    const bool damaged_times = times >= 2 && draw() % 50 == 0;
    block.keys = &keys;
    std::string row = keyquill::format_block_row(block);
    row.pop_back();
    const std::size_t keys_at = 12, key_ms_at = 13;
    if (damaged_keys) row = kqtest::with_field(row, keys_at, field_of(row, keys_at) + ",a:1:0");
    if (damaged_times) row = kqtest::with_field(row, key_ms_at, field_of(row, key_ms_at) + ",%20:0:0");
    // Written before the key times were kept; or with none timed, an empty field.
    if (times == 0) return kqtest::without_key_times(row);
    return row;
}

// A row as a merge writes it for a history record: no keys, and what the record lacks unknown.
std::string made_record_row(std::int64_t when) {
    keyquill::logged_block record;
    record.when = when;
    record.from_history = true;
    record.lesson = -1;
    record.keystrokes = 300;
    record.errors = 3;
    record.seconds = 60;
    record.gross_wpm = 60;
    record.net_cpm = 297;
    record.net_wpm = 59.4f;
    record.accuracy = 99;
    return keyquill::format_history_row(record);
}

// A log of rows, mostly in time order, with damaged lines, headers in the middle, rows made from
// history records and a clock stepped back now and then.
std::string made_log(unsigned seed, std::size_t rows, std::int64_t start = 1766000000) {
    std::mt19937 draw(seed);
    std::string text = keyquill::block_log_header;
    std::int64_t when = start;
    for (std::size_t i = 0; i < rows; ++i) {
        when += 30 + static_cast<std::int64_t>(draw() % 4000);
        const unsigned odd = static_cast<unsigned>(draw() % 500);
        if (odd == 0) text += "not a row at all\n";
        else if (odd == 1) text += keyquill::block_log_header;
        else if (odd == 2) text += made_row(draw, when - 86400 * 3) + "\n";
        else if (odd == 3) text += made_record_row(when);
        else text += made_row(draw, when) + "\n";
    }
    return text;
}

// A log in time order, as keyquill writes one, with no damaged line.
std::string ordered_log(unsigned seed, std::size_t rows, std::int64_t start = 1766000000) {
    std::mt19937 draw(seed);
    std::string text = keyquill::block_log_header;
    for (std::size_t i = 0; i < rows; ++i) text += made_row(draw, start + static_cast<std::int64_t>(i) * 600) + "\n";
    return text;
}

class cache : public ::testing::Test {
protected:
    zone_guard zone{"UTC"};
    const kqtest::installation home{coach_test::bare_image()};
    std::string log_path() const { return home.dir() + "/speed/blocks.tsv"; }
    std::string cache_path() const { return home.dir() + "/" + keyquill::coach::block_cache_name; }

    // The log as changed a while before the look: a cache made within moments of the log's
    // change is rebuilt at the next look, so without this every look would be a cold one.
    void settle() const {
        struct stat st {};
        if (stat(log_path().c_str(), &st) != 0) return;
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        if (st.st_mtim.tv_sec < now.tv_sec - 5) return;
        const timespec times[2] = {now, {now.tv_sec - 10, now.tv_nsec}};
        utimensat(AT_FDCWD, log_path().c_str(), times, 0);
    }

    // Both ways, with and without keys, for the filter; and the course.
    void expect_same(const block_filter& filter, const std::string& why, bool settled = true) {
        if (settled) settle();
        for (bool with_keys : {false, true}) {
            auto cached_keys = std::make_unique<key_totals>();
            auto log_keys = std::make_unique<key_totals>();
            block_set cached, from_log;
            // Without keys, as progress reads them: left in the cache's pages where they can be.
            keyquill::coach::load_blocks(home.dir(), filter, cached, with_keys ? cached_keys.get() : nullptr, !with_keys);
            keyquill::coach::load_blocks_from_log(home.dir(), filter, from_log, with_keys ? log_keys.get() : nullptr);
            const std::string where = why + (with_keys ? ", with keys" : "") + ", lesson " + filter.lesson + " since " +
                                      filter.since + " last " + std::to_string(filter.last);
            ASSERT_EQ(cached.blocks.size(), from_log.blocks.size()) << where;
            EXPECT_EQ(cached.damaged_rows, from_log.damaged_rows) << where;
            EXPECT_EQ(cached.damaged_records, from_log.damaged_records) << where;
            for (std::size_t i = 0; i < cached.blocks.size(); ++i) {
                const block& a = cached.blocks[i];
                const block& b = from_log.blocks[i];
                ASSERT_TRUE(a.when == b.when && a.row == b.row && a.lesson == b.lesson && a.keystrokes == b.keystrokes &&
                            a.errors == b.errors && a.typos == b.typos && a.lines == b.lines && a.seconds == b.seconds &&
                            a.utc_offset == b.utc_offset && a.random_mode == b.random_mode &&
                            a.from_history == b.from_history &&
                            std::memcmp(&a.gross_wpm, &b.gross_wpm, 4 * sizeof(float)) == 0)
                    << where << ", block " << i;
            }
            if (with_keys) {
                EXPECT_EQ(std::memcmp(cached_keys.get(), log_keys.get(), sizeof(key_totals)), 0) << where;
                // The sums alone, as the keys view and the drill read them.
                auto sums = std::make_unique<key_totals>();
                block_set summed;
                keyquill::coach::load_key_sums(home.dir(), filter, summed, *sums);
                EXPECT_EQ(summed.damaged_rows, from_log.damaged_rows) << where;
                EXPECT_EQ(std::memcmp(sums.get(), log_keys.get(), sizeof(key_totals)), 0) << where;
            }
        }
        const auto cached_course = keyquill::coach::read_course_blocks(home.dir());
        const auto log_course = keyquill::coach::read_course_blocks_from_log(home.dir());
        ASSERT_EQ(cached_course.size(), log_course.size()) << why;
        for (std::size_t i = 0; i < cached_course.size(); ++i)
            ASSERT_EQ(std::memcmp(&cached_course[i], &log_course[i], sizeof cached_course[i]), 0) << why << ", course " << i;
    }

    void expect_same_for_every_filter(const std::string& why, bool settled = true) {
        const block_filter filters[] = {{}, {"3", "", 0}, {"own", "", 0}, {"", "2026-01-20", 0}, {"", "", 1},
                                        {"", "", 5000}, {"7", "2026-01-01", 0}, {"2", "", 300}, {"", "2026-02-10", 4500}};
        for (const block_filter& f : filters) expect_same(f, why, settled);
    }

    // The cache as a look long after the log's last change leaves it, trusted for the log's
    // size and times alone: its own time, when what it says was last found true, is set ahead,
    // since a log's ctime cannot be set back.
    void settle_cache() const {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        const timespec times[2] = {now, {now.tv_sec + 10, now.tv_nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, cache_path().c_str(), times, 0), 0);
    }

    static cache_format::header header_of(const std::string& cache) {
        cache_format::header h {};
        if (cache.size() >= sizeof h) std::memcpy(&h, cache.data(), sizeof h);
        return h;
    }

    void append(const std::string& bytes) const {
        const int fd = open(log_path().c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
};

TEST_F(cache, every_filter_gives_the_logs_own_figures_first_from_the_log_then_from_the_cache) {
    coach_test::write_history(home, "ADA\n\n" + framed_record("Thu Dec 18 10:00:00 2025", 1, "30secs", "10.000", "90.00", "45.00", "9.00") +
                 framed_record("Fri Jan  2 10:00:00 2026", 1, "30secs", "20.000", "90.00", "90.00", "18.00"));
    home.write("speed/blocks.tsv", made_log(1, 9000));
    expect_same_for_every_filter("no cache yet");
    struct stat st;
    ASSERT_EQ(stat(cache_path().c_str(), &st), 0) << "the first look leaves a cache";
    expect_same_for_every_filter("from the cache");
    // An unchanged log's cache is only read, never written again.
    struct stat before {}, after {};
    ASSERT_EQ(stat(cache_path().c_str(), &before), 0);
    expect_same({}, "looked at again");
    ASSERT_EQ(stat(cache_path().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "the cache was written again";
    // Deleting it changes no figure.
    ASSERT_EQ(unlink(cache_path().c_str()), 0);
    expect_same(block_filter{}, "cache deleted");
}

// A log long enough to be read in parts: on one core every part is read straight into the
// table, on several the first straight in and the others copied in after. Either way the
// figures are those of the log read row by row.
TEST_F(cache, a_log_read_in_parts_gives_the_figures_of_one_read_row_by_row) {
    const std::string log = made_log(14, 70000);
    ASSERT_GT(log.size(), std::size_t{24} << 20) << "too short for three parts";
    home.write("speed/blocks.tsv", log);
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    for (const bool one_core : {true, false}) {
        cpu_set_t chosen = all;
        if (one_core) {
            CPU_ZERO(&chosen);
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &all)) {
                    CPU_SET(c, &chosen);
                    break;
                }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof chosen, &chosen), 0);
        unlink(cache_path().c_str());
        const std::string how = one_core ? "on one core" : "on every core";
        expect_same({}, how + ", no cache yet");
        // A table that came out wrong would have been given up for the log itself, silently:
        // the cache it leaves, and keeps, says it did not.
        struct stat before {}, after {};
        ASSERT_EQ(stat(cache_path().c_str(), &before), 0) << how << ": the first look leaves a cache";
        expect_same({"5", "", 0}, how + ", from the cache");
        ASSERT_EQ(stat(cache_path().c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino) << how << ": the cache was written again";
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    }
}

// Rows of the largest counts a row can hold: a chunk's sums of them pass what 32 bits hold.
TEST_F(cache, sums_beyond_32_bits_stay_exact) {
    std::vector<std::string> rows;
    for (int i = 0; i < 6; ++i)
        rows.push_back(kqtest::block_row(keyquill::local_time_text(1766000000 + i * 600))
                           .lesson("3")
                           .keys("a:999999999:999999999:q*999999999")
                           .key_ms("a:999999:999999999"));
    coach_test::write_log(home, rows);
    expect_same_for_every_filter("no cache yet");
    expect_same_for_every_filter("from the cache");
    auto sums = std::make_unique<key_totals>();
    block_set summed;
    keyquill::coach::load_key_sums(home.dir(), {}, summed, *sums);
    EXPECT_EQ(sums->instead['a']['q'], 6 * 999999999ull);
    EXPECT_EQ(sums->missed['a'], 6 * 999999999ull);
}

// An unchanged log's rows are read in the cache's own pages, and a history from before the log
// goes in front of them there: the figures are the log's all the same.
TEST_F(cache, a_history_from_before_the_log_joins_the_rows_read_in_place) {
    coach_test::write_history(home, "ADA\n\n" + framed_record("Mon Jun  2 10:00:00 2025", 1, "30secs", "10.000", "90.00", "45.00", "9.00") +
                 framed_record("Tue Jun  3 10:00:00 2025", 2, "30secs", "20.000", "90.00", "90.00", "18.00"));
    home.write("speed/blocks.tsv", ordered_log(12, 4000));
    expect_same_for_every_filter("no cache yet");
    expect_same_for_every_filter("from the cache");
    block_set set;
    keyquill::coach::load_blocks(home.dir(), {}, set, nullptr, true);
    ASSERT_EQ(set.blocks.size(), 4002u);
    EXPECT_TRUE(set.blocks[0].from_history && set.blocks[1].from_history && !set.blocks[2].from_history);
}

// While a look reads the rows in the cache's pages, the cache cannot be cut short under it (the
// look would end at its next read): whoever tries waits until the look is done.
TEST_F(cache, a_cache_cut_short_during_a_look_waits_for_the_look) {
    home.write("speed/blocks.tsv", ordered_log(13, 6000));
    expect_same({}, "built");
    block_set set;
    keyquill::coach::load_blocks(home.dir(), {}, set, nullptr, true);
    if (!set.blocks.mapped()) GTEST_SKIP() << "this file system gives no lease: the rows were copied";
    const pid_t cutter = fork();
    ASSERT_GE(cutter, 0);
    if (cutter == 0) _exit(truncate(cache_path().c_str(), 0) == 0 ? 0 : 1);
    usleep(300 * 1000);
    int status = 0;
    EXPECT_EQ(waitpid(cutter, &status, WNOHANG), 0) << "the cut waits";
    std::int64_t sum = 0;
    set.blocks.for_each([&](const block& b) { sum += b.when; });
    EXPECT_GT(sum, 0);
    set = block_set{};
    ASSERT_EQ(waitpid(cutter, &status, 0), cutter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expect_same_for_every_filter("after the cut");
}

TEST_F(cache, a_log_rewritten_in_the_same_moment_at_the_same_size_is_never_taken_for_the_old_one) {
    // One row's figures changed, its length and the last row kept: only the file's time, in the
    // coarse ticks of the kernel's clock, could tell the two logs apart.
    std::string log = made_log(12, 400);
    home.write("speed/blocks.tsv", log);
    expect_same({}, "built", false);
    const std::size_t first_row = std::strlen(keyquill::block_log_header);
    const std::size_t seconds_field = log.find("\t60\t", first_row);
    ASSERT_NE(seconds_field, std::string::npos);
    log.replace(seconds_field, 4, "\t61\t");
    kqtest::write_file(log_path(), log);
    expect_same({}, "rewritten at once", false);
}

TEST_F(cache, a_log_that_grew_was_rewritten_cut_or_replaced_is_read_as_it_is_now) {
    const std::string log = made_log(2, 6000);
    home.write("speed/blocks.tsv", log);
    expect_same({}, "built");
    struct change {
        const char* why;
        std::function<void()> make;
    };
    const change changes[] = {
        {"grew by whole rows", [&] { append(made_log(3, 3000, 1790000000).substr(std::strlen(keyquill::block_log_header))); }},
        {"grew by a damaged line and a header", [&] { append(std::string("damaged\n") + keyquill::block_log_header); }},
        {"grew by half a row", [&] { append(made_log(4, 2, 1795000000).substr(std::strlen(keyquill::block_log_header), 90)); }},
        {"the half row made whole", [&] { append("\n" + made_log(5, 20, 1796000000).substr(std::strlen(keyquill::block_log_header))); }},
        {"rewritten at the same size", [&] {
             std::string text = kqtest::read_file(log_path());
             std::swap(text[text.size() / 2], text[text.size() / 2 + 7]);
             std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
             text.replace(text.size() - last.size(), last.size(), std::string(last.size() - 1, 'x') + "\n");
             const int fd = open(log_path().c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
             close(fd);
         }},
        {"cut short", [&] { ASSERT_EQ(truncate(log_path().c_str(), static_cast<off_t>(log.size() / 3)), 0); }},
        {"grew again past where it was cut", [&] { append(made_log(6, 5000, 1800000000).substr(std::strlen(keyquill::block_log_header))); }},
        {"replaced by rename", [&] {
             kqtest::write_file(log_path() + ".new", made_log(7, 5000));
             ASSERT_EQ(rename((log_path() + ".new").c_str(), log_path().c_str()), 0);
         }},
        {"replaced by rename with a longer log that starts alike", [&] {
             kqtest::write_file(log_path() + ".new", made_log(7, 5100));
             ASSERT_EQ(rename((log_path() + ".new").c_str(), log_path().c_str()), 0);
         }},
        {"emptied to its header", [&] { kqtest::write_file(log_path(), keyquill::block_log_header); }},
    };
    for (const change& c : changes) {
        c.make();
        expect_same_for_every_filter(c.why);
        expect_same({}, std::string(c.why) + ", looked at again");
    }
}

// An edit that keeps the log's size and sets its time back leaves nothing of it to see but the
// log's ctime, which no user can set; one followed by an append leaves the log looking as if
// only the appended rows were new. Either way every view has the log's figures as they are now,
// wherever in the log the edit was.
TEST_F(cache, a_log_edited_in_place_with_its_size_and_time_kept_is_read_as_it_is_now) {
    const std::string log = made_log(21, 26000);
    ASSERT_GT(log.size(), static_cast<std::size_t>(keyquill::coach::chunk_bytes) + (1 << 20))
        << "too short for the edit to lie before the chunk read again";
    struct edit {
        const char* why;
        double where;  // how far into the log the row changed lies
        bool then_append;
    };
    const edit edits[] = {
        {"a row's lesson changed near the start", 0.02, false},
        {"a row's lesson changed near the end", 0.98, false},
        {"a row's lesson changed near the start, then a row appended", 0.02, true},
        {"a row's lesson changed near the end, then a row appended", 0.98, true},
    };
    for (const edit& e : edits) {
        home.write("speed/blocks.tsv", log);
        unlink(cache_path().c_str());
        expect_same({}, std::string(e.why) + ": before", false);
        settle_cache();
        const cache_format::header made = header_of(kqtest::read_file(cache_path()));
        struct stat before {};
        ASSERT_EQ(stat(log_path().c_str(), &before), 0);
        // The first row from there on whose lesson is one digit gets another.
        std::size_t at = log.find('\n', static_cast<std::size_t>(static_cast<double>(log.size()) * e.where)) + 1;
        for (;; at = log.find('\n', at) + 1) {
            ASSERT_NE(at, 0u) << e.why << ": no row to change";
            const std::size_t tab = log.find('\t', at);
            if (tab + 2 < log.size() && log[tab + 2] == '\t' && log[tab + 1] >= '1' && log[tab + 1] <= '9' &&
                tab < log.find('\n', at))
                break;
        }
        const std::size_t digit = log.find('\t', at) + 1;
        const char changed = log[digit] == '9' ? '1' : static_cast<char>(log[digit] + 1);
        const int fd = open(log_path().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, &changed, 1, static_cast<off_t>(digit)), 1);
        close(fd);
        // The times set back as they were, again after a moment when the kernel's clock has not
        // moved on since the cache was made: the ctime is then the one thing that changed.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        struct stat after {};
        for (;;) {
            ASSERT_EQ(utimensat(AT_FDCWD, log_path().c_str(), times, 0), 0);
            ASSERT_EQ(stat(log_path().c_str(), &after), 0);
            if (after.st_ctim.tv_sec * 1000000000ll + after.st_ctim.tv_nsec != made.ctime_ns) break;
            usleep(20 * 1000);
        }
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        if (e.then_append) append(made_log(23, 1, 1800000000).substr(std::strlen(keyquill::block_log_header)));
        expect_same_for_every_filter(e.why, false);
    }
}

// However the log grew, a look leaves the cache a look at the whole log would make: the same
// bytes after the header, whose identity of the log is the file's own.
TEST_F(cache, a_log_grown_a_few_rows_at_a_time_leaves_the_cache_of_one_read_in_one_go) {
    const std::size_t chunk = static_cast<std::size_t>(keyquill::coach::chunk_bytes);
    std::string log = made_log(22, 24000);
    ASSERT_GT(log.size(), chunk + (300 << 10)) << "too short to grow past a chunk's end";
    log.resize(log.find('\n', chunk + (200 << 10)) + 1);
    // Grown twenty rows a round from a little before the first chunk's end, every other round
    // ending in the middle of a row; each round looked at by another view.
    const std::size_t start = log.rfind('\n', chunk - (150 << 10)) + 1;
    home.write("speed/blocks.tsv", log.substr(0, start));
    int round = 0;
    for (std::size_t at = start; at < log.size(); ++round) {
        std::size_t end = at;
        for (int row = 0; row < 20 && end < log.size(); ++row) end = log.find('\n', end) + 1;
        if (round % 2 == 1) end = std::min(log.size(), end + 40);
        append(log.substr(at, end - at));
        at = end;
        auto keys = std::make_unique<key_totals>();
        block_set set;
        if (round % 3 == 0) keyquill::coach::load_key_sums(home.dir(), {}, set, *keys);
        else if (round % 3 == 1) keyquill::coach::load_blocks(home.dir(), {"", "", 500}, set, keys.get());
        else keyquill::coach::read_course_blocks(home.dir());
    }
    ASSERT_GT(round, 30);
    const std::string grown = kqtest::read_file(cache_path());

    const kqtest::installation once{coach_test::bare_image()};
    once.write("speed/blocks.tsv", log);
    auto keys = std::make_unique<key_totals>();
    block_set set;
    keyquill::coach::load_key_sums(once.dir(), {}, set, *keys);
    const std::string whole = kqtest::read_file(once.dir() + "/" + keyquill::coach::block_cache_name);

    ASSERT_GT(whole.size(), sizeof(cache_format::header));
    const cache_format::header a = header_of(grown), b = header_of(whole);
    EXPECT_EQ(a.covered, b.covered);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.records, b.records);
    EXPECT_EQ(a.damaged, b.damaged);
    EXPECT_EQ(a.history_rows, b.history_rows);
    EXPECT_EQ(a.sums_bytes, b.sums_bytes);
    EXPECT_EQ(a.totals_bytes, b.totals_bytes);
    EXPECT_EQ(a.course, b.course);
    EXPECT_EQ(a.chunks_digest, b.chunks_digest);
    EXPECT_EQ(grown.size(), whole.size());
    EXPECT_TRUE(grown.compare(sizeof a, std::string::npos, whole, sizeof b, std::string::npos) == 0)
        << "the sections differ";
    expect_same_for_every_filter("grown");
}

TEST_F(cache, a_damaged_foreign_or_strange_cache_is_never_trusted) {
    const std::string log = made_log(8, 6000);
    home.write("speed/blocks.tsv", log);
    expect_same({}, "built");
    const std::string good = kqtest::read_file(cache_path());
    ASSERT_GT(good.size(), 1000u);
    // Another log's cache, of the same size and made in the same place.
    const kqtest::installation other{coach_test::bare_image()};
    std::string other_log = log;
    other_log[other_log.size() / 2] = other_log[other_log.size() / 2] == '1' ? '2' : '1';
    other.write("speed/blocks.tsv", other_log);
    block_set ignored;
    keyquill::coach::load_blocks(other.dir(), {}, ignored);
    const std::string foreign = kqtest::read_file(other.dir() + "/" + keyquill::coach::block_cache_name);

    struct damage {
        const char* why;
        std::function<void()> make;
    };
    const auto flipped = [&](std::size_t at) {
        return [&, at] {
            std::string bytes = good;
            bytes[at % bytes.size()] ^= 0x10;
            kqtest::write_file(cache_path(), bytes);
        };
    };
    const cache_format::header h = header_of(good);
    cache_format::layout at;
    ASSERT_TRUE(cache_format::layout_of(h, at));
    ASSERT_EQ(at.size, good.size());
    ASSERT_TRUE(h.records > 100 && h.sums_bytes > 10 && h.totals_bytes > 10 && h.course > 50) << "a section is too short";
    const damage damages[] = {
        {"a byte of the header changed", flipped(offsetof(cache_format::header, covered))},
        {"a byte of a record changed", flipped(at.records_at + cache_format::record_size * 100 + 50)},
        {"a byte of the flags changed", flipped(at.flags_at + 100)},
        {"a byte of the chunk table changed", flipped(at.chunks_at + 9)},
        {"a byte of the sums changed", flipped(at.sums_at + h.sums_bytes / 2)},
        {"a byte of the totals changed", flipped(at.totals_at + h.totals_bytes / 2)},
        {"a byte of the course changed", flipped(at.course_at + cache_format::course_size * 50 + 20)},
        {"cut short", [&] { kqtest::write_file(cache_path(), good.substr(0, good.size() / 2)); }},
        {"cut to a few bytes", [&] { kqtest::write_file(cache_path(), good.substr(0, 5)); }},
        {"grown by garbage", [&] { kqtest::write_file(cache_path(), good + "garbage"); }},
        {"empty", [&] { kqtest::write_file(cache_path(), ""); }},
        {"another log's", [&] { kqtest::write_file(cache_path(), foreign); }},
        {"a link to /dev/zero", [&] {
             unlink(cache_path().c_str());
             ASSERT_EQ(symlink("/dev/zero", cache_path().c_str()), 0);
         }},
        {"a folder", [&] {
             unlink(cache_path().c_str());
             ASSERT_EQ(mkdir(cache_path().c_str(), 0755), 0);
         }},
        {"unreadable", [&] {
             rmdir(cache_path().c_str());
             kqtest::write_file(cache_path(), good);
             chmod(cache_path().c_str(), 0);
         }},
    };
    for (const damage& d : damages) {
        d.make();
        expect_same_for_every_filter(d.why);
        rmdir(cache_path().c_str());
        unlink(cache_path().c_str());
    }
}

TEST_F(cache, a_folder_where_no_cache_can_be_written_leaves_the_figures_as_the_log_gives_them) {
    home.write("speed/blocks.tsv", made_log(11, 3000));
    const kqtest::read_only_file locked(home.dir() + "/speed");
    if (!locked.ok()) GTEST_SKIP() << locked.why();
    expect_same_for_every_filter("a read-only folder");
    EXPECT_EQ(kqtest::names_in(home.dir() + "/speed"), std::set<std::string>{"blocks.tsv"});
}

TEST_F(cache, looks_at_the_same_time_as_the_log_grows_end_with_the_logs_figures) {
    home.write("speed/blocks.tsv", made_log(9, 5000));
    std::vector<std::thread> lookers;
    std::atomic<bool> failed{false};
    for (int i = 0; i < 3; ++i)
        lookers.emplace_back([&] {
            for (int round = 0; round < 4; ++round) {
                try {
                    auto keys = std::make_unique<key_totals>();
                    block_set set;
                    keyquill::coach::load_blocks(home.dir(), {}, set, keys.get());
                    keyquill::coach::read_course_blocks(home.dir());
                } catch (...) {
                    failed = true;
                }
            }
        });
    const std::string more = made_log(10, 4000, 1800000000).substr(std::strlen(keyquill::block_log_header));
    for (std::size_t at = 0; at < more.size();) {
        const std::size_t end = more.find('\n', at + more.size() / 40);
        const std::size_t stop = end == std::string::npos ? more.size() : end + 1;
        append(more.substr(at, stop - at));
        at = stop;
    }
    for (std::thread& t : lookers) t.join();
    EXPECT_FALSE(failed);
    expect_same_for_every_filter("after the lookers");
}

}  // namespace
