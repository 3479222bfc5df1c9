// The coach's table of blocks: the history's records read back, the block log's rows, which of
// the two counts where, the filters, and the keys summed over the chosen rows.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/coach/model/load_blocks.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/coach/base/coach_error.hpp"
#include "src/coach/model/history_records.hpp"
#include "src/records/history_file.hpp"
#include "tests/coach/coach_support.hpp"

namespace {

using keyquill::coach::block;
using keyquill::coach::block_filter;
using keyquill::coach::block_set;
using keyquill::coach::key_totals;
using keyquill::coach::read_history_records;
using coach_test::framed_record;
using coach_test::write_history;
using coach_test::write_log;
using coach_test::zone_guard;
using kqtest::block_row;

// A block of a minute, no error, at this net speed: one key typed five times a WPM.
std::string row_at(const std::string& time, const std::string& lesson, unsigned wpm) {
    // Five keystrokes make a word, so 27 WPM over the minute gives the field "a:135:0": the key a
    // asked 135 times and missed 0 times.
    return block_row(time).lesson(lesson).keys("a:" + std::to_string(5 * wpm) + ":0");
}

// One row of the table below. The figures are compared with the last block that came back, so a
// row that reads nothing leaves them at 0 and only its two counts are checked.
struct history_case {
    const char* why;
    std::string record;  // the lines after the name line
    // How many blocks must come back, and how many records must be counted as damaged instead.
    std::size_t read, damaged;
    std::uint32_t seconds;
    float net_wpm, accuracy;
};

TEST(history_records, every_form_of_a_record_reads_back_and_damaged_ones_are_counted) {
    const zone_guard utc("UTC0");
    const std::string framed = framed_record("Tue Dec 22 07:05:09 2026", 3, "1min:4secs", "41.250", "96.22", "198.75", "39.75");
    // The same record with its frame drawn in spaces. The date and figures hold none of the three
    // characters, so both forms must give equal values.
    std::string blanked = framed;
    for (char& c : blanked)
        if (c == '+' || c == '-' || c == '|') c = ' ';
    // A block of no seconds divides by zero, so its speeds stand as inf and its accuracy as -nan.
    // Blanking the dashes below also takes the sign off -nan, and the bare nan must still read.
    const std::string no_seconds = framed_record("Tue Dec 22 07:05:09 2026", 0, "0sec", "inf", "-nan", "inf", "inf");
    std::string no_seconds_blanked = no_seconds;
    for (char& c : no_seconds_blanked)
        if (c == '+' || c == '-' || c == '|') c = ' ';
    // The time text is summed from its parts: "1min:4secs" is 60 + 4 = 64 seconds and
    // "2hrs:0min:1sec" is 7200 + 0 + 1 = 7201. The same parts in the wrong order, "4secs:1min",
    // make the record damaged.
    const history_case rows[] = {
        {"framed", framed, 1, 0, 64, 39.75f, 96.22f},
        {"blanked", blanked, 1, 0, 64, 39.75f, 96.22f},
        {"no seconds, framed", no_seconds, 1, 0, 0, INFINITY, NAN},
        {"no seconds, blanked: -nan lost its sign", no_seconds_blanked, 1, 0, 0, INFINITY, NAN},
        {"hours", framed_record("Tue Dec 22 07:05:09 2026", 1, "2hrs:0min:1sec", "1.000", "50.00", "3.00", "0.60"), 1, 0, 7201, 0.6f, 50},
        {"a cut last record", framed.substr(0, framed.size() - 90), 0, 1, 0, 0, 0},
        {"a bad date", framed_record("Tue Dec 32 07:05:09 2026", 3, "1min:4secs", "41.250", "96.22", "198.75", "39.75"), 0, 1, 0, 0, 0},
        {"a bad time text", framed_record("Tue Dec 22 07:05:09 2026", 3, "4secs:1min", "41.250", "96.22", "198.75", "39.75"), 0, 1, 0, 0, 0},
        {"a word for a figure", framed_record("Tue Dec 22 07:05:09 2026", 3, "4secs", "fast", "96.22", "198.75", "39.75"), 0, 1, 0, 0, 0},
        {"binary noise", std::string("\x01\xff ERROR(s):\n\n", 14), 0, 1, 0, 0, 0},
        {"two records, the older blanked", blanked + framed, 2, 0, 64, 39.75f, 96.22f},
    };
    for (const history_case& row : rows) {
        // Set to zero for each row, so that a count can't carry over from the row before.
        std::size_t damaged = 0;
        const std::vector<block> got = read_history_records("ADA\n\n" + row.record, damaged);
        ASSERT_EQ(got.size(), row.read) << row.why;
        EXPECT_EQ(damaged, row.damaged) << row.why;
        // The size was asserted just above, so an empty result here is an expected one, and back()
        // must not be called on it.
        if (got.empty()) continue;
        // With two records this is the later one in the file, the framed record after the blanked
        // one.
        const block& b = got.back();
        // 07:05:09 on 22 December 2026 in UTC: 20809 days of 86400 seconds, plus 25509 seconds. A
        // record's date names no zone and is read in the local one, which is why the guard above
        // sets UTC0.
        EXPECT_EQ(b.when, 1797923109) << row.why;
        EXPECT_EQ(b.seconds, row.seconds) << row.why;
        EXPECT_TRUE(b.from_history) << row.why;
        EXPECT_EQ(b.lesson, keyquill::coach::unknown) << row.why;
        // NaN equals nothing, itself included, so an expected NaN needs a check of its own. Two
        // infinities do compare equal and go through the ordinary one.
        for (auto [value, expected] : {std::pair{b.net_wpm, row.net_wpm}, std::pair{b.accuracy, row.accuracy}}) {
            if (std::isnan(expected)) EXPECT_TRUE(std::isnan(value)) << row.why;
            else EXPECT_FLOAT_EQ(value, expected) << row.why;
        }
    }
}

TEST(history_records, the_keystrokes_come_back_from_the_gross_speed_and_time) {
    std::size_t damaged = 0;
    const auto got = read_history_records("ADA\n\n" + framed_record("Tue Dec 22 07:05:09 2026", 3, "1min:4secs", "41.250", "96.22", "198.75", "39.75"), damaged);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].keystrokes, 220);  // 41.25 x 5 x 64 / 60
}

// Each test gets a new object of this fixture, and so an installation of its own to write a log
// and a history into. The tests plant the files first and then call load(), which reads them from
// home's folder.
class loading : public ::testing::Test {
protected:
    const kqtest::installation home{coach_test::bare_image()};
    // The history's dates carry no offset, so the zone has to be fixed for them to land at the
    // same moments as the log rows, which are written with theirs.
    const zone_guard utc{"UTC0"};
    // Without a filter every block is loaded, and without totals no keys are summed. A coach_error
    // passes straight through to the test, which some tests wait for.
    block_set load(const block_filter& filter = {}, key_totals* keys = nullptr) {
        block_set set;
        keyquill::coach::load_blocks(home.dir(), filter, set, keys);
        return set;
    }
};

TEST_F(loading, history_records_from_before_the_log_come_first_and_the_rest_are_the_logs_own) {
    // The log starts on the 22nd; the history holds the 20th, the 21st, and the log's first
    // block's own record, written a second before its row.
    write_history(home, "ADA\n\n" + framed_record("Sun Dec 20 10:00:00 2026", 1, "30secs", "10.000", "90.00", "45.00", "9.00") +
                 framed_record("Mon Dec 21 10:00:00 2026", 1, "30secs", "20.000", "90.00", "90.00", "18.00") +
                 framed_record("Tue Dec 22 09:59:59 2026", 1, "30secs", "30.000", "90.00", "135.00", "27.00"));
    // The first row is stamped 10:00:00 and the third record 09:59:59. That one second between
    // them must still count as the same block, or it would appear twice.
    write_log(home, {row_at("2026-12-22T10:00:00+00:00", "3", 27), row_at("2026-12-23T10:00:00+00:00", "own", 28)});
    const block_set set = load();
    // Three records and two rows make five, less the one record that belongs to a row.
    ASSERT_EQ(set.blocks.size(), 4u);
    const float expected[] = {9, 18, 27, 28};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(set.blocks[i].net_wpm, expected[i]) << i;
    EXPECT_TRUE(set.blocks[0].from_history && set.blocks[1].from_history);
    // The record and the row both say 27 WPM, so the speed alone can't tell which was kept; this
    // flag can.
    EXPECT_FALSE(set.blocks[2].from_history);
    EXPECT_EQ(set.blocks[2].lesson, 3);
    // The lesson "own" is held as 0, next to the numbered lessons.
    EXPECT_EQ(set.blocks[3].lesson, 0);
}

TEST_F(loading, without_a_log_every_history_record_counts) {
    write_history(home, "ADA\n\n" + framed_record("Sun Dec 20 10:00:00 2026", 1, "30secs", "10.000", "90.00", "45.00", "9.00"));
    // With no row to pair it with, the record itself is the block.
    EXPECT_EQ(load().blocks.size(), 1u);
}

TEST_F(loading, damaged_rows_and_records_are_skipped_and_counted) {
    // The damaged piece stands before the good record, so the reader has to find its place again
    // after it.
    write_history(home, "ADA\n\n\t|ERROR(s):zz\n" + framed_record("Sun Dec 20 10:00:00 2026", 1, "30secs", "10.000", "90.00", "45.00", "9.00"));
    // Five lines go in: two good rows, a line that is no row, a header less its closing line
    // break, and a row cut off after 60 characters.
    write_log(home, {row_at("2026-12-22T10:00:00+00:00", "3", 27), "not a row", row_at("2026-12-23T10:00:00+00:00", "3", 28),
                     std::string(keyquill::block_log_header, std::strlen(keyquill::block_log_header) - 1),
                     row_at("2026-12-24T10:00:00+00:00", "3", 29).substr(0, 60)});
    const block_set set = load();
    // Two rows from the log and one record from the history.
    EXPECT_EQ(set.blocks.size(), 3u);
    EXPECT_EQ(set.damaged_rows, 2u) << "a header in the middle, from two runs starting a new log at once, is no damage";
    EXPECT_EQ(set.damaged_records, 1u);
}

TEST_F(loading, a_log_begun_before_the_key_times_reads_whole_and_new_rows_after_it_too) {
    // Thirteen columns, ending at the keys; the key times would be the fourteenth. The file below
    // keeps this header while its second row already has the extra field, so the header can't
    // settle how many fields a row has.
    const std::string old_header = "time\tlesson\tmode\tlines\tkeystrokes\terrors\ttypos\tseconds\tgross_wpm\tnet_cpm\t"
                                   "net_wpm\taccuracy\tkeys\n";
    home.write("speed/blocks.tsv", old_header + kqtest::without_key_times(row_at("2026-12-22T10:00:00+00:00", "3", 27)) +
                                       "\n" + block_row("2026-12-23T10:00:00+00:00").lesson("3").key_ms("a:1:250").text() +
                                       "\n");
    const block_set set = load();
    EXPECT_EQ(set.blocks.size(), 2u);
    EXPECT_EQ(set.damaged_rows, 0u);
}

TEST_F(loading, the_filters_choose_lesson_day_and_newest_blocks) {
    // 23:30 at two hours behind UTC is 01:30 on the 21st in UTC. The filter since the 21st must
    // still leave this row out, because a block's day is the day where it was typed.
    write_log(home, {row_at("2026-12-20T23:30:00-02:00", "3", 10),  // the 21st in UTC, the 20th where typed
                     row_at("2026-12-21T10:00:00+00:00", "own", 11), row_at("2026-12-22T10:00:00+00:00", "3", 12),
                     row_at("2026-12-23T10:00:00+00:00", "3", 13)});
    // Each filter is a lesson, a first day and a number of newest blocks; an empty text or a 0
    // leaves that one open. The number is applied after the other two, and a lesson nobody typed
    // gives an empty set, not an error.
    const struct {
        block_filter filter;
        std::vector<float> wpm;
    } rows[] = {
        {{"", "", 0}, {10, 11, 12, 13}},
        {{"3", "", 0}, {10, 12, 13}},
        {{"own", "", 0}, {11}},
        {{"", "2026-12-21", 0}, {11, 12, 13}},
        {{"", "", 2}, {12, 13}},
        {{"3", "2026-12-21", 1}, {13}},
        {{"14", "", 0}, {}},
    };
    for (const auto& row : rows) {
        const block_set set = load(row.filter);
        std::vector<float> got;
        for (const block& b : set.blocks) got.push_back(b.net_wpm);
        EXPECT_EQ(got, row.wpm) << "lesson '" << row.filter.lesson << "' since '" << row.filter.since << "' last " << row.filter.last;
    }
}

TEST_F(loading, the_keys_are_summed_over_the_chosen_rows_only) {
    // A key's entry holds the key, how often it was asked, how often it was missed, and what was
    // typed instead: "a:9:3:s*1+z*2" is a asked 9 times and missed 3 times, once as s and twice as
    // z.
    write_log(home, {block_row("2026-12-21T10:00:00+00:00").lesson("3").keys("a:5:1:s*1"),
                     block_row("2026-12-22T10:00:00+00:00").lesson("own").keys("a:7:2:q*2"),
                     block_row("2026-12-23T10:00:00+00:00").lesson("3").keys("a:9:3:s*1+z*2")});
    // With no filter a is asked 5 + 7 + 9 = 21 times and missed 1 + 2 + 3 = 6 times. Lesson 3
    // leaves out the middle row, 5 + 9 = 14, and the newest two leave out the first, 7 + 9 = 16.
    const struct {
        block_filter filter;
        std::uint64_t asked, missed, s, z, blocks;
    } rows[] = {
        {{"", "", 0}, 21, 6, 2, 2, 3},
        {{"3", "", 0}, 14, 4, 2, 2, 2},
        {{"", "", 2}, 16, 5, 1, 2, 2},
        {{"3", "", 1}, 9, 3, 1, 2, 1},
    };
    for (const auto& row : rows) {
        // New totals for every filter, so that the sums of one can't reach the checks of the next.
        auto keys = std::make_unique<key_totals>();
        load(row.filter, keys.get());
        const std::string trace = "lesson '" + row.filter.lesson + "' last " + std::to_string(row.filter.last);
        EXPECT_EQ(keys->asked['a'], row.asked) << trace;
        EXPECT_EQ(keys->missed['a'], row.missed) << trace;
        // The first index is the key that was asked, the second the key typed in its place.
        EXPECT_EQ(keys->instead['a']['s'], row.s) << trace;
        EXPECT_EQ(keys->instead['a']['z'], row.z) << trace;
        EXPECT_EQ(keys->blocks, row.blocks) << trace;
    }
}

TEST_F(loading, a_log_or_history_that_is_not_a_regular_file_is_refused_without_hanging) {
    // Opening a FIFO to read normally waits until someone writes, and /dev/zero never ends, so
    // reading either like a file would hang the test. The link to a regular file is refused too:
    // what counts is the path itself, not what it leads to.
    const std::string log = home.dir() + "/speed/blocks.tsv", history = home.dir() + "/speed/user_speed.info";
    const struct {
        const char* why;
        std::string path;
        std::function<int()> plant;
    } cases[] = {
        {"a FIFO", log, [&] { return mkfifo(log.c_str(), 0644); }},
        {"a link to an endless device", log, [&] { return symlink("/dev/zero", log.c_str()); }},
        {"a link to a regular file", log, [&] { return symlink(history.c_str(), log.c_str()); }},
        {"a folder", log, [&] { return mkdir(log.c_str(), 0755); }},
        {"a FIFO for the history", history, [&] { return mkfifo(history.c_str(), 0644); }},
        {"the history a link to random bytes", history, [&] { return symlink("/dev/urandom", history.c_str()); }},
    };
    for (const auto& c : cases) {
        // unlink takes away a file, a FIFO or a link, and rmdir the folder that unlink can't; the
        // call that doesn't fit just fails. The old history must go before the new one is written,
        // or the write would follow a link left by an earlier case.
        unlink(log.c_str());
        rmdir(log.c_str());
        unlink(history.c_str());
        home.write("speed/user_speed.info", "ADA\n\n");
        // Makes room for the planted thing. When the case is about the history, this removes the
        // file just written.
        unlink(c.path.c_str());
        ASSERT_EQ(c.plant(), 0) << c.why;
        try {
            load();
            ADD_FAILURE() << c.why << ": read as if it were a log";
        } catch (const keyquill::coach::coach_error& error) {
            // All the cases share one message, which names the path that was asked for and not the
            // target of a link.
            EXPECT_EQ(std::string(error.what()), "cannot read " + c.path + ": not a regular file") << c.why;
            EXPECT_EQ(error.status, 1) << c.why;
        }
    }
}

TEST(log_rows, rows_are_handed_on_whole_across_chunks_and_a_cut_last_row_too) {
    const kqtest::scratch_folder folder("kq_rows");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.path("log");
    std::string text;
    std::vector<std::string> written;
    // The lengths run from 0 to 699 over and over, so empty rows are among them and must be handed
    // on as well, and the row ends fall at ever different places in a chunk.
    for (int i = 0; i < 5000; ++i) written.push_back(std::string(static_cast<std::size_t>(i % 700), 'a' + i % 26));
    written.push_back(std::string(3 << 20, 'L'));  // longer than a read
    for (const std::string& row : written) text += row + "\n";
    // No line break follows, so the end of the file has to close this row.
    text += "cut";
    written.push_back("cut");
    ASSERT_TRUE(kqtest::write_file(path, text));
    std::vector<std::string> got;
    // The view owns no text, so each row is copied before the reader goes on.
    keyquill::coach::read_log_rows(path, [&](std::string_view row) { got.emplace_back(row); });
    // Compared as a plain truth value, so that a failure prints two counts and not megabytes of
    // rows.
    EXPECT_TRUE(got == written) << got.size() << " rows of " << written.size();
}

}  // namespace

namespace {

TEST_F(loading, a_log_long_enough_to_be_read_in_parts_loses_and_doubles_no_row) {
    // Some 20 MB: read by several threads, each row by the part its first byte lies in, with
    // damaged rows and headers scattered so that some fall on the parts' edges.
    std::string text = keyquill::block_log_header;
    const std::string keys = "%20:30:0,a:40:2:s*2,e:50:1:w*1,n:30:0,o:20:0,r:20:0,s:20:0,t:30:0,x:9:0";
    std::size_t rows = 0, damaged = 0;
    // The size of the text ends the loop, not a number of rows, so the rows and the damaged lines
    // are counted as they are written.
    for (int i = 0; text.size() < (20u << 20); ++i) {
        // This comes before the header check and skips it, so at i = 0, which both would match,
        // only a damaged line is written.
        if (i % 997 == 0) {
            text += "damaged\n";
            ++damaged;
            continue;
        }
        // A header here is neither a block nor damage, but it does take up a line of the file,
        // which matters for the row numbers checked below.
        if (i % 1999 == 0) text += keyquill::block_log_header;
        // Every row is at least a second later than the one before. That makes the times unique,
        // so a lost, doubled or misplaced row shows up in the checks of order further down.
        text += block_row(keyquill::local_time_text(1577836800 + i)).lesson(std::to_string(1 + i % 15)).keys(keys).text() +
                "\n";
        ++rows;
    }
    home.write("speed/blocks.tsv", text);
    auto totals = std::make_unique<key_totals>();
    const block_set set = load({}, totals.get());
    ASSERT_EQ(set.blocks.size(), rows);
    EXPECT_EQ(set.damaged_rows, damaged);
    EXPECT_EQ(totals->blocks, rows);
    // Every good row asks for a 40 times and has one w typed for e, so a part whose totals were
    // dropped or added twice would change these sums.
    EXPECT_EQ(totals->asked['a'], 40 * rows);
    EXPECT_EQ(totals->instead['e']['w'], rows);
    // In order, each with the line it came from.
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    for (std::size_t i = 0; i < set.blocks.size(); ++i) {
        const block& b = set.blocks[i];
        // The number is signed, so it must be known not to be negative before the cast, which
        // would turn it into a huge index.
        ASSERT_GE(b.row, 0);
        ASSERT_LT(static_cast<std::size_t>(b.row), lines.size());
        // The first 25 characters are the whole time field, such as 2026-12-22T10:00:00+00:00.
        ASSERT_EQ(lines[static_cast<std::size_t>(b.row)].substr(0, 25), keyquill::local_time_text(b.when)) << i;
        if (i > 0) {
            // Strictly later, so the same row handed on by two neighbouring parts fails here.
            ASSERT_GT(b.when, set.blocks[i - 1].when) << i;
        }
    }
    // --last over parts: the keys of the newest rows only.
    auto last = std::make_unique<key_totals>();
    // The newest 1000 can lie in the last part or reach over several, and the keys of the rows
    // left out must not stay in the totals.
    EXPECT_EQ(load({"", "", 1000}, last.get()).blocks.size(), 1000u);
    EXPECT_EQ(last->blocks, 1000u);
    EXPECT_EQ(last->asked['a'], 40u * 1000);
}

}  // namespace

namespace {

using keyquill::coach::coach_error;

TEST(history_records, read_back_what_keyquills_own_writer_appends) {
    const zone_guard utc("UTC0");
    const kqtest::scratch_folder folder("kq_history");
    ASSERT_FALSE(folder.path().empty());
    mkdir(folder.path("speed").c_str(), 0755);
    ASSERT_TRUE(kqtest::write_file(folder.path("speed/user_speed.info"), "ADA\n\n"));
    // The writer stamps its records with the clock, so the exact times can't be known; readings
    // before and after set the bounds.
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    {
        // The writer is given no path and works from the current folder, so it is called inside
        // the scratch folder, and the inner block ends the stay there before the file is read
        // back.
        const kqtest::inside_folder inside(folder.path());
        ASSERT_TRUE(inside.ok());
        // A block of 313 keys in 64 seconds, one standing error; then one of no seconds.
        keyquill::write_user_speed(64, 1, 313);
        keyquill::write_user_speed(0, 0, 5);
    }
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
    std::size_t damaged = 0;
    const std::vector<block> got = read_history_records(kqtest::read_file(folder.path("speed/user_speed.info")), damaged);
    EXPECT_EQ(damaged, 0u);
    ASSERT_EQ(got.size(), 2u);
    for (const block& b : got) {
        EXPECT_GE(b.when, before);
        EXPECT_LE(b.when, after);
        EXPECT_TRUE(b.from_history);
    }
    EXPECT_EQ(got[0].seconds, 64u);
    EXPECT_EQ(got[0].errors, 1);
    EXPECT_EQ(got[0].keystrokes, 313);
    // 313 keys in 64 seconds are 293.4375 a minute, or 58.6875 WPM at five to a word. The
    // tolerance leaves room for the decimals the record is printed with.
    EXPECT_NEAR(got[0].gross_wpm, 313 * 60.0 / 64 / 5, 0.001);
    EXPECT_GT(got[0].accuracy, 99.0f);
    EXPECT_EQ(got[1].seconds, 0u);
    EXPECT_FALSE(std::isfinite(got[1].net_wpm)) << "a block of no seconds has no speed";
}

TEST_F(loading, a_history_record_without_a_row_at_its_time_counts_from_the_record) {
    // The 20th is from before the log; the 22nd's row a full disk refused; the 23rd's and the
    // 24th's records have their rows, the 24th's written a second after; two blocks of the 25th
    // ended in the same second, one row of them kept.
    write_history(home, "ADA\n\n" + framed_record("Sun Dec 20 10:00:00 2026", 1, "30secs", "10.000", "90.00", "45.00", "9.00") +
                 framed_record("Mon Dec 21 10:00:00 2026", 1, "30secs", "20.000", "90.00", "90.00", "18.00") +
                 framed_record("Tue Dec 22 10:00:00 2026", 1, "30secs", "30.000", "90.00", "135.00", "27.00") +
                 framed_record("Wed Dec 23 10:00:00 2026", 1, "30secs", "30.000", "90.00", "135.00", "28.00") +
                 framed_record("Thu Dec 24 09:59:59 2026", 1, "30secs", "30.000", "90.00", "135.00", "29.00") +
                 framed_record("Fri Dec 25 10:00:00 2026", 1, "30secs", "30.000", "90.00", "135.00", "30.00") +
                 framed_record("Fri Dec 25 10:00:00 2026", 1, "30secs", "30.000", "90.00", "135.00", "31.00"));
    // Four rows for seven records. A row accounts for one record only, so of the two records of
    // the 25th the second is left over.
    write_log(home, {row_at("2026-12-21T10:00:00+00:00", "3", 18), row_at("2026-12-23T10:00:00+00:00", "3", 28),
                     row_at("2026-12-24T10:00:00+00:00", "own", 29), row_at("2026-12-25T10:00:00+00:00", "3", 30)});
    const block_set set = load();
    std::vector<std::pair<float, bool>> got;
    for (const block& b : set.blocks) got.push_back({b.net_wpm, b.from_history});
    // Blocks from both files stand in one order of time: the records of the 20th and the 22nd and
    // the second of the 25th fill the gaps between the rows.
    const std::vector<std::pair<float, bool>> expected = {{9, true},   {18, false}, {27, true},  {28, false},
                                                          {29, false}, {30, false}, {31, true}};
    EXPECT_EQ(got, expected);
    // The record of a row written in another zone is still that row's.
    write_log(home, {row_at("2026-12-20T11:00:00+01:00", "3", 9)});
    write_history(home, "ADA\n\n" + framed_record("Sun Dec 20 11:00:00 2026", 1, "30secs", "10.000", "90.00", "45.00", "9.00"));
    // In this notation CET-1 is one hour ahead of UTC, so the record's 11:00 is 10:00 UTC, the
    // same moment as the row's 11:00+01:00. Read as UTC it would lie an hour away and count as a
    // second block.
    const zone_guard paris("CET-1");
    EXPECT_EQ(load().blocks.size(), 1u);
}

TEST_F(loading, last_keeps_the_newest_blocks_by_time_and_the_keys_of_those_only) {
    // A clock stepped back between the first row and the second.
    write_log(home, {block_row("2026-12-23T10:00:00+00:00").lesson("3").keys("a:5:1:s*1"),
                     block_row("2026-12-21T10:00:00+00:00").lesson("3").keys("b:7:7:q*7"),
                     block_row("2026-12-22T10:00:00+00:00").lesson("3").keys("c:9:3:s*3")});
    auto keys = std::make_unique<key_totals>();
    // The newest two by time are the first and third rows. Taking the last two of the file would
    // bring in b and lose a.
    const block_set set = load({"", "", 2}, keys.get());
    ASSERT_EQ(set.blocks.size(), 2u);
    // A minute each: 9 keys are 1.8 WPM, 5 keys 1.
    EXPECT_EQ(keys->blocks, 2u);
    EXPECT_EQ(keys->asked['b'], 0u) << "the oldest block's keys are left out";
    // 5 of a from the 23rd and 9 of c from the 22nd.
    EXPECT_EQ(keys->asked['a'] + keys->asked['c'], 14u);
}

TEST_F(loading, every_figure_stays_as_the_row_holds_it) {
    // No zone has the year 0: that time is put in by hand.
    write_log(home, {block_row("2026-12-22T10:00:00+00:00").lesson("3").lines(65535).errors(1).keys(
                         "a:3000000000:2500000000:s*2500000000"),
                     kqtest::with_field(block_row("2026-12-22T10:00:00+00:00").lesson("own").random(), 0,
                                        "0000-01-01T10:00:00+00:00"),
                     block_row("2026-12-23T10:00:00+24:30").lesson("3"), block_row("2026-12-24T10:00:00-24:59").lesson("3")});
    const block_set set = load();
    EXPECT_EQ(set.damaged_rows, 0u);
    // The blocks come sorted by moment, not by their place in the log: year 0, then the row at
    // +24:30, then the 22nd, then the row at -24:59.
    ASSERT_EQ(set.blocks.size(), 4u);
    // 36000 seconds are ten hours. The day count is negative this far back, so the time must be
    // signed.
    EXPECT_EQ(set.blocks[0].when, keyquill::days_from_civil(0, 1, 1) * 86400 + 36000);
    // The day a day and a half ahead of UTC began before the 22nd's ten o'clock there.
    EXPECT_EQ(set.blocks[1].utc_offset, 24 * 3600 + 30 * 60);
    // The offset of 24:30 is 88200 seconds. Ten o'clock on the 23rd less that is 09:30 on the 22nd
    // in UTC, half an hour before the next block.
    EXPECT_EQ(set.blocks[1].when, keyquill::days_from_civil(2026, 12, 23) * 86400 + 36000 - 88200);
    EXPECT_EQ(set.blocks[2].lines, 65535);
    // Above 2147483647, the largest signed 32-bit number, so a count held in one would not come
    // back as written.
    EXPECT_EQ(set.blocks[2].keystrokes, 3000000000);
    EXPECT_EQ(set.blocks[2].typos, 2500000000);
    EXPECT_EQ(set.blocks[3].utc_offset, -(24 * 3600 + 59 * 60));
    // In UTC this block falls on the 25th at 10:59, but its local day stays the one written in the
    // row.
    EXPECT_EQ(set.blocks[3].local_day(), keyquill::days_from_civil(2026, 12, 24));
}

TEST_F(loading, a_row_with_one_more_field_after_the_keys_is_read_and_two_more_are_damage) {
    const auto row = [] { return block_row("2026-12-22T10:00:00+00:00").lesson("3").keys("a:5:1:s*1"); };
    // Counted from 0, field 13 is the one after the keys. The tab inside the third row's text
    // splits it into two fields, and "a:410" lacks the part for the milliseconds.
    write_log(home, {row().key_ms("a:4:1000"), row(), kqtest::with_field(row(), 13, "a:4:1000\tmore"),
                     kqtest::with_field(row(), 13, "a:410")});
    auto keys = std::make_unique<key_totals>();
    const block_set set = load({}, keys.get());
    EXPECT_EQ(set.blocks.size(), 2u);
    // Two fields after the keys, and key times that do not read, as the keys are summed.
    EXPECT_EQ(set.damaged_rows, 2u);
    // Only the two good rows are summed, 5 + 5. The key times come from the first alone, as the
    // second has none: 4 strokes in 1000 ms.
    EXPECT_EQ(keys->asked['a'], 10u);
    EXPECT_EQ(keys->timed['a'], 4u);
    EXPECT_EQ(keys->timed_ms['a'], 1000u);
}

TEST_F(loading, a_row_longer_than_any_keyquill_writes_is_damage_and_costs_no_row_around_it) {
    const std::string row = row_at("2026-12-22T10:00:00+00:00", "3", 27);
    // It begins as a good row and is over the bound by that row's own length, so nothing but its
    // length marks it early on.
    const std::string too_long = row + std::string(keyquill::coach::longest_row, 'a');
    // Long enough to be read in parts, so that the long rows also lie across the parts' edges.
    std::string text = keyquill::block_log_header;
    std::size_t rows = 0, damaged = 0;
    for (int i = 0; text.size() < (40u << 20); ++i) {
        if (i % 500 == 7) {
            text += too_long + "\n";
            ++damaged;
        } else {
            text += row + "\n";
            ++rows;
        }
    }
    text += too_long;  // and one cut short at the end
    ++damaged;
    home.write("speed/blocks.tsv", text);
    const block_set set = load();
    EXPECT_EQ(set.blocks.size(), rows);
    EXPECT_EQ(set.damaged_rows, damaged);
    // A history line longer than any record, the name's too, is damage, and no record is lost.
    write_history(home, std::string(1 << 20, 'N') + "\n\n" + std::string(1 << 20, '|') + "\n" +
                 framed_record("Sun Dec 20 10:00:00 2026", 1, "30secs", "10.000", "90.00", "45.00", "9.00"));
    // The log of before is still in place, so its rows are loaded again together with the one good
    // record, which none of them matches in time.
    const block_set history = load();
    // The name line and the line of bars, one each.
    EXPECT_EQ(history.damaged_records, 2u);
    EXPECT_EQ(history.blocks.size(), rows + 1);
    // A row of the longest length is still a row: only the keys field, now damaged, says so.
    write_history(home, "ADA\n\n");
    // Filled up to the bound exactly, not one character over.
    write_log(home, {row + std::string(keyquill::coach::longest_row - row.size(), 'a')});
    // No totals are asked for, so the keys are not summed and their damage doesn't cost the block.
    const block_set longest = load();
    EXPECT_EQ(longest.blocks.size(), 1u);
}

TEST(log_rows, a_row_longer_than_the_bound_is_handed_on_empty_and_the_next_one_whole) {
    const kqtest::scratch_folder folder("kq_rows");
    const std::string path = folder.path("log");
    // One character over the bound and exactly at it, each after a short row. The long row is
    // handed on as an empty one and not dropped, so the rows after it keep their numbers.
    ASSERT_TRUE(kqtest::write_file(path, "one\n" + std::string(keyquill::coach::longest_row + 1, 'x') + "\ntwo\n" +
                                             std::string(keyquill::coach::longest_row, 'y') + "\n"));
    std::vector<std::string> got;
    keyquill::coach::read_log_rows(path, [&](std::string_view row) { got.emplace_back(row); });
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "one");
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2], "two");
    EXPECT_EQ(got[3].size(), keyquill::coach::longest_row);
}

// Run where the test's user cannot read the file: as root, in a child that is nobody.
template <typename Check>
void as_a_reader_without_rights(const Check& check) {
    // Root may read a file whatever its mode, so only another user can run the check in place.
    if (geteuid() != 0) {
        check();
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group any more. Status 3 tells this failure apart from a failed check.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        check();
        // A failure noted in the child is unknown to the parent, so it is passed on as the exit
        // status. _exit leaves without destructors, so the child doesn't tear down the fixture the
        // parent still uses.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(loading, a_log_or_history_that_cannot_be_read_is_a_failure_and_a_missing_one_is_empty) {
    const std::string log = home.dir() + "/speed/blocks.tsv", history = home.dir() + "/speed/user_speed.info";
    for (const std::string& path : {log, history}) {
        unlink(log.c_str());
        unlink(history.c_str());
        // With both files gone, load() gives an empty set and does not throw; only a file that is
        // there but can't be read is a failure.
        EXPECT_TRUE(load().blocks.empty());
        write_history(home, "ADA\n\n");
        write_log(home, {});
        // One file of the two loses all its rights in each turn, while the other stays readable,
        // so the message has to name the right one.
        chmod(path.c_str(), 0);
        // Open to everyone but the file itself, for the child that is nobody.
        chmod(home.root().c_str(), 0755);
        chmod(home.home().c_str(), 0755);
        chmod(home.dir().c_str(), 0755);
        chmod((home.dir() + "/speed").c_str(), 0755);
        const std::string dir = home.dir();
        as_a_reader_without_rights([&] {
            try {
                block_set set;
                keyquill::coach::load_blocks(dir, {}, set);
                ADD_FAILURE() << path << " read as if empty";
            } catch (const coach_error& error) {
                // The system's own words for the refusal follow the path, unlike the fixed text
                // for something that is not a regular file.
                EXPECT_EQ(std::string(error.what()), "cannot read " + path + ": Permission denied");
                EXPECT_EQ(error.status, 1);
            }
        });
        chmod(path.c_str(), 0644);
    }
}

TEST(filter_options, refuse_what_is_no_date_or_lesson) {
    // A day and a month that don't exist, then two dates of the right ten characters but the wrong
    // shape: a one-digit month with a three-digit day, and a sign in the year. The lessons lie
    // just outside 1 to 15, or have a space after the word.
    const std::string wrong[][2] = {{"", "2025-02-31"}, {"", "2026-13-01"}, {"", "2026-1-011"}, {"", "+026-01-01"},
                                    {"0", ""},          {"16", ""},         {"own ", ""}};
    for (const auto& w : wrong) {
        block_set set;
        try {
            // The folder doesn't exist, and the last check of this test shows that a good filter
            // gets by without it, so an error here comes from the filter.
            keyquill::coach::load_blocks("/nonexistent", {w[0], w[1], 0}, set);
            ADD_FAILURE() << "'" << w[0] << "' '" << w[1] << "' taken";
        } catch (const coach_error& error) {
            // Status 2 is for a wrong option; a file that can't be read gives 1.
            EXPECT_EQ(error.status, 2);
        }
    }
    block_set set;
    // 2024 is a leap year, so the 29th of February is a real day and must be taken.
    EXPECT_NO_THROW(keyquill::coach::load_blocks("/nonexistent", {"", "2024-02-29", 0}, set));
}

}  // namespace
