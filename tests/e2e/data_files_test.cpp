// The program's own files as they may be found: something other than a regular file in their
// place, two runs at once, a full disk.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/e2e/test_helpers.hpp"

using kqtest::conf;
using kqtest::files_missing;
using kqtest::installation;
using kqtest::not_installed;
using kqtest::run_options;
using kqtest::session;
using kqtest::shown;

namespace {


// A FIFO with no writer blocks a plain open for reading, and /dev/zero never reaches end of file,
// so one tries a start that waits and the other a start that reads without end.
enum class stand_in { fifo, endless_device };

TEST(data_files, anything_but_a_regular_file_counts_as_missing_and_never_holds_the_start) {
    struct row {
        const char* file;
        stand_in what;
        bool own_text;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<row> rows = {
        {"speed/user_speed.info", stand_in::fifo, false, {"--help"}, files_missing},
        {"keyquill.conf", stand_in::fifo, false, {"--help"}, files_missing},
        {"help.md", stand_in::fifo, false, {"--help"}, files_missing},
        {"Readme.txt", stand_in::endless_device, false, {"man"}, files_missing},
        {"files", stand_in::fifo, false, {"--help"}, not_installed + files_missing},
        {"vemlorlessons.txt", stand_in::fifo, false, {"select", "3"}, files_missing},
        {"my_own.txt", stand_in::fifo, true, {"myown"}, files_missing},
        {"my_own.txt", stand_in::endless_device, true, {"myown"}, files_missing},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + (r.what == stand_in::fifo ? " a FIFO" : " /dev/zero"));
        installation home;
        // Settings and user go in while the regular files still stand: in the keyquill.conf row, a
        // write after the swap would meet the FIFO. The fifth value is the lesson source, 0 for
        // the rows about my_own.txt and 1 otherwise.
        home.set_settings(conf(1, 1, 4, 0, r.own_text ? 0 : 1, 1));
        home.register_user("ADA");
        const std::string path = home.path(r.file);
        // The name has to be free first, since mkfifo and symlink both fail with EEXIST on one
        // that is taken.
        ASSERT_EQ(unlink(path.c_str()), 0);
        if (r.what == stand_in::fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        } else {
            ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        }
        run_options options;
        options.home = home.home();
        options.working_dir = home.root();
        options.output_limit = 1 << 16;
        session run(r.args, options);
        // The bounded wait turns a start that hangs into a mismatch with 1 instead of a stuck
        // test.
        EXPECT_EQ(run.wait_exit(10), 1) << "(-1: still running after 10 s)";
        EXPECT_EQ(shown(run.error()), shown(r.err));
    }
}

// A speed folder that is a link leads somewhere else: the history, the block log and the
// positions there are never read or written, and every run stops at the start as for a missing
// file.
TEST(data_files, a_speed_folder_that_is_a_link_is_never_followed) {
    installation home;
    home.register_user("ADA");
    const std::string elsewhere = home.root() + "/elsewhere";
    // The real folder is moved, not emptied, so its files can still be reached through the link
    // and only the link itself accounts for the refusal.
    ASSERT_EQ(rename(home.path("speed").c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), home.path("speed").c_str()), 0);
    // Taken after the user is registered and before the first run; the names reveal files added or
    // removed, the contents a rewrite in place.
    const std::set<std::string> names = kqtest::names_in(elsewhere);
    const std::string history = kqtest::read_file(elsewhere + "/user_speed.info");
    const std::string log = kqtest::read_file(elsewhere + "/blocks.tsv");
    const std::vector<std::vector<std::string>> commands = {
        {"--help"}, {"select", "3"}, {"continue"}, {"mkuser", "BOB"}, {"reset", "raw"},
    };
    for (const std::vector<std::string>& words : commands) {
        SCOPED_TRACE(words[0]);
        session run(home, words);
        EXPECT_EQ(run.wait_exit(10), 1) << "(-1: still running after 10 s)";
        EXPECT_EQ(shown(run.error()), shown(files_missing));
    }
    // All the commands share this one installation, so a single comparison at the end catches a
    // change made by any of them, though not which one made it.
    EXPECT_EQ(kqtest::names_in(elsewhere), names);
    EXPECT_EQ(kqtest::read_file(elsewhere + "/user_speed.info"), history);
    EXPECT_EQ(kqtest::read_file(elsewhere + "/blocks.tsv"), log);
}

}  // namespace
