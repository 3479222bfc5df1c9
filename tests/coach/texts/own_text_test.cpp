// Replacing the user's own text, in a scratch folder: the copy kept beside it and when none is,
// the modes, refusals that change nothing, files that are no regular file, and that nothing but
// the file, its copy and the coach's record is ever left there.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/texts/coach_texts.hpp"
#include "src/coach/texts/own_text.hpp"
#include "src/platform/sha256.hpp"
#include "tests/support/files.hpp"
#include "tests/support/read_only.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/small_fs.hpp"

namespace fs = std::filesystem;
using kqtest::names_in;
using keyquill::file_writer;
using keyquill::coach::coach_error;
using keyquill::coach::replace_user_file;
using keyquill::coach::text_kind;

namespace {

// A file that is not there reads as none, for the rows that expect no copy.
std::optional<std::string> contents(const std::string& path) {
    // An empty file gives an engaged optional holding "", so a test can tell an emptied file from
    // one that is gone.
    std::string bytes;
    if (!kqtest::read_file(path, bytes)) return std::nullopt;
    return bytes;
}

// The explicit chmod makes the mode exact, set-id bits included, where creation alone would pass
// it through the umask. A failed ASSERT here leaves only this helper; the calling test goes on
// with its next line.
void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
    ASSERT_TRUE(kqtest::write_file(path, bytes)) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a regular
// file's 0100644 reads as 0644. A failed stat gives 0, and a link reports the mode of its target.
mode_t mode_of(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The text is captured by value because the producer runs after this function's argument may be
// gone.
keyquill::coach::file_producer writes(const std::string& text) {
    return [text](file_writer& out) { out.write(text); };
}

// An installation folder as far as the own text is concerned: my_own.txt and speed/.
class replace_file : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        folder = scratch.path();
        path = folder + "/my_own.txt";
        bak = path + ".bak";
        fs::create_directory(folder + "/speed");
        // The umask belongs to the whole process, so the old one is kept for TearDown. With 022
        // fixed here, the 0644 expected for a new file does not depend on the shell that started
        // the tests.
        old_umask = umask(022);
    }
    void TearDown() override { umask(old_umask); }

    // Passes on whether this call kept a copy of the text it replaced. A refusal is not caught
    // here, so the exception ends the test as a failure.
    bool replace(const std::string& text, text_kind kind) {
        return replace_user_file(path, writes(text), kind).kept_copy;
    }
    // What a refusal said; fails the test when there was none.
    std::string refusal(const keyquill::coach::file_producer& produce, text_kind kind = text_kind::user) {
        // Only coach_error counts as a refusal; another exception type passes through and fails
        // the test. Each refusal must also carry status 1.
        try {
            replace_user_file(path, produce, kind);
        } catch (const coach_error& error) {
            EXPECT_EQ(error.status, 1);
            return error.what();
        }
        // Reached only when nothing was thrown. The failure is not fatal, so the caller's own
        // comparison still runs, against an empty string.
        ADD_FAILURE() << "nothing refused";
        return "";
    }
    // Tests compare the whole set of names, not just the expected ones, so a forgotten temporary
    // shows up as an extra entry.
    std::set<std::string> names() const { return names_in(folder); }
    std::set<std::string> records() const { return names_in(folder + "/speed"); }

    // googletest builds a new fixture object for each test, so no test sees the files of another.
    const kqtest::scratch_folder scratch{"kq_replace"};
    // The helpers read path at the time of the call, so a test may point it elsewhere after SetUp.
    // bak does not follow such a change.
    std::string folder, path, bak;
    mode_t old_umask = 0;
};

// One starting state of the folder and whether the replacement must keep a copy from it.
struct before_case {
    const char* what;
    std::optional<std::string> text;  // the file before, if any
    // Has a meaning only together with a text; the rows without a file give 0 and the new file is
    // then expected to be 0644.
    mode_t mode;
    std::optional<std::string> older_copy;
    // Checked twice: as the value the call returns, and as the choice of which text .bak must hold
    // afterwards.
    bool copied;
};

TEST_F(replace_file, writes_the_new_text_and_keeps_the_old_one_with_its_mode) {
    // The last two rows have nothing worth copying, so the older copy must survive: after them
    // .bak still holds "older text" rather than being emptied or removed.
    const before_case rows[] = {
        {"no file yet", std::nullopt, 0, std::nullopt, false},
        {"a file only its owner reads", "old text\n", 0600, std::nullopt, true},
        {"a file others read too", "old text\n", 0644, std::nullopt, true},
        {"an older copy is replaced", "old text\n", 0640, "older text\n", true},
        {"an empty file holds no text to keep", "", 0664, "older text\n", false},
        {"no file and an older copy", std::nullopt, 0, "older text\n", false},
    };
    for (const before_case& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one fixture, so each one clears what the last left. names() returns its
        // set by value, so the loop walks a snapshot while the entries disappear.
        for (const std::string& name : names()) kqtest::remove_tree(folder + "/" + name);
        fs::create_directory(folder + "/speed");
        if (row.text) write_file(path, *row.text, row.mode);
        // The older copy gets 0600 while its row's file has 0640, so a .bak that merely kept its
        // former mode would be noticed.
        if (row.older_copy) write_file(bak, *row.older_copy, 0600);

        EXPECT_EQ(replace("new text\n", text_kind::user), row.copied);

        EXPECT_EQ(contents(path), "new text\n");
        // The empty file's 0664 matters here: umask 022 would cut it to 0644, so the row passes
        // only if the old mode is set in spite of the umask.
        EXPECT_EQ(mode_of(path), row.text ? row.mode : 0644);
        // With a copy made, .bak must hold the text just replaced. Otherwise it must be as before
        // the call, which includes not being there at all.
        EXPECT_EQ(contents(bak), row.copied ? row.text : row.older_copy);
        if (row.copied) {
            EXPECT_EQ(mode_of(bak), row.mode);
        }
        std::set<std::string> expected = {"my_own.txt", "speed"};
        if (row.copied || row.older_copy) expected.insert("my_own.txt.bak");
        EXPECT_EQ(names(), expected);
        // A text of the user's kind leaves no record; only the coach's own texts are noted below
        // speed/.
        EXPECT_TRUE(records().empty());
    }
}

TEST_F(replace_file, never_carries_a_set_id_or_sticky_bit_over) {
    // The file starts with mode 07755, that is set-user-id, set-group-id and sticky on top of
    // 0755. Both the new text and the copy must come out with the plain 0755.
    write_file(path, "old text\n", 06755 | S_ISVTX);
    EXPECT_TRUE(replace("new text\n", text_kind::user));
    EXPECT_EQ(mode_of(path), 0755u);
    EXPECT_EQ(mode_of(bak), 0755u);
}

// The user's file in the user's folders, as in their home: a folder of root's keeps what is
// made in it root's (see users_installation_test.cpp).
TEST_F(replace_file, keeps_the_owner_when_root_replaces_a_users_file) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a file another user's";
    write_file(path, "old text\n", 0644);
    // chown takes bare numbers, so the id needs no account; it only has to differ from root's 0.
    // The folders change hands as well, because files are created in both of them.
    for (const std::string& mine : {path, folder, folder + "/speed"})
        ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0) << mine;
    // The coach kind makes the call write the record too, so one replacement produces all three
    // files whose owner is checked below.
    EXPECT_TRUE(replace("new text\n", text_kind::coach));
    for (const std::string& written : {path, bak, keyquill::coach::coach_texts_path(folder)}) {
        struct stat status;
        // A fatal check, since the fields of status hold nothing meaningful after a failed stat.
        ASSERT_EQ(stat(written.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u) << written;
        EXPECT_EQ(status.st_gid, 65534u) << written;
    }
}

TEST_F(replace_file, a_producer_that_refuses_changes_neither_file_and_leaves_no_temporary) {
    write_file(path, "old text\n", 0640);
    write_file(bak, "the text before it\n", 0640);
    // The producer fails after some output, so half a text already exists when the replacement is
    // given up. Its own message must reach the caller word for word, without the "Cannot write a
    // new" frame used for system errors.
    EXPECT_EQ(refusal([](file_writer& out) {
                  out.write("half of a new");
                  throw coach_error("nothing to type", 1);
              }),
              "nothing to type");
    EXPECT_EQ(contents(path), "old text\n");
    EXPECT_EQ(contents(bak), "the text before it\n");
    EXPECT_EQ(names(), (std::set<std::string>{"my_own.txt", "my_own.txt.bak", "speed"}));
}

TEST_F(replace_file, a_text_that_cannot_be_renamed_over_at_the_last_step_leaves_the_copy_as_it_was) {
    // With an older copy, that copy must be back in place after the failure; without one, no .bak
    // may remain from the attempt.
    for (const bool older_copy : {true, false}) {
        SCOPED_TRACE(older_copy ? "an older copy" : "no copy yet");
        for (const std::string& name : names()) kqtest::remove_tree(folder + "/" + name);
        fs::create_directory(folder + "/speed");
        write_file(path, "old text\n", 0644);
        if (older_copy) write_file(bak, "the text before it\n", 0644);
        // Only an immutable text refuses the rename; a write bit cleared does not.
        const kqtest::read_only_file locked(path);
        // The lock is declared inside the loop, so it goes out of scope before the next pass
        // clears the folder and writes the text again.
        if (!locked.ok() || geteuid() != 0) GTEST_SKIP() << "only an immutable file refuses a rename: " << locked.why();
        const std::string said = refusal(writes("new text\n"));
        EXPECT_NE(said.find("; the text there is unchanged"), std::string::npos) << said;
        EXPECT_EQ(contents(path), "old text\n");
        // The explicit optional gives both branches of the conditional a common type, which a
        // string and nullopt would lack.
        EXPECT_EQ(contents(bak), older_copy ? std::optional<std::string>("the text before it\n") : std::nullopt);
        std::set<std::string> expected = {"my_own.txt", "speed"};
        if (older_copy) expected.insert("my_own.txt.bak");
        EXPECT_EQ(names(), expected);
    }
}

TEST_F(replace_file, a_missing_folder_is_reported_in_one_line) {
    // The parent folder does not exist, so the attempt fails with ENOENT. The set of names below
    // shows that it was not created on the way either.
    path = folder + "/nowhere/my_own.txt";
    EXPECT_EQ(refusal(writes("new text\n")),
              "Cannot write a new " + path + ": No such file or directory; the text there is unchanged");
    EXPECT_EQ(names(), (std::set<std::string>{"speed"}));
}

// The suite needs a name of its own because googletest does not allow TEST and TEST_F under the
// same one.
TEST(replace_file_full_disk, a_text_that_does_not_fit_changes_neither_file) {
    kqtest::small_file_system disk(256 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const std::string path = disk.path("my_own.txt");
    // Both files are written before the disk is filled, while there is still room for them. The
    // test then depends on fill() leaving less than the 64 KiB that the new text needs.
    ASSERT_TRUE(kqtest::write_file(path, "old text\n"));
    ASSERT_TRUE(kqtest::write_file(path + ".bak", "the text before it\n"));
    ASSERT_TRUE(disk.fill(16 * 1024));
    const std::string big(64 * 1024, 'x');
    try {
        replace_user_file(path, writes(big), text_kind::user);
        ADD_FAILURE() << "the disk took it";
    } catch (const coach_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot write a new " + path + ": No space left on device; the text there is unchanged");
    }
    EXPECT_EQ(kqtest::read_file(path), "old text\n");
    EXPECT_EQ(kqtest::read_file(path + ".bak"), "the text before it\n");
    // Finds a leftover whose name has one character before "my_own", such as a leading dot. The
    // text and its copy match at position 0 and unrelated names give npos, so both pass.
    for (const std::string& name : names_in(disk.path())) EXPECT_NE(name.find("my_own"), 1u) << name;
}

TEST_F(replace_file, a_text_the_coach_wrote_is_replaced_without_a_copy) {
    write_file(path, "the user's text\n", 0644);
    // No record exists yet, so the text there counts as the user's and is copied. The call also
    // notes the digest of "first drill", which decides the next step.
    EXPECT_TRUE(replace("first drill\n", text_kind::coach));
    // The text being replaced is now one the coach noted, so no copy is made and .bak keeps the
    // user's text instead of a drill.
    EXPECT_FALSE(replace("second drill\n", text_kind::coach));
    EXPECT_EQ(contents(bak), "the user's text\n");
    // An import over a drill keeps the user's text as the copy, and then copies the import.
    EXPECT_FALSE(replace("an import\n", text_kind::user));
    EXPECT_EQ(contents(bak), "the user's text\n");
    // The import was written with the user kind and so is not in the record. It is treated like
    // typed text and takes the place of the older copy.
    EXPECT_TRUE(replace("third drill\n", text_kind::coach));
    EXPECT_EQ(contents(bak), "an import\n");
    // The user's edit of a drill is the user's text.
    write_file(path, "third drill, edited\n", 0644);
    // A text is recognised by its content, not by who last wrote the file: the edit changes the
    // digest, which then matches no noted one.
    EXPECT_TRUE(replace("fourth drill\n", text_kind::coach));
    EXPECT_EQ(contents(bak), "third drill, edited\n");
    EXPECT_EQ(names(), (std::set<std::string>{"my_own.txt", "my_own.txt.bak", "speed"}));
    // Four drills were noted, yet speed/ holds the record alone, without a temporary from
    // rewriting it.
    EXPECT_EQ(records(), (std::set<std::string>{"coach_texts"}));
}

TEST_F(replace_file, the_record_holds_one_digest_a_line_and_skips_damaged_lines) {
    const std::string record = keyquill::coach::coach_texts_path(folder);
    const std::string drill = "a drill\n";
    // Three kinds of damage: words, 64 hex digits in capitals, and a line of 70 digits. None
    // counts as a digest, and the next replacement rewrites the record without them.
    write_file(record, "not a digest\n" + std::string(64, 'A') + "\n" + std::string(70, '0') + "\n", 0644);
    replace(drill, text_kind::coach);
    const std::string digest = keyquill::sha256_hex(drill);
    EXPECT_EQ(contents(record), digest + "\n");
    EXPECT_EQ(keyquill::coach::read_coach_texts(folder), std::vector<std::string>{digest});
    // A record cut short in its last line, or one linked elsewhere, is neither trusted nor followed.
    write_file(record, digest.substr(0, 40), 0644);
    EXPECT_TRUE(keyquill::coach::read_coach_texts(folder).empty());
    // The link's target holds a perfectly valid digest, so the empty result can only come from
    // refusing the link itself.
    write_file(folder + "/elsewhere", digest + "\n", 0644);
    fs::remove(record);
    fs::create_symlink(folder + "/elsewhere", record);
    EXPECT_TRUE(keyquill::coach::read_coach_texts(folder).empty());
    // The text there is the coach's own "a drill", yet a copy is expected: the record cannot be
    // read through the link, so the text counts as the user's. Doubt leads to one copy too many,
    // not to a lost text.
    EXPECT_TRUE(replace("another drill\n", text_kind::coach));
    EXPECT_EQ(contents(folder + "/elsewhere"), digest + "\n");
    // The new record takes the place of the link as a regular file, which is why the target above
    // kept its single line.
    EXPECT_FALSE(fs::is_symlink(record));
}

TEST_F(replace_file, the_record_keeps_the_newest_texts_only) {
    const std::size_t limit = keyquill::coach::remembered_texts;
    std::string many;
    // The newest digest stands last. With ten lines over the limit and one more added by the
    // replacement, the eleven oldest must go.
    for (std::size_t i = 0; i < limit + 10; ++i) many += keyquill::sha256_hex(std::to_string(i)) + "\n";
    write_file(keyquill::coach::coach_texts_path(folder), many, 0644);
    replace("a drill\n", text_kind::coach);
    const std::vector<std::string> kept = keyquill::coach::read_coach_texts(folder);
    ASSERT_EQ(kept.size(), limit);
    EXPECT_EQ(kept.back(), keyquill::sha256_hex("a drill\n"));
}

// The plant function puts something other than a regular file where the user's text belongs.
struct planted_case {
    const char* what;
    std::function<void(const std::string& path, const std::string& folder)> plant;
};

TEST_F(replace_file, refuses_a_file_that_is_no_regular_file_and_follows_no_link) {
    const planted_case rows[] = {
        {"a link to a file",
         [](const std::string& path, const std::string& folder) { fs::create_symlink(folder + "/target", path); }},
        {"a link to nothing",
         [](const std::string& path, const std::string& folder) { fs::create_symlink(folder + "/none", path); }},
        {"a link to a device", [](const std::string& path, const std::string&) { fs::create_symlink("/dev/zero", path); }},
        {"a FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
        {"a folder", [](const std::string& path, const std::string&) { fs::create_directory(path); }},
    };
    for (const planted_case& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string& name : names()) kqtest::remove_tree(folder + "/" + name);
        fs::create_directory(folder + "/speed");
        // The target is made for each row, though only the first links to it. Its set-user-id mode
        // would be lost by most writes or mode changes made through the link, so 04755 afterwards
        // is a sensitive check.
        write_file(folder + "/target", "another file\n", 04755);
        row.plant(path, folder);
        const std::set<std::string> before = names();
        // The coach kind is tried as well because it writes a record; the check on records() shows
        // that a refused drill is not noted.
        for (const text_kind kind : {text_kind::user, text_kind::coach})
            EXPECT_EQ(refusal(writes("new text\n"), kind),
                      path + " is not a regular file (a link, a FIFO, a device or a folder); nothing was replaced");
        EXPECT_EQ(names(), before);
        EXPECT_EQ(contents(folder + "/target"), "another file\n");
        EXPECT_EQ(mode_of(folder + "/target"), 04755u);
        EXPECT_TRUE(records().empty());
    }
}

// The record lies below speed/: with the folder the installation, a link there is not followed
// even by a writer that was never told to look (a speed/ swapped for a link after the coach's
// first look), and the text stays as it was.
TEST_F(replace_file, writes_no_record_through_a_speed_folder_that_is_a_link) {
    const keyquill::installation_root_scope inside(folder);
    write_file(path, "the user's text\n", 0644);
    const std::string elsewhere = scratch.path("elsewhere");
    fs::create_directory(elsewhere);
    // fs::remove takes away a folder only when it is empty, which speed/ still is at this point.
    fs::remove(folder + "/speed");
    fs::create_directory_symlink(elsewhere, folder + "/speed");
    const std::string said = refusal(writes("a drill\n"), text_kind::coach);
    // rfind with position 0 can match only at the start, so this tests for a prefix. The system's
    // reason between the two checked parts is left open.
    EXPECT_EQ(said.rfind("Cannot note the new text in " + folder + "/speed/coach_texts: ", 0), 0u) << said;
    EXPECT_NE(said.find("; nothing was replaced"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(contents(path), "the user's text\n");
    // Tests that the optional is empty: the failed record stops the replacement before a copy is
    // left behind.
    EXPECT_FALSE(contents(bak));
}

// The standard's own examples: the empty message, one block, two blocks, and a million bytes.
TEST(sha256, gives_the_digests_of_the_standards_examples_fed_whole_or_in_pieces) {
    struct vector_case {
        std::string message;
        const char* digest;
    };
    const vector_case rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const vector_case& row : rows) {
        // The trace is cut to 20 characters because one message is a million bytes long.
        SCOPED_TRACE(row.message.substr(0, 20));
        EXPECT_EQ(keyquill::sha256_hex(row.message), row.digest);
        // The sizes lie around SHA-256's 64-byte block and around 56, where the 8-byte length no
        // longer fits behind the message, so pieces end just before, at and just after both.
        for (const std::size_t piece : {1, 3, 55, 56, 63, 64, 65, 1000}) {
            keyquill::sha256 hash;
            // substr shortens the last piece to what is left. For the empty message the loop does
            // not run, which checks the digest of a hash that was never fed.
            for (std::size_t at = 0; at < row.message.size(); at += piece)
                hash.update(std::string_view(row.message).substr(at, piece));
            EXPECT_EQ(hash.hex_digest(), row.digest) << piece;
        }
    }
}

// Every length around the padding's turn, checked against another implementation.
TEST(sha256, pads_every_length_around_a_block_end) {
    // Padding adds one byte and an 8-byte length. 55 + 1 + 8 fills exactly one block of 64, 56
    // bytes spill into a second block, and 64 bytes leave the padding a block of its own.
    EXPECT_EQ(keyquill::sha256_hex(std::string(55, 'a')),
              "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(keyquill::sha256_hex(std::string(56, 'a')),
              "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    EXPECT_EQ(keyquill::sha256_hex(std::string(64, 'a')),
              "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

}  // namespace
