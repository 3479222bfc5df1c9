// The built-in lesson file as the program reads it: its size, its bytes, where each lesson starts
// and ends, and the generator that makes it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "src/lessons/lesson_table.hpp"
#include "tests/unit/support.hpp"

namespace {

using namespace kqtest;

namespace fs = std::filesystem;
using keyquill::lesson_file_size;
using keyquill::lesson_table;
using keyquill::lesson_tail_length;

// Reads the file on the first call and hands every later caller the same string, so the tests
// below share one copy and may keep a reference to it for the whole run.
const std::string& lesson_file() {
    static const std::string bytes = read_file(KEYQUILL_LESSON_FILE);
    return bytes;
}

// Lesson n (1..15) fills the bytes from its offset up to the next lesson, the last one up to the
// tail.
std::int64_t region_end(int lesson) {
    // Lesson numbers count from 1 and the table from 0, so lesson_table[lesson] is the entry of
    // the next lesson. Lesson 15 has no next one and ends where the tail begins.
    return lesson < 15 ? lesson_table[lesson].offset : lesson_file_size - lesson_tail_length;
}

// The text from one lesson's offset to the next one's, which need not match the table's length.
// Lesson 1 starts at 0 and lesson 2 at 25512, so region(1) has 25512 bytes although its length is
// 25510; region(2) stops at 39326, before its own length of 21660 is used up.
std::string region(int lesson) {
    const std::int64_t begin = lesson_table[lesson - 1].offset;
    // substr throws when the start lies past the end of the file and returns a shorter text when
    // the file ends too soon.
    return lesson_file().substr(static_cast<std::size_t>(begin),
                                static_cast<std::size_t>(region_end(lesson) - begin));
}

bool is_space(char c) { return c == ' ' || c == '\n'; }

// region_end and the tail test count back from the constant, not from the real size, so a
// difference here also shifts what they look at.
TEST(lesson_file, has_the_size_the_program_expects) {
    EXPECT_EQ(static_cast<std::int64_t>(lesson_file().size()), lesson_file_size);
}

TEST(lesson_file, holds_only_printable_ascii_and_newlines) {
    const std::string& bytes = lesson_file();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast a high byte such as 0xC3 could be negative where char is signed, and
        // the message would print -61 instead of 195.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Tabs and carriage returns fail as well. The assertion ends the test at the first bad
        // byte, so a damaged file gives one message and not thousands.
        ASSERT_TRUE(c == '\n' || (c >= 32 && c <= 126)) << "byte " << int(c) << " at offset " << i;
    }
}

// Has the same name as the table's entry type, which is why the tests below must write
// keyquill::lesson_region to reach the latter.
class lesson_region : public ::testing::TestWithParam<int> {};

TEST_P(lesson_region, lies_inside_the_file) {
    const keyquill::lesson_region& r = lesson_table[GetParam() - 1];
    EXPECT_GE(r.offset, 0);
    EXPECT_GT(r.length, 0);
    // The end is exclusive, so a lesson may stop exactly at the end of the file. It is checked
    // with the table's own length, since a lesson may run on into the next one.
    EXPECT_LE(r.offset + r.length, static_cast<std::int64_t>(lesson_file().size()));
}

TEST_P(lesson_region, starts_on_the_first_letter_of_a_word) {
    const std::size_t offset = static_cast<std::size_t>(lesson_table[GetParam() - 1].offset);
    // Must stay fatal, because the next line indexes the file with this offset.
    ASSERT_LT(offset, lesson_file().size());
    EXPECT_FALSE(is_space(lesson_file()[offset])) << "offset " << offset;
    // Lesson 1 starts at offset 0 and has no byte before it to look at.
    if (offset > 0) {
        EXPECT_TRUE(is_space(lesson_file()[offset - 1])) << "offset " << offset;
    }
}

// As region() runs up to the next offset, this looks at the byte just before the next lesson. That
// makes it stricter than the test above, which also accepts a blank there.
TEST_P(lesson_region, ends_with_a_newline) {
    const std::string text = region(GetParam());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
}

// Range leaves out its upper bound, so this gives lessons 1 to 15.
INSTANTIATE_TEST_SUITE_P(all_lessons, lesson_region, ::testing::Range(1, 16));

TEST(lesson_file, tail_starts_on_a_word) {
    const std::size_t tail = static_cast<std::size_t>(lesson_file_size - lesson_tail_length);
    ASSERT_LT(tail, lesson_file().size());
    EXPECT_FALSE(is_space(lesson_file()[tail]));
    // This is also the last byte of region(15), seen from the other side of the border.
    EXPECT_EQ(lesson_file()[tail - 1], '\n');
}

// Prose and drills are single-spaced; only code indentation, right after a newline, may use more.
class prose_region : public ::testing::TestWithParam<int> {};

// line_start stays true through the blanks that follow a newline and turns false at the first
// other character. So "    int x" passes, while "a  b" fails at offset 1.
TEST_P(prose_region, has_no_run_of_two_blanks_inside_a_line) {
    const std::string text = region(GetParam());
    bool line_start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            line_start = true;
            continue;
        }
        if (text[i] != ' ') {
            line_start = false;
            continue;
        }
        // A single blank before a newline passes. The excerpt in the message starts 30 bytes
        // earlier, or at 0 when there are fewer, since the unsigned subtraction would wrap.
        if (!line_start && i + 1 < text.size() && text[i + 1] == ' ')
            FAIL() << "two blanks at offset " << i << ": \"" << text.substr(i < 30 ? 0 : i - 30, 60) << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(prose_lessons, prose_region, ::testing::Values(1, 5, 6, 7, 8, 13, 14, 15));

// Each authored lesson is filled from its own source: the region opens with a line of it, or
// in prose, where a paragraph is one line however the source breaks it, with its first paragraph.
struct authored_case {
    int lesson;
    const char* source;
    // Picks the comparison: true wants the whole first paragraph to match, false wants the line
    // found anywhere in the source. The default lets the rows for code lessons leave it out.
    bool prose = false;
};

class authored_region : public ::testing::TestWithParam<authored_case> {};

TEST_P(authored_region, opens_with_a_line_of_its_source) {
    const std::string text = region(GetParam().lesson);
    const std::string first_line = text.substr(0, text.find('\n'));
    ASSERT_FALSE(first_line.empty());
    std::string source = read_file(fs::path(KEYQUILL_LESSONS_DIR) / GetParam().source);
    if (GetParam().prose) {
        // A line of @@@ separates the pieces of a source. The + 1 keeps the newline in front of
        // it: "One\ntwo\n@@@\n..." is found at 7 and cut to the 8 bytes "One\ntwo\n".
        source = source.substr(0, source.find("\n@@@\n") + 1);
        // Joins the lines of the paragraph with blanks, giving "One two\n" in that example. The
        // last newline is spared by the size check, and each search moves on because the newline
        // at its start has already become a blank.
        for (std::size_t at = source.find('\n'); at != std::string::npos && at + 1 < source.size();
             at = source.find('\n', at))
            source[at] = ' ';
        EXPECT_EQ(source, first_line + "\n");
    } else {
        // The added newline makes the match finish at the end of a source line, so a line that was
        // cut short is not accepted.
        EXPECT_NE(source.find(first_line + "\n"), std::string::npos) << first_line;
    }
}

INSTANTIATE_TEST_SUITE_P(authored_lessons, authored_region,
                         ::testing::Values(authored_case{2, "02_shell.txt"},
                                           authored_case{3, "03_commands.txt"},
                                           authored_case{4, "04_cmd.txt"},
                                           authored_case{6, "06_notes.txt", true},
                                           authored_case{7, "07_cameroon.txt", true},
                                           authored_case{9, "09_c.txt"},
                                           authored_case{10, "10_java.txt"},
                                           authored_case{11, "11_python.txt"},
                                           authored_case{12, "12_cpp.txt"}),
                         [](const ::testing::TestParamInfo<authored_case>& info) {
                             // Names the case after its lesson, as in Lesson2. The source's file
                             // name would not do, because a test name may not contain a dot.
                             return "Lesson" + std::to_string(info.param.lesson);
                         });

// A missing list fails too: the loop never runs and the set stays empty, below the 1500 words
// wanted. The letter check also rejects a carriage return, so the list needs plain newlines.
TEST(word_list, holds_enough_distinct_lower_case_words) {
    std::ifstream in(fs::path(KEYQUILL_LESSONS_DIR) / "words.txt");
    std::set<std::string> seen;
    std::string word;
    std::size_t count = 0;
    while (std::getline(in, word)) {
        ++count;
        ASSERT_FALSE(word.empty()) << "empty line " << count;
        for (char c : word) ASSERT_TRUE(c >= 'a' && c <= 'z') << word;
        EXPECT_TRUE(seen.insert(word).second) << word << " is listed twice";
    }
    EXPECT_GE(seen.size(), 1500u);
}

// ---------------------------------------------------------------------------------------------
// The generator itself, run into a scratch folder

class make_lessons : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<kqtest::scratch_folder>("keyquill-make-lessons");
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty scratch_ path.
        ASSERT_FALSE(folder_->path().empty()) << "cannot make a scratch folder";
        scratch_ = folder_->path();
    }

    // The exit status of make_lessons; what it printed on stderr goes to errors_.
    int run(const std::string& arguments) {
        const fs::path errors = scratch_ / "stderr.txt";
        const std::string command =
            "\"" + std::string(KEYQUILL_MAKE_LESSONS) + "\" " + arguments + " 2>\"" + errors.string() + "\"";
        // The command goes through the shell, so callers must quote every path in the arguments.
        // Each run writes the stderr file afresh and replaces errors_.
        const int status = std::system(command.c_str());
        errors_ = read_file(errors);
        // -1 stands for an end without an exit status and cannot be mistaken for the 0 or 1 that
        // the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

    // A private copy of the sources, to break on purpose.
    fs::path copy_sources() {
        // Takes the regular files only, without subfolders. copy_file throws if its target exists,
        // so call this once in a test.
        const fs::path copy = scratch_ / "lessons";
        fs::create_directories(copy);
        for (const fs::directory_entry& entry : fs::directory_iterator(KEYQUILL_LESSONS_DIR))
            if (entry.is_regular_file()) fs::copy_file(entry.path(), copy / entry.path().filename());
        return copy;
    }

    std::unique_ptr<kqtest::scratch_folder> folder_;
    fs::path scratch_;
    std::string errors_;
};

TEST_F(make_lessons, gives_the_same_bytes_on_every_run) {
    const fs::path first = scratch_ / "first.txt";
    const fs::path second = scratch_ / "second.txt";
    ASSERT_EQ(run(quoted(KEYQUILL_LESSONS_DIR) + " " + quoted(first)), 0) << errors_;
    ASSERT_EQ(run(quoted(KEYQUILL_LESSONS_DIR) + " " + quoted(second)), 0) << errors_;
    const std::string a = read_file(first);
    EXPECT_EQ(static_cast<std::int64_t>(a.size()), lesson_file_size);
    // Compared inside EXPECT_TRUE so that a difference prints this message and not two whole
    // lesson files.
    EXPECT_TRUE(a == read_file(second)) << "two runs over the same sources differ";
    // A finished run may leave no temporary file beside its output.
    EXPECT_FALSE(fs::exists(scratch_ / "first.txt.tmp"));
}

// A macro and not a constant, so that the compiler can join it with the "@@@\n" literals in the
// table below.
#define REPEATED_PIECE                                                                    \
    "// Counts down from ten and says so on every step, as a launch would.\n"             \
    "#include <iostream>\n\nint main() {\n    for (int left = 10; left > 0; --left) {\n" \
    "        std::cout << left << \" seconds to go\\n\";\n    }\n}\n"

// One way to spoil one source file. The label becomes the test's name, and bytes is not used when
// the action is remove.
struct broken_source {
    const char* label;
    const char* file;
    enum { remove, append, replace } action;
    const char* bytes;
};

// Adds the parameter through WithParamInterface, because TestWithParam would bring in a second
// Test base beside the one make_lessons has.
class make_lessons_refuses : public make_lessons, public ::testing::WithParamInterface<broken_source> {};

// A bad source stops the build with one line on stderr and leaves the previous file in place.
TEST_P(make_lessons_refuses, broken_sources_with_one_line_and_keeps_the_old_file) {
    const broken_source& c = GetParam();
    const fs::path sources = copy_sources();
    const fs::path target = sources / c.file;
    if (c.action == broken_source::remove) {
        fs::remove(target);
    } else {
        // The stream closes at the end of this block, so the bytes are in the file before the
        // generator starts.
        std::ofstream out(
            target, std::ios::binary | (c.action == broken_source::append ? std::ios::app : std::ios::trunc));
        out << c.bytes;
    }
    const fs::path output = scratch_ / "out.txt";
    std::ofstream(output) << "previous build\n";

    EXPECT_EQ(run(quoted(sources) + " " + quoted(output)), 1);
    ASSERT_FALSE(errors_.empty());
    // The first newline must be the last character, which allows exactly one line: in "bad tab\n"
    // it is found at 7 and the size is 8.
    EXPECT_EQ(errors_.find('\n'), errors_.size() - 1) << errors_;
    EXPECT_EQ(read_file(output), "previous build\n");
}

INSTANTIATE_TEST_SUITE_P(
    sources, make_lessons_refuses,
    ::testing::Values(broken_source{"missing_authored_lesson", "07_cameroon.txt", broken_source::remove, ""},
                      broken_source{"missing_word_list", "words.txt", broken_source::remove, ""},
                      broken_source{"missing_drill_material", "drill_cities.txt", broken_source::remove, ""},
                      broken_source{"tab_in_code", "09_c.txt", broken_source::append, "int x;\tint y;\n"},
                      broken_source{"carriage_return", "06_notes.txt", broken_source::append, "A line.\r\n"},
                      broken_source{"byte_above126", "11_python.txt", broken_source::append, "caf\xc3\xa9\n"},
                      broken_source{"control_byte_in_words", "words.txt", broken_source::append, "bell\x07\n"},
                      broken_source{"source_without_text", "04_cmd.txt", broken_source::replace,
                                    "@@@\n\n@@@\n"},
                      // A code lesson never shows the same two practice lines twice.
                      broken_source{"code_piece_given_twice", "12_cpp.txt", broken_source::append,
                                    "@@@\n" REPEATED_PIECE "@@@\n" REPEATED_PIECE}),
    [](const ::testing::TestParamInfo<broken_source>& info) { return std::string(info.param.label); });

// Gives the source folder but no output path.
TEST_F(make_lessons, refuses_to_run_without_both_arguments) {
    EXPECT_EQ(run(quoted(KEYQUILL_LESSONS_DIR)), 1);
    EXPECT_FALSE(errors_.empty());
}

}  // namespace
