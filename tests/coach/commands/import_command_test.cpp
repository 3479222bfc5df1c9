// `keyquill-coach import` as a user runs it: what it prints and writes in a fresh installation,
// how it refuses, and that a full disk or a kill in the middle never costs the user's text.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

const std::string article =
    "\xe2\x80\x9c" "Caf\xc3\xa9 cr\xc3\xa8me\xe2\x80\x9d \xe2\x80\x94 na\xc3\xafve\r\n"
    "\tStra\xc3\x9f" "e \xe2\x80\xa6\r\n";
const std::string article_ascii = "\"Cafe creme\" - naive\nStrasse ...\n";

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
    const finished run =
        run_coach({"import", "-", "--wrap", "12"}, home.home(), {"one two three four\n"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(home.read("my_own.txt"), "one two\nthree four\n");
}

TEST(import_command, dry_run_prints_the_text_and_its_summary_and_writes_nothing) {
    installation home;
    const std::string before = home.read("my_own.txt");
    const finished run = run_coach({"import", "--dry-run", "-"}, home.home(), {article});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, article_ascii);
    EXPECT_EQ(run.err, "2 lines; 8 characters transliterated, 0 replaced by '?', 0 removed\n");
    // One of each reads as one, not as many.
    const finished one = run_coach({"import", "--dry-run", "-"}, home.home(), {"caf\xc3\xa9\n"});
    EXPECT_EQ(one.err, "1 line; 1 character transliterated, 0 replaced by '?', 0 removed\n");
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
         "keyquill-coach: Cannot read @/absent.txt: No such file or directory\n"},
        {"a folder for a file", {"import", "@"}, "",
         "keyquill-coach: Cannot read @: Is a directory; @/home/keyQuill/my_own.txt is unchanged\n"},
        {"nothing to type", {"import", "-"}, " \r\n\t\n",
         "keyquill-coach: standard input holds nothing to type; @/home/keyQuill/my_own.txt is unchanged\n"},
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
        const finished run = run_coach(args, home.home(), {row.input});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, fill(row.message));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(home.read("my_own.txt"), before);
        EXPECT_FALSE(home.exists("my_own.txt.bak"));
    }
}

TEST(import_command, says_the_previous_text_is_kept_only_when_a_copy_was_made) {
    struct before_case {
        const char* what;
        std::optional<std::string> text;  // my_own.txt before, if any
        bool copied;
    };
    const before_case rows[] = {
        {"the shipped text", std::nullopt, true},
        {"an empty own text", std::string(), false},
        {"no own text", std::nullopt, false},
    };
    for (const before_case& row : rows) {
        SCOPED_TRACE(row.what);
        installation home;
        const std::string shipped = home.read("my_own.txt");
        if (row.text) home.write("my_own.txt", *row.text);
        if (!row.text && !row.copied) std::remove(home.path("my_own.txt").c_str());
        home.write("my_own.txt.bak", "an older, unrelated copy\n");
        const finished run = run_coach({"import", "-"}, home.home(), {"new text\n"});
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string own = home.path("my_own.txt");
        EXPECT_EQ(run.out, own + ": 1 line; 0 characters transliterated, 0 replaced by '?', 0 removed\n" +
                               (row.copied ? "The previous text is kept as " + own + ".bak\n" : "") +
                               "Practise it with: keyquill myown\n");
        EXPECT_EQ(home.read("my_own.txt.bak"), row.copied ? shipped : "an older, unrelated copy\n");
    }
}

struct planted_case {
    const char* what;
    std::function<void(const std::string& own, const std::string& root)> plant;
};

// As root with --dir naming a user's folder, a link there must not make the coach copy or write
// the file it leads to; a FIFO or a device must not hang it or fill the disk.
TEST(import_command, refuses_a_link_a_fifo_or_a_device_at_the_own_text) {
    const planted_case rows[] = {
        {"a link to a set-user-id program",
         [](const std::string& own, const std::string& root) {
             ASSERT_TRUE(write_file(root + "/program", "#!/bin/sh\n"));
             ASSERT_EQ(chmod((root + "/program").c_str(), 04755), 0);
             ASSERT_EQ(symlink((root + "/program").c_str(), own.c_str()), 0);
         }},
        {"a link to the password hashes",
         [](const std::string& own, const std::string&) { ASSERT_EQ(symlink("/etc/shadow", own.c_str()), 0); }},
        {"a link to a device that never ends",
         [](const std::string& own, const std::string&) { ASSERT_EQ(symlink("/dev/zero", own.c_str()), 0); }},
        {"a FIFO", [](const std::string& own, const std::string&) { ASSERT_EQ(mkfifo(own.c_str(), 0644), 0); }},
    };
    for (const planted_case& row : rows) {
        SCOPED_TRACE(row.what);
        installation home;
        const std::string own = home.path("my_own.txt");
        std::remove(own.c_str());
        row.plant(own, home.root());
        const std::set<std::string> before = kqtest::names_in(home.dir());
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--dir", home.dir(), "import", "-"},
              std::vector<std::string>{"--dir", home.dir(), "drill", "--write", "--keys-list", "q"}}) {
            const finished run = run_coach(args, "/nowhere", {"new text\n"});
            EXPECT_EQ(run.status, 1) << args[2];
            EXPECT_EQ(run.out, "") << args[2];
            EXPECT_EQ(run.err, "keyquill-coach: " + own +
                                   " is not a regular file (a link, a FIFO, a device or a folder); nothing was replaced\n")
                << args[2];
            EXPECT_EQ(kqtest::names_in(home.dir()), before) << args[2];
        }
        if (row.what == std::string("a link to a set-user-id program")) {
            struct stat status;
            ASSERT_EQ(stat((home.root() + "/program").c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 04755u);
            EXPECT_EQ(read_file(home.root() + "/program"), "#!/bin/sh\n");
        }
    }
}

TEST(import_command, shows_its_progress_on_a_terminal_and_only_there) {
    installation home;
    const std::string big = std::string(9u << 20, 'a') + "\n";
    ASSERT_TRUE(write_file(home.root() + "/big.txt", big));
    coach_test::coach_run on_a_terminal;
    on_a_terminal.terminal = on_a_terminal.errors_on_terminal = true;
    const finished terminal = run_coach({"import", home.root() + "/big.txt", "--dir", home.dir()}, home.home(), on_a_terminal);
    ASSERT_EQ(terminal.status, 0) << terminal.out;
    // Standard error goes to the terminal too: the progress line's carriage returns come from it.
    const std::string& screen = terminal.out;
    EXPECT_NE(screen.find("\rimporting: 88%"), std::string::npos) << screen;
    // The progress line is wiped before the summary.
    EXPECT_NE(screen.find("\r\033[K" + home.path("my_own.txt") + ": 1 line;"), std::string::npos)
        << screen;

    const finished piped = run_coach({"import", "-"}, home.home(), {big});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

// An installation on a small file system of its own that the test fills.
class full_disk : public ::testing::Test {
protected:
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
    const std::string old_text = std::string(40000, 'o') + "\n";
};

struct full_disk_case {
    const char* what;
    std::size_t free;     // bytes left free
    std::string text;     // the import
    std::string message;  // "@" for the own text
};

TEST_F(full_disk, a_text_or_a_copy_that_does_not_fit_changes_neither_file) {
    const std::string own = folder + "/my_own.txt";
    const full_disk_case rows[] = {
        {"no room at all", 0, "new text\n",
         "keyquill-coach: Cannot write a new @: No space left on device; the text there is unchanged\n"},
        {"room for the old text's copy but not the new text", old_text.size() + 4096, std::string(300000, 'n') + "\n",
         "keyquill-coach: Cannot write a new @: No space left on device; the text there is unchanged\n"},
        {"room for the new text but not the copy", 8192, "new text\n",
         "keyquill-coach: Cannot keep a copy of @ as @.bak: No space left on device; nothing was replaced\n"},
    };
    for (const full_disk_case& row : rows) {
        SCOPED_TRACE(row.what);
        std::remove((folder + "/filler").c_str());
        leave_free(row.free);
        const finished run = run_coach({"import", "-", "--dir", folder}, "/nowhere", {row.text});
        std::string message = row.message;
        for (std::size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, own);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(read_file(own), old_text);
        EXPECT_EQ(read_file(own + ".bak"), "an older copy\n");
        EXPECT_EQ(coach_test::names_in(folder),
                  (std::set<std::string>{"files", "filler", "my_own.txt", "my_own.txt.bak"}));
    }
}

// The coach killed while it writes: the file it was writing is only ever a temporary one.
struct kill_case {
    const char* what;
    bool in_copy;          // killed while copying the old text, or while writing the new one
    std::size_t old_size;  // the own text before, large enough to take a while to copy
    int sig;
};

bool has_temporary(const std::string& dir) {
    for (const std::string& name : kqtest::names_in(dir))
        if (name[0] == '.') return true;
    return false;
}

// The sizes of the temporaries the coach holds open in dir, oldest descriptor first: files of no
// name there (which /proc shows as "#", an inode and " (deleted)") or the replace helper's hidden
// names, where the file system has no files of no name.
std::vector<off_t> open_temporaries(pid_t pid, const std::string& dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::map<int, off_t> sizes;
    for (const std::string& fd : kqtest::names_in(fds)) {
        char target[4096];
        const ssize_t length = readlink((fds + "/" + fd).c_str(), target, sizeof target);
        const std::string path(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        if (path.size() <= dir.size() + 1 || path.rfind(dir + "/", 0) != 0) continue;
        const char first = path[dir.size() + 1];
        struct stat status;
        if ((first == '#' || first == '.') && stat((fds + "/" + fd).c_str(), &status) == 0)
            sizes[std::stoi(fd)] = status.st_size;
    }
    std::vector<off_t> found;
    for (const auto& size : sizes) found.push_back(size.second);
    return found;
}

TEST(import_killed, leaves_the_old_text_whole_and_any_copy_whole_and_a_stopped_one_no_temporary) {
    const kill_case rows[] = {
        {"killed while writing the new text", false, 1000, SIGKILL},
        {"killed while copying the old text", true, 64u << 20, SIGKILL},
        {"interrupted while writing the new text", false, 1000, SIGINT},
        {"terminated while writing the new text", false, 1000, SIGTERM},
        {"interrupted while copying the old text", true, 64u << 20, SIGINT},
    };
    for (const kill_case& row : rows) {
        SCOPED_TRACE(row.what);
        installation home;
        const std::string old_text(row.old_size, 'o');
        home.write("my_own.txt", old_text);
        home.write("my_own.txt.bak", "an older copy\n");
        // The copy is made once the new text is whole: that one comes from a file. The other
        // from a pipe left open, text enough to be written out in pieces, so that the coach waits.
        ASSERT_TRUE(write_file(home.root() + "/short.txt", "w\n"));
        coach_child child({"import", row.in_copy ? home.root() + "/short.txt" : "-"}, home.home());
        if (!row.in_copy) child.write_input(std::string(1 << 20, 'w') + "\n");

        // The copy's temporary is made while the new text's is still open.
        const std::size_t writing = row.in_copy ? 2 : 1;
        bool caught = false;
        for (int tries = 0; tries < 2000 && !caught; ++tries) {
            const std::vector<off_t> open = open_temporaries(child.pid(), home.dir());
            if (open.size() == writing && open.back() > 0) {
                caught = true;
                kill(child.pid(), row.sig);
            }
            if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(caught) << "no temporary file with bytes in it appeared";
        EXPECT_EQ(child.finish().status, 128 + row.sig);
        EXPECT_TRUE(home.read("my_own.txt") == old_text) << "the own text changed";
        const std::string copy = home.read("my_own.txt.bak");
        EXPECT_TRUE(copy == old_text || copy == "an older copy\n") << "the copy is not whole";
        if (row.sig != SIGKILL) {
            EXPECT_FALSE(has_temporary(home.dir()));
        }

        // The next import is not hindered by what the killed one left, and what a SIGKILL left it
        // takes away.
        const finished again = run_coach({"import", "-"}, home.home(), {"again\n"});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(home.read("my_own.txt"), "again\n");
        EXPECT_FALSE(has_temporary(home.dir()));
    }
}

}  // namespace
