// The block log: the per-key table, the row's text, appending and emptying the file, and the
// reader's answer to every damaged form.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/records/block_log.hpp"
#include "src/records/history_file.hpp"
#include "src/records/positions.hpp"
#include "src/records/user.hpp"
#include "src/cli/reset.hpp"
#include "src/settings/settings_file.hpp"
#include "tests/support/children.hpp"
#include "tests/support/small_fs.hpp"
#include "tests/support/time_zone.hpp"
#include "tests/unit/support.hpp"

namespace {

using namespace kqtest;

using zone = test_support::zone_guard;

// 2026-12-22 06:05:09 UTC
constexpr std::int64_t moment = 1797919509;

// Types the text as wanted, with the given slips: each is (position, typed instead).
keyquill::key_tally typed(const std::string& wanted, const std::vector<std::pair<std::size_t, char>>& slips = {}) {
    keyquill::key_tally keys;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // The slips at a position are noted before the right key, in the order given, so every
        // slip counts as one more time the wanted key was asked. For "as a" with two slips at
        // position 1, 's' is asked three times and missed twice.
        for (const auto& slip : slips)
            if (slip.first == i) keys.note(static_cast<unsigned char>(wanted[i]), static_cast<unsigned char>(slip.second));
        keys.note(static_cast<unsigned char>(wanted[i]), static_cast<unsigned char>(wanted[i]));
    }
    return keys;
}

// Cuts one field out of a row, counting from 0, so field 1 is the lesson and field 8 the gross
// speed. The last field ends at the line end instead of a tab. An index past the last field is not
// noticed: find gives npos, npos + 1 wraps to 0, and the search starts again at the row's
// beginning.
std::string field(const std::string& row, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = row.find('\t', start) + 1;
    const std::size_t end = row.find_first_of("\t\n", start);
    return row.substr(start, end - start);
}

TEST(block_log, characters_other_than_letters_and_digits_are_written_as_hex_codes) {
    // The characters that build the keys field (comma, colon, plus, star, percent) and those that
    // part fields and rows (tab, line end) must all come out as codes, or a key could be taken for
    // a separator. The hex digits are upper case: byte 200 is 0xC8 and is written %C8. The bytes
    // 0, 127, 200 and 255 cover both ends and the part above ASCII.
    const struct {
        unsigned char c;
        const char* text;
    } rows[] = {{'a', "a"}, {'Z', "Z"}, {'7', "7"}, {' ', "%20"}, {',', "%2C"}, {':', "%3A"},
                {'%', "%25"}, {'\t', "%09"}, {'\n', "%0A"}, {'=', "%3D"}, {'+', "%2B"},
                {'-', "%2D"}, {'@', "%40"}, {'"', "%22"}, {'*', "%2A"}, {0, "%00"},
                {127, "%7F"}, {200, "%C8"}, {255, "%FF"}};
    for (const auto& row : rows) {
        std::string text;
        keyquill::append_key_text(text, row.c);
        EXPECT_EQ(text, row.text) << "byte " << int(row.c);
    }
}

TEST(block_log, a_row_holds_the_block_its_figures_and_every_asked_key_in_byte_order) {
    // The sign in a TZ string counts west of Greenwich, so "CET-1" is one hour ahead of UTC, and
    // 06:05:09 UTC is printed as 07:05:09+01:00.
    const zone plus_one("CET-1");
    // "as a" with 's' missed twice (typed 'd', then 'a', both taken back) and the blank once.
    const keyquill::key_tally keys = typed("as a", {{1, 'd'}, {1, 'a'}, {2, 'x'}});
    keyquill::block_entry block;
    block.when = moment;
    block.lesson = 12;
    block.lines = 4;
    block.keystrokes = 7;
    block.errors = 1;
    block.seconds = 30;
    block.keys = &keys;
    // The asks add up to the keystrokes (blank 2, a 2, s 3, together 7) and the misses to the
    // typos column (1 + 2 = 3), which no field of the block sets. The figures follow from 7
    // keystrokes, 1 error and half a minute: 7 / 5 / 0.5 = 2.800 gross, (7 - 1) / 0.5 = 12.00
    // characters, 12 / 5 = 2.40 words, 6 / 7 = 85.71 percent. What was typed instead stands in
    // byte order, a before d, although d was typed first.
    EXPECT_EQ(keyquill::format_block_row(block),
              "2026-12-22T07:05:09+01:00\t12\tstandard\t4\t7\t1\t3\t30\t2.800\t12.00\t2.40\t85.71\t"
              "%20:2:1:x*1,a:2:0,s:3:2:a*1+d*1\t\n");
    // Lesson 0 and the practice lesson are written as words, not as numbers, so a reader can tell
    // them from the numbered lessons.
    block.lesson = 0;
    block.random_mode = true;
    const std::string own = keyquill::format_block_row(block);
    EXPECT_EQ(field(own, 1), "own");
    EXPECT_EQ(field(own, 2), "random");
    block.lesson = keyquill::practice_lesson;
    block.random_mode = false;
    const std::string practice = keyquill::format_block_row(block);
    EXPECT_EQ(field(practice, 1), "practice");
    EXPECT_EQ(field(practice, 2), "standard");
}

TEST(block_log, times_carry_the_zone_offset_with_a_colon) {
    // The signs are turned round here as well: "+5:30" lies west and gives -05:30, which takes
    // 06:05:09 back to 00:35:09, while "-13" gives +13:00 and 19:05:09. The half hour checks that
    // the minutes of the offset are carried too.
    const struct {
        const char* tz;
        const char* text;
    } rows[] = {{"UTC0", "2026-12-22T06:05:09+00:00"},
                {"XXX+5:30", "2026-12-22T00:35:09-05:30"},
                {"YYY-13", "2026-12-22T19:05:09+13:00"}};
    for (const auto& row : rows) {
        const zone here(row.tz);
        EXPECT_EQ(keyquill::local_time_text(moment), row.text) << row.tz;
    }
}

TEST(block_log, the_figures_are_those_the_history_record_prints_inf_and_nan_included) {
    // Zero seconds and zero keystrokes divide by zero, so these rows bring out inf and nan; 59
    // errors in 59 keystrokes bring the net figures down to zero. Both writers must print such
    // values with the same letters as well as the same digits.
    const struct {
        std::uint32_t seconds;
        std::int32_t errors;
        std::int64_t keystrokes;
    } rows[] = {{30, 1, 7}, {0, 0, 5}, {0, 0, 0}, {11, 0, 0}, {7, 3, 1000}, {59, 59, 59}};
    for (const auto& row : rows) {
        // A scratch history per row, read back through its second and third lines.
        char folder[] = "/tmp/kq_block_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        char previous[4096];
        // The history path is relative, so the record is written from inside the scratch folder.
        // The old working folder is kept to go back to before the scratch folder is removed and
        // before the next row makes its own.
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(folder), 0);
        ASSERT_EQ(mkdir("speed", 0755), 0);
        write_file(keyquill::history_path, "ADA\n\n");
        keyquill::write_user_speed(row.seconds, row.errors, static_cast<float>(row.keystrokes));
        const std::string record = read_file(keyquill::history_path);
        ASSERT_EQ(chdir(previous), 0);
        std::system(("rm -rf '" + std::string(folder) + "'").c_str());

        keyquill::block_entry block;
        block.keystrokes = row.keystrokes;
        block.errors = row.errors;
        block.seconds = row.seconds;
        const std::string text = keyquill::format_block_row(block);
        // The expected lines are put together from the row's own text, not from numbers worked out
        // again here, so any difference in rounding or in the number of decimals between the two
        // writers fails. Fields 8 to 11 are gross words, net characters, net words and accuracy.
        const std::string expected_speed = "SPEED: ~" + field(text, 8) + "WPM Accuracy: " + field(text, 11) + "%";
        const std::string expected_average = "AVERAGE SPEED: " + field(text, 9) + "CPM ~= " + field(text, 10) + "WPM \n";
        EXPECT_NE(record.find(expected_speed), std::string::npos) << expected_speed << "\n" << record;
        EXPECT_NE(record.find(expected_average), std::string::npos) << expected_average << "\n" << record;
    }
}

TEST(block_log, clearing_the_table_leaves_no_count_behind) {
    // The byte 0xff is the highest value a typed key can have, so the last place of the table's
    // range is used before it is cleared.
    keyquill::key_tally keys = typed("abc", {{0, 'x'}, {2, '\xff'}});
    keys.clear();
    const keyquill::key_tally zero;
    // The whole object is compared with a fresh one, byte for byte, so a member that clear()
    // forgets shows up even if no row would print it. A new member with a starting value other
    // than zero has to be given that value in clear() too.
    EXPECT_EQ(std::memcmp(&keys, &zero, sizeof keys), 0);
}

class block_log_file : public work_folder {
protected:
    void SetUp() override {
        // The base class prepares the folder first, because the paths used below are relative to
        // it. The macro is needed since a fatal failure in a called function does not by itself
        // stop the caller.
        ASSERT_NO_FATAL_FAILURE(work_folder::SetUp());
        ASSERT_EQ(mkdir("speed", 0755), 0);
        // Two keys typed without a slip match the block's two keystrokes. The totals have to
        // agree, because the reader refuses a row whose asks do not add up to its keystrokes.
        keys = typed("ab");
        block.when = moment;
        block.keystrokes = 2;
        block.seconds = 12;
        block.lines = 1;
        // The block holds only a pointer to the table, and a copy of the block points to the same
        // one. A test that needs other counts must give its copy a table that lives until the row
        // is written.
        block.keys = &keys;
    }
    // Formats the fixture's block with the function whose text the log is expected to hold, so
    // these tests compare whole files and leave the text of a row to the tests above. It reads the
    // block anew at each call and follows changes made to it.
    std::string row() const { return keyquill::format_block_row(block); }

    const std::string log = keyquill::block_log_path;
    const std::string header = keyquill::block_log_header;
    keyquill::key_tally keys;
    keyquill::block_entry block;
};

TEST_F(block_log_file, a_new_or_empty_log_gets_the_header_then_rows_follow_it) {
    keyquill::append_block_row(block);
    EXPECT_EQ(read_file(log), header + row());
    keyquill::append_block_row(block);
    EXPECT_EQ(read_file(log), header + row() + row());
    // A file that exists but is empty must be treated like a missing one, or its first row would
    // stand without a header.
    write_file(log, "");
    keyquill::append_block_row(block);
    EXPECT_EQ(read_file(log), header + row());
}

// A row that lost its line end (a hand edit, a copy cut short) keeps its own line: the next row
// is not glued onto it, so only the cut row reads as damaged.
TEST_F(block_log_file, a_row_without_its_line_end_gets_one_before_the_next_row) {
    // Two ways of being cut: a row that lacks only its line end, and one that stops after 30
    // bytes, just behind its 25-character time. Both must keep their bytes and gain exactly one
    // line end before the new row.
    std::string cut = row();
    cut.pop_back();
    for (const std::string& before : {header + cut, header + row().substr(0, 30)}) {
        write_file(log, before);
        keyquill::append_block_row(block);
        EXPECT_EQ(read_file(log), before + "\n" + row());
    }
    // One that ends as it should gets nothing added.
    write_file(log, header + row());
    keyquill::append_block_row(block);
    EXPECT_EQ(read_file(log), header + row() + row());
}

TEST_F(block_log_file, a_log_that_cannot_take_the_row_is_left_as_it_is_silently) {
    const struct {
        const char* name;
        std::function<void()> make;
        std::function<bool()> unchanged;
    } rows[] = {
        {"no speed folder", [] { rmdir("speed"); }, [this] { return !exists(log) && !exists("speed"); }},
        {"a directory in its place", [this] { mkdir(log.c_str(), 0755); },
         [this] { struct stat st; return stat(log.c_str(), &st) == 0 && S_ISDIR(st.st_mode); }},
        // A FIFO without a reader would block an ordinary open for ever.
        {"a FIFO in its place", [this] { mkfifo(log.c_str(), 0644); },
         [this] { struct stat st; return stat(log.c_str(), &st) == 0 && S_ISFIFO(st.st_mode); }},
        {"a FIFO with a reader", [this] { mkfifo(log.c_str(), 0644); },
         [this] { struct stat st; return stat(log.c_str(), &st) == 0 && S_ISFIFO(st.st_mode); }},
    };
    for (const auto& case_row : rows) {
        SCOPED_TRACE(case_row.name);
        // Every case starts from an empty speed folder, since the one before may have left a
        // directory or a FIFO in it, or no folder at all.
        std::system("rm -rf speed && mkdir speed");
        case_row.make();
        int reader = -1;
        // Opening for reading with O_NONBLOCK returns at once though nobody writes yet. With a
        // reader present, even a non-blocking open for writing succeeds, so in this case the
        // writer has to turn away because of what kind of file it is, not because the open failed.
        if (std::string(case_row.name) == "a FIFO with a reader") reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
        // Both calls run in a child whose status and output are caught: silence means that nothing
        // reaches either stream and that the exit status is still 0.
        const outcome got = run_child([this] {
            keyquill::append_block_row(block);
            keyquill::empty_block_log();
            return 0;
        });
        EXPECT_EQ(describe(got.status, got.out, got.err), describe("exit 0", "", ""));
        EXPECT_TRUE(case_row.unchanged());
        if (reader >= 0) {
            char byte;
            // A read gives 0 when no writer holds the FIFO and -1 when one does but has sent
            // nothing; only a positive count means that bytes went in.
            EXPECT_LE(read(reader, &byte, 1), 0) << "a row went into the FIFO";
            close(reader);
        }
    }
}

// The writer appends to ./speed/blocks.tsv of the working folder: the test works in a folder on
// a full small file system (a speed/ linked there would not be followed).
TEST_F(block_log_file, a_row_the_disk_cannot_hold_whole_is_taken_back) {
    const kqtest::small_file_system disk(64 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    ASSERT_EQ(mkdir(disk.path("speed").c_str(), 0755), 0);
    // Declared after the disk, so it is destroyed before it and its clean-up runs while the file
    // system is still mounted.
    const kqtest::inside_folder on_disk(disk.path());
    ASSERT_TRUE(on_disk.ok());
    // A log that ends a little short of a page: the next row starts in the page's last bytes
    // and needs a page the full disk does not have.
    const std::size_t page = 4096;
    // Rows are added until one more would pass the page's end, so the next row is sure to cross
    // it: some of its bytes fit in the page already held, the rest need a new one.
    std::string before = header;
    while (before.size() + row().size() <= page) before += row();
    // A log that filled the page exactly would make the row fail from its first byte, and there
    // would be no partial write to take back.
    ASSERT_GT(page - before.size(), 0u);
    write_file(log, before);
    ASSERT_TRUE(disk.fill(0));
    const outcome got = run_child([this] {
        keyquill::append_block_row(block);
        return 0;
    });
    EXPECT_EQ(describe(got.status, got.out, got.err), describe("exit 0", "", ""));
    // The bytes that did fit must be gone again. A comparison with the old text catches a torn end
    // as well as a log shortened too far.
    EXPECT_EQ(read_file(log), before);
}

TEST_F(block_log_file, a_read_only_log_keeps_its_rows) {
    write_file(log, header + row());
    const read_only_file locked(log);
    if (!locked.ok()) GTEST_SKIP() << locked.why();
    const outcome got = run_child([this] {
        keyquill::append_block_row(block);
        keyquill::empty_block_log();
        return 0;
    });
    EXPECT_EQ(describe(got.status, got.out, got.err), describe("exit 0", "", ""));
    EXPECT_EQ(read_file(log), header + row());
}

// A link planted where the log belongs is never written through: neither a row nor the
// emptying of registration and the raw reset reaches the file it names.
TEST_F(block_log_file, a_link_in_the_logs_place_is_left_with_what_it_names) {
    const std::string target = "elsewhere";
    write_file(target, "the user's own file\n");
    // A link's target is looked up from the folder the link is in, here speed, hence the "../"
    // before a file that lies in the working folder.
    ASSERT_EQ(symlink("../elsewhere", log.c_str()), 0);
    keyquill::append_block_row(block);
    keyquill::empty_block_log();
    EXPECT_EQ(read_file(target), "the user's own file\n");
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report the plain file, hiding
    // whether the link had been replaced.
    ASSERT_EQ(lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(block_log_file, emptying_keeps_the_header_and_never_creates_the_log) {
    // With no log there is nothing to empty, and the call must not leave a file holding only a
    // header.
    keyquill::empty_block_log();
    EXPECT_FALSE(exists(log));
    write_file(log, header + row() + row());
    keyquill::empty_block_log();
    EXPECT_EQ(read_file(log), header);
    // Whatever the log held is replaced, so a damaged log without a header also ends up with a
    // proper one.
    write_file(log, "damaged");
    keyquill::empty_block_log();
    EXPECT_EQ(read_file(log), header);
}

// What a registration over a user would lose: anything but a header line, whichever header.
TEST_F(block_log_file, holds_rows_whenever_anything_but_a_header_line_is_there) {
    // Builds the header as it was before its last column by cutting the tab, the name and the line
    // end, then putting the line end back.
    const std::string old_header = header.substr(0, header.size() - std::strlen("\tkey_ms\n")) + "\n";
    const struct {
        const char* what;
        std::string bytes;
        bool rows;
    } cases[] = {
        {"an empty log", "", false},
        {"the header", header, false},
        {"the header before key_ms", old_header, false},
        {"a header cut before its line end", header.substr(0, header.size() - 1), false},
        {"a row", header + row(), true},
        {"a row after the old header", old_header + row(), true},
        {"one byte after the header", header + "x", true},
        {"a row without a header", row(), true},
        {"a damaged line", "damaged", true},
    };
    for (const auto& c : cases) {
        write_file(log, c.bytes);
        EXPECT_EQ(keyquill::block_log_has_rows(), c.rows) << c.what;
    }
    std::remove(log.c_str());
    EXPECT_FALSE(keyquill::block_log_has_rows()) << "a missing log";
    // Opening a FIFO for reading waits for a writer unless told not to, so a plain open here would
    // hang the test instead of failing it.
    ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
    EXPECT_FALSE(keyquill::block_log_has_rows()) << "a FIFO, which is never waited on";
}

// ---- Reading ----

struct parsed {
    // When this is false the reading stopped at the leading fields: keys_ok stays false, and the
    // other members are not to be relied on.
    bool row_ok = false;
    bool keys_ok = false;  // the keys field and the key_ms field both
    keyquill::logged_block block;
    keyquill::logged_keys keys;
    std::vector<keyquill::logged_key_time> times;
};

// Reads a row in the reader's two steps, first the leading fields, then the keys and their times.
// The row is taken by value so that its line end can be cut off; the two views are used up here,
// before that copy goes.
parsed parse(std::string row) {
    parsed p;
    if (!row.empty() && row.back() == '\n') row.pop_back();
    std::string_view keys, key_ms;
    p.row_ok = keyquill::parse_block_row(row, p.block, keys, key_ms);
    // The keys are checked against the row's own keystrokes and typos, so these must have been
    // read first. The times are looked at only when the keys were good.
    if (p.row_ok)
        p.keys_ok = keyquill::parse_keys_field(keys, p.block.keystrokes, p.block.typos, p.keys) &&
                    keyquill::parse_key_ms_field(key_ms, p.block.keystrokes, p.times);
    return p;
}

TEST(block_log, a_written_row_reads_back_as_it_was_written) {
    const zone here("XXX+5:30");
    // Seven characters and four slips make the 11 keystrokes and 4 typos expected below. The text
    // mixes the separators with a control byte and one above 127, and the slips include 0xff and a
    // tab, so codes are needed on both sides of a miss.
    const keyquill::key_tally keys = typed("a, :%\x01\xe9", {{0, 's'}, {0, '\xff'}, {1, ' '}, {6, '\t'}});
    keyquill::block_entry block;
    block.when = moment;
    block.lesson = 0;
    block.random_mode = true;
    block.lines = 50;
    block.keystrokes = 11;
    block.errors = 2;
    block.seconds = 0;
    block.keys = &keys;
    const parsed p = parse(keyquill::format_block_row(block));
    ASSERT_TRUE(p.row_ok && p.keys_ok);
    EXPECT_EQ(p.block.when, moment);
    // The offset is kept in seconds and is negative west of Greenwich: five and a half hours give
    // -19800.
    EXPECT_EQ(p.block.utc_offset, -(5 * 3600 + 30 * 60));
    EXPECT_EQ(p.block.lesson, 0);
    EXPECT_TRUE(p.block.random_mode);
    EXPECT_EQ(p.block.lines, 50u);
    EXPECT_EQ(p.block.keystrokes, 11);
    EXPECT_EQ(p.block.errors, 2);
    EXPECT_EQ(p.block.typos, 4);
    // Eleven keystrokes in no time give an infinite speed, and the accuracy is then not a number
    // even though keys were typed. The reader has to take both words back as figures.
    EXPECT_TRUE(std::isinf(p.block.gross_wpm));
    EXPECT_TRUE(std::isnan(p.block.accuracy));
    std::string seen;
    for (const keyquill::logged_key& k : p.keys.keys) {
        seen += std::to_string(k.key) + ":" + std::to_string(k.asked) + ":" + std::to_string(k.missed);
        // What was typed instead stands in one list shared by all keys; first and count mark the
        // part belonging to this key. For the comma that is one entry, a blank typed once, shown
        // as 44:2:1/32*1.
        for (std::uint32_t i = k.first; i < k.first + k.count; ++i)
            seen += "/" + std::to_string(p.keys.instead[i].typed) + "*" + std::to_string(p.keys.instead[i].times);
        seen += " ";
    }
    EXPECT_EQ(seen, "1:1:0 32:1:0 37:1:0 44:2:1/32*1 58:1:0 97:3:2/115*1/255*1 233:2:1/9*1 ");
}

TEST(block_log, damaged_rows_are_refused) {
    // The rows below cut this head at fixed places: the time takes 25 characters, so substr(25)
    // starts at the tab before the lesson, 28 at the tab before the mode and 37 at the tab behind
    // it. A change to this line must keep those lengths or adapt the cuts.
    const std::string good_head = "2026-12-22T07:05:09+01:00\t12\tstandard\t4\t7\t1\t3\t30\t2.800\t12.00\t2.40\t85.71\t";
    const std::string good_keys = "%20:2:1:x*1,a:2:0,s:3:2:a*1+d*1";
    // The undamaged row has to read well first; otherwise the refusals below would prove nothing
    // about the damage each one names.
    ASSERT_TRUE(parse(good_head + good_keys).keys_ok);
    // Some rows miss a limit by very little. Two timed keys with 10001 ms average just over 5000
    // ms; four and four timed keys make 8 where only 7 were typed; d*2 beside a*1 makes 3 for 2
    // misses. A lesson written as 0 is refused because that lesson is spelled "own".
    const struct {
        const char* why;
        std::string row;
        bool row_ok;  // the leading fields still read, only the keys are damaged
    } rows[] = {
        {"the header", keyquill::block_log_header, false},
        {"an empty line", "", false},
        {"a time without its offset", "2026-12-22T07:05:09\t12\tstandard\t4\t7\t1\t3\t30\t2.800\t12.00\t2.40\t85.71\t" + good_keys, false},
        {"a thirteenth month", "2026-13-22T07:05:09+01:00" + good_head.substr(25) + good_keys, false},
        {"lesson 16", "2026-12-22T07:05:09+01:00\t16" + good_head.substr(28) + good_keys, false},
        {"lesson 0", "2026-12-22T07:05:09+01:00\t0" + good_head.substr(28) + good_keys, false},
        {"an unknown mode", "2026-12-22T07:05:09+01:00\t12\tshuffled" + good_head.substr(37) + good_keys, false},
        {"a negative count", "2026-12-22T07:05:09+01:00\t12\tstandard\t-4\t7\t1\t3\t30\t2.800\t12.00\t2.40\t85.71\t" + good_keys, false},
        {"more errors than typos", "2026-12-22T07:05:09+01:00\t12\tstandard\t4\t7\t4\t3\t30\t2.800\t12.00\t2.40\t85.71\t" + good_keys, false},
        {"a word for a figure", "2026-12-22T07:05:09+01:00\t12\tstandard\t4\t7\t1\t3\t30\tfast\t12.00\t2.40\t85.71\t" + good_keys, false},
        {"a fifteenth field", good_head + good_keys + "\ta:1:100\textra", false},
        {"a word for the key times", good_head + good_keys + "\textra", true},
        {"no key timed", good_head + good_keys + "\ta:0:0", true},
        {"more than a pause a timed key", good_head + good_keys + "\ta:2:10001", true},
        {"a code for a letter in the times", good_head + good_keys + "\t%61:1:100", true},
        {"times out of order", good_head + good_keys + "\ts:1:100,a:1:100", true},
        {"a trailing comma in the times", good_head + good_keys + "\ta:1:100,", true},
        {"more keys timed than typed", good_head + good_keys + "\ta:4:100,s:4:100", true},
        {"times without milliseconds", good_head + good_keys + "\ta:1", true},
        {"a raw blank for a key", good_head + " :2:1:x*1,a:2:0,s:3:2:a*1+d*1", true},
        {"a code for a letter", good_head + "%20:2:1:x*1,%61:2:0,s:3:2:a*1+d*1", true},
        {"a lower-case hex code", good_head + "%2c:2:1:x*1,a:2:0,s:3:2:a*1+d*1", true},
        {"keys out of order", good_head + "a:2:0,%20:2:1:x*1,s:3:2:a*1+d*1", true},
        {"a key twice", good_head + "%20:2:1:x*1,a:1:0,a:1:0,s:3:2:a*1+d*1", true},
        {"more misses than asks", good_head + "%20:2:1:x*1,a:2:0,s:1:2:a*1+d*1", true},
        {"misses without what was typed", good_head + "%20:2:1,a:2:0,s:3:2", true},
        {"typed instead not adding up", good_head + "%20:2:1:x*1,a:2:0,s:3:2:a*1+d*2", true},
        {"the asked key typed instead of itself", good_head + "%20:2:1:%20*1,a:2:0,s:3:2:a*1+d*1", true},
        {"asks not adding up to the keystrokes", good_head + "%20:2:1:x*1,a:3:0,s:3:2:a*1+d*1", true},
        {"a trailing comma", good_head + good_keys + ",", true},
        {"a count of zero asks", good_head + good_keys + ",z:0:0", true},
    };
    for (const auto& row : rows) {
        const parsed p = parse(row.row);
        // Which of the two steps refuses matters too: damage in the keys or the times must leave
        // the leading fields readable.
        EXPECT_EQ(p.row_ok, row.row_ok) << row.why << "\n" << shown(row.row);
        EXPECT_FALSE(p.row_ok && p.keys_ok) << row.why << "\n" << shown(row.row);
    }
}

// The coach's readers are taught the practice rows later: until then a reader takes one for a
// damaged row and passes it over, as it passes over any other.
TEST(block_log, a_practice_row_is_passed_over_by_this_reader_as_damaged) {
    const keyquill::key_tally keys = typed("as a", {});
    keyquill::block_entry block;
    block.when = moment;
    block.lesson = keyquill::practice_lesson;
    block.lines = 4;
    block.keystrokes = 4;
    block.seconds = 30;
    block.keys = &keys;
    const std::string row = keyquill::format_block_row(block);
    EXPECT_FALSE(parse(row).row_ok) << shown(row);
    // Only the lesson changes, so the refusal above came from the word in the lesson field and
    // from nothing else in the row.
    block.lesson = 12;
    EXPECT_TRUE(parse(keyquill::format_block_row(block)).keys_ok);
}

TEST(block_log, rows_and_headers_from_before_the_key_times_still_read) {
    const std::string header = keyquill::block_log_header;
    // The header is recognised without its line end, both whole and without the seven characters
    // of its last column. Cut by one letter more than the line end, it ends in "key_m" and is
    // neither.
    EXPECT_TRUE(keyquill::is_block_log_header(header.substr(0, header.size() - 1)));
    EXPECT_TRUE(keyquill::is_block_log_header(header.substr(0, header.size() - 1 - 7)));
    EXPECT_FALSE(keyquill::is_block_log_header(header.substr(0, header.size() - 2)));
    const parsed old = parse("2026-12-22T07:05:09+01:00\t12\tstandard\t4\t7\t1\t3\t30\t2.800\t12.00\t2.40\t85.71\t"
                             "%20:2:1:x*1,a:2:0,s:3:2:a*1+d*1\n");
    EXPECT_TRUE(old.row_ok && old.keys_ok);
    EXPECT_EQ(old.keys.keys.size(), 3u);
    EXPECT_TRUE(old.times.empty());
}

TEST(block_log, the_key_times_are_written_for_right_first_tries_and_read_back) {
    keyquill::key_tally keys;
    // a at 1000 ms (the first key: nothing before it), s 250 ms later, then a wrong key and the
    // right one at the same column (no first try), a pause of six seconds, a in 300 ms.
    keys.note_time('a', true, 1000);
    keys.note_time('s', true, 1250);
    keys.note_time('x', false, 1400);
    keys.note_time('d', false, 1500);
    keys.note_time('s', true, 7500);
    keys.note_time('a', true, 7800);
    // The counts and the times are fed by separate calls, and noting a time does not count a key.
    // These five asks match the block's keystrokes, and the reader needs them to take the row.
    keys.note('a', 'a');
    keys.note('s', 's');
    keys.note('s', 's');
    keys.note('a', 'a');
    keys.note('d', 'x');
    keyquill::block_entry block;
    block.when = moment;
    block.lines = 4;
    block.keystrokes = 5;
    block.seconds = 7;
    block.keys = &keys;
    const std::string row = keyquill::format_block_row(block);
    // The last tab opens the field of times. Of the four right first tries only two are timed: the
    // first has no key before it, and the 's' at 7500 comes 6000 ms after the wrong key at 1500,
    // which is a pause.
    EXPECT_EQ(row.substr(row.rfind('\t')), "\ta:1:300,s:1:250\n") << shown(row);
    const parsed p = parse(row);
    ASSERT_TRUE(p.row_ok && p.keys_ok) << shown(row);
    ASSERT_EQ(p.times.size(), 2u);
    EXPECT_EQ(p.times[0].key, 'a');
    EXPECT_EQ(p.times[0].timed, 1u);
    EXPECT_EQ(p.times[0].ms, 300u);
    EXPECT_EQ(p.times[1].ms, 250u);
    keys.clear();
    // The value -1 stands for no key before. If clear() left the old moment here, the first key of
    // the next block would be timed from the last key of this one.
    EXPECT_EQ(keys.previous_key_ms, -1);
    const std::string untimed = keyquill::format_block_row(block);
    EXPECT_EQ(untimed.substr(untimed.size() - 2), "\t\n");
}

// Counts are read eight bytes at a time where eight bytes lie ahead, and some are first guessed
// one or two digits long: every length of count, at every place a count stands, ending anywhere
// from the field's last byte to well before it, reads as the digits say.
TEST(block_log, counts_of_every_length_read_the_same_wherever_they_end) {
    enum class place { asked, missed_and_instead, timed, ms };
    for (const place at : {place::asked, place::missed_and_instead, place::timed, place::ms}) {
        for (int length = 1; length <= 10; ++length) {
            std::string digits;
            // Gives digits from 1 to 9, so no count begins with a zero and its length is what the
            // loop says. For length 3 the digits are 4, 2 and 9.
            for (int i = 0; i < length; ++i) digits += static_cast<char>('1' + (i * 7 + length) % 9);
            // Nine digits are the most a count may have. The ten-digit number made here,
            // 2975318642, would still fit in 32 unsigned bits, so it is the length that rules it
            // out where the totals agree.
            const bool fits = length <= 9;
            const std::uint64_t value = std::stoull(digits);
            for (const std::string tail : {"", ",b:1:5", ",b:1:5,c:2:60", ",b:1:5,c:2:60,d:3:700"}) {
                // The keys field gets at most one more entry, asked once and never missed, because
                // its totals must match exactly; the one more ask is added to the keystrokes
                // below. The times need only stay within the number of keys typed.
                const std::string keys_tail = tail.empty() ? "" : ",b:1:0";
                const std::int64_t more = tail.empty() ? 0 : 1;
                keyquill::logged_keys keys;
                std::vector<keyquill::logged_key_time> times;
                std::string field;
                switch (at) {
                case place::asked:
                    field = "a:" + digits + ":0" + keys_tail;
                    ASSERT_EQ(keyquill::parse_keys_field(field, static_cast<std::int64_t>(value) + more, 0, keys), fits)
                        << field;
                    if (fits) {
                        EXPECT_EQ(keys.keys[0].asked, value) << field;
                    }
                    break;
                case place::missed_and_instead:
                    // The same digits are used twice, since the number typed instead must equal
                    // the number missed. The key is asked 999999999 times, so that no nine-digit
                    // miss count can exceed its asks.
                    field = "a:999999999:" + digits + ":q*" + digits + keys_tail;
                    ASSERT_EQ(keyquill::parse_keys_field(field, 999999999 + more, static_cast<std::int64_t>(value), keys),
                              fits)
                        << field;
                    if (fits) {
                        EXPECT_EQ(keys.keys[0].missed, value) << field;
                        EXPECT_EQ(keys.instead[0].times, value) << field;
                    }
                    break;
                case place::timed:
                    field = "a:" + digits + ":0" + tail;
                    ASSERT_EQ(keyquill::parse_key_ms_field(field, 1 << 30, times), fits) << field;
                    if (fits) {
                        EXPECT_EQ(times[0].timed, value) << field;
                    }
                    break;
                case place::ms:
                    // So many timed keys keep the average low: the nine-digit count 186429753
                    // comes to about 186 ms a key, and the limit on a pause does not interfere.
                    field = "a:999999:" + digits + tail;
                    ASSERT_EQ(keyquill::parse_key_ms_field(field, 1 << 30, times), fits) << field;
                    if (fits) {
                        EXPECT_EQ(times[0].ms, value) << field;
                    }
                    break;
                }
            }
        }
    }
    // Whatever follows the digits ends them; nothing but digits makes a count.
    keyquill::logged_keys keys;
    // The slash is the character just below '0' in ASCII and the colon the one just above '9', so
    // they catch a digit test that is off by one at either end. An 'x' after one, two and eight
    // digits ends the count at different points of a quick read.
    for (const char* damaged : {"a::0", "a:x1:0", "a:1x:0", "a:12x:0", "a:1:0x", "a:12345678:0x,b:1:0", "a:/1:0",
                                "a:1:::0", "a:9:1:q*1x", "a:9:1:q*/", "a:9:1x:q*1"})
        EXPECT_FALSE(keyquill::parse_keys_field(damaged, 12345679, 1, keys)) << damaged;
    std::vector<keyquill::logged_key_time> times;
    for (const char* damaged : {"a::0", "a:1x:0", "a:12x:0", "a:1:", "a:/:0", "a:1:0x"})
        EXPECT_FALSE(keyquill::parse_key_ms_field(damaged, 100, times)) << damaged;
}

// An entry of a key asked for fewer than a hundred times and never missed is read whole, with
// more after it: such entries read as every other, and are refused for the same faults.
TEST(block_log, the_commonest_entries_read_whole_as_any_other) {
    const struct {
        const char* field;
        std::int64_t keystrokes, typos;
        bool ok;
    } cases[] = {
        {"a:1:0,b:12:0,c:99:0,d:3:1:e*1", 115, 1, true},
        {"a:05:0,b:1:0,c:1:0", 7, 0, true},           // a leading zero, as the general reader takes it
        {"%20:4:0,a:1:0,b:1:0", 6, 0, true},          // a code first
        {"a:0:0,b:1:0,c:1:0", 2, 0, false},           // asked for no times
        {"a:00:0,b:1:0,c:1:0", 2, 0, false},
        {"b:1:0,a:1:0,c:1:0", 3, 0, false},           // out of order
        {"a:1:0,a:1:0,c:1:0", 3, 0, false},           // repeated
        {"a:1:0,b:1:0,c:1:0", 4, 0, false},           // totals other than the row's
        {"a:1:0,,b:1:0,c:1:0", 3, 0, false},          // an empty entry
        {"a:1:0:x*1,b:1:0,c:1:0", 3, 0, false},       // typed instead of a key never missed
        {"a:100:0,b:1:0,c:1:0", 102, 0, true},        // three digits: read part by part
        {"a:1:0,b:1:0,c:1:0,", 3, 0, false},          // a trailing comma
    };
    for (const auto& c : cases) {
        keyquill::logged_keys keys;
        EXPECT_EQ(keyquill::parse_keys_field(c.field, c.keystrokes, c.typos, keys), c.ok) << c.field;
        // After a refusal the keys may hold a part of the field, so nothing in them is checked.
        if (!c.ok) continue;
        std::int64_t asked = 0;
        for (const auto& k : keys.keys) asked += k.asked;
        EXPECT_EQ(asked, c.keystrokes) << c.field;
    }
    keyquill::logged_keys keys;
    ASSERT_TRUE(keyquill::parse_keys_field("a:1:0,b:12:0,c:99:0,d:3:1:e*1", 115, 1, keys));
    ASSERT_EQ(keys.keys.size(), 4u);
    EXPECT_EQ(keys.keys[1].key, 'b');
    EXPECT_EQ(keys.keys[1].asked, 12u);
    EXPECT_EQ(keys.keys[2].asked, 99u);
    EXPECT_EQ(keys.keys[2].missed, 0u);
    EXPECT_EQ(keys.keys[2].count, 0u);
    // Keys that were never missed add nothing to the shared list, so the part of 'd', the fourth
    // key, begins at 0.
    EXPECT_EQ(keys.keys[3].first, 0u);
    EXPECT_EQ(keys.keys[3].count, 1u);
    EXPECT_EQ(keys.instead[0].key, 'd');
    EXPECT_EQ(keys.instead[0].typed, 'e');
}

TEST(block_log, rows_made_from_records_read_back_with_what_a_record_does_not_hold_unknown) {
    const zone utc("UTC0");
    keyquill::logged_block record;
    record.when = moment;
    record.keystrokes = 200;
    record.errors = 2;
    record.seconds = 60;
    record.gross_wpm = 40;
    // The net figures and the accuracy are not those that 200 keystrokes with 2 errors in a minute
    // would give (198, 39.6 and 99). The row must therefore carry the record's own figures over
    // instead of working them out again.
    record.net_cpm = 190;
    record.net_wpm = 38;
    record.accuracy = 98;
    const std::string row = keyquill::format_history_row(record);
    // A dash stands for what is not known: lesson, mode, lines and typos. The keys and the times
    // are left empty, but their tabs are still written, so the row has as many fields as any
    // other.
    EXPECT_EQ(row, "2026-12-22T06:05:09+00:00\t-\t-\t-\t200\t2\t-\t60\t40.000\t190.00\t38.00\t98.00\t\t\n");
    const parsed p = parse(row);
    ASSERT_TRUE(p.row_ok);
    EXPECT_TRUE(p.block.from_history);
    EXPECT_EQ(p.block.when, moment);
    EXPECT_EQ(p.block.lesson, -1);
    EXPECT_EQ(p.block.keystrokes, 200);
    EXPECT_EQ(p.block.typos, -1);
    EXPECT_EQ(p.block.errors, 2);
    EXPECT_FLOAT_EQ(p.block.net_wpm, 38);
    // Here -1 means unknown in the record, and it must come back as -1, not as a count. Of the
    // numbers, the keystrokes may be missing in such a row but the errors may not, as the refused
    // rows show.
    record.keystrokes = -1;
    const parsed unknown_keystrokes = parse(keyquill::format_history_row(record));
    ASSERT_TRUE(unknown_keystrokes.row_ok);
    EXPECT_EQ(unknown_keystrokes.block.keystrokes, -1);
    EXPECT_FALSE(parse(keyquill::block_log_header).block.from_history);

    const std::string time = "2026-12-22T06:05:09+00:00\t";
    const std::string figures = "\t60\t40.000\t190.00\t38.00\t98.00\t";
    // The dashes go together: an unknown lesson allows no mode, lines, typos, keys or times beside
    // it, and a known lesson allows no dash for its mode or typos. A row that mixes the two kinds
    // is refused by its leading fields alone.
    const struct {
        const char* why;
        std::string row;
    } refused[] = {
        {"a mode beside an unknown lesson", time + "-\tstandard\t-\t200\t2\t-" + figures + "\t"},
        {"lines beside an unknown lesson", time + "-\t-\t4\t200\t2\t-" + figures + "\t"},
        {"typos beside an unknown lesson", time + "-\t-\t-\t200\t2\t3" + figures + "\t"},
        {"unknown errors", time + "-\t-\t-\t200\t-\t-" + figures + "\t"},
        {"keys in a row from a record", time + "-\t-\t-\t200\t2\t-" + figures + "a:200:2:s*2\t"},
        {"key times in a row from a record", time + "-\t-\t-\t200\t2\t-" + figures + "\ta:1:100"},
        {"an unknown mode of a known lesson", time + "3\t-\t4\t200\t2\t2" + figures + "a:200:2:s*2"},
        {"unknown typos of a known lesson", time + "3\tstandard\t4\t200\t2\t-" + figures + "a:200:2:s*2"},
    };
    for (const auto& r : refused) EXPECT_FALSE(parse(r.row).row_ok) << r.why << "\n" << shown(r.row);
}

TEST(block_log, every_cut_short_row_is_refused) {
    // A row cut by a full disk or a crash must never read as a smaller, valid block.
    const std::string good = "2026-12-22T07:05:09+01:00\t12\tstandard\t4\t70\t1\t13\t30\t2.800\t12.00\t2.40\t85.71\t%20:20:10:x*10,a:20:0,s:30:3:a*1+d*2";
    // Counts of two digits make many cuts look well formed. Cut behind "a:20:0" the keys field is
    // valid by itself, but its asks add up to 40 and not to the 70 keystrokes, so the totals give
    // it away.
    ASSERT_TRUE(parse(good).keys_ok);
    for (std::size_t length = 0; length < good.size(); ++length) {
        const parsed p = parse(good.substr(0, length));
        EXPECT_FALSE(p.row_ok && p.keys_ok) << "cut at " << length << ": " << good.substr(0, length);
    }
}

}  // namespace

namespace {

TEST_F(block_log_file, rows_appended_by_processes_at_once_stay_whole) {
    // Each writer's rows carry its own lesson number, so a lost or torn row shows as a count that
    // is off or a row that does not read back.
    constexpr int writers = 8;
    constexpr int rows_each = 300;
    kqtest::children group;
    for (int w = 1; w <= writers; ++w)
        group.start([this, w] {
            keyquill::key_tally many;
            // All 256 keys are asked once and missed once; 255 - c never equals c, so none of
            // these notes is a right key. The row grows to more than 3000 bytes, long enough for
            // writes that run into each other to show.
            for (int c = 0; c < 256; ++c) many.note(static_cast<unsigned char>(c), static_cast<unsigned char>(255 - c));
            keyquill::block_entry mine = block;
            mine.lesson = w;
            // The copied block still points to the fixture's table of two keys, so it must be
            // turned to this one, whose 256 asks match the keystrokes set below.
            mine.keys = &many;
            mine.keystrokes = 256;
            mine.errors = 0;
            for (int i = 0; i < rows_each; ++i) keyquill::append_block_row(mine);
        });
    EXPECT_EQ(group.finish(), "");
    const std::string text = read_file(log);
    int per_writer[writers + 1] = {};
    int headers = 0;
    std::size_t start = 0;
    // Only lines that have their end are taken. A remainder without one leaves start short of the
    // text's size, which the check after the loop reports.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string row = text.substr(start, end - start + 1);
        if (row == header) {
            ++headers;
            continue;
        }
        const parsed p = parse(row);
        ASSERT_TRUE(p.row_ok && p.keys_ok) << "a torn row: " << row.substr(0, 80);
        ++per_writer[p.block.lesson];
    }
    EXPECT_EQ(start, text.size()) << "the log ends inside a row";
    EXPECT_GE(headers, 1);
    for (int w = 1; w <= writers; ++w) EXPECT_EQ(per_writer[w], rows_each) << "writer " << w;
}

}  // namespace

namespace {

TEST_F(block_log_file, a_row_that_waited_for_the_lock_goes_into_the_log_put_in_place_meanwhile) {
    // A merge holds the old log's lock while it renames the new log onto it.
    write_file(log, header);
    // flock works on a descriptor opened only for reading. It locks the open file and not its
    // name, so the lock stays with the old log when another file takes over the path.
    const int old_log = open(log.c_str(), O_RDONLY);
    ASSERT_GE(old_log, 0);
    ASSERT_EQ(flock(old_log, LOCK_EX), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A flock lock is shared by the copies of a descriptor that fork makes and ends only when
        // the last one is closed. If the child kept its copy, the parent's close would not free
        // the lock, and the child would wait for itself for ever.
        close(old_log);  // the lock stays the parent's alone
        keyquill::append_block_row(block);
        // Leaves without running destructors or the test framework's closing steps, which belong
        // to the parent.
        _exit(0);
    }
    usleep(300 * 1000);  // the child is waiting for the lock by now
    const std::string merged_row = row().substr(0, row().size() - 1) + "\n";
    write_file("speed/new.tsv", header + merged_row);
    ASSERT_EQ(rename("speed/new.tsv", log.c_str()), 0);
    // Frees the lock. The child now holds a lock on a file that no longer has the log's name, so
    // it has to notice this and open the path again; a row written to the old file would be lost.
    close(old_log);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(log), header + merged_row + row());
}

// The positions of `continue` belong to the same history, and go with it.
TEST_F(block_log_file, registering_and_the_raw_reset_empty_the_log_and_the_positions_only_after_their_yes) {
    const struct {
        const char* what;
        std::function<void()> run;
        const char* answer;
        bool emptied;
    } rows[] = {
        {"registering, yes", [] { char name[] = "bob"; keyquill::test_new_user(name); }, "y\n", true},
        {"registering, no", [] { char name[] = "bob"; keyquill::test_new_user(name); }, "n\n", false},
        {"the raw reset, yes", [] { keyquill::reset_default_config("raw", 3); }, "y\n", true},
        {"the raw reset, no", [] { keyquill::reset_default_config("raw", 3); }, "n\n", false},
        {"the soft reset", [] { keyquill::reset_default_config("reset", 2); }, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The length is given because the fourth settings byte is zero, and a string made from the
        // literal alone would end there.
        write_file(keyquill::settings_file_name, std::string("\x01\x01\x04\x00\x01\x01", 6));
        write_file(keyquill::history_path, "ADA\n\n");
        write_file("my_own.txt", "own words");
        // Written as this->row() because the loop's variable hides the fixture's method of that
        // name. The files are set up again for every case, since the one before may have emptied
        // them.
        write_file(log, header + this->row() + this->row());
        const std::string positions = std::string(keyquill::positions_header) + "last 6\nlesson 6 400\n";
        write_file(keyquill::positions_path, positions);
        const auto run = row.run;
        // Runs in a child that gets the answer on its standard input, so the question is answered
        // as a person would and its text stays out of the test's own output.
        run_child([run] {
            run();
            return 0;
        }, row.answer);
        // After a yes both files are still there with their headers alone; after a no, or a soft
        // reset, which gets no answer at all, every byte is kept.
        EXPECT_EQ(read_file(log), row.emptied ? header : header + this->row() + this->row());
        EXPECT_EQ(read_file(keyquill::positions_path), row.emptied ? keyquill::positions_header : positions);
    }
}

TEST_F(block_log_file, the_size_guard_leaves_the_log_alone) {
    // One user line and 100000 bytes behind it, enough for the guard to act. After the yes only
    // the user line is left of the history, while the log must keep its row.
    write_file(keyquill::history_path, "ADA\n" + std::string(100000, 'x'));
    write_file(log, header + row());
    run_child([] {
        keyquill::lmt_pg_size();
        return 0;
    }, "y\n");
    EXPECT_EQ(read_file(keyquill::history_path), "ADA\n");
    EXPECT_EQ(read_file(log), header + row());
}

}  // namespace
