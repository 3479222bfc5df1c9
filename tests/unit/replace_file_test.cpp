// Replacing a file whole: nothing changes before the commit, no temporary outlives a failure or
// a signal, and only the permission bits are ever set.
#include "src/platform/replace_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "src/platform/owned_file.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/small_fs.hpp"

namespace {

using kqtest::scratch_folder;

using names = std::set<std::string>;
using kqtest::names_in;

TEST(replace_file, the_target_keeps_its_bytes_until_the_commit_and_then_holds_only_the_new_ones) {
    scratch_folder folder;
    const std::string target = folder.path("text");
    kqtest::write_file(target, "old");
    {
        keyquill::replacement file(target);
        ASSERT_TRUE(file.ok());
        file.out().write("new bytes");
        EXPECT_EQ(kqtest::read_file(target), "old");
        EXPECT_EQ(names_in(folder.path()).size(), 2u);
        ASSERT_EQ(file.commit(0644), 0);
    }
    EXPECT_EQ(kqtest::read_file(target), "new bytes");
    EXPECT_EQ(names_in(folder.path()), names{"text"});
}

TEST(replace_file, an_uncommitted_or_failed_replacement_leaves_the_target_and_no_temporary) {
    scratch_folder folder;
    const std::string target = folder.path("text");
    kqtest::write_file(target, "old");
    {
        keyquill::replacement file(target);
        file.out().write("abandoned");
    }
    {
        keyquill::replacement file(target);
        file.out().set_error(ENOSPC);
        EXPECT_EQ(file.commit(0644), ENOSPC);
    }
    EXPECT_EQ(kqtest::read_file(target), "old");
    EXPECT_EQ(names_in(folder.path()), names{"text"});
    EXPECT_NE(keyquill::replace_file(folder.path("no/such/folder/text"), "x", 0644), 0);
}

TEST(replace_file, a_full_disk_leaves_the_old_file_whole_and_no_temporary) {
    kqtest::small_file_system disk(64 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const std::string target = disk.path("text");
    kqtest::write_file(target, "old");
    ASSERT_TRUE(disk.fill(1024));
    EXPECT_EQ(keyquill::replace_file(target, std::string(200 * 1024, 'x'), 0644), ENOSPC);
    EXPECT_EQ(kqtest::read_file(target), "old");
    for (const std::string& name : names_in(disk.path())) EXPECT_EQ(name.find(".text."), std::string::npos) << name;
}

TEST(replace_file, only_the_permission_bits_of_the_mode_are_set) {
    scratch_folder folder;
    const std::string target = folder.path("text");
    ASSERT_EQ(keyquill::replace_file(target, "x", 04755 | S_ISGID | S_ISVTX), 0);
    struct stat facts {};
    ASSERT_EQ(stat(target.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, 0755u);
}

TEST(replace_file, a_signal_that_ends_the_writer_takes_its_temporary_with_it) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        scratch_folder folder;
        const std::string target = folder.path("text");
        kqtest::write_file(target, "old");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            keyquill::remove_temporaries_on_signal();
            keyquill::replacement file(target);
            file.out().write("half");
            raise(sig);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_EQ(names_in(folder.path()), names{"text"}) << sig;
        EXPECT_EQ(kqtest::read_file(target), "old");
    }
}

TEST(replace_file, a_commit_if_absent_leaves_a_file_made_meanwhile_and_fills_an_empty_name) {
    scratch_folder folder;
    const std::string target = folder.path("text");
    {
        keyquill::replacement file(target);
        file.out().write("setup's bytes");
        kqtest::write_file(target, "the user's own");
        EXPECT_EQ(file.commit_if_absent(0644), EEXIST);
    }
    EXPECT_EQ(kqtest::read_file(target), "the user's own");
    EXPECT_EQ(names_in(folder.path()), names{"text"});
    const std::string fresh = folder.path("fresh");
    {
        keyquill::replacement file(fresh);
        file.out().write("setup's bytes");
        EXPECT_EQ(file.commit_if_absent(04640), 0);
    }
    EXPECT_EQ(kqtest::read_file(fresh), "setup's bytes");
    struct stat facts {};
    ASSERT_EQ(stat(fresh.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, 0640u);
    EXPECT_EQ(facts.st_nlink, 1u);
    EXPECT_EQ(names_in(folder.path()), (names{"fresh", "text"}));
}

// Root writing for a user gives the new file the user's name only in a folder of the user's: in
// a folder of root's (a system folder a link once led to, a speed/ root laid out) it stays root's.
TEST(replace_file, root_hands_a_new_file_to_its_owner_only_in_a_folder_of_that_owners) {
    if (geteuid() != 0) GTEST_SKIP() << "only root gives a file away";
    const struct {
        const char* what;
        uid_t folder_owner;
        bool keep_existing;
        uid_t file_owner;
    } rows[] = {
        {"a folder of the user's", 65534, false, 65534},
        {"a folder of root's", 0, false, 0},
        {"a folder of the user's, filled only when empty", 65534, true, 65534},
        {"a folder of root's, filled only when empty", 0, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        scratch_folder folder;
        ASSERT_EQ(chown(folder.path().c_str(), row.folder_owner, row.folder_owner), 0);
        struct stat user {};
        user.st_uid = 65534;
        user.st_gid = 65534;
        keyquill::replacement file(folder.path("text"));
        file.out().write("bytes");
        ASSERT_EQ(row.keep_existing ? file.commit_if_absent(0644, &user) : file.commit(0644, &user), 0);
        struct stat facts {};
        ASSERT_EQ(lstat(folder.path("text").c_str(), &facts), 0);
        EXPECT_EQ(facts.st_uid, row.file_owner);
        EXPECT_EQ(facts.st_gid, row.file_owner);
    }
}

TEST(open_regular_no_link, opens_a_regular_file_only_and_follows_no_link) {
    scratch_folder folder;
    kqtest::write_file(folder.path("file"), "bytes");
    ASSERT_EQ(symlink(folder.path("file").c_str(), folder.path("link").c_str()), 0);
    ASSERT_EQ(symlink(folder.path("none").c_str(), folder.path("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(folder.path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(folder.path("folder").c_str(), 0755), 0);
    const int fd = keyquill::open_regular_no_link(folder.path("file").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    for (const char* name : {"link", "dangling", "fifo", "folder"})
        EXPECT_EQ(keyquill::open_regular_no_link(folder.path(name).c_str(), O_RDONLY), keyquill::not_a_regular_file)
            << name;
    EXPECT_EQ(keyquill::open_regular_no_link("/dev/zero", O_RDONLY), keyquill::not_a_regular_file);
    errno = 0;
    EXPECT_EQ(keyquill::open_regular_no_link(folder.path("missing").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
