// keyquill-coach merge: another machine's log, history and folder taken into this log, each block
// once and in time order; refusals; a full disk; and rows that keyquill appends meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/coach/model/load_blocks.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/coach/base/coach_error.hpp"
#include "src/coach/views/export_formats.hpp"
#include "src/coach/model/merge.hpp"
#include "src/coach/views/merge_summary.hpp"
#include "tests/coach/coach_support.hpp"
#include "tests/support/logged_rows.hpp"
#include "tests/support/read_only.hpp"
#include "tests/support/small_fs.hpp"

namespace {

using coach_test::framed_record;
using coach_test::run_coach;
using coach_test::zone_guard;
using keyquill::coach::merge_counts;
using keyquill::coach::merge_into_log;
using keyquill::coach::merge_summary;
using kqtest::block_row;

// Holds its own line end, so a line from lines_of needs "\n" put back before it is compared with
// this.
const std::string header = keyquill::block_log_header;

// A block of thirty seconds as keyquill logs it: one key asked for and typed.
std::string row(const std::string& time, const std::string& lesson = "3") {
    // One keystroke in 30 seconds is 2 a minute, or 0.40 WPM at five to a word. Those are the
    // figures that the CSV export further down expects of such a row.
    return block_row(time).lesson(lesson).seconds(30).text();
}

// The block that a record of thirty seconds at 30 WPM with no error is written for: 75 keys, all
// of them right, the figures 30.000, 150.00, 30.00 and 100.00 of such a record.
std::string row_of_a_30_wpm_record(const std::string& time, const std::string& lesson) {
    // 75 keys in half a minute are 150 a minute, and 150 / 5 is 30 WPM. The tests pair this row
    // with a history record of the same figures, stamped a second earlier, which the merge must
    // take for the same block; other figures here would make it a block of its own.
    return block_row(time).lesson(lesson).seconds(30).keys("a:75:0").text();
}

// The lines of a text, line ends left off.
std::vector<std::string> lines_of(const std::string& text) {
    // Each find starts just past the last line end, so "a\nb" gives a from the loop and b from the
    // check after it. A text that ends in a line end gives no empty last line, and an empty text
    // gives no lines.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The text of a whole log, header line included, so that it can be compared with the file byte for
// byte.
std::string joined(const std::vector<std::string>& rows) { return kqtest::log_text(rows); }

// Counts what the views would show with no filter set: the rows of the log together with those
// history records that no row hides. A merge that lost a record or doubled one shows up here even
// when the log itself looks right.
std::size_t blocks_the_views_count(const std::string& dir) {
    keyquill::coach::block_set set;
    keyquill::coach::load_blocks(dir, {}, set);
    return set.blocks.size();
}

// Two fresh installations for each test: "here" takes the blocks in and "there" is the other
// machine. Tests that call merge() run the code in this process and see its counts; those that go
// through run_coach check what a user gets, namely the exit status and the exact output.
class merging : public ::testing::Test {
protected:
    std::string log_path() const { return here.dir() + "/speed/blocks.tsv"; }
    std::string log() const { return kqtest::read_file(log_path()); }
    // Refusals come out of this call as a coach_error, not as a status.
    merge_counts merge(const std::vector<std::string>& files, bool dry_run = false) const {
        return merge_into_log(here.dir(), files, dry_run);
    }

    // History records carry a local time without a zone, while the rows made from them state an
    // offset. With the zone fixed at UTC the expected rows can be written out with +00:00 on any
    // machine. Being declared first, it is set before the installations are made and outlives
    // them.
    const zone_guard utc{"UTC0"};
    const kqtest::installation here{coach_test::bare_image()}, there{coach_test::bare_image()};
};

// A block is known by its moment and what was typed for, not by the text of its row. 10:00+01:00
// and 09:00+00:00 are one moment with one lesson and length, so one block; the two rows at 11:00
// UTC differ in their lesson alone and both stay.
TEST_F(merging, each_block_comes_once_in_time_order_whatever_its_zone_or_keys) {
    const std::string own_10 = block_row("2026-12-01T10:00:00+01:00").lesson("3").seconds(30).key_ms("a:1:120");
    const std::string own_12 = block_row("2026-12-01T12:00:00+01:00").lesson("4").seconds(31);
    coach_test::write_log(here, {own_10, own_12});
    // The same 10 o'clock block, written an hour west and with other keys, is that block still; at
    // 12 another lesson makes another block, which follows this log's own.
    const std::string their_10 = block_row("2026-12-01T09:00:00+00:00").lesson("3").seconds(30).keys("b:1:0");
    const std::string their_11 = block_row("2026-12-01T11:00:00+01:00").lesson("5").seconds(32);
    const std::string their_12 = block_row("2026-12-01T11:00:00+00:00").lesson("6").seconds(31);
    // Written newest first, so the order expected below can only come from the merge sorting them.
    coach_test::write_log(there, {their_12, their_11, their_10});
    const merge_counts counts = merge({there.dir() + "/speed/blocks.tsv"});
    EXPECT_EQ(counts.added, 2u);
    EXPECT_EQ(counts.present, 1u);
    EXPECT_EQ(counts.damaged_rows, 0u);
    EXPECT_TRUE(counts.written);
    // Compared as text: for the block both logs hold, this log's row stays, with its key times,
    // and the other's is dropped. Added rows keep the offset they were written with.
    EXPECT_EQ(log(), joined({own_10, their_11, own_12, their_12}));
    EXPECT_EQ(blocks_the_views_count(here.dir()), 4u);
}

// Merging must be repeatable. The other log is named by its folder and by its file, and this log
// in the same two ways; in each case the merge has nothing to add and must report that it wrote
// nothing, not put an equal log in place.
TEST_F(merging, the_same_file_again_or_this_log_itself_adds_nothing) {
    coach_test::write_log(here, {row("2026-12-01T10:00:00+00:00")});
    coach_test::write_log(there, {row("2026-12-02T10:00:00+00:00"), row("2026-12-03T10:00:00+00:00")});
    ASSERT_EQ(merge({there.dir()}).added, 2u);
    const std::string merged = log();
    for (const std::string& file : {there.dir(), there.dir() + "/speed/blocks.tsv", log_path(), here.dir()}) {
        const merge_counts again = merge({file});
        EXPECT_EQ(again.added, 0u) << file;
        EXPECT_FALSE(again.written) << file;
        EXPECT_EQ(log(), merged) << file;
    }
    EXPECT_EQ(merge({there.dir()}).present, 2u);
    EXPECT_EQ(merge({log_path()}).present, 0u) << "this log itself is not read as another's";
}

// An installation's folder brings both its log and its history, and a block may be in both. The
// record of the 1st has no row, so a row is made from it; the record of the 2nd agrees with the
// row one second later, so only that row is taken.
TEST_F(merging, history_records_from_before_a_log_join_it_and_those_of_logged_blocks_do_not) {
    coach_test::write_log(here, {row("2026-12-10T10:00:00+00:00")});
    // The other machine typed on the 1st before it had a log; the 2nd's record is its first
    // logged block's own, written a second before the row.
    coach_test::write_history(there, "BEA\n\n" + framed_record("Tue Dec  1 10:00:00 2026", 2, "1min:0secs", "40.000", "98.00", "190.00", "38.00") +
                  framed_record("Wed Dec  2 09:59:59 2026", 0, "30secs", "30.000", "100.00", "150.00", "30.00"));
    coach_test::write_log(there, {row_of_a_30_wpm_record("2026-12-02T10:00:00+00:00", "4")});
    const merge_counts counts = merge({there.dir()});
    EXPECT_EQ(counts.added, 2u);
    EXPECT_EQ(counts.damaged_records, 0u);
    // A record knows no lesson, so those columns hold a dash, and the last two are empty. The 200
    // is worked out: 40 WPM at five characters a word for one minute.
    EXPECT_EQ(log(), joined({"2026-12-01T10:00:00+00:00\t-\t-\t-\t200\t2\t-\t60\t40.000\t190.00\t38.00\t98.00\t\t",
                             row_of_a_30_wpm_record("2026-12-02T10:00:00+00:00", "4"),
                             row("2026-12-10T10:00:00+00:00")}));
    EXPECT_EQ(blocks_the_views_count(here.dir()), 3u);
    // The row made from the record stands for it from now on.
    EXPECT_EQ(merge({there.dir()}).added, 0u);
    // The history file alone gives no rows to pair its records with, so here the record of the 2nd
    // must be recognised by the row that the first merge brought into this log.
    EXPECT_EQ(merge({there.dir() + "/speed/user_speed.info"}).added, 0u);
}

TEST_F(merging, records_whose_blocks_the_log_holds_count_as_already_present) {
    // Dec 1 came here as a row made from its record; Dec 2 is a block logged here, its record a
    // second before the row; Dec 3 is new. The record of the other's logged Dec 4 block is that
    // block, counted once with its row.
    coach_test::write_log(here, {kqtest::record_row("2026-12-01T10:00:00+00:00", 200, 2, 60, {40, 190, 38, 98}),
              row_of_a_30_wpm_record("2026-12-02T10:00:00+00:00", "4")});
    coach_test::write_history(there, "BEA\n\n" + framed_record("Tue Dec  1 10:00:00 2026", 2, "1min:0secs", "40.000", "98.00", "190.00", "38.00") +
                  framed_record("Wed Dec  2 09:59:59 2026", 0, "30secs", "30.000", "100.00", "150.00", "30.00") +
                  framed_record("Thu Dec  3 10:00:00 2026", 1, "30secs", "20.000", "90.00", "90.00", "18.00") +
                  framed_record("Fri Dec  4 09:59:59 2026", 0, "30secs", "30.000", "100.00", "150.00", "30.00"));
    coach_test::write_log(there, {row_of_a_30_wpm_record("2026-12-04T10:00:00+00:00", "5")});
    // Both ways of naming the other machine give the same counts. From the history alone, the 3rd
    // and the 4th are added as records; from the folder, the 4th is added as its row, and its
    // record is not counted a second time. The 1st and 2nd are present either way.
    const struct {
        std::string file;
        std::size_t added, present;
    } cases[] = {
        {there.dir() + "/speed/user_speed.info", 2, 2},
        {there.dir(), 2, 2},
    };
    for (const auto& c : cases) {
        // A dry run, so that the second case starts from the same log as the first.
        const merge_counts counts = merge({c.file}, true);
        EXPECT_EQ(counts.added, c.added) << c.file;
        EXPECT_EQ(counts.present, c.present) << c.file;
    }
    ASSERT_EQ(merge({there.dir()}).added, 2u);
    // Now the log holds every block of both files, once.
    for (const auto& c : cases) {
        const merge_counts again = merge({c.file});
        EXPECT_EQ(again.added, 0u) << c.file;
        EXPECT_EQ(again.present, 4u) << c.file;
    }
    const kqtest::finished run = run_coach({"--dir", here.dir(), "merge", there.dir()}, here.home());
    EXPECT_EQ(run.out, "merged 1 file: 0 blocks added, 4 already present, 0 damaged rows skipped\n") << run.err;
}

// A row of the 1st makes the log reach back past this machine's own record of the 5th, which the
// views would then stop showing. The merge therefore writes that record into the log as a row and
// counts it apart from the added blocks, since it came from no other machine.
TEST_F(merging, this_machines_older_records_move_into_the_log_when_merged_rows_come_before_them) {
    // The views show this machine's record of the 5th only while no row is older than it.
    coach_test::write_history(here, "ADA\n\n" + framed_record("Sat Dec  5 10:00:00 2026", 1, "30secs", "20.000", "90.00", "90.00", "18.00"));
    coach_test::write_log(here, {row("2026-12-10T10:00:00+00:00")});
    coach_test::write_log(there, {row("2026-12-01T10:00:00+00:00")});
    ASSERT_EQ(blocks_the_views_count(here.dir()), 2u);
    const merge_counts counts = merge({there.dir()});
    EXPECT_EQ(counts.added, 1u);
    EXPECT_EQ(counts.own_records, 1u);
    // The header and the rows of the 1st, the 5th and the 10th.
    EXPECT_EQ(lines_of(log()).size(), 4u);
    EXPECT_EQ(blocks_the_views_count(here.dir()), 3u);
    // Later merged rows hide nothing: the record stays where it is.
    const kqtest::installation third(coach_test::bare_image());
    coach_test::write_log(third, {row("2026-12-12T10:00:00+00:00")});
    EXPECT_EQ(merge({third.dir()}).own_records, 0u);
    EXPECT_EQ(blocks_the_views_count(here.dir()), 4u);
}

// Three entries, three outcomes: the first has no row and is added, the second is found by the row
// a second after it, and the last fragment cannot be read as a record, so it is counted as damaged
// without stopping the merge.
TEST_F(merging, a_history_file_alone_brings_every_record_no_row_stands_for) {
    coach_test::write_log(here, {row_of_a_30_wpm_record("2026-12-10T10:00:00+00:00", "3")});
    const std::string history = "BEA\n\n" +
                                framed_record("Tue Dec  1 10:00:00 2026", 2, "1min:0secs", "40.000", "98.00", "190.00", "38.00") +
                                // This one's block is logged here already, a second after it.
                                framed_record("Thu Dec 10 09:59:59 2026", 0, "30secs", "30.000", "100.00", "150.00", "30.00") +
                                "\t|ERROR(s):zz\n";
    coach_test::write_history(there, history);
    const merge_counts counts = merge({there.dir() + "/speed/user_speed.info"});
    EXPECT_EQ(counts.added, 1u);
    EXPECT_EQ(counts.damaged_records, 1u);
    EXPECT_EQ(blocks_the_views_count(here.dir()), 2u);
}

// Damage is treated differently by side: bad lines of the other file are skipped and counted,
// while a bad line of this log is kept in its place, because a merge must not delete what it does
// not understand.
TEST_F(merging, damaged_rows_of_the_files_are_counted_and_this_logs_own_are_kept_as_they_are) {
    const std::string first = row("2026-12-01T10:00:00+00:00");
    const std::string last = row("2026-12-05T10:00:00+00:00");
    coach_test::write_log(here, {first, "a line of this log that is no row", last});
    const std::string good = row("2026-12-03T10:00:00+00:00");
    // The good row is there twice and added once; its second copy counts neither as damaged nor as
    // already present. The line of x is 5 MiB long, and it must be passed over without losing the
    // row that follows it.
    coach_test::write_log(there, {"not a row", block_row("2026-12-02T10:00:00+00:00").lesson("3").seconds(30).keys("a:2:0").keystrokes(1),
               good, good.substr(0, 60), std::string(5 << 20, 'x'),
               block_row("2026-12-04T10:00:00+00:00").lesson("3").seconds(30).key_ms("a:9:100")});
    const merge_counts counts = merge({there.dir()});
    EXPECT_EQ(counts.added, 1u);
    EXPECT_EQ(counts.damaged_rows, 5u) << "a row, keys that do not add up, a cut row, a line too long, key times beyond the keys";
    EXPECT_EQ(counts.own_kept_damaged, 1u);
    EXPECT_EQ(log(), joined({first, "a line of this log that is no row", good, last}));
    EXPECT_EQ(merge_summary(counts, false),
              "merged 1 file: 1 block added, 0 already present, 5 damaged rows skipped; "
              "1 damaged row of this log kept as it was");
}

// Lines too long to be rows are skipped in another's file, but in this log they must survive byte
// for byte, between the same neighbours.
TEST_F(merging, a_line_of_this_log_longer_than_any_row_is_kept_whole_in_its_place) {
    // Longer than a row may be, and than a read takes in: its end and its length are found as
    // it is looked through, and it is copied across in pieces.
    const std::string long_line = "not a row " + std::string(keyquill::coach::longest_row + (3 << 20), 'x');
    const std::string first = row("2026-12-01T10:00:00+00:00"), last = row("2026-12-05T10:00:00+00:00");
    coach_test::write_log(here, {first, long_line, last});
    coach_test::write_log(there, {row("2026-12-03T10:00:00+00:00")});
    const merge_counts counts = merge({there.dir()});
    EXPECT_EQ(counts.added, 1u);
    EXPECT_EQ(counts.own_kept_damaged, 1u);
    // EXPECT_TRUE on the comparison, since EXPECT_EQ would print both texts, megabytes each, on a
    // failure.
    EXPECT_TRUE(log() == joined({first, long_line, row("2026-12-03T10:00:00+00:00"), last})) << "the log is not as merged";
}

// Blocks added, blocks present and damaged rows are named even at zero. Damaged history records
// and blocks of this machine's own history appear only when there are some, as the case of all
// zeros shows.
TEST(merge_summary, says_every_count_with_its_plural) {
    merge_counts one;
    one.files = one.added = one.present = one.damaged_rows = one.damaged_records = one.own_records = 1;
    merge_counts many;
    many.files = 2;
    many.added = 120;
    many.present = 30;
    many.damaged_rows = 2;
    const struct {
        merge_counts counts;
        bool dry_run;
        const char* line;
    } cases[] = {
        {many, false, "merged 2 files: 120 blocks added, 30 already present, 2 damaged rows skipped"},
        {one, false,
         "merged 1 file: 1 block added, 1 already present, 1 damaged row skipped, 1 damaged history record skipped; "
         "1 block of this machine's history written into the log"},
        {many, true,
         "a dry run, nothing written: merging 2 files would add 120 blocks, 30 already present, 2 damaged rows skipped"},
        {merge_counts{}, false, "merged 0 files: 0 blocks added, 0 already present, 0 damaged rows skipped"},
    };
    for (const auto& c : cases) EXPECT_EQ(merge_summary(c.counts, c.dry_run), c.line);
}

// Run through the program, so that the option, the wording and the exit status are tested along
// with the untouched file.
TEST_F(merging, a_dry_run_says_what_would_happen_and_changes_nothing) {
    coach_test::write_log(here, {row("2026-12-01T10:00:00+00:00")});
    coach_test::write_log(there, {row("2026-12-02T10:00:00+00:00")});
    const std::string before = log();
    const kqtest::finished run = run_coach({"--dir", here.dir(), "merge", "--dry-run", there.dir()}, here.home());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "a dry run, nothing written: merging 1 file would add 1 block, 0 already present, 0 damaged rows skipped\n");
    EXPECT_EQ(log(), before);
    // Nor is a missing log made by a dry run.
    unlink(log_path().c_str());
    // A log that is not there counts as an empty one, so the dry run still succeeds.
    EXPECT_EQ(run_coach({"--dir", here.dir(), "merge", "--dry-run", there.dir()}, here.home()).status, 0);
    EXPECT_FALSE(kqtest::exists(log_path()));
}

TEST_F(merging, a_missing_log_is_made_with_the_merged_blocks) {
    coach_test::write_log(there, {row("2026-12-02T10:00:00+00:00")});
    const kqtest::finished run = run_coach({"--dir", here.dir(), "merge", there.dir() + "/speed/blocks.tsv"}, here.home());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "merged 1 file: 1 block added, 0 already present, 0 damaged rows skipped\n");
    EXPECT_EQ(log(), joined({row("2026-12-02T10:00:00+00:00")}));
    // Nothing but the log may remain in the folder: no working file of the merge.
    EXPECT_EQ(kqtest::names_in(here.dir() + "/speed"), (std::set<std::string>{"blocks.tsv"}));
}

// Each refusal names the argument and its reason on one line of standard error, prints no summary
// and exits with 1. The link is refused although it leads to a perfectly good log.
TEST_F(merging, arguments_that_are_no_log_history_or_installation_are_refused_in_one_line) {
    coach_test::write_log(here, {row("2026-12-01T10:00:00+00:00")});
    coach_test::write_log(there, {row("2026-12-02T10:00:00+00:00")});
    const std::string other = there.dir() + "/speed/blocks.tsv";
    const std::string link = there.root() + "/link.tsv", fifo = there.root() + "/fifo", plain = there.root() + "/plain.txt";
    const std::string empty_folder = there.root() + "/empty";
    ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
    // No one writes to this fifo, so a plain open for reading would wait without end; /dev/zero
    // below would be read without end. The type has to be checked before any reading, which is
    // what the time limit in the loop watches over.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(mkdir(empty_folder.c_str(), 0755), 0);
    kqtest::write_file(plain, "dear diary\ntoday I typed\n");
    const struct {
        std::string file, error;
    } cases[] = {
        {there.root() + "/missing", "cannot read " + there.root() + "/missing: No such file or directory"},
        {link, "cannot read " + link + ": a symbolic link (give the file it points to)"},
        {fifo, "cannot read " + fifo + ": not a regular file or a folder"},
        {"/dev/zero", "cannot read /dev/zero: not a regular file or a folder"},
        {empty_folder, "cannot read " + empty_folder + ": no speed folder in it (it is not a keyquill installation)"},
        {plain, "cannot read " + plain + ": neither a block log nor a history file"},
    };
    const std::string before = log();
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        // The good file first: nothing of it may be merged when another cannot be read.
        const kqtest::finished run = run_coach({"--dir", here.dir(), "merge", other, c.file}, here.home());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.file;
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_EQ(run.out, "") << c.file;
        EXPECT_EQ(run.err, "keyquill-coach: " + c.error + "\n") << c.file;
        EXPECT_EQ(log(), before) << c.file;
    }
    // Naming no file at all is an error of usage, with status 2, unlike a file that cannot be
    // read.
    EXPECT_EQ(run_coach({"--dir", here.dir(), "merge"}, here.home()).status, 2);
}

TEST_F(merging, an_unreadable_file_is_refused) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads a file of any mode";
    const std::string other = there.dir() + "/speed/blocks.tsv";
    coach_test::write_log(there, {row("2026-12-02T10:00:00+00:00")});
    // With mode 0 not even the owner may read the file, so opening it fails though it is a regular
    // file with a good log in it.
    ASSERT_EQ(chmod(other.c_str(), 0), 0);
    const kqtest::finished run = run_coach({"--dir", here.dir(), "merge", other}, here.home());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "keyquill-coach: cannot read " + other + ": Permission denied\n");
}

// On Linux each write to /dev/full fails with "No space left on device". The status is 1 because
// the summary was lost, and the message adds that the merge is done, so that nobody takes the log
// for unchanged.
TEST_F(merging, a_summary_that_cannot_be_written_is_a_failure) {
    coach_test::write_log(there, {row("2026-12-02T10:00:00+00:00")});
    coach_test::coach_run onto_a_full_disk;
    onto_a_full_disk.output_file = "/dev/full";
    const kqtest::finished run = run_coach({"--dir", here.dir(), "merge", there.dir()}, here.home(), onto_a_full_disk);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "keyquill-coach: cannot write the summary to standard output: No space left on device (the merge is done)\n");
}

// All the sources at once: a record and a row on each side, with the row of the 10th in both logs.
// That makes five distinct entries at first sight but four blocks: the 1st, 2nd, 5th and 10th.
TEST_F(merging, the_views_count_every_block_once_after_a_merge) {
    coach_test::write_history(here, "ADA\n\n" + framed_record("Sat Dec  5 10:00:00 2026", 1, "30secs", "20.000", "90.00", "90.00", "18.00"));
    coach_test::write_log(here, {row("2026-12-10T10:00:00+00:00")});
    coach_test::write_history(there, "BEA\n\n" + framed_record("Tue Dec  1 10:00:00 2026", 2, "1min:0secs", "40.000", "98.00", "190.00", "38.00"));
    coach_test::write_log(there, {row("2026-12-02T10:00:00+00:00", "4"), row("2026-12-10T10:00:00+00:00")});
    ASSERT_EQ(run_coach({"--dir", here.dir(), "merge", there.dir()}, here.home()).status, 0);
    const kqtest::finished progress = run_coach({"--dir", here.dir(), "progress"}, here.home());
    EXPECT_EQ(progress.out.substr(0, progress.out.find(',')), "4 blocks") << progress.out;
    const kqtest::finished csv = run_coach({"--dir", here.dir(), "export", "--format", "csv"}, here.home());
    // The last column tells rows made from records from rows logged by keyquill. The records of
    // the 1st and the 5th are rows of the log by now, yet they must still be exported as history,
    // with the columns a record cannot fill left empty.
    EXPECT_EQ(csv.out,
              std::string(keyquill::coach::csv_header) +
                  "2026-12-01T10:00:00+00:00,,,,200,2,,60,40.000,190.00,38.00,98.00,,history\n"
                  "2026-12-02T10:00:00+00:00,4,standard,4,1,0,0,30,0.400,2.00,0.40,100.00,\"a:1:0\",log\n"
                  "2026-12-05T10:00:00+00:00,,,,50,1,,30,20.000,90.00,18.00,90.00,,history\n"
                  "2026-12-10T10:00:00+00:00,3,standard,4,1,0,0,30,0.400,2.00,0.40,100.00,\"a:1:0\",log\n");
    // Rows made from records have no keys, and the keys view must get past them without a
    // complaint.
    const kqtest::finished keys = run_coach({"--dir", here.dir(), "keys"}, here.home());
    EXPECT_EQ(keys.status, 0) << keys.err;
    EXPECT_EQ(keys.err, "");
}

// An exported log is itself a file that merge accepts. The row of the 1st goes there, both rows
// come back, and only that of the 2nd is new here; in the end the two logs are equal byte for
// byte, key times included.
TEST_F(merging, an_exported_log_carries_to_the_other_machine_and_back) {
    coach_test::write_log(here, {block_row("2026-12-01T10:00:00+00:00").lesson("3").seconds(30).key_ms("a:1:100")});
    coach_test::write_log(there, {row("2026-12-02T10:00:00+00:00")});
    const kqtest::finished exported = run_coach({"--dir", here.dir(), "export", "--format", "tsv"}, here.home());
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, log()) << "the log as it is";
    kqtest::write_file(there.root() + "/here.tsv", exported.out);
    ASSERT_EQ(merge_into_log(there.dir(), {there.root() + "/here.tsv"}, false).added, 1u);
    const kqtest::finished back = run_coach({"--dir", there.dir(), "export", "--format", "tsv"}, there.home());
    kqtest::write_file(here.root() + "/there.tsv", back.out);
    EXPECT_EQ(merge({here.root() + "/there.tsv"}).added, 1u);
    EXPECT_EQ(log(), kqtest::read_file(there.dir() + "/speed/blocks.tsv")) << "both machines hold one history";
    const kqtest::finished filtered =
        run_coach({"--dir", here.dir(), "export", "--format", "tsv", "--since", "2026-12-02"}, here.home());
    EXPECT_EQ(filtered.out, joined({row("2026-12-02T10:00:00+00:00")}));
}

// Builds its own installation on the small disk in place of the fixture's. The merge must fail
// before it has touched the log that was there, so the old rows remain readable.
TEST(merge_on_a_full_disk, leaves_the_log_as_it_was) {
    const zone_guard utc("UTC0");
    kqtest::small_file_system disk(256 << 10);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const std::string dir = disk.path("keyQuill");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/speed").c_str(), 0755), 0);
    ASSERT_TRUE(kqtest::write_file(dir + "/files", ""));
    const std::string own = joined({row("2026-12-01T10:00:00+00:00")});
    ASSERT_TRUE(kqtest::write_file(dir + "/speed/blocks.tsv", own));
    const kqtest::installation there(coach_test::bare_image());
    std::vector<std::string> rows;
    // The step is 600 seconds, which gives each row a time of its own, so that none is dropped as
    // a repeat. The times alone, 25 characters each, come to 75000 bytes.
    for (int day = 0; day < 3000; ++day)
        rows.push_back(row(keyquill::local_time_text(1796000000 + day * 600)));
    coach_test::write_log(there, rows);
    ASSERT_TRUE(disk.fill(16 << 10));
    try {
        merge_into_log(dir, {there.dir()}, false);
        // ADD_FAILURE does not leave the test, so the log and the folder are still checked below.
        ADD_FAILURE() << "the merge did not fail";
    } catch (const keyquill::coach::coach_error& error) {
        EXPECT_EQ(error.status, 1);
        EXPECT_EQ(std::string(error.what()),
                  "cannot write " + dir + "/speed/blocks.tsv: No space left on device; the log is as it was");
    }
    EXPECT_EQ(kqtest::read_file(dir + "/speed/blocks.tsv"), own);
    // The part written before the disk was full must be gone too.
    EXPECT_EQ(kqtest::names_in(dir + "/speed"), (std::set<std::string>{"blocks.tsv"}));
}

// Four processes append rows while this one keeps merging. A row appended to the old log after the
// merge has read it, but before the new log takes its place, would vanish; the exact counts at the
// end would show it.
TEST_F(merging, rows_that_keyquill_appends_while_merges_run_are_never_lost) {
    coach_test::write_log(here, {});
    constexpr int writers = 4;
    constexpr int rows_each = 150;
    constexpr int merges = 40;
    std::vector<pid_t> children;
    for (int w = 1; w <= writers; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // append_block_row is given no folder, so the child has to stand in the installation
            // for its rows to reach this log.
            if (chdir(here.dir().c_str()) != 0) _exit(2);
            keyquill::key_tally keys;
            keys.note('a', 'a');
            keyquill::block_entry block;
            // All rows of one writer are alike, time included. The merge must therefore not weed
            // out repeats within this log itself, or fewer than 150 would be left.
            block.when = 1796000000;
            block.lesson = w;
            block.lines = 4;
            block.keystrokes = 1;
            block.seconds = 30;
            block.keys = &keys;
            for (int i = 0; i < rows_each; ++i) {
                keyquill::append_block_row(block);
                usleep(2000);
            }
            // _exit and not exit or return: the child must not go on with the test or run the
            // clean-up of the fixture, whose folders the parent is still using.
            _exit(0);
        }
        children.push_back(child);
    }
    // Each merge brings one block of its own, so each one puts a new log in place; they go on
    // for as long as the writers do.
    int merged = 0;
    // Ends only when all writers are done and at least 40 merges have run, whichever takes longer.
    for (std::size_t running = children.size(); running > 0 || merged < merges;) {
        // A minute later each time, so that each merge has a block this log lacks. These times lie
        // about 69 days before the writers' rows, so each one goes in ahead of rows being
        // appended.
        coach_test::write_log(there, {row(keyquill::local_time_text(1790000000 + merged * 60), "own")});
        EXPECT_EQ(merge({there.dir()}).added, 1u) << merged;
        ++merged;
        for (pid_t& child : children) {
            int status = 0;
            // WNOHANG gives 0 while the child still runs, so the merging does not wait for it. A
            // child already collected is marked -1 and passed over, which keeps running from being
            // lowered twice.
            if (child < 0 || waitpid(child, &status, WNOHANG) != child) continue;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            child = -1;
            --running;
        }
    }
    std::map<std::string, int> by_lesson;
    for (const std::string& line : lines_of(log())) {
        keyquill::logged_block row;
        std::string_view keys;
        if (line + "\n" == header) continue;
        // A row cut short or mixed with another would fail to parse here, so this checks that
        // appended rows are whole as well as present.
        ASSERT_TRUE(keyquill::parse_block_row(line, row, keys)) << line;
        // The lesson "own" is no number and is read as 0, while the writers use lessons 1 to 4, so
        // the two kinds cannot be confused.
        ++by_lesson[row.lesson == 0 ? "own" : std::to_string(row.lesson)];
    }
    EXPECT_EQ(by_lesson["own"], merged);
    for (int w = 1; w <= writers; ++w) EXPECT_EQ(by_lesson[std::to_string(w)], rows_each) << "writer " << w;
}

}  // namespace
