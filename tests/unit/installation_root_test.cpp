// Opening inside the installation: beneath its folder, with no link followed at any part of the
// path, whether the kernel resolves the path (openat2) or the folders are walked one by one.
#include "src/platform/installation_root.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "src/platform/owned_file.hpp"
#include "src/platform/replace_file.hpp"
#include "tests/unit/support.hpp"

namespace {

using kqtest::names_in;
using kqtest::read_file;
using kqtest::run_child;
using kqtest::write_file;

// How the folders are reached in the child that opens: the kernel's way, or the walk.
const struct resolver {
    const char* what;
    int refusal;  // what openat2 fails with; 0: it works
} resolvers[] = {
    {"openat2", 0},
    {"a walk, openat2 missing", ENOSYS},
    {"a walk, openat2 refused", EPERM},
};

// What an open came to, in words.
std::string result_of(int fd) {
    if (fd == keyquill::not_a_regular_file) return "not a regular file";
    if (fd < 0) return std::strerror(errno);
    struct stat facts {};
    fstat(fd, &facts);
    close(fd);
    return S_ISREG(facts.st_mode) ? "opened" : "opened something else";
}

// scratch/inst is the installation; scratch/inst_link a link to it, as a HOME's keyQuill may be;
// scratch/elsewhere what the planted links lead to.
class inside_installation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        for (const char* folder : {"inst", "inst/speed", "elsewhere", "elsewhere/speed"})
            ASSERT_EQ(mkdir(scratch.path(folder).c_str(), 0755), 0) << folder;
        for (const char* file : {"inst/top.txt", "inst/speed/blocks.tsv", "elsewhere/file", "elsewhere/speed/blocks.tsv"})
            ASSERT_TRUE(write_file(scratch.path(file), "bytes\n")) << file;
        ASSERT_EQ(symlink("inst", scratch.path("inst_link").c_str()), 0);
        ASSERT_EQ(symlink("../elsewhere", scratch.path("inst/linked").c_str()), 0);
        ASSERT_EQ(symlink("../../elsewhere", scratch.path("inst/speed/deeper").c_str()), 0);
        ASSERT_EQ(symlink("../../elsewhere/file", scratch.path("inst/speed/last").c_str()), 0);
        ASSERT_EQ(mkfifo(scratch.path("inst/speed/fifo").c_str(), 0644), 0);
        // Making a device node needs a privilege even root may lack in a container.
        has_device = mknod(scratch.path("inst/speed/null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    }
    std::string inst() const { return scratch.path("inst"); }

    kqtest::scratch_folder scratch{"kq_inside"};
    bool has_device = false;
};

TEST_F(inside_installation, no_link_below_the_installation_folder_is_followed_however_the_folders_are_reached) {
    const struct {
        const char* what;
        const char* root;  // below the scratch folder
        const char* path;  // below the root
        const char* result;
    } rows[] = {
        {"a file at the top", "inst", "top.txt", "opened"},
        {"a file in a folder", "inst", "speed/blocks.tsv", "opened"},
        {"the installation folder itself a link", "inst_link", "speed/blocks.tsv", "opened"},
        {"a path that climbs and stays inside", "inst", "speed/../top.txt", "opened"},
        {"a link for the first folder", "inst", "linked/file", std::strerror(ELOOP)},
        {"a link for a deeper folder", "inst", "speed/deeper/speed/blocks.tsv", std::strerror(ELOOP)},
        {"a link at the last part", "inst", "speed/last", "not a regular file"},
        {"a path that climbs out", "inst", "speed/../../elsewhere/file", std::strerror(EXDEV)},
        {"a FIFO, never waited on", "inst", "speed/fifo", "not a regular file"},
        {"a device", "inst", "speed/null", "not a regular file"},
        {"a folder", "inst", "speed", "not a regular file"},
        {"a missing file", "inst", "speed/none", std::strerror(ENOENT)},
        {"a missing folder", "inst", "none/file", std::strerror(ENOENT)},
    };
    for (const resolver& way : resolvers) {
        SCOPED_TRACE(way.what);
        const kqtest::outcome got = run_child([&] {
            if (way.refusal != 0 && !kqtest::refuse_system_call(SYS_openat2, way.refusal)) return 2;
            for (const auto& row : rows) {
                keyquill::set_installation_root(scratch.path(row.root));
                const std::string path = scratch.path(row.root) + "/" + row.path;
                std::printf("%s\n", result_of(keyquill::open_regular_no_link(path.c_str(), O_RDONLY)).c_str());
            }
            return 0;
        });
        ASSERT_EQ(got.status, "exit 0") << got.err;
        std::istringstream lines(got.out);
        for (const auto& row : rows) {
            std::string line;
            std::getline(lines, line);
            if (std::string(row.what) == "a device" && !has_device) continue;
            EXPECT_EQ(line, row.result) << row.what;
        }
    }
}

// keyquill names its files relative to the folder it changed into: with no installation set,
// that is the working directory, and an absolute path is the user's own, opened as named.
TEST_F(inside_installation, relative_paths_lie_in_the_working_directory_and_others_are_opened_as_named) {
    const kqtest::inside_folder in(inst());
    ASSERT_TRUE(in.ok());
    keyquill::set_installation_root("");
    EXPECT_EQ(result_of(keyquill::open_regular("./speed/blocks.tsv", O_RDONLY)), "opened");
    errno = 0;
    EXPECT_EQ(keyquill::open_regular("linked/file", O_RDONLY), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(keyquill::open_regular("speed/last", O_RDONLY), -1);
    EXPECT_EQ(result_of(keyquill::open_regular(scratch.path("inst/speed/last").c_str(), O_RDONLY)), "opened");
    EXPECT_EQ(result_of(keyquill::open_regular(scratch.path("inst/linked/file").c_str(), O_RDONLY)), "opened");
}

// The writers that go through the folders: a replacement, a folder opened for its lock, a look at
// what stands at a name.
TEST_F(inside_installation, nothing_is_written_or_locked_through_a_linked_folder) {
    const keyquill::installation_root_scope scope(inst());
    ASSERT_EQ(unlink(scratch.path("inst/speed/blocks.tsv").c_str()), 0);
    ASSERT_EQ(symlink("../../elsewhere/speed", scratch.path("inst/speed/inner").c_str()), 0);
    EXPECT_EQ(keyquill::replace_file(inst() + "/linked/coach_texts", "x", 0644), ELOOP);
    EXPECT_EQ(keyquill::replace_file(inst() + "/speed/inner/blocks.tsv", "x", 0644), ELOOP);
    EXPECT_EQ(keyquill::replace_file(inst() + "/speed/blocks.tsv", "new\n", 0644), 0);
    EXPECT_EQ(read_file(inst() + "/speed/blocks.tsv"), "new\n");
    EXPECT_EQ(names_in(scratch.path("elsewhere")), (std::set<std::string>{"file", "speed"}));
    EXPECT_EQ(names_in(scratch.path("elsewhere/speed")), std::set<std::string>{"blocks.tsv"});
    EXPECT_EQ(read_file(scratch.path("elsewhere/speed/blocks.tsv")), "bytes\n");

    errno = 0;
    EXPECT_EQ(keyquill::open_folder((inst() + "/linked").c_str()), -1);
    EXPECT_EQ(errno, ELOOP);
    const int speed = keyquill::open_folder((inst() + "/speed").c_str());
    EXPECT_GE(speed, 0);
    if (speed >= 0) close(speed);
    struct stat facts {};
    EXPECT_EQ(keyquill::stat_no_link(inst() + "/linked/file", facts), -1);
    ASSERT_EQ(keyquill::stat_no_link(inst() + "/linked", facts), 0);
    EXPECT_TRUE(S_ISLNK(facts.st_mode));
}

}  // namespace
