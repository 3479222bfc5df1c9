// Which file a lesson comes from, where it lies there, the cleaning pass over the file, and the
// menu's tips.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/lessons/lesson_menu.hpp"
#include "src/lessons/lesson_source.hpp"
#include "src/lessons/lesson_table.hpp"
#include "src/settings/settings_file.hpp"
#include "src/shared/run_state.hpp"
#include "tests/support/menu_tips.hpp"
#include "tests/support/small_fs.hpp"
#include "tests/unit/support.hpp"

namespace {

using namespace kqtest;

// Lists the working directory, hidden files included, so a leftover under any name shows up in a
// comparison. A test that calls set_source would find the settings file here too. A folder that
// cannot be opened gives an empty set.
std::set<std::string> folder_entries() {
    std::set<std::string> names;
    DIR* folder = opendir(".");
    if (folder == nullptr) return names;
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(folder);
    return names;
}

// These are compared with everything the child wrote to stderr, so the line end belongs to them
// and any extra output fails the test.
const char* const files_missing = "Fatal Error, Some files are missing\n";
const char* const corrupted = "Fatal Error, lesson file corrupted or does not exist\n";

// The folder of each test stands for the installation directory, and the lesson choice starts
// from the same state in every test.
class lessons : public work_folder {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function. Without this wrapper
        // the code would go on here as if the folder were ready.
        ASSERT_NO_FATAL_FAILURE(work_folder::SetUp());
        // The name and the mode are globals of the program and would otherwise carry over from the
        // test before.
        std::strcpy(keyquill::file_to_read, "");
        keyquill::mode = 1;
    }
    // Writes a settings file of six bytes with the source as the fifth. The length 4 is needed
    // because the literal holds zero bytes, and a string built without it would end at the first
    // one. Source 255 is stored as the byte 0xFF.
    static void set_source(int source) {
        write_file(keyquill::settings_file_name,
            std::string("\x01\x00\x04\x00", 4) + static_cast<char>(source) + '\x01');
    }
};

struct position {
    std::int64_t offset;
    std::int64_t length;
};

// Turns a position into text, so one comparison covers both numbers and a failure prints them by
// name.
std::string where(const position& p) {
    return "offset " + std::to_string(p.offset) + ", length " + std::to_string(p.length);
}

// Starts from -7 in both fields, so a value that lesson_position leaves unset shows in the result.
// It takes the length before the offset, the reverse of the struct's order, and as both have the
// same type a swap would still compile.
position looked_up(int lesson) {
    position p{-7, -7};
    keyquill::lesson_position(p.length, p.offset, lesson);
    return p;
}

TEST_F(lessons, built_in_lessons_lie_where_the_position_table_says) {
    set_source(1);
    // Eight bytes are enough: the file must exist, but the positions come from the table and not
    // from its size.
    write_file(keyquill::builtin_lesson_file, "any text");
    // Indexed by lesson number, so entry 0 is a filler. The first twelve are written out and pin
    // the program's table; the last three are read from that table, so for them only the lookup is
    // tested.
    const position table[16] = {
        {},
        {0, 25510},      {25512, 21660},   {39326, 397417},   {444591, 11142},
        {455733, 98588}, {554321, 19564},  {573885, 79999},   {653884, 327523},
        {981407, 208614}, {1190021, 400980}, {1591001, 625353}, {2216354, 1132581},
        {keyquill::lesson_table[12].offset, keyquill::lesson_table[12].length},
        {keyquill::lesson_table[13].offset, keyquill::lesson_table[13].length},
        {keyquill::lesson_table[14].offset, keyquill::lesson_table[14].length},
    };
    for (int lesson = 1; lesson <= 15; ++lesson) {
        // SetUp leaves the mode at 1, so it is set to 0 here to reveal a lookup that forces
        // reading in order.
        keyquill::mode = 0;
        EXPECT_EQ(where(looked_up(lesson)), where(table[lesson])) << "lesson " << lesson;
        EXPECT_STREQ(keyquill::file_to_read, "vemlorlessons.txt") << "lesson " << lesson;
        EXPECT_EQ(keyquill::mode, 0) << "the built-in lessons keep the mode, lesson " << lesson;
    }
}

TEST(lesson_table, the_last_three_lessons_have_regions_of_their_own_after_lesson_twelve) {
    // The end of lesson 12, 3348935. Indexes 12 to 14 are lessons 13 to 15, and each must start at
    // or after the end of the one before; gaps are allowed.
    std::int64_t end = 2216354 + 1132581;
    for (int index = 12; index < 15; ++index) {
        const keyquill::lesson_region& region = keyquill::lesson_table[index];
        EXPECT_GE(region.offset, end) << "lesson " << index + 1 << " overlaps the one before";
        EXPECT_GE(region.length, 40000) << "lesson " << index + 1;
        end = region.offset + region.length;
    }
    EXPECT_GE(keyquill::lesson_file_size - end, 16000) << "the tail after the last region";
}

TEST_F(lessons, the_own_text_is_one_lesson_as_long_as_the_file_for_any_number) {
    set_source(0);
    // These 15 bytes are padded to 100 with values that run through the byte range: at size 15 the
    // next one is 105, at size 37 it is 259 % 256 = 3. The expected length of 100 therefore counts
    // raw bytes, not characters.
    std::string text = "My own \xc3\xa9 text\n";
    while (text.size() < 100) text += static_cast<char>(text.size() * 7 % 256);
    text.resize(100);
    write_file(keyquill::own_text_file, text);
    write_file(keyquill::builtin_lesson_file, "not this one");
    for (int lesson = 1; lesson <= 15; ++lesson) {
        // Reset in every round, so the 1 expected below must come from this lookup and not from
        // the last.
        keyquill::mode = 0;
        EXPECT_EQ(where(looked_up(lesson)), where({0, 100})) << "lesson " << lesson;
        EXPECT_STREQ(keyquill::file_to_read, "my_own.txt") << "lesson " << lesson;
        EXPECT_EQ(keyquill::mode, 1) << "the own text is always read in order, lesson " << lesson;
    }
    // An empty own text is a valid lesson of length 0, unlike a missing one, which ends the
    // program.
    write_file(keyquill::own_text_file, "");
    EXPECT_EQ(where(looked_up(1)), where({0, 0})) << "an empty own text";
}

TEST_F(lessons, lesson_position_refuses_a_damaged_source_or_a_missing_file) {
    struct row {
        const char* what;
        int source;
        std::vector<std::string> files;  // lesson files present
        bool lock_own_text;
        const char* message;
    };
    // A bad source is reported before missing files are: source 2 gives the same message with and
    // without them. A read-only own text counts as missing, because the program needs to write to
    // it.
    const std::vector<row> rows = {
        {"source 2, no lesson files", 2, {}, false, corrupted},
        {"source 2, both lesson files", 2, {"vemlorlessons.txt", "my_own.txt"}, false, corrupted},
        {"source 255", 255, {"vemlorlessons.txt", "my_own.txt"}, false, corrupted},
        {"source 1, no built-in file", 1, {"my_own.txt"}, false, files_missing},
        {"source 0, no own text", 0, {"vemlorlessons.txt"}, false, files_missing},
        {"source 0, read-only own text", 0, {"vemlorlessons.txt", "my_own.txt"}, true,
         files_missing},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The rows share one folder, so the files of the row before must go first.
        std::remove(keyquill::builtin_lesson_file);
        std::remove(keyquill::own_text_file);
        set_source(r.source);
        for (const std::string& name : r.files) write_file(name, "some text here\n");
        // Declared inside the loop so that the lock ends with its row. The locked row comes last,
        // so a skip where locking does not work leaves the other rows already checked.
        std::unique_ptr<read_only_file> locked;
        if (r.lock_own_text) {
            locked = std::make_unique<read_only_file>(keyquill::own_text_file);
            if (!locked->ok()) GTEST_SKIP() << locked->why();
        }
        // A refusal ends the process, so the lookup runs in a child. The 42 would show that it
        // came back instead of exiting.
        const outcome got = run_child([] {
            looked_up(3);
            return 42;
        });
        EXPECT_EQ(describe(got.status, got.out, got.err), describe("exit 1", "", r.message));
    }
}

// No lesson file is written in this test, so the choice must rest on the settings alone. Source 0
// turns the modes 0, 5 and 1 all into 1, source 1 keeps even -3, and any other source ends the
// process with nothing on stdout.
TEST_F(lessons, urs_or_cchl_names_the_file_and_forces_order_for_the_own_text) {
    struct row {
        int source;
        int mode_before;
        std::string status;
        std::string out;  // file_to_read and mode, as the child prints them
        std::string err;
    };
    const std::vector<row> rows = {
        {0, 0, "exit 0", "my_own.txt 1", ""},
        {0, 5, "exit 0", "my_own.txt 1", ""},
        {0, 1, "exit 0", "my_own.txt 1", ""},
        {1, 0, "exit 0", "vemlorlessons.txt 0", ""},
        {1, 1, "exit 0", "vemlorlessons.txt 1", ""},
        {1, -3, "exit 0", "vemlorlessons.txt -3", ""},
        {2, 0, "exit 1", "", corrupted},
        {255, 1, "exit 1", "", corrupted},
        {100, 1, "exit 1", "", corrupted},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("source " + std::to_string(r.source) + ", mode " +
                     std::to_string(r.mode_before));
        set_source(r.source);
        // The child keeps both the exit and the changed globals away from the test process, which
        // sees the result only through what the child prints.
        const outcome got = run_child([&] {
            // A longer name left over must not show through a shorter one.
            std::strcpy(keyquill::file_to_read, "XXXXXXXXXXXXXXXXXX");
            keyquill::mode = static_cast<std::int8_t>(r.mode_before);
            keyquill::urs_or_cchl();
            std::printf("%s %d", keyquill::file_to_read, static_cast<int>(keyquill::mode));
            return 0;
        });
        EXPECT_EQ(describe(got.status, got.out, got.err), describe(r.status, r.out, r.err));
    }
}

TEST_F(lessons, read_file_size_counts_every_byte_wherever_the_stream_stands) {
    struct row {
        const char* what;
        std::string bytes;
    };
    std::string every_byte;
    for (int value = 0; value < 256; ++value) every_byte += static_cast<char>(value);
    // The explicit lengths and the split literal matter. "\xffcd" would be read as one long hex
    // escape, so "cd" stands apart, and a string of zero bytes needs its count. A byte of 255 kept
    // in a signed char equals EOF, which would end a careless count at 2 of the 7 bytes.
    const std::vector<row> rows = {
        {"empty", ""},
        {"one byte", "a"},
        {"bytes of 255, which look like the end of a file to a careless reader",
         std::string("ab\xff\xff\xff" "cd", 7)},
        {"every byte value", every_byte},
        {"zero bytes", std::string(5, '\0')},
        {"a large file", std::string(300000, 'x')},
    };
    for (const row& r : rows) {
        write_file("sized.txt", r.bytes);
        // Tries the start, the middle and the end of the file, which are 0, 3 and 7 for the row of
        // seven bytes.
        for (long start : {0L, static_cast<long>(r.bytes.size() / 2),
                           static_cast<long>(r.bytes.size())}) {
            FILE* stream = std::fopen("sized.txt", "r+");
            ASSERT_NE(stream, nullptr);
            std::fseek(stream, start, SEEK_SET);
            EXPECT_EQ(keyquill::read_file_size(stream), static_cast<std::int64_t>(r.bytes.size()))
                << r.what << ", stream at " << start;
            std::fclose(stream);
        }
    }
}

// Bytes the cleaning pass turns into a sign: above 126, and below 32 but for the line end, the
// tab and the CR (which become blanks).
bool becomes_a_sign(unsigned char byte) {
    return byte >= 127 || (byte < 32 && byte != '\n' && byte != '\t' && byte != '\r');
}

// The file after the cleaning pass, with every replaced byte shown as '*' once it is checked to
// be a character from '!' to '/', so that a table can say where replacements belong.
std::string cleaned_view(const std::string& before, const std::string& after) {
    // The pass replaces byte for byte and must keep the length. This text matches no expected
    // view, and returning here also keeps the loop from indexing past the shorter string.
    if (after.size() != before.size()) return "length changed to " + std::to_string(after.size());
    std::string view;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const unsigned char was = static_cast<unsigned char>(before[i]);
        const unsigned char now = static_cast<unsigned char>(after[i]);
        // Which sign is chosen is left open: "!#" and "/+" in place of a two-byte character both
        // show as "**". A byte that should have been replaced but was not appears as itself and so
        // fails the comparison.
        if (becomes_a_sign(was) && now >= '!' && now <= '/') {
            view += '*';
        } else {
            view += static_cast<char>(now);
        }
    }
    return view;
}

TEST_F(lessons, cleaning_turns_high_and_control_bytes_into_signs_and_leaves_the_rest_alone) {
    struct row {
        const char* what;
        std::string before;
        std::string view;
    };
    std::string every_byte;
    std::string every_byte_view;
    // Builds the expected view for all 256 values: a blank for tab and CR, a star for bytes that
    // become signs, and the byte itself for the rest, the newline included.
    for (int value = 0; value < 256; ++value) {
        every_byte += static_cast<char>(value);
        every_byte_view += value == '\t' || value == '\r' ? ' '
                           : becomes_a_sign(static_cast<unsigned char>(value)) ? '*'
                                                                               : static_cast<char>(value);
    }
    // A lone tab or CR is enough to change the text, so those rows also expect a copy although no
    // sign is put in.
    const std::vector<row> rows = {
        {"a two-byte character", "caf\xc3\xa9 au lait\n", "caf** au lait\n"},
        {"a three-byte character", "5 \xe2\x82\xac each\n", "5 *** each\n"},
        {"both, at the edges of the file", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "**t** ***"},
        {"every byte value", every_byte, every_byte_view},
        {"Windows line ends", "one\r\ntwo\r\n", "one \ntwo \n"},
        {"a tab", "a\tb\n", "a b\n"},
        {"an escape sequence that would set the title and clear the screen",
         "x\033]0;t\a\033[2Jy", "x*]0;t**[2Jy"},
        {"a NUL, which would hide the rest of the line, and DEL", std::string("ab\0cd\x7f", 6),
         "ab*cd*"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_file(keyquill::own_text_file, r.before);
        // The pass takes no argument and works on whatever file_to_read names, so the name must be
        // set before the call.
        std::strcpy(keyquill::file_to_read, keyquill::own_text_file);
        keyquill::remove_ext_ascii();
        const std::string once = read_file(keyquill::own_text_file);
        EXPECT_EQ(shown(cleaned_view(r.before, once)), shown(r.view));
        EXPECT_EQ(shown(read_file(keyquill::own_text_copy)), shown(r.before))
            << "the copy does not hold the untouched bytes";
        // After one pass nothing is left to replace. A second pass must therefore leave the text
        // as it is and must not overwrite the copy with the cleaned form.
        keyquill::remove_ext_ascii();
        EXPECT_EQ(shown(read_file(keyquill::own_text_file)), shown(once)) << "a second pass changed it";
        EXPECT_EQ(shown(read_file(keyquill::own_text_copy)), shown(r.before))
            << "a second pass replaced the copy";
    }
}

// The other half of the rule about the copy: it survives a repeated pass over the same text, but a
// new text that needs cleaning takes its place.
TEST_F(lessons, the_copy_of_the_own_text_is_replaced_by_a_later_change) {
    std::strcpy(keyquill::file_to_read, keyquill::own_text_file);
    write_file(keyquill::own_text_file, "first \xc3\xa9\n");
    keyquill::remove_ext_ascii();
    write_file(keyquill::own_text_file, "second \xe2\x82\xac\n");
    keyquill::remove_ext_ascii();
    EXPECT_EQ(shown(read_file(keyquill::own_text_copy)), shown("second \xe2\x82\xac\n"));
}

// Three cases in turn: a text that needs no change gets no copy, it also leaves an older copy
// alone, and the built-in file is cleaned without one.
TEST_F(lessons, no_copy_is_made_when_nothing_changes_or_for_the_built_in_file) {
    std::strcpy(keyquill::file_to_read, keyquill::own_text_file);
    write_file(keyquill::own_text_file, "plain ascii text\n");
    keyquill::remove_ext_ascii();
    EXPECT_EQ(read_file(keyquill::own_text_file), "plain ascii text\n");
    EXPECT_FALSE(exists(keyquill::own_text_copy)) << "a clean own text was copied";

    write_file(keyquill::own_text_copy, "an older copy\n");
    keyquill::remove_ext_ascii();
    EXPECT_EQ(read_file(keyquill::own_text_copy), "an older copy\n")
        << "an unchanged own text replaced the copy";
    // Removed so that the folder listing at the end can prove that the built-in pass made no copy.
    std::remove(keyquill::own_text_copy);

    const std::string lessons_before = "lesson \xc3\xa9 text\n";
    write_file(keyquill::builtin_lesson_file, lessons_before);
    std::strcpy(keyquill::file_to_read, keyquill::builtin_lesson_file);
    keyquill::remove_ext_ascii();
    EXPECT_EQ(shown(cleaned_view(lessons_before, read_file(keyquill::builtin_lesson_file))),
              shown("lesson ** text\n"));
    // Compares the whole folder, so a temporary file left under any name fails too.
    EXPECT_EQ(folder_entries(),
              (std::set<std::string>{keyquill::own_text_file, keyquill::builtin_lesson_file}))
        << "a copy was made of the built-in file";
}

TEST_F(lessons, an_own_text_whose_copy_cannot_be_saved_is_left_untouched) {
    // The text is changed for good only once its copy is safe: with the copy's place taken by a
    // folder, the run stops and every byte of the own text stays as it was.
    const std::string before = "caf\xc3\xa9 au lait\n";
    write_file(keyquill::own_text_file, before);
    // A regular file cannot take the place of a folder, so saving the copy fails whatever rights
    // the user has.
    ASSERT_EQ(mkdir(keyquill::own_text_copy, 0755), 0);
    const outcome got = run_child([] {
        std::strcpy(keyquill::file_to_read, keyquill::own_text_file);
        keyquill::remove_ext_ascii();
        return 42;
    });
    EXPECT_EQ(describe(got.status, got.out, got.err),
              describe("exit 1", "", "Fatal Error, Unable to save a copy of my_own.txt\n"));
    EXPECT_EQ(shown(read_file(keyquill::own_text_file)), shown(before));
    // own_text_copy is in the expected set because the folder made above still has that name.
    EXPECT_EQ(folder_entries(),
              (std::set<std::string>{keyquill::own_text_file, keyquill::own_text_copy}))
        << "the temporary copy stayed behind";
}

// The copy is the only untouched form of the user's text: no second run, earlier half-done pass
// or planted link may put anything else there.
TEST_F(lessons, runs_that_overlap_keep_the_untouched_copy_of_the_own_text) {
    // At least 12 MiB, so that one pass lasts long enough for the next runs to start while it is
    // still working.
    std::string before;
    while (before.size() < (12u << 20)) before += "na\xc3\xafve caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9\n";
    write_file(keyquill::own_text_file, before);
    // Each forked child inherits the unwritten stdio buffers and could print their content again,
    // so they are emptied first.
    std::fflush(nullptr);
    std::vector<pid_t> runs;
    for (int run = 0; run < 4; ++run) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The runs start 0, 6, 12 and 18 milliseconds after their fork, so each meets the
            // files at a different stage of the others' work.
            usleep(static_cast<useconds_t>(run) * 6000);
            std::strcpy(keyquill::file_to_read, keyquill::own_text_file);
            keyquill::remove_ext_ascii();
            // Leaves at once, so the child never goes on with the test framework's own code.
            _exit(0);
        }
        runs.push_back(pid);
    }
    // All runs must have ended before the copy is read, or it could be seen while one is still at
    // work.
    for (pid_t pid : runs) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    const std::string copy = read_file(keyquill::own_text_copy);
    EXPECT_TRUE(copy == before) << "the copy differs from the text at byte "
                                << std::mismatch(copy.begin(), copy.end(), before.begin()).first - copy.begin();
}

TEST_F(lessons, a_pass_that_stopped_half_way_leaves_the_copy_alone) {
    const std::string before = "caf\xc3\xa9\tnoir\r\nth\xc3\xa9 vert\r\n";
    // What the first pass left when it stopped after the first line.
    const std::string half = "caf!# noir \nth\xc3\xa9 vert\r\n";
    write_file(keyquill::own_text_copy, before);
    write_file(keyquill::own_text_file, half);
    std::strcpy(keyquill::file_to_read, keyquill::own_text_file);
    keyquill::remove_ext_ascii();
    EXPECT_EQ(shown(read_file(keyquill::own_text_copy)), shown(before));
    // The view is taken against the untouched text and not against the half-cleaned one, so signs
    // put in by the stopped pass and by this one both show as stars.
    EXPECT_EQ(shown(cleaned_view(before, read_file(keyquill::own_text_file))),
              shown("caf** noir \nth** vert \n"));
}

TEST_F(lessons, the_copy_takes_the_permission_bits_of_the_own_text) {
    for (mode_t bits : {0600, 0640, 0664, 0444}) {
        // The number appears in decimal: 0600 is shown as mode 384.
        SCOPED_TRACE("mode " + std::to_string(bits));
        // Each round writes the same text, so a copy from the round before could stay in place
        // with its old bits and hide the result of this one.
        std::remove(keyquill::own_text_copy);
        write_file(keyquill::own_text_file, "caf\xc3\xa9\n");
        ASSERT_EQ(chmod(keyquill::own_text_file, bits), 0);
        // A read-only text cannot be cleaned but by root; the rule is the same.
        if (bits == 0444 && access(keyquill::own_text_file, W_OK) != 0) continue;
        std::strcpy(keyquill::file_to_read, keyquill::own_text_file);
        keyquill::remove_ext_ascii();
        struct stat facts {};
        ASSERT_EQ(stat(keyquill::own_text_copy, &facts), 0);
        // The mask drops the file type and keeps the permission bits. With a common umask of 022 a
        // file created with 0664 ends up as 0644, so the pass has to set the bits itself to meet
        // this.
        EXPECT_EQ(facts.st_mode & 07777, bits);
        // Gives back write permission for the next round's write_file.
        chmod(keyquill::own_text_file, 0644);
    }
}

TEST_F(lessons, a_link_planted_where_the_copy_is_made_redirects_nothing) {
    const std::string before = "caf\xc3\xa9\n";
    write_file("victim", "a file of someone else's\n");
    // The link sits at the copy's name plus .tmp, where the copy is built. A pass that opened it
    // as it stands would write the user's text into victim.
    ASSERT_EQ(symlink("victim", (std::string(keyquill::own_text_copy) + ".tmp").c_str()), 0);
    write_file(keyquill::own_text_file, before);
    std::strcpy(keyquill::file_to_read, keyquill::own_text_file);
    keyquill::remove_ext_ascii();
    EXPECT_EQ(read_file("victim"), "a file of someone else's\n");
    struct stat facts {};
    // lstat looks at the entry itself. stat would follow a link and report the regular file behind
    // it.
    ASSERT_EQ(lstat(keyquill::own_text_copy, &facts), 0);
    EXPECT_TRUE(S_ISREG(facts.st_mode)) << "the copy is not a file of its own";
    EXPECT_EQ(shown(read_file(keyquill::own_text_copy)), shown(before));
}

TEST_F(lessons, a_disk_that_fills_during_the_pass_stops_the_run_and_keeps_the_copy) {
    // A text with a hole: the bytes written back into it need pages of their own, which a full
    // tmpfs cannot give, although the copy (for the own text) has just found room.
    constexpr std::size_t size = 256 << 10;
    struct row {
        const char* name;
        std::size_t room;  // what is left free before the pass
    };
    // The own text needs room for its 256 KiB copy first, so it gets that much more. In both rows
    // about 8 KiB is left when the pass starts writing back.
    const std::vector<row> rows = {
        {keyquill::builtin_lesson_file, 8 << 10},
        {keyquill::own_text_file, size + (8 << 10)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const small_file_system disk(4 << 20);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        // Declared after disk and so destroyed before it: the working folder is left while the
        // file system still exists.
        const inside_folder inside(disk.path());
        ASSERT_TRUE(inside.ok());
        std::string before = "caf\xc3\xa9\n";
        ASSERT_TRUE(write_file(r.name, before));
        // Grows the file from 6 bytes to 262144 without storing anything, which leaves the hole.
        // It reads as zero bytes, and since the pass turns those into signs, it has to write all
        // of it.
        ASSERT_EQ(truncate(r.name, size), 0);
        before.resize(size, '\0');
        ASSERT_TRUE(disk.fill(r.room));
        const outcome got = run_child([&] {
            std::strcpy(keyquill::file_to_read, r.name);
            keyquill::remove_ext_ascii();
            return 42;
        });
        // The lack of room is reported as a failure to close, because buffered bytes may meet the
        // full disk only then. The run must not end as a success.
        EXPECT_EQ(describe(got.status, got.out, got.err),
                  describe("exit 1", "", "Fatal Error, Unable to close some files\n\n"));
        // Wrapped in std::string to compare the characters; two plain char pointers would be
        // compared by address.
        if (r.name == std::string(keyquill::own_text_file)) {
            EXPECT_TRUE(read_file(keyquill::own_text_copy) == before) << "the copy was not kept";
        }
    }
}

TEST_F(lessons, cleaning_a_file_that_cannot_be_opened_for_update_ends_the_process) {
    struct row {
        const char* what;
        const char* name;
        bool present;
    };
    const std::vector<row> rows = {
        {"read-only own text", keyquill::own_text_file, true},
        {"read-only built-in file", keyquill::builtin_lesson_file, true},
        {"missing own text", keyquill::own_text_file, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::remove(r.name);
        // Holds a character that the pass would replace, so an unchanged file shows that nothing
        // was written.
        const std::string before = "text \xc3\xa9\n";
        std::unique_ptr<read_only_file> locked;
        if (r.present) {
            write_file(r.name, before);
            locked = std::make_unique<read_only_file>(r.name);
            if (!locked->ok()) GTEST_SKIP() << locked->why();
        }
        const outcome got = run_child([&] {
            std::strcpy(keyquill::file_to_read, r.name);
            keyquill::remove_ext_ascii();
            return 42;
        });
        EXPECT_EQ(describe(got.status, got.out, got.err), describe("exit 1", "", files_missing));
        if (r.present) {
            EXPECT_EQ(shown(read_file(r.name)), shown(before));
        }
        // The read-only own text could still be read and copied, so this also checks that the pass
        // stops before it makes a copy.
        EXPECT_FALSE(exists(keyquill::own_text_copy));
    }
}

// The menu shows one tip a second, so a whole-program run sees one of them: each is checked here.
TEST(lesson_menu, every_tip_reads_as_shipped) {
    // Tips are numbered 0 to 21. The expected texts are kept apart from the program's own, so
    // changing a tip means changing both.
    for (int number = 0; number < 22; ++number)
        EXPECT_STREQ(keyquill::lesson_tip(number), menu_tips[number]) << "tip " << number;
}

}  // namespace
