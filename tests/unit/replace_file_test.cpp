// Replacing a file whole: nothing changes before the commit, no temporary outlives a failure or
// a signal, and only the permission bits are ever set.
#include "src/platform/replace_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
