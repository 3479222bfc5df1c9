// Replacing a file whole: nothing changes before the commit, no temporary outlives a failure or
// a signal, and only the permission bits are ever set.
#include "src/platform/replace_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "src/platform/owned_file.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/small_fs.hpp"
#include "tests/unit/support.hpp"

namespace {

using kqtest::scratch_folder;

using names = std::set<std::string>;
using kqtest::names_in;

// The path an open descriptor has, as /proc tells it (a file of no name: its folder, "#" and its
// inode, " (deleted)").
std::string where_open(int fd) {
    char path[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

TEST(replace_file, the_target_keeps_its_bytes_until_the_commit_and_then_holds_only_the_new_ones) {
    scratch_folder folder;
    const std::string target = folder.path("text");
    kqtest::write_file(target, "old");
    {
        keyquill::replacement file(target);
        ASSERT_TRUE(file.ok());
        file.out().write("new bytes");
        EXPECT_EQ(kqtest::read_file(target), "old");
        // The temporary lies beside the target, named or not, for the rename to be one step.
        EXPECT_EQ(where_open(file.fd()).rfind(folder.path() + "/", 0), 0u) << where_open(file.fd());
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
        // This replacement goes out of scope without a commit, so its destructor alone has to
        // remove the temporary.
        keyquill::replacement file(target);
        file.out().write("abandoned");
    }
    {
        keyquill::replacement file(target);
        // An error already on the stream must make the commit give up and hand back that same
        // code, leaving the target as it was.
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
    // The text is 200 KiB and the whole disk 64 KiB, so the write must fail however much room the
    // filling left. The old file went in first, while there was still space for it.
    EXPECT_EQ(keyquill::replace_file(target, std::string(200 * 1024, 'x'), 0644), ENOSPC);
    EXPECT_EQ(kqtest::read_file(target), "old");
    // The disk may hold other names besides the target, so the listing is searched for the
    // temporary's ".text." instead of being compared whole.
    for (const std::string& name : names_in(disk.path())) EXPECT_EQ(name.find(".text."), std::string::npos) << name;
}

TEST(replace_file, only_the_permission_bits_of_the_mode_are_set) {
    scratch_folder folder;
    const std::string target = folder.path("text");
    // The mode adds up to 07755. Masking the result with 07777 below keeps the set-user, set-group
    // and sticky bits in view, so any that got through would show against 0755.
    ASSERT_EQ(keyquill::replace_file(target, "x", 04755 | S_ISGID | S_ISVTX), 0);
    struct stat facts {};
    ASSERT_EQ(stat(target.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, 0755u);
}

// How the temporary is made in a child: as a file of no name, or, where the file system refuses
// O_TMPFILE, under a hidden name.
const struct temporary_kind {
    const char* what;
    bool named;
} temporary_kinds[] = {{"a file of no name", false}, {"a named temporary", true}};

// In a child: makes the file system refuse files of no name, as one without them does.
bool without_files_of_no_name() { return kqtest::refuse_system_call(SYS_openat, EOPNOTSUPP, __O_TMPFILE); }

// A file of no name goes with its writer whatever ends it; a named one goes with the handler, or,
// after SIGKILL, which leaves no handler to run, with the next writer of the same file.
TEST(replace_file, a_signal_that_ends_the_writer_takes_its_temporary_with_it) {
    for (const temporary_kind& kind : temporary_kinds)
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
            SCOPED_TRACE(std::string(kind.what) + ", signal " + std::to_string(sig));
            scratch_folder folder;
            const std::string target = folder.path("text");
            kqtest::write_file(target, "old");
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (kind.named && !without_files_of_no_name()) _exit(2);
                keyquill::remove_temporaries_on_signal();
                keyquill::replacement file(target);
                file.out().write("half");
                raise(sig);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            EXPECT_EQ(kqtest::read_file(target), "old");
            EXPECT_EQ(names_in(folder.path()).size(), kind.named && sig == SIGKILL ? 2u : 1u);
            ASSERT_EQ(keyquill::replace_file(target, "new", 0644), 0);
            EXPECT_EQ(kqtest::read_file(target), "new");
            EXPECT_EQ(names_in(folder.path()), names{"text"});
        }
}

// What a writer removes is only what it can prove dead: a regular file of its own file's
// temporary names that no live writer holds a lock on.
TEST(replace_file, the_next_writer_removes_a_dead_writers_temporaries_and_keeps_everything_else) {
    scratch_folder folder;
    const std::string target = folder.path("text");
    kqtest::write_file(target, "old");
    // A second name another writer holds for the file, to put it back from, is alive while held.
    keyquill::hidden_name held(target);
    ASSERT_TRUE(held.ok());
    const std::string dead = ".text.kqAb12Cd";
    kqtest::write_file(folder.path(dead), "left by a writer long gone");
    // A user's own hidden copy may look like a temporary of six characters ("backup"): only the
    // helper's own mark makes a name one of its temporaries.
    for (const char* name : {".text.kqAb12C", ".text.kqAb12Cde", ".text.kqAb-2Cd", ".other.kqAb12Cd", "text.kqAb12Cd",
                             ".text.backup", ".text.Ab12Cd", ".text.xyAb12Cd"})
        kqtest::write_file(folder.path(name), "someone else's");
    ASSERT_EQ(symlink("text", folder.path(".text.kqZz99Zz").c_str()), 0);
    ASSERT_EQ(mkfifo(folder.path(".text.kqYy88Yy").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(folder.path(".text.kqXx77Xx").c_str(), 0755), 0);
    const names before = names_in(folder.path());
    ASSERT_EQ(before.size(), 14u);
    ASSERT_EQ(keyquill::replace_file(target, "new", 0644), 0);
    names expected = before;
    expected.erase(dead);
    EXPECT_EQ(names_in(folder.path()), expected);
    ASSERT_EQ(held.restore(), 0);
    EXPECT_EQ(kqtest::read_file(target), "old");
}

// A live writer's named temporary stays whatever another writer of the same file does meanwhile,
// and its commit then still goes through.
TEST(replace_file, a_live_writers_named_temporary_is_never_taken_for_a_dead_ones) {
    scratch_folder folder;
    const std::string target = folder.path("text");
    kqtest::write_file(target, "old");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        if (!without_files_of_no_name()) _exit(2);
        keyquill::replacement file(target);
        file.out().write("the live writer's");
        if (write(ready[1], "r", 1) != 1 || read(go[0], &byte, 1) != 1) _exit(3);
        _exit(file.commit(0644) == 0 ? 0 : 4);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(names_in(folder.path()).size(), 2u);
    EXPECT_EQ(keyquill::replace_file(target, "another writer's", 0644), 0);
    EXPECT_EQ(names_in(folder.path()).size(), 2u);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(kqtest::read_file(target), "the live writer's");
    EXPECT_EQ(names_in(folder.path()), names{"text"});
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST(replace_file, a_commit_if_absent_leaves_a_file_made_meanwhile_and_fills_an_empty_name) {
    scratch_folder folder;
    const std::string target = folder.path("text");
    {
        keyquill::replacement file(target);
        file.out().write("setup's bytes");
        // The target appears after the replacement was opened but before its commit, so a check
        // made only at opening would miss it.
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
    // A leftover second hard link to the new file would raise this count to 2.
    EXPECT_EQ(facts.st_nlink, 1u);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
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
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so an open
    // that waited would hang the test.
    ASSERT_EQ(mkfifo(folder.path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(folder.path("folder").c_str(), 0755), 0);
    const int fd = keyquill::open_regular_no_link(folder.path("file").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    for (const char* name : {"link", "dangling", "fifo", "folder"})
        EXPECT_EQ(keyquill::open_regular_no_link(folder.path(name).c_str(), O_RDONLY), keyquill::not_a_regular_file)
            << name;
    EXPECT_EQ(keyquill::open_regular_no_link("/dev/zero", O_RDONLY), keyquill::not_a_regular_file);
    // Cleared first, so the ENOENT below can only come from this call.
    errno = 0;
    EXPECT_EQ(keyquill::open_regular_no_link(folder.path("missing").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A file made where none was goes straight to its name: a writer killed at any moment of it
// leaves either nothing or the whole file, and never a temporary's name for a later writer to
// sweep (a first start lays out a dozen files so, and is never run again once it is whole).
TEST(replace_file, a_file_made_where_none_was_never_has_another_name) {
    scratch_folder folder;
    const int probe = open(folder.path().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0) GTEST_SKIP() << "this file system has no files of no name";
    close(probe);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    ASSERT_EQ(keyquill::replace_file(folder.path("text"), "new", 0644), 0);
    names named;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0) named.insert(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    close(watch);
    EXPECT_EQ(named, names{"text"});
    EXPECT_EQ(kqtest::read_file(folder.path("text")), "new");
}

}  // namespace
