// keyquill-coach writing in an installation it may not trust: one whose speed folder is a link,
// and root drilling for a user with --dir. Root would otherwise write the record of its texts
// wherever the link leads, or in a folder of root's, and hand it to the user who owns my_own.txt.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/coach/coach_support.hpp"
#include "tests/support/logged_rows.hpp"

namespace {

using coach_test::names_in;
using coach_test::run_coach;
using kqtest::read_file;

// A block in which q was missed 12 times in 30: a weak key for the drill.
std::string weak_q_row() { return kqtest::block_row("2026-12-20T10:00:00+00:00").lesson("3").keys("q:30:12:w*12"); }

// What the link leads to: a folder of root's (as /etc/apt would be) with a log in it.
struct linked_speed : kqtest::installation {
    linked_speed() : installation(coach_test::bare_image()) {
        coach_test::write_log(*this, {weak_q_row()});
        write("my_own.txt", "the user's own text\n");
        elsewhere = root() + "/elsewhere";
        rename((dir() + "/speed").c_str(), elsewhere.c_str());
        symlink(elsewhere.c_str(), (dir() + "/speed").c_str());
        // The user's own text, as in their home; only root can hand it to another user.
        if (geteuid() == 0) chown((dir() + "/my_own.txt").c_str(), 65534, 65534);
    }
    std::string elsewhere;
};

TEST(users_installation, a_speed_folder_that_is_a_link_is_neither_read_nor_written_and_each_command_says_so) {
    const std::vector<std::vector<std::string>> commands = {
        {"drill", "--write", "--seed", "1"},
        {"course", "--seed", "1"},
        {"course", "--target", "40"},
        {"keys"},
        {"progress"},
    };
    for (const std::vector<std::string>& words : commands) {
        SCOPED_TRACE(words[0] + (words.size() > 1 ? " " + words[1] : ""));
        const linked_speed home;
        const std::set<std::string> there = names_in(home.elsewhere);
        const std::string log = read_file(home.elsewhere + "/blocks.tsv");
        std::vector<std::string> args = words;
        args.insert(args.end(), {"--dir", home.dir()});
        const auto run = run_coach(args, "/nonexistent");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "keyquill-coach: " + home.dir() +
                               "/speed is a symbolic link, and no link inside an installation is followed: "
                               "nothing was read or written\n");
        EXPECT_EQ(names_in(home.elsewhere), there);
        EXPECT_EQ(read_file(home.elsewhere + "/blocks.tsv"), log);
        EXPECT_EQ(read_file(home.dir() + "/my_own.txt"), "the user's own text\n");
        EXPECT_EQ(names_in(home.dir()), (std::set<std::string>{"files", "my_own.txt", "speed"}));
    }
}

// The text and its copy lie in the user's folder and are the user's; the record lies in a speed
// folder of root's, and stays root's.
TEST(users_installation, root_gives_the_user_only_what_it_writes_in_the_users_own_folders) {
    if (geteuid() != 0) GTEST_SKIP() << "only root writes for another user";
    const kqtest::installation home(coach_test::bare_image());
    coach_test::write_log(home, {weak_q_row()});
    home.write("my_own.txt", "the user's own text\n");
    for (const std::string& mine : {home.dir(), home.dir() + "/my_own.txt"})
        ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0) << mine;
    const auto run = run_coach({"drill", "--write", "--seed", "1", "--dir", home.dir()}, "/nonexistent");
    ASSERT_EQ(run.status, 0) << run.err;
    auto owner_of = [&](const std::string& relative) {
        struct stat facts {};
        return lstat((home.dir() + "/" + relative).c_str(), &facts) == 0 ? facts.st_uid : static_cast<uid_t>(-1);
    };
    EXPECT_EQ(owner_of("my_own.txt"), 65534u);
    EXPECT_EQ(owner_of("my_own.txt.bak"), 65534u);
    EXPECT_EQ(owner_of("speed/coach_texts"), 0u);
}

// A text the installation did not hold yet is the user's too when root makes it there, and so is
// the record beside it in the user's own speed folder.
TEST(users_installation, root_making_the_first_text_in_a_users_installation_makes_it_the_users) {
    if (geteuid() != 0) GTEST_SKIP() << "only root writes for another user";
    const kqtest::installation home(coach_test::bare_image());
    coach_test::write_log(home, {weak_q_row()});
    std::remove((home.dir() + "/my_own.txt").c_str());
    for (const std::string& mine : {home.dir(), home.dir() + "/speed"})
        ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0) << mine;
    const auto run = run_coach({"drill", "--write", "--seed", "1", "--dir", home.dir()}, "/nonexistent");
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* relative : {"my_own.txt", "speed/coach_texts"}) {
        struct stat facts {};
        ASSERT_EQ(lstat((home.dir() + "/" + relative).c_str(), &facts), 0) << relative;
        EXPECT_EQ(facts.st_uid, 65534u) << relative;
    }
}

}  // namespace
