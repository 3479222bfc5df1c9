// The positions file of `keyquill continue`: its text read and written, the identity of an own
// text, the file's answer to whatever stands in its place, and writers at the same moment.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/records/positions.hpp"
#include "tests/support/children.hpp"
#include "tests/support/small_fs.hpp"
#include "tests/unit/support.hpp"

namespace {

using namespace kqtest;

const std::string path = keyquill::positions_path;
const std::string header = keyquill::positions_header;

keyquill::reading_positions sample() {
    keyquill::reading_positions p;
    p.last_lesson = 6;
    p.lesson_at[5] = 48360;
    p.lesson_at[8] = 0;
    p.lesson_at[14] = 123456789012345678;
    p.own_at = 3456;
    p.own_text = {5120, 0x9f3a1c0b7d2e4f61};
    return p;
}

const std::string sample_text =
    "keyquill positions 1\n"
    "last 6\n"
    "lesson 6 48360\n"
    "lesson 9 0\n"
    "lesson 15 123456789012345678\n"
    "own 3456 5120 9f3a1c0b7d2e4f61\n";

// Everything the file can say, as one line each, for comparing two readings.
std::string described(const keyquill::reading_positions& p) {
    std::string text = "last " + std::to_string(p.last_lesson) + ";";
    for (int i = 0; i < keyquill::positions_lessons; ++i)
        if (p.lesson_at[i] >= 0) text += " " + std::to_string(i + 1) + "@" + std::to_string(p.lesson_at[i]);
    if (p.latest_own) text += "; latest own";
    if (p.own_at >= 0)
        text += "; own@" + std::to_string(p.own_at) + " " + std::to_string(p.own_text.size) + " " +
                std::to_string(p.own_text.hash);
    return text;
}

const std::string nothing_known = described(keyquill::reading_positions());

}  // namespace

TEST(positions_text, is_written_as_documented_and_reads_back_as_it_was) {
    EXPECT_EQ(keyquill::format_positions(sample()), sample_text);
    keyquill::reading_positions read;
    ASSERT_TRUE(keyquill::parse_positions(sample_text, read));
    EXPECT_EQ(described(read), described(sample()));
    // Nothing known is the header alone, and lines in another order read the same.
    EXPECT_EQ(keyquill::format_positions(keyquill::reading_positions()), header);
    ASSERT_TRUE(keyquill::parse_positions(header + "own 3456 5120 9f3a1c0b7d2e4f61\nlesson 15 "
                                          "123456789012345678\nlesson 9 0\nlast 6\nlesson 6 48360\n",
                                          read));
    EXPECT_EQ(described(read), described(sample()));
}

TEST(positions_text, a_damaged_text_is_ignored_whole) {
    const std::vector<std::string> damaged = {
        "",
        "keyquill positions 2\nlast 6\n",
        "Keyquill positions 1\n",
        "keyquill positions 1",
        "keyquill positions 1\nlast 6",
        "keyquill positions 1\n\n",
        "keyquill positions 1\nlast 6\r\n",
        "keyquill positions 1\nlast 0\n",
        "keyquill positions 1\nlast 16\n",
        "keyquill positions 1\nlast 6\nlast 7\n",
        "keyquill positions 1\nlast own\n",
        "keyquill positions 1\nlatest own\nlatest own\n",
        "keyquill positions 1\nlatest 6\n",
        "keyquill positions 1\nlatest own 10\n",
        "keyquill positions 1\nlatest\n",
        "keyquill positions 1\nlesson 0 10\n",
        "keyquill positions 1\nlesson 16 10\n",
        "keyquill positions 1\nlesson 6 -10\n",
        "keyquill positions 1\nlesson 6 +10\n",
        "keyquill positions 1\nlesson 6 1e3\n",
        "keyquill positions 1\nlesson 6 1234567890123456789\n",
        "keyquill positions 1\nlesson 6\n",
        "keyquill positions 1\nlesson 6 10 11\n",
        "keyquill positions 1\nlesson  6 10\n",
        "keyquill positions 1\nlesson 6 10 \n",
        "keyquill positions 1\nlesson 6 10\nlesson 6 20\n",
        "keyquill positions 1\nown 10 20 9f3a1c0b7d2e4f6\n",
        "keyquill positions 1\nown 10 20 9F3A1C0B7D2E4F61\n",
        "keyquill positions 1\nown 10 20 9f3a1c0b7d2e4f61 x\n",
        "keyquill positions 1\nown 10 9f3a1c0b7d2e4f61\n",
        "keyquill positions 1\nown 10 20 9f3a1c0b7d2e4f61\nown 10 20 9f3a1c0b7d2e4f61\n",
        "keyquill positions 1\nlessons 6 10\n",
        header + std::string("lesson 6 1\0" "0\n", 13),
    };
    for (const std::string& text : damaged) {
        SCOPED_TRACE(shown(text));
        keyquill::reading_positions read = sample();
        EXPECT_FALSE(keyquill::parse_positions(text, read));
        EXPECT_EQ(described(read), nothing_known);
    }
}

// A file cut short where a line ends is a smaller sound file; cut anywhere else it is refused.
TEST(positions_text, every_cut_short_text_is_refused_or_a_sound_prefix) {
    for (std::size_t length = 0; length < sample_text.size(); ++length) {
        const std::string cut = sample_text.substr(0, length);
        SCOPED_TRACE(shown(cut));
        keyquill::reading_positions read;
        const bool at_line_end = length >= header.size() && sample_text[length - 1] == '\n';
        EXPECT_EQ(keyquill::parse_positions(cut, read), at_line_end);
        if (at_line_end) {
            EXPECT_EQ(keyquill::format_positions(read), cut);
        }
    }
}

TEST(text_identity, one_changed_byte_anywhere_or_another_size_is_another_text) {
    std::string text;
    for (int i = 0; i < 203; ++i) text += static_cast<char>('a' + i % 26);
    const std::uint64_t whole = keyquill::text_hash(text);
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string changed = text;
            changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
            EXPECT_NE(keyquill::text_hash(changed), whole) << "byte " << at << ", bit " << bit;
        }
    }
    EXPECT_NE(keyquill::text_hash(text + '\0'), whole);
    EXPECT_NE(keyquill::text_hash(text.substr(0, 200)), keyquill::text_hash(text.substr(0, 200) + std::string(8, '\0')));
    EXPECT_NE(keyquill::text_hash(""), keyquill::text_hash(std::string(1, '\0')));
    // Fed in pieces, as the reader of a long file feeds it, the hash is the same.
    keyquill::text_hasher pieces;
    pieces.add(text.data(), 64);
    pieces.add(text.data() + 64, 136);
    pieces.add(text.data() + 200, 3);
    EXPECT_EQ(pieces.finish(), whole);
    // Cut anywhere, in pieces of any size, as the coach's cache feeds it.
    for (std::size_t step : {1u, 3u, 7u, 9u, 31u, 33u, 72u}) {
        keyquill::text_hasher cut;
        for (std::size_t at = 0; at < text.size(); at += step) cut.add(text.data() + at, std::min(step, text.size() - at));
        EXPECT_EQ(cut.finish(), whole) << "pieces of " << step;
    }
    // An empty piece, as an empty table gives it, may come with no bytes at all.
    keyquill::text_hasher none;
    none.add(static_cast<const char*>(nullptr), 0);
    EXPECT_EQ(none.finish(), keyquill::text_hash(""));
    // The hash is the one saved positions were written with.
    EXPECT_EQ(keyquill::text_hash(""), 0x6b4e3491f178233dull);
    EXPECT_EQ(keyquill::text_hash("abc"), 0xe32f27b85944233eull);
}

class positions_file : public work_folder {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(work_folder::SetUp());
        ASSERT_EQ(mkdir("speed", 0755), 0);
    }
};

TEST_F(positions_file, the_identity_of_an_open_text_is_read_without_moving_its_reader) {
    std::string text;
    // Longer than the reader's block, and not a multiple of 8.
    for (int i = 0; i < 200003; ++i) text += static_cast<char>(' ' + (i * 7) % 95);
    ASSERT_TRUE(write_file("my_own.txt", text));
    FILE* stream = std::fopen("my_own.txt", "r");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(std::fseek(stream, 1000, SEEK_SET), 0);
    ASSERT_EQ(std::getc(stream), text[1000]);
    keyquill::text_identity identity;
    ASSERT_TRUE(keyquill::identify_text(fileno(stream), identity));
    EXPECT_EQ(identity.size, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(identity.hash, keyquill::text_hash(text));
    EXPECT_EQ(std::getc(stream), text[1001]);
    std::fclose(stream);
}

TEST_F(positions_file, each_record_keeps_what_was_noted_before_and_leaves_no_temporary) {
    EXPECT_EQ(described(keyquill::read_positions()), nothing_known);
    keyquill::record_lesson_position(6, 400);
    keyquill::record_own_text_position(78, {1057, 0xab});
    keyquill::record_lesson_position(9, 1200);
    EXPECT_EQ(read_file(path), header + "last 9\nlesson 6 400\nlesson 9 1200\nown 78 1057 00000000000000ab\n");
    keyquill::record_lesson_position(6, 800);
    keyquill::record_own_text_position(0, {5, 0xcd});
    EXPECT_EQ(read_file(path), header + "last 6\nlesson 6 800\nlesson 9 1200\nown 0 5 00000000000000cd\n");
    EXPECT_EQ(names_in("speed"), std::set<std::string>{"positions.txt"});
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The own text continued after a lesson is what `continue` alone takes, until a lesson is
// continued again; a note of the own text's place alone leaves the last lesson to be taken.
TEST_F(positions_file, the_own_text_noted_as_latest_holds_until_a_lesson_is_noted_again) {
    keyquill::record_lesson_position(6, 400);
    keyquill::record_own_text_position(78, {1057, 0xab}, true);
    EXPECT_EQ(read_file(path), header + "last 6\nlatest own\nlesson 6 400\nown 78 1057 00000000000000ab\n");
    keyquill::reading_positions read = keyquill::read_positions();
    EXPECT_TRUE(read.latest_own);
    EXPECT_EQ(read.last_lesson, 6);
    keyquill::record_own_text_position(156, {1057, 0xab});
    EXPECT_TRUE(keyquill::read_positions().latest_own);
    keyquill::record_lesson_position(9, 0);
    EXPECT_EQ(read_file(path), header + "last 9\nlesson 6 400\nlesson 9 0\nown 156 1057 00000000000000ab\n");
    EXPECT_FALSE(keyquill::read_positions().latest_own);
    // With no lesson noted before it, as after a first `continue own`.
    ASSERT_EQ(unlink(path.c_str()), 0);
    keyquill::record_own_text_position(0, {5, 0xcd}, true);
    EXPECT_EQ(read_file(path), header + "latest own\nown 0 5 00000000000000cd\n");
    // Read in any order, as every line is.
    ASSERT_TRUE(keyquill::parse_positions(header + "own 0 5 00000000000000cd\nlatest own\nlast 6\n", read));
    EXPECT_TRUE(read.latest_own);
    EXPECT_EQ(read.last_lesson, 6);
}

// Whatever stands in the file's place is read as nothing, without following a link or waiting
// for a FIFO's writer; the next record puts a sound file there, and a link's target stays as it
// was.
TEST_F(positions_file, anything_but_a_small_regular_file_in_its_place_is_ignored_and_never_followed) {
    const std::string sound = header + "last 6\nlesson 6 400\n";
    const struct {
        const char* what;
        std::function<bool()> make;
        bool replaced;
    } rows[] = {
        {"a link to a sound file", [&] { return write_file("elsewhere", sound) && symlink("../elsewhere", path.c_str()) == 0; }, true},
        {"a dangling link", [&] { return symlink("../nowhere", path.c_str()) == 0; }, true},
        {"a link to an endless device", [&] { return symlink("/dev/zero", path.c_str()) == 0; }, true},
        {"a FIFO", [&] { return mkfifo(path.c_str(), 0644) == 0; }, true},
        {"a folder", [&] { return mkdir(path.c_str(), 0755) == 0; }, false},
        {"a file over the size limit", [&] { return write_file(path, sound + std::string(5000, '\n')); }, true},
        // Making a device node needs a privilege even root may lack in a container.
        {"a device", [&] { return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0; }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::system("rm -rf speed elsewhere && mkdir speed");
        if (!row.make()) {
            if (std::string(row.what) == "a device") continue;
            FAIL() << "cannot make it: " << std::strerror(errno);
        }
        const outcome got = run_child([] {
            const keyquill::reading_positions read = keyquill::read_positions();
            std::printf("%s", described(read).c_str());
            keyquill::record_lesson_position(9, 100);
            return 0;
        });
        EXPECT_EQ(describe(got.status, got.out, got.err), describe("exit 0", nothing_known, ""));
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        if (row.replaced) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(read_file(path), header + "last 9\nlesson 9 100\n");
        } else {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
        if (exists("elsewhere")) {
            EXPECT_EQ(read_file("elsewhere"), sound);
        }
        EXPECT_EQ(names_in("speed"), std::set<std::string>{"positions.txt"});
    }
}

// The speed folder on a full file system: the new file cannot be written, and the old one stays
// whole, with no temporary beside it. The test works in a folder on that file system, since a
// speed folder linked there would not be followed.
TEST_F(positions_file, a_full_disk_keeps_the_old_file_whole) {
    const kqtest::small_file_system disk(64 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    ASSERT_EQ(mkdir(disk.path("speed").c_str(), 0755), 0);
    const kqtest::inside_folder on_disk(disk.path());
    ASSERT_TRUE(on_disk.ok());
    keyquill::record_lesson_position(6, 400);
    const std::string before = read_file(path);
    ASSERT_EQ(before, header + "last 6\nlesson 6 400\n");
    ASSERT_TRUE(disk.fill(0));
    const outcome got = run_child([] {
        keyquill::record_lesson_position(9, 1200);
        keyquill::empty_positions();
        return 0;
    });
    EXPECT_EQ(describe(got.status, got.out, got.err), describe("exit 0", "", ""));
    EXPECT_EQ(read_file(path), before);
    for (const std::string& name : names_in("speed/"))
        EXPECT_NE(name.rfind(".positions", 0), 0u) << "a temporary was left: " << name;
}

TEST_F(positions_file, emptying_leaves_the_header_and_never_makes_the_file) {
    keyquill::empty_positions();
    EXPECT_FALSE(exists(path));
    keyquill::record_lesson_position(6, 400);
    keyquill::empty_positions();
    EXPECT_EQ(read_file(path), header);
    ASSERT_TRUE(write_file("elsewhere", "kept"));
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere", path.c_str()), 0);
    keyquill::empty_positions();
    EXPECT_EQ(read_file(path), header);
    EXPECT_EQ(read_file("elsewhere"), "kept");
    // Without a speed folder there is nothing to empty, and nothing is made.
    std::system("rm -rf speed");
    keyquill::empty_positions();
    EXPECT_FALSE(exists("speed"));
}

// Each writer notes its own lesson over and over: without the lock, one writer's replace would
// carry another's stale reading and a lesson would go missing or step back.
TEST_F(positions_file, writers_at_the_same_moment_never_lose_each_others_places) {
    constexpr int writers = 8;
    constexpr int records_each = 40;
    kqtest::children group;
    for (int w = 1; w <= writers; ++w)
        group.start([w] {
            for (int i = 1; i <= records_each; ++i) {
                keyquill::record_lesson_position(w, i);
                const keyquill::reading_positions now = keyquill::read_positions();
                // Its own place can only have moved on, and only by its own hand.
                if (now.lesson_at[w - 1] != i) _exit(1);
            }
        });
    EXPECT_EQ(group.finish(), "") << "a writer saw its place lost";
    const keyquill::reading_positions now = keyquill::read_positions();
    for (int w = 1; w <= writers; ++w) EXPECT_EQ(now.lesson_at[w - 1], records_each) << "lesson " << w;
    EXPECT_EQ(names_in("speed"), std::set<std::string>{"positions.txt"});
}
