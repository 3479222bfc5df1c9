// `keyquill-coach import` as a user runs it: what it prints and writes in a fresh installation,
// how it refuses, and that a full disk or a kill in the middle never costs the user's text.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/coach/coach_support.hpp"
#include "tests/support/session.hpp"
#include "tests/support/small_fs.hpp"

using coach_test::coach_child;
using coach_test::finished;
using coach_test::run_coach;
using kqtest::installation;
using kqtest::read_file;
using kqtest::write_file;

namespace {

// Eight characters here need transliterating: two curly quotes, é, è, the em dash and ï in the
// first line, ß and the ellipsis in the second. That is the 8 in the summaries expected below; the
// tab and the CRs count nowhere. The literals are split before "Caf" and "e" because a hex escape
// takes in as many hex digits as follow it.
const std::string article =
    "\xe2\x80\x9c" "Caf\xc3\xa9 cr\xc3\xa8me\xe2\x80\x9d \xe2\x80\x94 na\xc3\xafve\r\n"
    "\tStra\xc3\x9f" "e \xe2\x80\xa6\r\n";
const std::string article_ascii = "\"Cafe creme\" - naive\nStrasse ...\n";

// Builds the whole standard output of an import that kept a copy. An import without a copy leaves
// out the middle line, so the test of that case puts its text together itself.
std::string done_lines(const std::string& own, const std::string& figures) {
    return own + ": " + figures + "\nThe previous text is kept as " + own +
           ".bak\nPractise it with: keyquill myown\n";
}

TEST(import_command, makes_the_text_the_own_text_and_keeps_the_old_one) {
    installation home;
    const std::string before = home.read("my_own.txt");
    ASSERT_TRUE(write_file(home.root() + "/article.txt", article));
    const finished run = run_coach({"import", home.root() + "/article.txt"}, home.home());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, done_lines(home.path("my_own.txt"),
                                  "2 lines; 8 characters transliterated, 0 replaced by '?', 0 removed"));
    EXPECT_EQ(home.read("my_own.txt"), article_ascii);
    EXPECT_EQ(home.read("my_own.txt.bak"), before);
}

TEST(import_command, reads_standard_input_and_wraps_long_lines) {
    installation home;
    // With a width of 12, "one two" takes 7 columns and adding " three" would make 13, so the line
    // breaks there; "three four" fits with 10.
    const finished run =
        run_coach({"import", "-", "--wrap", "12"}, home.home(), "one two three four\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(home.read("my_own.txt"), "one two\nthree four\n");
}

TEST(import_command, dry_run_prints_the_text_and_its_summary_and_writes_nothing) {
    installation home;
    const std::string before = home.read("my_own.txt");
    const finished run = run_coach({"import", "--dry-run", "-"}, home.home(), article);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, article_ascii);
    EXPECT_EQ(run.err, "2 lines; 8 characters transliterated, 0 replaced by '?', 0 removed\n");
    EXPECT_EQ(home.read("my_own.txt"), before);
    EXPECT_FALSE(home.exists("my_own.txt.bak"));
}

struct refusal_case {
    const char* what;
    std::vector<std::string> args;  // "@" stands for the installation's root folder
    std::string input;
    std::string message;            // "@" likewise
};

TEST(import_command, refuses_in_one_line_and_leaves_the_own_text) {
    const std::vector<refusal_case> rows = {
        {"a missing file", {"import", "@/absent.txt"}, "",
         "Cannot read @/absent.txt: No such file or directory\n"},
        {"a folder for a file", {"import", "@"}, "",
         "Cannot read @: Is a directory; @/home/keyQuill/my_own.txt is unchanged\n"},
        {"nothing to type", {"import", "-"}, " \r\n\t\n",
         "standard input holds nothing to type; @/home/keyQuill/my_own.txt is unchanged\n"},
        {"no installation there", {"import", "-", "--dir", "@"}, "text\n",
         "keyquill-coach: no keyquill installation in @ (its files marker is missing)\n"},
    };
    for (const refusal_case& row : rows) {
        SCOPED_TRACE(row.what);
        installation home;
        const std::string before = home.read("my_own.txt");
        auto fill = [&](std::string text) {
            for (std::size_t at; (at = text.find('@')) != std::string::npos;)
                text.replace(at, 1, home.root());
            return text;
        };
        std::vector<std::string> args;
        for (const std::string& arg : row.args) args.push_back(fill(arg));
        const finished run = run_coach(args, home.home(), row.input);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, fill(row.message));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(home.read("my_own.txt"), before);
    }
}

TEST(import_command, shows_its_progress_on_a_terminal_and_only_there) {
    installation home;
    // 9 MiB and a line end, 9437185 bytes. At 8 MiB the share is 8388608 / 9437185, or 88.9%,
    // which is shown cut down to 88%; another size here needs another figure below.
    const std::string big = std::string(9u << 20, 'a') + "\n";
    ASSERT_TRUE(write_file(home.root() + "/big.txt", big));
    kqtest::run_options options;
    options.program = KEYQUILL_COACH_BINARY;
    options.home = home.home();
    options.error_on_terminal = true;
    kqtest::session terminal({"import", home.root() + "/big.txt", "--dir", home.dir()}, options);
    ASSERT_EQ(terminal.wait_exit(), 0) << terminal.output();
    // As the terminal got them: the progress line's carriage returns are the coach's own.
    const std::string& screen = terminal.terminal_bytes();
    EXPECT_NE(screen.find("\rimporting: 88%"), std::string::npos) << screen;
    // The progress line is wiped before the summary.
    EXPECT_NE(screen.find("\r\033[K" + home.path("my_own.txt") + ": 1 line;"), std::string::npos)
        << screen;

    const finished piped = run_coach({"import", "-"}, home.home(), big);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

// An installation on a small file system of its own that the test fills.
class full_disk : public ::testing::Test {
protected:
    // Lays out a small installation: the files marker, an own text and an older copy. Where no
    // small file system can be had, GTEST_SKIP in SetUp also keeps the test body from running.
    void SetUp() override {
        disk = std::make_unique<kqtest::small_file_system>(256 << 10);
        if (!disk->ok()) GTEST_SKIP() << disk->why();
        folder = disk->path();
        ASSERT_TRUE(write_file(folder + "/files", "keyquill\n"));
        ASSERT_TRUE(write_file(folder + "/my_own.txt", old_text));
        ASSERT_TRUE(write_file(folder + "/my_own.txt.bak", "an older copy\n"));
    }
    // Fills the disk but for this many bytes.
    void leave_free(std::size_t bytes) { ASSERT_TRUE(disk->fill(bytes)); }
    std::unique_ptr<kqtest::small_file_system> disk;
    std::string folder;
    // Larger than the 8192 bytes left free in one of the rows below, so that its copy does not fit
    // there while a short new text does.
    const std::string old_text = std::string(40000, 'o') + "\n";
};

TEST_F(full_disk, without_room_for_the_copy_nothing_is_replaced) {
    leave_free(0);
    const finished run = run_coach({"import", "-", "--dir", folder}, "/nowhere", "new text\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Cannot keep a copy of " + folder + "/my_own.txt as " + folder +
                           "/my_own.txt.bak: No space left on device; nothing was replaced\n");
    EXPECT_EQ(read_file(folder + "/my_own.txt"), old_text);
    EXPECT_EQ(read_file(folder + "/my_own.txt.bak"), "an older copy\n");
    EXPECT_EQ(coach_test::names_in(folder),
              (std::set<std::string>{"files", "filler", "my_own.txt", "my_own.txt.bak"}));
}

TEST_F(full_disk, with_room_for_the_copy_only_the_old_text_stays_and_its_copy_is_whole) {
    // Room for the copy's pages; the older copy's page comes free only once the new copy
    // has replaced it.
    leave_free(old_text.size() + 4096);
    const finished run = run_coach({"import", "-", "--dir", folder}, "/nowhere",
                                   std::string(300000, 'n') + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Cannot write a new " + folder +
                           "/my_own.txt: No space left on device; the text there is unchanged\n");
    EXPECT_EQ(read_file(folder + "/my_own.txt"), old_text);
    EXPECT_EQ(read_file(folder + "/my_own.txt.bak"), old_text);
    EXPECT_EQ(coach_test::names_in(folder),
              (std::set<std::string>{"files", "filler", "my_own.txt", "my_own.txt.bak"}));
}

// The coach killed while it writes: the file it was writing is only ever a temporary one.
struct kill_case {
    const char* what;
    bool in_copy;          // killed while copying the old text, or while writing the new one
    std::size_t old_size;  // the own text before, large enough to take a while to copy
};

// This is also the start of copy_prefix, so a name that matches it may be either temporary file;
// the search below asks for copy_prefix as well to tell them apart.
const std::string new_prefix = ".my_own.txt.";
const std::string copy_prefix = ".my_own.txt.bak.";

TEST(import_killed, leaves_the_old_text_whole_and_any_copy_whole) {
    const kill_case rows[] = {
        {"while writing the new text", false, 1000},
        {"while copying the old text", true, 64u << 20},
    };
    for (const kill_case& row : rows) {
        SCOPED_TRACE(row.what);
        installation home;
        const std::string old_text(row.old_size, 'o');
        home.write("my_own.txt", old_text);
        home.write("my_own.txt.bak", "an older copy\n");
        coach_child child({"import", "-"}, home.home());
        // Text enough to be written out in pieces; the input stays open, so the coach waits.
        // The copy is made before any input is read, and the pipe would block the test.
        if (!row.in_copy) child.write_input(std::string(1 << 20, 'w') + "\n");

        bool caught = false;
        for (int tries = 0; tries < 2000 && !caught; ++tries) {
            for (const std::string& name : kqtest::names_in(home.dir())) {
                struct stat status;
                const bool copying = name.rfind(copy_prefix, 0) == 0;
                if (name.rfind(new_prefix, 0) == 0 && copying == row.in_copy &&
                    stat((home.dir() + "/" + name).c_str(), &status) == 0 && status.st_size > 0) {
                    caught = true;
                    kill(child.pid(), SIGKILL);
                    break;
                }
            }
            if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(caught) << "no temporary file with bytes in it appeared";
        EXPECT_EQ(child.finish().status, 128 + SIGKILL);
        EXPECT_TRUE(home.read("my_own.txt") == old_text) << "the own text changed";
        const std::string copy = home.read("my_own.txt.bak");
        EXPECT_TRUE(copy == old_text || copy == "an older copy\n") << "the copy is not whole";

        // The next import is not hindered by what the killed one left.
        const finished again = run_coach({"import", "-"}, home.home(), "again\n");
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(home.read("my_own.txt"), "again\n");
    }
}

}  // namespace
