// keyquill-coach setup as a user runs it; the laying out itself is tested with keyquill's own
// installation code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/coach/coach_support.hpp"

namespace fs = std::filesystem;

namespace {

using kqtest::read_file;
using kqtest::write_file;

// A temporary HOME with no keyQuill folder in it yet, as a new user has.
struct empty_home : kqtest::installation {
    // The base class has already laid out an installation when this body runs. Only dir() is
    // removed, so home() and root() remain to serve as HOME and as the working folder.
    empty_home() { fs::remove_all(dir()); }
};

// keyquill-coach with these words in a terminal, started in working_dir.
coach_test::finished coach_in(const std::vector<std::string>& args, const std::string& home,
                              const std::string& working_dir, bool unset_home = false) {
    coach_test::coach_run how;
    how.terminal = true;
    how.working_dir = working_dir;
    // Kept apart from an empty home string: a HOME that is not in the environment and one set to
    // "" are two cases, and the tests ask for both.
    how.unset_home = unset_home;
    return coach_test::run_coach(args, home, how);
}

// keyquill mkuser ada in a fresh installation: past the welcome screens to the registration.
void register_through_the_welcome(kqtest::session& run) {
    // An ASSERT in a helper returns only from the helper, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The four answers are sent without waiting for their
    // prompts; the wait for the ADA line is what shows they were taken.
    ASSERT_TRUE(run.wait_for("WELCOME!!!")) << run.output() << run.error();
    run.line("n");
    run.line("");
    run.line("n");
    run.line("");
    ASSERT_TRUE(run.wait_for("\nADA written with success\n")) << run.output() << run.error();
}

}  // namespace


TEST(setup_command, lays_out_a_new_home_in_which_keyquill_registers_a_user) {
    empty_home home;
    {
        const coach_test::finished setup = coach_in({"setup"}, home.home(), home.root());
        ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
        EXPECT_EQ(setup.err, "");
        const std::string first = "Setting up " + home.dir() + " from " + KEYQUILL_BUILD_DIR + "/image\n";
        // Compares only as many characters as the expected line has, so setup must begin with this
        // line, whatever follows it.
        EXPECT_EQ(setup.out.substr(0, first.size()), first) << setup.out;
        EXPECT_NE(setup.out.find("  new        speed/user_speed.info\n"), std::string::npos);
        EXPECT_NE(setup.out.find("\nNext: keyquill mkuser NAME registers you"), std::string::npos);
    }
    kqtest::session run(home, {"mkuser", "ada"});
    ASSERT_NO_FATAL_FAILURE(register_through_the_welcome(run));
    ASSERT_TRUE(run.wait_for("Enter command >>"));
    // The name is given in lower case and stored in capitals, followed by an empty line and
    // nothing more.
    EXPECT_EQ(home.read("speed/user_speed.info"), "ADA\n\n");
}

// A HOME of exactly this many characters below the scratch folder; empty when that is too short.
std::string home_of_length(const kqtest::installation& scratch, std::size_t length) {
    const std::string start = scratch.root() + "/";
    // The slash is already counted in start, and >= leaves room for at least one character of the
    // folder's name. With a start of 30 characters and a length of 42, the name is twelve h's.
    if (start.size() >= length) return "";
    const std::string home = start + std::string(length - start.size(), 'h');
    fs::create_directories(home);
    return home;
}

// The lengths begin just past the limit: /keyQuill adds 9 characters, so a HOME of 41 makes
// exactly 50 and one of 42 makes 51.
TEST(setup_command, refuses_a_home_keyquill_cannot_reach_in_one_line_and_writes_nothing) {
    for (const std::size_t length : {42, 45, 50, 60}) {
        SCOPED_TRACE(length);
        empty_home scratch;
        const std::string home = home_of_length(scratch, length);
        // The skip leaves the whole test, not just this round. The shortest length comes first, so
        // a scratch path too long for it ends the test before anything is checked.
        if (home.empty()) GTEST_SKIP() << "the scratch folder's path is too long";
        const coach_test::finished setup = coach_in({"setup"}, home, scratch.root());
        EXPECT_EQ(setup.status, 1);
        EXPECT_EQ(setup.out, "");
        EXPECT_EQ(setup.err,
                  "keyquill-coach setup: HOME is longer than 41 characters, and keyquill reads no more than the "
                  "first 50 characters of $HOME/keyQuill: give the folder with --dir DIR and start keyquill from "
                  "inside it\n");
        // home_of_length made this folder, so it exists and is empty unless setup wrote in it.
        EXPECT_TRUE(fs::is_empty(home));
    }
}

TEST(setup_command, without_a_home_or_a_folder_says_so_in_one_line) {
    empty_home scratch;
    for (const bool unset : {true, false}) {
        SCOPED_TRACE(unset ? "HOME unset" : "HOME empty");
        const coach_test::finished setup = coach_in({"setup"}, "", scratch.root(), unset);
        EXPECT_EQ(setup.status, 1);
        EXPECT_EQ(setup.err, "keyquill-coach setup: HOME is not set: give the folder with --dir DIR\n");
    }
}

// The other side of the limit that the refusal test checks from 42 up: both must change if the
// limit does.
TEST(setup_command, lays_out_the_longest_home_keyquill_reaches_and_keyquill_then_starts_there) {
    empty_home scratch;
    const std::string home = home_of_length(scratch, 41);
    if (home.empty()) GTEST_SKIP() << "the scratch folder's path is too long";
    {
        const coach_test::finished setup = coach_in({"setup"}, home, scratch.root());
        ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
    }
    // The options are filled by hand because HOME here is the folder of 41 characters, not the
    // installation's own home().
    kqtest::run_options options;
    options.home = home;
    options.working_dir = scratch.root();
    kqtest::session run({"help"}, options);
    ASSERT_TRUE(run.wait_for("WELCOME!!!")) << run.output() << run.error();
    EXPECT_EQ(run.error(), "");
    // rfind from position 0 matches only at the start, so the output must open with the whole
    // path; a path cut short by keyquill would fail here.
    EXPECT_EQ(run.output().rfind(home + "/keyQuill\n", 0), 0u) << run.output();
}

TEST(setup_command, names_a_users_file_that_is_no_regular_file_and_exits_1) {
    empty_home home;
    {
        const coach_test::finished setup = coach_in({"setup"}, home.home(), home.root());
        ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
    }
    // mkfifo fails on a name that exists, so the regular file from the first setup has to go
    // first. Opening a FIFO to read blocks while nobody writes to it, so a setup that simply
    // opened it would hang instead of exiting 1.
    fs::remove(home.path("speed/blocks.tsv"));
    ASSERT_EQ(mkfifo(home.path("speed/blocks.tsv").c_str(), 0644), 0);
    const coach_test::finished setup = coach_in({"setup"}, home.home(), home.root());
    EXPECT_EQ(setup.status, 1);
    EXPECT_EQ(setup.err, "keyquill-coach setup: " + home.path("speed/blocks.tsv") +
                                 " is not a regular file (a link, a FIFO, a device or a folder): move it "
                                 "away and run setup again\n");
}

// Root setting up a user's empty folder lays it out as the user's own first start would: every
// folder and file is theirs, and their keyquill then writes its files there.
TEST(setup_command, run_by_root_on_a_users_folder_lays_it_out_as_theirs) {
    if (geteuid() != 0) GTEST_SKIP() << "only root sets up another user's folder";
    empty_home home;
    // The user must reach their HOME inside the scratch folder.
    ASSERT_EQ(chmod(home.root().c_str(), 0755), 0);
    // Only HOME is given to the user. The keyQuill folder does not exist yet, so root's setup has
    // to make it and still leave it with the owner checked below.
    ASSERT_EQ(chown(home.home().c_str(), 65534, 65534), 0);
    {
        const coach_test::finished setup = coach_in({"setup", "--dir", home.dir()}, home.home(), home.root());
        ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
    }
    // The recursive iterator yields what lies inside the folder but not the folder itself, so that
    // is put in first.
    std::vector<std::string> laid_out{home.dir()};
    for (const auto& entry : fs::recursive_directory_iterator(home.dir())) laid_out.push_back(entry.path().string());
    for (const std::string& path : laid_out) {
        struct stat facts {};
        // lstat gives the owner of a link itself, where stat would give that of its target.
        ASSERT_EQ(lstat(path.c_str(), &facts), 0) << path;
        EXPECT_EQ(facts.st_uid, 65534u) << path;
        EXPECT_EQ(facts.st_gid, 65534u) << path;
    }
    kqtest::run_options options;
    options.home = home.home();
    // keyquill runs under the user's own ids, since root could write the files whoever owned them.
    options.uid = 65534;
    options.gid = 65534;
    kqtest::session run({"mkuser", "ada"}, options);
    ASSERT_NO_FATAL_FAILURE(register_through_the_welcome(run));
    EXPECT_EQ(home.read("speed/user_speed.info"), "ADA\n\n");
}

// HOME is unset and "here" is relative, so the folder can only come from --dir, taken from the
// working folder, which is root().
TEST(setup_command, lays_out_the_folder_given_from_the_image_given) {
    empty_home home;
    const std::string image = home.root() + "/image";
    fs::copy(KEYQUILL_IMAGE_DIR, image, fs::copy_options::recursive);
    // The changed help marks this copy of the image: finding its text in the new folder shows that
    // --from was used and not the image of the build.
    write_file(image + "/help.md", "a help of another version\n");
    const coach_test::finished setup = coach_in({"setup", "--dir", "here", "--from", image}, "", home.root(), true);
    ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
    EXPECT_EQ(read_file(home.root() + "/here/help.md"), "a help of another version\n");
}
