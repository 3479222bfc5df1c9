// Replacing a file of the user's, in a scratch folder: the copy kept beside it, the modes, and
// that nothing but the file and its copy is ever left there.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "src/coach/replace_file.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch.hpp"

using kqtest::names_in;
using keyquill::coach::file_writer;
using keyquill::coach::replace_user_file;

namespace {

// A file that is not there reads as none, for the rows that expect no copy.
std::optional<std::string> contents(const std::string& path) {
    // An empty file gives an empty string and a missing one gives nullopt, so the row with an
    // empty file can tell an empty copy from no copy.
    std::string bytes;
    if (!kqtest::read_file(path, bytes)) return std::nullopt;
    return bytes;
}

// The mode goes on with chmod, which the umask does not touch: 0664 stays 0664 under the fixture's
// umask of 022.
void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
    ASSERT_TRUE(kqtest::write_file(path, bytes)) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The mask drops the file type, so a regular file's 0100640 reads as 0640. A path that cannot be
// read gives 0, which the rows use as the mode of a copy that should not exist.
mode_t mode_of(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class replace_file : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        folder = scratch.path();
        path = folder + "/my_own.txt";
        bak = path + ".bak";
        // The umask is fixed so that a file created afresh has a known mode: 0666 without 022 is
        // 0644, whatever the shell that started the tests had set. It belongs to the whole
        // process, so TearDown puts the old one back.
        old_umask = umask(022);
    }
    void TearDown() override { umask(old_umask); }
    const kqtest::scratch_folder scratch{"kq_replace"};
    std::string folder, path, bak;
    mode_t old_umask = 0;
};

keyquill::coach::file_producer writes(const std::string& text) {
    // The text is captured by value because the producer outlives the argument it was made from.
    // An empty return lets the replacement go ahead; any other text refuses it and becomes the
    // caller's result.
    return [text](file_writer& out) {
        out.write(text);
        return std::string();
    };
}

struct before_case {
    const char* what;
    std::optional<std::string> text;  // the file before, if any
    // Used only when there is a text; without one the new file is expected to have 0644.
    mode_t mode;
    std::optional<std::string> older_copy;
};

TEST_F(replace_file, writes_the_new_text_and_keeps_the_old_one_with_its_mode) {
    const before_case rows[] = {
        {"no file yet", std::nullopt, 0, std::nullopt},
        {"a file only its owner reads", "old text\n", 0600, std::nullopt},
        {"a file others read too", "old text\n", 0644, std::nullopt},
        {"an older copy is replaced", "old text\n", 0640, "older text\n"},
        {"an empty file", "", 0664, std::nullopt},
    };
    for (const before_case& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one folder, so what the last row left must go first, or its copy would be
        // counted in this row.
        for (const std::string& name : names_in(folder)) kqtest::remove_tree(folder + "/" + name);
        if (row.text) write_file(path, *row.text, row.mode);
        // The older copy has 0600 and the file 0640, so the mode check below shows that the copy
        // takes its mode from the file and not from the copy it replaces.
        if (row.older_copy) write_file(bak, *row.older_copy, 0600);

        EXPECT_EQ(replace_user_file(path, writes("new text\n")), "");

        EXPECT_EQ(contents(path), "new text\n");
        EXPECT_EQ(mode_of(path), row.text ? row.mode : 0644);
        EXPECT_EQ(contents(bak), row.text);
        EXPECT_EQ(mode_of(bak), row.text ? row.mode : 0);
        std::set<std::string> expected = {"my_own.txt"};
        if (row.text) expected.insert("my_own.txt.bak");
        EXPECT_EQ(names_in(folder), expected);
    }
}

TEST_F(replace_file, keeps_the_owner_when_root_replaces_a_users_file) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a file another user's";
    write_file(path, "old text\n", 0644);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(replace_user_file(path, writes("new text\n")), "");
    for (const std::string& written : {path, bak}) {
        struct stat status;
        ASSERT_EQ(stat(written.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u) << written;
        EXPECT_EQ(status.st_gid, 65534u) << written;
    }
}

TEST_F(replace_file, a_producer_that_refuses_leaves_the_file_and_no_temporary_file) {
    write_file(path, "old text\n", 0640);
    // Part of the text is written before the refusal, so there is unfinished output to discard.
    // The copy is expected all the same: it is made even when the file itself is not replaced.
    const std::string said = replace_user_file(path, [](file_writer& out) {
        out.write("half of a new");
        return std::string("nothing to type");
    });
    EXPECT_EQ(said, "nothing to type");
    EXPECT_EQ(contents(path), "old text\n");
    EXPECT_EQ(contents(bak), "old text\n");
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"my_own.txt", "my_own.txt.bak"}));
}

TEST_F(replace_file, a_missing_folder_is_reported_in_one_line) {
    const std::string missing = folder + "/nowhere/my_own.txt";
    const std::string said = replace_user_file(missing, writes("new text\n"));
    EXPECT_EQ(said, "Cannot write a new " + missing +
                        ": No such file or directory; the text there is unchanged");
    EXPECT_TRUE(names_in(folder).empty());
}

}  // namespace
