// What a git index gives the code import, on index files made by hand: every version and
// object id length, the entries git writes for conflicts and sparse checkouts, and the damaged
// or not understood ones that leave a folder to the walk. code_import_test.cpp reads the
// indexes git itself writes; the config's values are read here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/coach/texts/git_index.hpp"
#include "tests/support/git_index_file.hpp"

namespace {

using namespace keyquill::coach;
using kqtest::git_index_file;
using kqtest::index_extension;
using kqtest::index_row;

// Gathers what the callback was given beside the final outcome. On a damaged index, paths can hold
// the entries handed over before the damage was met, so the two are checked separately.
struct read_back {
    index_outcome outcome;
    std::vector<std::string> paths;  // a folder's with a '+' in front
};

// The default of 20 is the length of a SHA-1 id; a SHA-256 index has to be read with 32. Each path
// is copied into a string of its own within the callback, so the result doesn't lean on the entry
// once the callback returns.
read_back read(const std::string& bytes, std::size_t id_size = 20) {
    read_back out;
    out.outcome = read_git_index(bytes, id_size, [&out](const index_entry& entry) {
        out.paths.push_back((entry.folder ? "+" : "") + std::string(entry.path));
    });
    return out;
}

// Stands in the byte order git keeps: '.' sorts before 'i', so lib/list.h comes before
// lib/listing/deep.c. The shared beginnings exercise version 4, where a path is stored as a cut
// from the one before: from lib/list.h to lib/listing/deep.c, 2 bytes go and "ing/deep.c" is
// added.
const std::vector<index_row> project = {
    {"Makefile"}, {"lib/list.c"}, {"lib/list.h"}, {"lib/listing/deep.c"}, {"main.c"}, {"src/a.py"}};
const std::vector<std::string> project_paths = {"Makefile", "lib/list.c", "lib/list.h", "lib/listing/deep.c",
                                                "main.c", "src/a.py"};

TEST(git_index, gives_every_path_in_each_version_and_object_id_length) {
    for (int version : {2, 3, 4})
        for (std::size_t id_size : {20u, 32u}) {
            SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(id_size) + "-byte ids");
            const read_back got = read(git_index_file(version, id_size, project), id_size);
            EXPECT_EQ(got.outcome, index_outcome::read);
            EXPECT_EQ(got.paths, project_paths);
        }
}

// The three rows of a.c are the stages of one conflict, 1 to 3, and have to come out as a single
// path. The last path is 5009 bytes long, more than the 12-bit length field can hold (4095), so
// its end must be found by its NUL.
TEST(git_index, gives_a_path_in_conflict_once_and_marks_the_folders_of_a_sparse_index) {
    const std::vector<index_row> rows = {{"a.c", 0100644, 1},           {"a.c", 0100644, 2}, {"a.c", 0100644, 3},
                                         {"b.c", 0100644, 0, true},     {"out/", 040000, 0, true},
                                         {"z/long/" + std::string(5000, 'n') + ".c"}};
    // Version 2 is left out because it has no extended flags, which the entries of a sparse
    // checkout need.
    for (int version : {3, 4}) {
        SCOPED_TRACE("version " + std::to_string(version));
        // The small first letter of "sdir" marks an extension a reader must understand, so the
        // outcome is read only if it is known by name.
        const read_back got = read(git_index_file(version, 20, rows, {{"sdir", ""}}));
        EXPECT_EQ(got.outcome, index_outcome::read);
        EXPECT_EQ(got.paths, (std::vector<std::string>{"a.c", "b.c", "+out/", rows.back().path}));
    }
}

// An extension whose signature starts with a capital may be skipped; with any other first letter
// it must be understood. "link" has an outcome of its own, apart from the unknown "newx".
TEST(git_index, passes_optional_extensions_by_and_refuses_what_it_does_not_understand) {
    struct row {
        const char* what;
        std::string bytes;
        index_outcome outcome;
    };
    std::string version_5 = git_index_file(2, 20, project);
    // The version is a big-endian number in bytes 4 to 7, so byte 7 alone turns 2 into 5.
    version_5[7] = 5;
    const std::vector<row> rows = {
        {"a cache tree, resolve-undo, the untracked cache, the end-of-entries mark",
         git_index_file(2, 20, project, {{"TREE", std::string(40, 't')}, {"REUC", "x"}, {"UNTR", ""}, {"EOIE", "1234"}}),
         index_outcome::read},
        {"a split index", git_index_file(2, 20, project, {{"TREE", ""}, {"link", std::string(20, '\0')}}),
         index_outcome::split},
        {"a required extension to come", git_index_file(2, 20, project, {{"newx", "1"}}),
         index_outcome::unknown_extension},
        {"a version to come", version_5, index_outcome::unknown_version},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(read(r.bytes).outcome, r.outcome);
    }
}

// Each damaged copy differs from a good index in one byte, so a row fails for its own reason.
// Offsets count from the 12-byte header; with 20-byte ids an entry has its flags at 60 and 61 and
// its name from 62.
TEST(git_index, finds_each_damage_and_gives_a_cut_file_only_what_it_holds) {
    struct row {
        const char* what;
        std::string bytes;
    };
    const std::string good = git_index_file(2, 20, project, {{"TREE", "abc"}});
    std::string wrong_signature = good;
    wrong_signature[0] = 'd';
    std::string extended_in_version_2 = good;
    // Bit 0x40 of the first flag byte says that more flags follow, which only version 3 and later
    // allow.
    extended_in_version_2[12 + 60] |= 0x40;
    std::string length_past_the_name = good;
    length_past_the_name[12 + 61] = 12;  // "Makefile" is 8 long: the name would take its padding in
    std::string more_entries = good;
    // The low byte of the entry count: 7 announced, 6 there.
    more_entries[11] = 7;
    std::string extension_past_the_end = good;
    // Steps back over the 20-byte checksum and the 3 bytes "abc" to the last byte of the
    // extension's length. Saying 4 instead of 3 makes it run one byte into the checksum.
    extension_past_the_end[good.size() - 20 - 3 - 1] = 4;
    std::string v4 = git_index_file(4, 20, project);
    std::string strips_too_much = v4;
    strips_too_much[12 + 62] = 9;  // from the empty path before the first entry
    const std::vector<row> rows = {
        {"another signature", wrong_signature},
        {"the extended flag in version 2", extended_in_version_2},
        {"a name length that takes a NUL in", length_past_the_name},
        {"more entries than there are", more_entries},
        {"an extension longer than the file", extension_past_the_end},
        {"version 4 taking more of the path before than there is", strips_too_much},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(read(r.bytes).outcome, index_outcome::damaged);
    }
    // The checksum is not checked, so a file cut just after its entries still reads: the paths of a
    // cut file are those of the whole, as far as they go.
    struct whole_file {
        std::string bytes;
        // The index doesn't record its id length, so each cut has to be read with the one its
        // whole was written with.
        std::size_t id_size;
    };
    const std::vector<whole_file> wholes = {{good, 20}, {v4, 20}, {git_index_file(3, 32, project, {{"UNTR", "u"}}), 32}};
    for (const whole_file& whole : wholes) {
        const std::vector<std::string> all = read(whole.bytes, whole.id_size).paths;
        for (std::size_t size = 0; size < whole.bytes.size(); ++size) {
            SCOPED_TRACE("cut to " + std::to_string(size) + " of " + std::to_string(whole.bytes.size()) + " bytes");
            const read_back cut = read(whole.bytes.substr(0, size), whole.id_size);
            // Must stop the test on failure: std::equal below takes no end for the second range
            // and would read past all if the cut gave more paths.
            ASSERT_LE(cut.paths.size(), all.size());
            EXPECT_TRUE(std::equal(cut.paths.begin(), cut.paths.end(), all.begin()));
            // A cut may pass as read only with the full list; one that loses an entry has to be
            // called damaged, so a short list is never taken for a complete one.
            if (cut.outcome == index_outcome::read) EXPECT_EQ(cut.paths, all);
            else EXPECT_EQ(cut.outcome, index_outcome::damaged);
        }
    }
}

// The key asked for is the one that names a repository's hash, and with it the id length its index
// needs. An empty value is expected where the section doesn't hold the key; a key without '='
// gives "true" instead.
TEST(git_config, gives_a_keys_last_value_in_its_section_as_git_reads_it) {
    struct row {
        const char* what;
        std::string config;
        std::string value;
    };
    const std::vector<row> rows = {
        {"a plain value", "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectformat = sha256\n", "sha256"},
        {"names in any case", "[Extensions]\n\tobjectFormat=sha256\n", "sha256"},
        {"a key on the section's line, quoted", "[extensions] objectformat = \"sha256\"\n", "sha256"},
        {"a comment after the value", "[extensions]\n\tobjectformat = sha256 ; the new ids\n", "sha256"},
        {"a value carried over a line end", "[extensions]\n\tobjectformat = sha\\\n256\n", "sha256"},
        {"the last of two", "[extensions]\nobjectformat = sha1\n[extensions]\nobjectformat = sha256\n", "sha256"},
        {"a subsection is another section", "[extensions \"x\"]\n\tobjectformat = sha256\n", ""},
        {"a section in a comment", "# [extensions]\n\tobjectformat = sha256\n", ""},
        {"a longer key", "[extensions]\n\tobjectformatx = sha256\n", ""},
        {"a key in the section after", "[extensions]\n[core]\n\tobjectformat = sha256\n", ""},
        {"a key alone is true", "[extensions]\n\tobjectformat\n", "true"},
        {"blanks and signs inside quotes kept", "[extensions]\n\tobjectformat = \" a ; b \" \n", " a ; b "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(git_config_value(r.config, "extensions", "objectformat"), r.value);
    }
}

}  // namespace
