// The six-byte settings file: every accessor on every byte, short and damaged files, the toggle
// and both resets.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/cli/reset.hpp"
#include "src/settings/settings_file.hpp"
#include "tests/unit/support.hpp"

namespace {

using namespace kqtest;

// The speed folder stands as in an installation; which files are in it is up to each test.
class settings_file : public work_folder {
protected:
    // The folder is made by a relative path, so the base must already have moved into the scratch
    // folder. Without the check around the base call, a failure there would go on to make "speed"
    // in whatever directory the runner was started from.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(work_folder::SetUp());
        ASSERT_EQ(mkdir("speed", 0755), 0);
    }
    static void set_settings(const std::string& bytes) { write_file(keyquill::settings_file_name, bytes); }
    static std::string settings() { return read_file(keyquill::settings_file_name); }
};

const std::string history = "./speed/user_speed.info";
const std::string own_text = "my_own.txt";
const char* const files_missing = "Fatal Error, Some files are missing\n";

// Distinct from every shipped value, so a reader that falls back to a default shows.
const std::string pattern("\x40\x41\x42\x43\x44\x45", 6);

// Pairs one accessor with the offset of its byte. The result is widened to int, so accessors with
// different return types fit one table and negative bytes compare as negative numbers.
struct reader {
    const char* name;
    int offset;
    std::function<int()> read;
    int past_the_end;  // what a file too short for the byte gives
};

// The table is built on the first call and shared by the tests that loop over it. A new accessor
// added here is picked up by the pattern, byte value and truncation tests, but the list of refused
// operations further down is separate and needs its own row.
const std::vector<reader>& readers() {
    static const std::vector<reader> all = {
        {"first_time", 0, [] { return static_cast<int>(keyquill::first_time()); }, 8},
        {"read_conf_mode", 1, [] { return static_cast<int>(keyquill::read_conf_mode()); }, 1},
        {"read_conf_block_read", 2,
         [] { return static_cast<int>(keyquill::read_conf_block_read()); }, 4},
        {"sound_config_read", 3, [] { return static_cast<int>(keyquill::sound_config_read()); },
         0},
        {"read_myown_config", 4, [] { return static_cast<int>(keyquill::read_myown_config()); },
         1},
        {"adapt_to_ver_read", 5, [] { return static_cast<int>(keyquill::adapt_to_ver_read()); },
         1},
    };
    return all;
}

// Holds only writers that take the value to store. The toggle and confirm_user_exist take none, so
// they are tested apart, and byte 5 has no row here.
struct writer {
    const char* name;
    int offset;
    std::function<void(int)> write;
};

// Three of the lambdas narrow the value to a signed byte before the call, while the two for bytes
// 2 and 3 hand over the whole int. Narrowing is therefore left to those two, which the test of
// wide values depends on.
const std::vector<writer>& writers() {
    static const std::vector<writer> all = {
        {"write_message_conf", 0,
         [](int v) { keyquill::write_message_conf(static_cast<std::int8_t>(v)); }},
        {"write_conf_mode", 1,
         [](int v) { keyquill::write_conf_mode(static_cast<std::int8_t>(v)); }},
        {"write_conf_block_read", 2, [](int v) { keyquill::write_conf_block_read(v); }},
        {"sound_config_write", 3, [](int v) { keyquill::sound_config_write(v); }},
        {"write_myown_config", 4,
         [](int v) { keyquill::write_myown_config(static_cast<std::int8_t>(v)); }},
    };
    return all;
}

// The six pattern bytes all differ, so a reader using a neighbour's offset returns the neighbour's
// value and fails. They also lie below 0x80, so comparing them as plain char does not depend on
// the platform's signedness.
TEST_F(settings_file, each_reader_returns_its_own_byte) {
    set_settings(pattern);
    for (const reader& r : readers()) {
        EXPECT_EQ(r.read(), pattern[r.offset]) << r.name;
    }
    EXPECT_EQ(settings(), pattern) << "reading changed the file";
}

// Mismatches are gathered into one string per reader, so a reader that gets the sign wrong gives
// one failure listing the values instead of up to 128 separate ones.
TEST_F(settings_file, every_byte_value_in_every_position_reads_back_as_a_signed_byte) {
    for (const reader& r : readers()) {
        std::string wrong;
        for (int value = 0; value < 256; ++value) {
            std::string bytes = pattern;
            bytes[r.offset] = static_cast<char>(value);
            set_settings(bytes);
            // The cast gives the signed meaning of the stored bits: 127 stays 127, 128 becomes
            // -128, 200 becomes -56 and 255 becomes -1.
            const int expected = static_cast<std::int8_t>(value);
            const int got = r.read();
            if (got != expected) {
                wrong += " byte " + std::to_string(value) + " read as " + std::to_string(got) + ";";
            }
        }
        EXPECT_EQ(wrong, "") << r.name;
    }
}

// Lengths 0 to 5 leave at least one byte out, so the fallback of each reader is reached. On three
// bytes, offsets 0 to 2 give 64, 65 and 66, and offsets 3 to 5 give 0, 1 and 1.
TEST_F(settings_file, every_truncation_reads_without_crashing_and_falls_back_to_shipped_values) {
    for (std::size_t length = 0; length <= 5; ++length) {
        for (const reader& r : readers()) {
            SCOPED_TRACE(std::string(r.name) + " on a file of " + std::to_string(length) +
                         " bytes");
            const std::string bytes = pattern.substr(0, length);
            set_settings(bytes);
            // A child contains a reader that crashes or ends the process. The value travels over
            // standard output because an exit status keeps only eight bits and could not tell -1
            // from 255.
            const outcome got = run_child([&] {
                std::printf("%d", r.read());
                return 0;
            });
            // An offset equal to the length is already past the end: on two bytes, read_conf_mode
            // at offset 1 still gives 65, but read_conf_block_read at offset 2 gives its fallback
            // of 4.
            const int expected =
                static_cast<std::size_t>(r.offset) < length ? pattern[r.offset] : r.past_the_end;
            EXPECT_EQ(describe(got.status, got.out, got.err),
                      describe("exit 0", std::to_string(expected), ""));
            EXPECT_EQ(shown(settings()), shown(bytes)) << "reading changed the file";
        }
    }
}

// The bell and the erase width are read at every wrong key and every backspace, and whatever
// changes the file between two of those reads shows at the second: also when the first read
// came well after the file's last change, which is when a copy kept from it may stand in for a
// read. Each case changes a file of its own, all of them a few seconds old when first read.
TEST_F(settings_file, the_readers_of_every_key_see_every_change_made_between_two_keys) {
    const std::string name = keyquill::settings_file_name;
    // Lives outside the loop because the last case creates it inside its change function, and the
    // file has to stay unwritable until the child has read it.
    std::unique_ptr<read_only_file> unwritable;
    const struct {
        const char* what;
        std::function<void()> change;
        // Either two numbers with a space between them, as the child prints them, or the text of
        // files_missing, which the loop recognises by comparing the strings.
        std::string after;  // the bell and the erase width read next, or the failure
    } cases[] = {
        {"each byte rewritten by its own writer", [] {
             // The bell goes from 1 to 0 through its writer, and the toggle turns the width of 2
             // into 1, hence "0 1".
             keyquill::sound_config_write(0);
             keyquill::adapt_to_ver();
         }, "0 1"},
        {"the file rewritten whole in place", [&] { set_settings(std::string("\x00\x01\x04\x02\x01\x00", 6)); },
         "2 0"},
        {"a new file renamed onto it", [&] {
             // The rename puts a different file under the same name, with bytes 3 and 5 of the
             // pattern, so the child should print "67 69". The old file is never written to.
             write_file(name + ".new", pattern);
             std::rename((name + ".new").c_str(), name.c_str());
         }, std::to_string(pattern[3]) + " " + std::to_string(pattern[5])},
        {"the file cut short", [&] { set_settings(pattern.substr(0, 3)); }, "0 1"},
        {"the file removed", [&] { std::remove(name.c_str()); }, files_missing},
        {"a folder in its place", [&] {
             // The file has to go first, since mkdir fails on a name that is taken. The name then
             // exists but cannot be opened for update.
             std::remove(name.c_str());
             mkdir(name.c_str(), 0755);
         }, files_missing},
        {"made unwritable", [&] { unwritable = std::make_unique<read_only_file>(name); }, files_missing},
    };
    const std::size_t count = std::size(cases);
    // All the folders are filled before the pause, so one wait ages every file. Creating each file
    // just before its own case would need a wait per case.
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(mkdir(std::to_string(i).c_str(), 0755), 0);
        // The bell on and an erase width of 2: no shipped value.
        write_file(std::to_string(i) + "/" + name, std::string("\x00\x01\x04\x01\x01\x02", 6));
    }
    // Older by more than the clock tick of any file system's time stamps.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_EQ(chdir(std::to_string(i).c_str()), 0);
        // These reads belong in the parent and before the change: whatever they leave in memory is
        // copied into the child by the fork, so a stale copy would show there.
        EXPECT_EQ(keyquill::sound_config_read(), 1);
        EXPECT_EQ(keyquill::adapt_to_ver_read(), 2);
        cases[i].change();
        // In a child, which the failures end, with what the parent kept of its first reads.
        const outcome got = run_child([] {
            std::printf("%d %d", keyquill::sound_config_read(), keyquill::adapt_to_ver_read());
            return 0;
        });
        const bool fails = cases[i].after == files_missing;
        // A file system that cannot make the file unwritable for this user has nothing to show.
        if (!unwritable || unwritable->ok()) {
            EXPECT_EQ(describe(got.status, got.out, got.err),
                      describe(fails ? "exit 1" : "exit 0", fails ? "" : cases[i].after, fails ? cases[i].after : ""));
        }
        // The name given to the guard is relative, so it is released while the case's folder is
        // still the working directory. The reset also keeps the guard of one case from counting in
        // the next.
        unwritable.reset();
        ASSERT_EQ(chdir(".."), 0);
    }
}

// Changes that follow each other within one tick of the clock may leave the file's time stamps
// as they were: each still shows at the next read.
TEST_F(settings_file, changes_in_quick_succession_each_show_at_the_next_read) {
    // Even rounds store bell 0 and width 1, odd rounds bell 1 and width 2. Both bytes thus differ
    // from the round before, so a value kept from the previous read is caught, while the length
    // stays at six throughout.
    std::string wrong;
    for (int round = 0; round < 200; ++round) {
        const int bell = round % 2;
        const int width = 1 + round % 2;
        // The list of characters keeps the leading zero byte, at which a string made from a plain
        // literal would end.
        set_settings(std::string{'\x00', '\x01', '\x04', static_cast<char>(bell), '\x01', static_cast<char>(width)});
        const int got_bell = keyquill::sound_config_read();
        const int got_width = keyquill::adapt_to_ver_read();
        if (got_bell != bell || got_width != width)
            wrong += " round " + std::to_string(round) + ": " + std::to_string(got_bell) + " " + std::to_string(got_width) + ";";
    }
    EXPECT_EQ(wrong, "");
}

// The file is set back to the pattern before each write, so the comparison covers the five
// untouched bytes as well. The values stop at -128 and 127 because three of the writers take a
// signed byte.
TEST_F(settings_file, each_writer_changes_its_own_byte_only) {
    const std::vector<int> values = {0, 1, 2, 4, 50, 127, -1, -128};
    for (const writer& w : writers()) {
        for (int value : values) {
            set_settings(pattern);
            w.write(value);
            std::string expected = pattern;
            expected[w.offset] = static_cast<char>(value);
            EXPECT_EQ(shown(settings()), shown(expected)) << w.name << " given " << value;
        }
    }
    set_settings(pattern);
    // Takes no argument and stores 1 in byte 0, so it is checked once, outside the table.
    keyquill::confirm_user_exist();
    EXPECT_EQ(shown(settings()), shown(std::string("\x01\x41\x42\x43\x44\x45", 6)))
        << "confirm_user_exist";
}

// Values are cut to their low byte and not clamped: 260 is 0x104 and stores 4, 256 stores 0, and
// 511 is 0x1ff and stores 0xff, the same byte as -1.
TEST_F(settings_file, wide_writers_store_the_low_order_eight_bits) {
    struct row {
        int value;
        char stored;
    };
    const std::vector<row> rows = {{260, 4}, {256, 0}, {511, '\xff'}, {-1, '\xff'}, {50, 50}};
    for (const writer& w : writers()) {
        // For the other writers the lambda would already have narrowed the value, so the test
        // would say nothing about the writer itself.
        if (w.offset != 2 && w.offset != 3) continue;  // the two that take an int
        for (const row& r : rows) {
            set_settings(pattern);
            w.write(r.value);
            std::string expected = pattern;
            expected[w.offset] = r.stored;
            EXPECT_EQ(shown(settings()), shown(expected)) << w.name << " given " << r.value;
        }
    }
}

// The file grows only as far as the byte written. With two bytes present, write_myown_config at
// offset 4 should leave 40 41 00 00 77 in hex: five bytes, not six.
TEST_F(settings_file, a_write_past_the_end_of_a_short_file_fills_the_gap_with_zeros) {
    std::vector<writer> all = writers();
    // Added to a copy of the table, so other tests do not see it. It ignores the value it is
    // handed, which is why the expected byte below is 1 for this row and 0x77 for the others.
    all.push_back({"confirm_user_exist", 0, [](int) { keyquill::confirm_user_exist(); }});
    for (std::size_t length = 0; length <= 5; ++length) {
        for (const writer& w : all) {
            SCOPED_TRACE(std::string(w.name) + " on a file of " + std::to_string(length) +
                         " bytes");
            set_settings(pattern.substr(0, length));
            const outcome got = run_child([&] {
                w.write(0x77);
                return 0;
            });
            const char stored = std::string(w.name) == "confirm_user_exist" ? 1 : 0x77;
            std::string expected = pattern.substr(0, length);
            if (static_cast<std::size_t>(w.offset) < length) {
                expected[w.offset] = stored;
            } else {
                // When the offset equals the length the gap is empty and the byte is simply
                // appended.
                expected += std::string(w.offset - length, '\0') + stored;
            }
            EXPECT_EQ(describe(got.status, got.out, got.err), describe("exit 0", "", ""));
            EXPECT_EQ(shown(settings()), shown(expected));
        }
    }
}

TEST_F(settings_file, adapt_to_ver_swaps_one_and_two_and_leaves_other_widths_alone) {
    struct row {
        int before;
        int after;
    };
    // Only 1 and 2 trade places. The negative rows check that a width of 0xff or 0xfe is returned
    // as -1 or -2 and that the stored byte does not change.
    const std::vector<row> rows = {{1, 2}, {2, 1}, {0, 0}, {7, 7}, {3, 3}, {-1, -1}, {-2, -2}};
    for (const row& r : rows) {
        SCOPED_TRACE("byte 5 was " + std::to_string(r.before));
        std::string bytes = pattern;
        bytes[5] = static_cast<char>(r.before);
        set_settings(bytes);
        const outcome got = run_child([] {
            std::printf("%d", static_cast<int>(keyquill::adapt_to_ver()));
            return 0;
        });
        std::string expected = pattern;
        expected[5] = static_cast<char>(r.after);
        // The toggle prints nothing: the returned value is what the child printed.
        EXPECT_EQ(describe(got.status, got.out, got.err),
                  describe("exit 0", std::to_string(r.after), ""));
        EXPECT_EQ(shown(settings()), shown(expected));
    }
}

// Both strings stop before byte 5, so each test appends the erase width it wants and can check
// that a reset keeps it. They differ in all five places, so a byte that the reset skips shows. The
// explicit length is needed because of the zero bytes inside.
const std::string defaults("\x00\x01\x04\x00\x01", 5);
const std::string changed("\x01\x00\x09\x01\x00", 5);
const char* const raw_question =
    "Raw reset, resets everything including speed history; continue? [y/n]:";

TEST_F(settings_file, soft_reset_writes_the_defaults_and_keeps_the_erase_width) {
    struct row {
        const char* word;
        int count;
        char width;
    };
    // The word alone does not select the raw reset: "raw" with a count of 4 still gives the soft
    // one, whereas the raw tests pass it with 3. The widths include 0 and 7, which are kept like
    // the usual ones.
    const std::vector<row> rows = {{nullptr, 2, 1}, {nullptr, 2, 2}, {nullptr, 2, 7},
                                   {"raw", 4, 2},   {nullptr, 2, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("word ") + (r.word ? r.word : "(none)") + ", count " +
                     std::to_string(r.count) + ", byte 5 " + std::to_string(r.width));
        set_settings(changed + r.width);
        write_file(history, "JOHN\n\nrecord\n");
        write_file(own_text, "my own words\n");
        // A soft reset asks nothing, so the answer waiting on input stays unread.
        const outcome got = run_child(
            [&] {
                keyquill::reset_default_config(r.word, r.count);
                // Reached only if the reset returns to its caller. A status of 42 therefore tells
                // a normal return from a process ended inside the call with 0 or 1.
                return 42;
            },
            "y\n");
        EXPECT_EQ(describe(got.status, got.out, got.err) + ", unread " + shown(got.unread),
                  describe("exit 42", "Soft reset successful\n", "") + ", unread " + shown("y\n"));
        EXPECT_EQ(shown(settings()), shown(defaults + r.width));
        EXPECT_EQ(read_file(history), "JOHN\n\nrecord\n");
        EXPECT_EQ(read_file(own_text), "my own words\n");
    }
}

TEST_F(settings_file, raw_reset_answered_y_empties_history_and_own_text) {
    struct row {
        const char* what;
        bool own_text_present;
        char width;
    };
    const std::vector<row> rows = {
        {"both files present", true, '\x02'},
        {"a missing own text is made, empty", false, '\x01'},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        set_settings(changed + r.width);
        write_file(history, "JOHN\n\n\t+--- record ---+\n");
        // The rows share one folder and the first leaves an empty own text behind, so it has to be
        // removed for the second row to start without one.
        std::remove(own_text.c_str());
        if (r.own_text_present) write_file(own_text, "my own words\n");
        const outcome got = run_child(
            [] {
                keyquill::reset_default_config("raw", 3);
                return 42;
            },
            "y\n");
        EXPECT_EQ(describe(got.status, got.out, got.err),
                  describe("exit 42", std::string(raw_question) + "User settings reset to default\n",
                           ""));
        EXPECT_EQ(shown(settings()), shown(defaults + r.width));
        EXPECT_EQ(shown(read_file(history)), shown(""));
        EXPECT_TRUE(exists(own_text));
        EXPECT_EQ(shown(read_file(own_text)), shown(""));
    }
}

// Declining ends the process with status 0 inside the call, so 42 is not seen. The defaults are in
// place all the same, because they are written before the question is answered.
TEST_F(settings_file, raw_reset_declined_keeps_the_files_but_not_the_settings) {
    struct row {
        std::string input;
        std::string out;
    };
    // "yes" is turned down as a whole word and brings one further prompt, after which "n" is
    // accepted. A reader that took only the first letter would have emptied the files.
    const std::vector<row> rows = {
        {"n\n", raw_question},
        {"yes\nn\n", std::string(raw_question) + "Invalid [y/n]:"},
        {"", ""},  // the end of input declines; what is printed on the way is not fixed
    };
    for (const row& r : rows) {
        SCOPED_TRACE("answer " + shown(r.input));
        set_settings(changed + '\x02');
        write_file(history, "JOHN\n\nrecord\n");
        write_file(own_text, "my own words\n");
        const outcome got = run_child(
            [] {
                keyquill::reset_default_config("raw", 3);
                return 42;
            },
            r.input);
        if (r.input.empty()) {
            EXPECT_EQ(got.status + ", stderr " + shown(got.err), "exit 0, stderr \"\"");
        } else {
            EXPECT_EQ(describe(got.status, got.out, got.err), describe("exit 0", r.out, ""));
        }
        EXPECT_EQ(shown(settings()), shown(defaults + '\x02'));
        EXPECT_EQ(read_file(history), "JOHN\n\nrecord\n");
        EXPECT_EQ(read_file(own_text), "my own words\n");
    }
}

// The defaults are written first, then the history emptied, then the own text: an unwritable
// file stops the reset where it stands.
TEST_F(settings_file, raw_reset_stops_at_the_first_file_it_cannot_empty) {
    struct row {
        const char* what;
        std::string locked;
        std::string history_after;
    };
    // The two rows tell the order of the steps apart: with the history locked its record survives,
    // and with the own text locked the history is already empty. Own text, settings and message
    // come out the same in both.
    const std::vector<row> rows = {
        {"an unwritable history stops before the own text", history, "JOHN\n\nrecord\n"},
        {"an unwritable own text comes after the history was emptied", own_text, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        set_settings(changed + '\x02');
        write_file(history, "JOHN\n\nrecord\n");
        write_file(own_text, "my own words\n");
        // Locked only after the three files are written, and held just for this pass, so that the
        // next row can write its files again.
        read_only_file locked(r.locked);
        if (!locked.ok()) GTEST_SKIP() << locked.why();
        const outcome got = run_child(
            [] {
                keyquill::reset_default_config("raw", 3);
                return 42;
            },
            "y\n");
        EXPECT_EQ(describe(got.status, got.out, got.err),
                  describe("exit 1", raw_question, "Could not reset, some files are missing\n"));
        EXPECT_EQ(shown(settings()), shown(defaults + '\x02'));
        EXPECT_EQ(shown(read_file(history)), shown(r.history_after));
        EXPECT_EQ(read_file(own_text), "my own words\n");
    }
}

// Every operation on a settings file that cannot be opened for update, with what it must say.
void expect_every_operation_refused(const std::string& situation) {
    struct row {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const char* const unreadable = "Unable to read configuration file\n";
    // All but confirm_user_exist share one message. Return values are ignored, since each call is
    // expected to end the process before it gives one.
    const std::vector<row> rows = {
        {"first_time", [] { keyquill::first_time(); }, files_missing},
        {"read_conf_mode", [] { keyquill::read_conf_mode(); }, files_missing},
        {"read_conf_block_read", [] { keyquill::read_conf_block_read(); }, files_missing},
        {"sound_config_read", [] { keyquill::sound_config_read(); }, files_missing},
        {"read_myown_config", [] { keyquill::read_myown_config(); }, files_missing},
        {"adapt_to_ver_read", [] { keyquill::adapt_to_ver_read(); }, files_missing},
        {"write_message_conf", [] { keyquill::write_message_conf(0); }, files_missing},
        {"write_conf_mode", [] { keyquill::write_conf_mode(0); }, files_missing},
        {"write_conf_block_read", [] { keyquill::write_conf_block_read(4); }, files_missing},
        {"sound_config_write", [] { keyquill::sound_config_write(1); }, files_missing},
        {"write_myown_config", [] { keyquill::write_myown_config(0); }, files_missing},
        {"adapt_to_ver", [] { keyquill::adapt_to_ver(); }, files_missing},
        {"soft reset", [] { keyquill::reset_default_config(nullptr, 2); }, files_missing},
        {"raw reset", [] { keyquill::reset_default_config("raw", 3); }, files_missing},
        {"confirm_user_exist", [] { keyquill::confirm_user_exist(); }, unreadable},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " with " + situation);
        // Each call needs a child of its own because it ends the process. The waiting "y" would
        // let a raw reset go ahead, so the empty standard output also shows that it gives up
        // before asking.
        const outcome got = run_child(
            [&] {
                r.call();
                return 42;
            },
            "y\n");
        EXPECT_EQ(describe(got.status, got.out, got.err), describe("exit 1", "", r.message));
    }
}

// Readers and writers alike must open the file without creating it. The surviving history shows
// that the raw reset stops at the settings, before it empties anything.
TEST_F(settings_file, a_missing_file_stops_every_operation_with_its_message) {
    write_file(history, "JOHN\n\n");
    write_file(own_text, "my own words\n");
    expect_every_operation_refused("no settings file");
    EXPECT_FALSE(exists(keyquill::settings_file_name)) << "an accessor created the file";
    EXPECT_EQ(read_file(history), "JOHN\n\n");
}

// Readers fail here too, although reading alone would need no write permission, so changing them
// to open the file read-only would break this test.
TEST_F(settings_file, an_unwritable_file_stops_the_readers_too) {
    const std::string shipped("\x00\x01\x04\x00\x01\x01", 6);
    set_settings(shipped);
    write_file(history, "JOHN\n\n");
    write_file(own_text, "my own words\n");
    {
        // The inner block ends the lock before the contents are compared. The helper's checks are
        // not fatal, so those comparisons run even after one of its rows has failed.
        read_only_file locked(keyquill::settings_file_name);
        if (!locked.ok()) GTEST_SKIP() << locked.why();
        expect_every_operation_refused("an unwritable settings file");
    }
    EXPECT_EQ(shown(settings()), shown(shipped));
    EXPECT_EQ(read_file(history), "JOHN\n\n");
    EXPECT_EQ(read_file(own_text), "my own words\n");
}

}  // namespace
