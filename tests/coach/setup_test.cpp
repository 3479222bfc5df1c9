/*
 * Checks how a keyquill home folder is filled from an installation image, how that image is found
 * and which HOME values are accepted. The first tests call the library directly and compare both
 * the steps it returns and the files on disk with the home_files table, so a file added to that
 * table is checked without a new test. The last ones run the built program and look at its exit
 * status, its output and the folder it leaves. Each test that touches the disk makes its own
 * temporary home, so the tests can run in any order.
 */
#include "src/coach/setup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "keyquill/home_files.hpp"
#include "tests/support/files.hpp"
#include "tests/support/session.hpp"

namespace fs = std::filesystem;
using keyquill::coach::setup_action;
using keyquill::coach::setup_error;
using keyquill::coach::setup_step;

namespace {

using kqtest::read_file;
using kqtest::write_file;

// A temporary HOME with no keyQuill folder in it yet, as a new user has.
struct empty_home : kqtest::installation {
    // The base part is complete before this body runs, so its folder can be removed here while
    // root() stays usable for other files. A folder that is not there is no error for remove_all.
    empty_home() { fs::remove_all(dir()); }
};

// Every entry below the folder, so that a stray temporary file shows.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    // The iterator throws when the folder does not exist, so callers need it in place. It yields
    // folders as well as files and does not go into linked folders.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

std::set<std::string> listed_entries() {
    // The walk in entries() also yields the folder that holds speed/blocks.tsv, while the table is
    // read as a list of files, so the folder is added by hand. A table entry in another new
    // subfolder would need its folder added here too.
    std::set<std::string> names{"speed"};
    for (const keyquill::home_file& file : keyquill::home_files) names.insert(file.path);
    return names;
}

setup_action action_of(const std::vector<setup_step>& steps, const std::string& path) {
    for (const setup_step& step : steps)
        if (step.path == path) return step.action;
    // The failure is recorded without ending the test, so the value returned after it cannot make
    // a test pass, even one that expects kept.
    ADD_FAILURE() << path << " was not set up";
    return setup_action::kept;
}

}  // namespace

TEST(lay_out_home, a_new_home_gets_every_file_of_the_image) {
    empty_home home;
    const auto steps = keyquill::coach::lay_out_home(KEYQUILL_IMAGE_DIR, home.dir());
    EXPECT_EQ(entries(home.dir()), listed_entries());
    for (const keyquill::home_file& file : keyquill::home_files) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(action_of(steps, file.path), setup_action::installed);
        EXPECT_EQ(home.read(file.path), read_file(std::string(KEYQUILL_IMAGE_DIR) + "/" + file.path));
    }
}

TEST(lay_out_home, keeps_every_file_of_the_users_and_refreshes_the_programs) {
    empty_home home;
    keyquill::coach::lay_out_home(KEYQUILL_IMAGE_DIR, home.dir());
    // Each file gets a text with its own path in it, so a file that was overwritten, or that
    // received another file's content, shows in the comparison below.
    for (const keyquill::home_file& file : keyquill::home_files)
        home.write(file.path, std::string("changed: ") + file.path);
    const auto steps = keyquill::coach::lay_out_home(KEYQUILL_IMAGE_DIR, home.dir());
    EXPECT_EQ(entries(home.dir()), listed_entries());
    for (const keyquill::home_file& file : keyquill::home_files) {
        SCOPED_TRACE(file.path);
        // The owner in the table decides the outcome on a second run: a user's file keeps its
        // changed text, and any other file gets the image's bytes back.
        if (file.whose == keyquill::owner::user) {
            EXPECT_EQ(action_of(steps, file.path), setup_action::kept);
            EXPECT_EQ(home.read(file.path), std::string("changed: ") + file.path);
        } else {
            EXPECT_EQ(action_of(steps, file.path), setup_action::refreshed);
            EXPECT_EQ(home.read(file.path), read_file(std::string(KEYQUILL_IMAGE_DIR) + "/" + file.path));
        }
    }
}

TEST(lay_out_home, a_missing_file_of_the_users_comes_back_fresh_and_a_dangling_link_stays) {
    empty_home home;
    keyquill::coach::lay_out_home(KEYQUILL_IMAGE_DIR, home.dir());
    fs::remove(home.path("my_own.txt"));
    fs::remove(home.path("speed/blocks.tsv"));
    // The link's target does not exist, so a check that follows links would take the file for
    // missing. The link must count as present: it is kept, and nothing is created at its target.
    fs::create_symlink(home.root() + "/nowhere", home.path("speed/blocks.tsv"));
    const auto steps = keyquill::coach::lay_out_home(KEYQUILL_IMAGE_DIR, home.dir());
    EXPECT_EQ(action_of(steps, "my_own.txt"), setup_action::installed);
    EXPECT_EQ(home.read("my_own.txt"), read_file(std::string(KEYQUILL_IMAGE_DIR) + "/my_own.txt"));
    EXPECT_EQ(action_of(steps, "speed/blocks.tsv"), setup_action::kept);
    EXPECT_TRUE(fs::is_symlink(home.path("speed/blocks.tsv")));
    EXPECT_FALSE(fs::exists(home.root() + "/nowhere"));
}

TEST(lay_out_home, stops_at_a_file_where_a_folder_belongs_and_leaves_no_temporary_file) {
    empty_home home;
    // The home starts without its folder, so it is made first to hold the plain file that takes
    // the place of the speed folder.
    fs::create_directories(home.dir());
    write_file(home.path("speed"), "not a folder");
    try {
        keyquill::coach::lay_out_home(KEYQUILL_IMAGE_DIR, home.dir());
        ADD_FAILURE() << "no error";
    } catch (const setup_error& error) {
        EXPECT_EQ(std::string(error.what()), home.path("speed") + ": not a folder");
    }
    EXPECT_EQ(home.read("speed"), "not a folder");
    // The name is searched for in the whole relative path, so a leftover inside a subfolder is
    // found as well.
    for (const std::string& name : entries(home.dir()))
        EXPECT_EQ(name.find(".setup-"), std::string::npos) << name;
}

TEST(lay_out_home, stops_at_a_folder_where_a_program_file_belongs) {
    empty_home home;
    // This makes help.md itself a folder, along with the home folder above it.
    fs::create_directories(home.path("help.md"));
    EXPECT_THROW(keyquill::coach::lay_out_home(KEYQUILL_IMAGE_DIR, home.dir()), setup_error);
    EXPECT_TRUE(fs::is_directory(home.path("help.md")));
    for (const std::string& name : entries(home.dir()))
        EXPECT_EQ(name.find(".setup-"), std::string::npos) << name;
}

// An image laid out in a scratch tree as an install or a build would have it.
struct image_tree : empty_home {
    void lay_image(const std::string& folder) const {
        // The recursive copy creates the last folder of the path but not the ones above it.
        fs::create_directories(fs::path(folder).parent_path());
        fs::copy(KEYQUILL_IMAGE_DIR, folder, fs::copy_options::recursive);
    }
};

TEST(find_image, takes_the_installed_image_before_the_build_trees_and_the_given_one_before_both) {
    image_tree tree;
    const std::string root = tree.root();
    tree.lay_image(root + "/usr/share/keyquill");
    tree.lay_image(root + "/usr/bin/image");
    tree.lay_image(root + "/elsewhere");
    // No program file is made in usr/bin: the search needs only the path, from which it derives
    // ../share/keyquill and image. The result is expected with the \"..\" already resolved.
    EXPECT_EQ(keyquill::coach::find_image("", root + "/usr/bin/keyquill-coach"), root + "/usr/share/keyquill");
    EXPECT_EQ(keyquill::coach::find_image(root + "/elsewhere", root + "/usr/bin/keyquill-coach"),
              root + "/elsewhere");
    // With all three images in place the tests above show the order; removing the installed one
    // shows that the build tree's image is next.
    fs::remove_all(root + "/usr/share/keyquill");
    EXPECT_EQ(keyquill::coach::find_image("", root + "/usr/bin/keyquill-coach"), root + "/usr/bin/image");
}

TEST(find_image, refuses_a_folder_that_lacks_a_file_of_the_installation) {
    image_tree tree;
    const std::string root = tree.root();
    tree.lay_image(root + "/usr/share/keyquill");
    fs::remove(root + "/usr/share/keyquill/speed/blocks.tsv");
    try {
        // A folder given by name is not passed over when it is incomplete: the error names the
        // first problem, here the one file removed above.
        keyquill::coach::find_image(root + "/usr/share/keyquill", "");
        ADD_FAILURE() << "no error";
    } catch (const setup_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  root + "/usr/share/keyquill is not a keyquill installation image: speed/blocks.tsv is missing");
    }
    try {
        // In a search the same incomplete folder counts as no image, and usr/bin/image was never
        // laid out, so the error lists both places tried. Here the path keeps its \"..\".
        keyquill::coach::find_image("", root + "/usr/bin/keyquill-coach");
        ADD_FAILURE() << "no error";
    } catch (const setup_error& error) {
        EXPECT_EQ(std::string(error.what()), "no installation image in " + root + "/usr/bin/../share/keyquill or " +
                                                 root + "/usr/bin/image: give its folder with --from DIR");
    }
}

struct home_case {
    // Also the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* label;
    // Tells an unset HOME, passed as a null pointer, from one set to an empty string; both are
    // refused.
    bool set;
    std::string home;
    std::string folder;  // empty when refused
};

// GoogleTest finds this by the type's namespace, so it has to stay beside home_case; failures then
// show the label instead of raw bytes.
void PrintTo(const home_case& row, std::ostream* out) { *out << row.label; }

class home_installation : public ::testing::TestWithParam<home_case> {};

TEST_P(home_installation, is_where_keyquill_looks_or_refused) {
    const home_case& row = GetParam();
    const char* home = row.set ? row.home.c_str() : nullptr;
    if (row.folder.empty()) {
        EXPECT_THROW(keyquill::coach::home_installation(home), setup_error);
    } else {
        EXPECT_EQ(keyquill::coach::home_installation(home), row.folder);
    }
}

// The slash and 49 letters make exactly 50 characters, the longest HOME accepted; the row that
// adds an x has 51 and is refused.
const std::string fifty = "/" + std::string(49, 'h');

INSTANTIATE_TEST_SUITE_P(
    homes, home_installation,
    ::testing::Values(home_case{"plain", true, "/home/ada", "/home/ada/keyQuill"},
                      home_case{"fifty_characters", true, fifty, fifty + "/keyQuill"},
                      home_case{"fifty_one_characters", true, fifty + "x", ""},
                      home_case{"empty", true, "", ""}, home_case{"unset", false, "", ""}),
    [](const ::testing::TestParamInfo<home_case>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------

TEST(setup_command, lays_out_a_new_home_in_which_keyquill_registers_a_user) {
    empty_home home;
    kqtest::run_options options;
    options.home = home.home();
    options.working_dir = home.root();
    // The first session runs the setup program through these options; the second one below is
    // built from the home alone and runs keyquill in the folder that was laid out.
    options.program = KEYQUILL_COACH_BINARY;
    {
        kqtest::session setup({"setup"}, options);
        ASSERT_EQ(setup.wait_exit(), 0) << setup.output() << setup.error();
        EXPECT_EQ(setup.error(), "");
        // Without --from, the image comes from the folder beside the built program. Only the start
        // of the output is compared, since the list of files follows it.
        const std::string first = "Setting up " + home.dir() + " from " + KEYQUILL_BUILD_DIR + "/image\n";
        EXPECT_EQ(setup.output().substr(0, first.size()), first) << setup.output();
        EXPECT_NE(setup.output().find("  new        speed/user_speed.info\n"), std::string::npos);
        EXPECT_NE(setup.output().find("\nNext: keyquill mkuser NAME registers you"), std::string::npos);
    }
    kqtest::session run(home, {"mkuser", "ada"});
    ASSERT_TRUE(run.wait_for("WELCOME!!!")) << run.output() << run.error();
    // The answers are sent in the order the program reads them, without waiting for each prompt;
    // the wait after them covers all four.
    run.line("n");
    run.line("");
    run.line("n");
    run.line("");
    ASSERT_TRUE(run.wait_for("\nADA written with success\n")) << run.output() << run.error();
    ASSERT_TRUE(run.wait_for("Enter command >>"));
    // The name was given as ada and is stored in capitals.
    EXPECT_EQ(home.read("speed/user_speed.info"), "ADA\n\n");
}

TEST(setup_command, with_a_home_keyquill_cannot_use_fails_with_one_line_and_writes_nothing) {
    empty_home home;
    // The last part alone has 60 letters, so the path is over the limit of 50 wherever the
    // temporary root lies. The folder is really made, so its length is the only reason for the
    // refusal and the check for emptiness has something to look at.
    const std::string long_home = home.root() + "/" + std::string(60, 'h');
    fs::create_directories(long_home);
    kqtest::run_options options;
    options.home = long_home;
    options.working_dir = home.root();
    options.program = KEYQUILL_COACH_BINARY;
    kqtest::session setup({"setup"}, options);
    EXPECT_EQ(setup.wait_exit(), 1);
    EXPECT_EQ(setup.error(),
              "keyquill-coach setup: HOME is longer than 50 characters, so keyquill cannot find $HOME/keyQuill: "
              "give the folder with --dir DIR and start keyquill from inside it\n");
    EXPECT_TRUE(fs::is_empty(long_home));
}

TEST(setup_command, lays_out_the_folder_given_from_the_image_given) {
    empty_home home;
    kqtest::run_options options;
    // With --dir given, no HOME is needed. The relative name \"here\" is taken from the working
    // directory, which is the temporary root.
    options.unset_home = true;
    options.working_dir = home.root();
    options.program = KEYQUILL_COACH_BINARY;
    const std::string image = home.root() + "/image";
    fs::copy(KEYQUILL_IMAGE_DIR, image, fs::copy_options::recursive);
    // The copied image differs from the build's own in this one file, so finding this text in the
    // result proves that the image given with --from was used.
    write_file(image + "/help.md", "a help of another version\n");
    kqtest::session setup({"setup", "--dir", "here", "--from", image}, options);
    ASSERT_EQ(setup.wait_exit(), 0) << setup.output() << setup.error();
    EXPECT_EQ(read_file(home.root() + "/here/help.md"), "a help of another version\n");
}
