// Where a HOME's installation folder is, and laying out a home from the installation image.
#include "src/cli/installation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "keyquill/home_files.hpp"
#include "tests/support/files.hpp"
#include "tests/support/session.hpp"

namespace fs = std::filesystem;
using keyquill::setup_action;
using keyquill::setup_step;

namespace {

using kqtest::read_file;
using kqtest::write_file;

// The build supplies this path. Layouts copy from it and the expected contents are read back from
// it, so changing a text in the image needs no change here.
const std::string image_dir = KEYQUILL_IMAGE_DIR;

// A temporary HOME with no keyQuill folder in it yet, as a new user has.
struct empty_home : kqtest::installation {
    // The whole tree is removed, so lay_out_home has to make the folder itself. A test that plants
    // something beforehand must first create the folder again.
    empty_home() { fs::remove_all(dir()); }
};

// Every entry below the folder, so that a stray temporary file shows.
std::set<std::string> entries(const std::string& dir) {
    // A set makes the order in which the directory is walked irrelevant, so two listings can be
    // compared directly.
    std::set<std::string> names;
    // The iterator throws when the folder is missing, and by default it doesn't descend into
    // linked folders: a link counts as one entry, and what lies behind it has to be checked
    // separately.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

// home_files names files only, while a recursive walk also reports the folder that holds some of
// them, so "speed" is put in by hand. Comparing for equality then catches an extra entry as well
// as a missing one.
std::set<std::string> listed_entries() {
    std::set<std::string> names{"speed"};
    for (const keyquill::home_file& file : keyquill::home_files) names.insert(file.path);
    return names;
}

// A temporary file left behind: a hidden name at any depth.
bool has_temporary(const std::string& dir) {
    // Only the last part of each path is looked at, which is enough because a hidden folder is an
    // entry of its own. The names are never empty, so taking the first character is sound.
    for (const std::string& name : entries(dir))
        if (fs::path(name).filename().string()[0] == '.') return true;
    return false;
}

// A path without a step is recorded as a failure, but the function still has to return something.
// A caller expecting kept would see its own comparison pass, yet the test fails all the same.
setup_action action_of(const std::vector<setup_step>& steps, const std::string& path) {
    for (const setup_step& step : steps)
        if (step.path == path) return step.action;
    ADD_FAILURE() << path << " was not set up";
    return setup_action::kept;
}

// A failed layout is reported with its error but doesn't stop the test, so the steps returned may
// then be incomplete. Without a hook, an empty function is passed.
std::vector<setup_step> lay_out(const std::string& dir, const keyquill::before_placing& hook = {}) {
    std::vector<setup_step> steps;
    std::string error;
    EXPECT_TRUE(keyquill::lay_out_home(image_dir, dir, steps, error, hook)) << error;
    return steps;
}

// The reason a lay-out gives up, with nothing laid out being checked by the caller.
std::string refusal(const std::string& dir) {
    // The steps are dropped: callers look at the message returned here and at the folder itself.
    std::vector<setup_step> steps;
    std::string error;
    EXPECT_FALSE(keyquill::lay_out_home(image_dir, dir, steps, error));
    return error;
}

}  // namespace

TEST(lay_out_home, a_new_home_gets_every_file_of_the_image) {
    empty_home home;
    // The folder doesn't exist at this point, so every file must count as installed, the user's
    // and the program's alike.
    const auto steps = lay_out(home.dir());
    EXPECT_EQ(entries(home.dir()), listed_entries());
    for (const keyquill::home_file& file : keyquill::home_files) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(action_of(steps, file.path), setup_action::installed);
        EXPECT_EQ(home.read(file.path), read_file(image_dir + "/" + file.path));
    }
}

TEST(lay_out_home, keeps_every_file_of_the_users_and_refreshes_the_programs) {
    empty_home home;
    lay_out(home.dir());
    // Each file gets a text naming itself that differs from the image's, so afterwards the
    // contents show whether it was left alone or written again.
    for (const keyquill::home_file& file : keyquill::home_files)
        home.write(file.path, std::string("changed: ") + file.path);
    const auto steps = lay_out(home.dir());
    EXPECT_EQ(entries(home.dir()), listed_entries());
    for (const keyquill::home_file& file : keyquill::home_files) {
        SCOPED_TRACE(file.path);
        // The owner given in home_files decides the outcome: the user's changed text survives, and
        // the program's file goes back to the bytes of the image.
        if (file.whose == keyquill::owner::user) {
            EXPECT_EQ(action_of(steps, file.path), setup_action::kept);
            EXPECT_EQ(home.read(file.path), std::string("changed: ") + file.path);
        } else {
            EXPECT_EQ(action_of(steps, file.path), setup_action::refreshed);
            EXPECT_EQ(home.read(file.path), read_file(image_dir + "/" + file.path));
        }
    }
}

TEST(lay_out_home, never_replaces_a_file_of_the_users_that_appears_while_it_runs) {
    empty_home home;
    // The home is new, so these files are absent when the run starts and would count as installed.
    // The hook creates each one just before it is placed, so a check made only at the start would
    // overwrite it.
    const auto steps = lay_out(home.dir(), [&home](const keyquill::home_file& file) {
        if (file.whose == keyquill::owner::user) home.write(file.path, std::string("made meanwhile: ") + file.path);
    });
    // A file that gave way to the user's must not leave its temporary copy behind, which would
    // show here as an extra entry.
    EXPECT_EQ(entries(home.dir()), listed_entries());
    for (const keyquill::home_file& file : keyquill::home_files) {
        if (file.whose != keyquill::owner::user) continue;
        SCOPED_TRACE(file.path);
        EXPECT_EQ(action_of(steps, file.path), setup_action::kept);
        EXPECT_EQ(home.read(file.path), std::string("made meanwhile: ") + file.path);
    }
}

TEST(lay_out_home, a_missing_file_of_the_users_comes_back_fresh) {
    empty_home home;
    lay_out(home.dir());
    // Only this one file is taken away. The log checked at the end shows that restoring one file
    // doesn't reset the others.
    fs::remove(home.path("my_own.txt"));
    const auto steps = lay_out(home.dir());
    EXPECT_EQ(action_of(steps, "my_own.txt"), setup_action::installed);
    EXPECT_EQ(home.read("my_own.txt"), read_file(image_dir + "/my_own.txt"));
    EXPECT_EQ(action_of(steps, "speed/blocks.tsv"), setup_action::kept);
}

TEST(lay_out_home, refuses_a_users_file_that_is_no_regular_file_and_changes_nothing) {
    struct broken_case {
        const char* what;
        const char* file;
        // The first argument is the place inside the installation, the second the scratch root,
        // where the target of a link can be put without becoming an entry of the installation.
        std::function<void(const std::string& path, const std::string& root)> plant;
    };
    const broken_case rows[] = {
        {"a link to nothing", "keyquill.conf",
         [](const std::string& path, const std::string& root) { fs::create_symlink(root + "/nowhere", path); }},
        // The coach follows no link at these files: a link even to a log kept elsewhere would
        // pass for kept and then fail every coach command.
        {"a link to a regular file", "speed/blocks.tsv",
         [](const std::string& path, const std::string& root) {
             write_file(root + "/elsewhere.tsv", "a log kept elsewhere\n");
             fs::create_symlink(root + "/elsewhere.tsv", path);
         }},
        {"a FIFO", "speed/blocks.tsv",
         [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
        {"a link to a device", "my_own.txt",
         [](const std::string& path, const std::string&) { fs::create_symlink("/dev/zero", path); }},
        {"a folder", "speed/user_speed.info",
         [](const std::string& path, const std::string&) { fs::create_directory(path); }},
    };
    for (const broken_case& row : rows) {
        SCOPED_TRACE(row.what);
        empty_home home;
        lay_out(home.dir());
        // An outdated help file acts as a tripwire: if the run refreshed program files before
        // noticing the bad one, this text would be gone.
        home.write("help.md", "an older help\n");
        // The regular file has to go first, because neither a link, a FIFO nor a folder can be
        // made at a name already taken.
        fs::remove(home.path(row.file));
        row.plant(home.path(row.file), home.root());
        // Taken after planting, so the planted thing belongs to the state that must stay
        // unchanged.
        const std::set<std::string> before = entries(home.dir());
        EXPECT_EQ(refusal(home.dir()),
                  home.path(row.file) + " is not a regular file (a link, a FIFO, a device or a folder): "
                                        "move it away and run setup again");
        EXPECT_EQ(entries(home.dir()), before);
        EXPECT_EQ(home.read("help.md"), "an older help\n");
        // Writing through the dangling link would have created its target, which lies outside the
        // folder listed above and so needs its own check.
        EXPECT_FALSE(fs::exists(home.root() + "/nowhere"));
    }
}

TEST(lay_out_home, stops_at_a_file_where_a_folder_belongs_and_leaves_no_temporary_file_and_no_marker) {
    empty_home home;
    fs::create_directories(home.dir());
    // A regular file takes the name of the folder that the layout needs, so the run must give up
    // without replacing it.
    write_file(home.path("speed"), "not a folder");
    EXPECT_EQ(refusal(home.dir()), home.path("speed") + ": not a folder");
    EXPECT_EQ(home.read("speed"), "not a folder");
    EXPECT_FALSE(has_temporary(home.dir()));
    // With the marker there, keyquill would take this half-made folder for a complete
    // installation.
    EXPECT_FALSE(kqtest::exists(home.path("files")));
}

// What lies below a link in the speed folder's place would be laid out wherever the link leads:
// a new home and an old one alike are refused before anything is written, there or here.
TEST(lay_out_home, refuses_a_speed_folder_that_is_a_link_and_writes_nothing_where_it_leads) {
    for (const bool laid_out_before : {false, true}) {
        SCOPED_TRACE(laid_out_before ? "an old home" : "a new home");
        empty_home home;
        fs::create_directories(home.dir());
        if (laid_out_before) {
            lay_out(home.dir());
            // The real folder makes room for the link. The rest of the old installation stays, so
            // the second round also shows whether a refresh came before the refusal.
            fs::remove_all(home.path("speed"));
            home.write("help.md", "an older help\n");
        }
        const std::string elsewhere = home.root() + "/elsewhere";
        fs::create_directories(elsewhere);
        fs::create_directory_symlink(elsewhere, home.path("speed"));
        const std::set<std::string> before = entries(home.dir());
        EXPECT_EQ(refusal(home.dir()), home.path("speed") + " is a symbolic link, and no link inside an installation "
                                                            "is followed: move it away and run setup again");
        // The listing of the home shows the link but nothing behind it, so the target is looked at
        // directly.
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_EQ(entries(home.dir()), before);
        if (laid_out_before) {
            EXPECT_EQ(home.read("help.md"), "an older help\n");
        }
    }
}

// Root laying out a user's folder makes everything it makes the user's, as their own first start
// would; the files it finds keep their owners.
TEST(lay_out_home, run_by_root_makes_what_it_lays_out_the_owners_of_the_folder_given) {
    if (geteuid() != 0) GTEST_SKIP() << "only root lays out another user's folder";
    const struct {
        const char* what;
        const char* installation;  // below HOME
        const char* users;         // the folder below HOME that is the user's, there before
    } rows[] = {
        {"an empty home of the user's", "keyQuill", ""},
        {"an empty installation folder of the user's", "keyQuill", "keyQuill"},
        {"a home of the user's two folders above it", "one/two/keyQuill", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        empty_home home;
        // An empty name leaves HOME itself as the user's folder; otherwise it is the installation
        // folder below it.
        const std::string users = home.home() + "/" + row.users;
        fs::create_directories(users);
        // Only this one folder changes hands, and 65534 merely has to differ from root's 0.
        // Everything made below must take its owner and group from here.
        ASSERT_EQ(chown(users.c_str(), 65534, 65534), 0);
        lay_out(home.home() + "/" + row.installation);
        // The walk starts at the user's folder, so in the last row it also covers "one" and
        // "one/two", which the layout has to create on the way.
        for (const std::string& name : entries(users)) {
            struct stat facts {};
            ASSERT_EQ(lstat((users + "/" + name).c_str(), &facts), 0) << name;
            EXPECT_EQ(facts.st_uid, 65534u) << name;
            EXPECT_EQ(facts.st_gid, 65534u) << name;
        }
    }
    // A file of the user's that is there stays whose it was; the folders of root's make root's.
    empty_home home;
    // Here root made the folders above, so new files should be root's. One file is then given away
    // and another removed, so the second run meets a file to keep and a file to make.
    lay_out(home.dir());
    ASSERT_EQ(chown(home.path("my_own.txt").c_str(), 65534, 65534), 0);
    fs::remove(home.path("help.md"));
    lay_out(home.dir());
    struct stat facts {};
    ASSERT_EQ(lstat(home.path("my_own.txt").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, 65534u);
    ASSERT_EQ(lstat(home.path("help.md").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, 0u);
}

// keyquill takes a folder with the marker for a whole installation.
TEST(lay_out_home, puts_the_marker_in_place_after_every_other_file) {
    empty_home home;
    std::vector<std::string> placed;
    lay_out(home.dir(), [&](const keyquill::home_file& file) {
        // This runs before the marker's own placing too, so the marker must be absent at every
        // call.
        EXPECT_FALSE(kqtest::exists(home.path("files"))) << "before " << file.path;
        placed.push_back(file.path);
    });
    // One call per listed file. The check is fatal because back() on an empty list would be
    // undefined.
    ASSERT_EQ(placed.size(), std::size(keyquill::home_files));
    EXPECT_EQ(placed.back(), "files");
}

TEST(lay_out_home, stops_at_a_folder_where_a_program_file_belongs) {
    empty_home home;
    // This makes the installation folder as well, with a folder standing at the name of a program
    // file.
    fs::create_directories(home.path("help.md"));
    // The ending is the system's own text for EISDIR, unlike the refusals worded by keyquill for
    // the user's files.
    EXPECT_EQ(refusal(home.dir()), home.path("help.md") + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(home.path("help.md")));
    EXPECT_FALSE(has_temporary(home.dir()));
}

// An image laid out in a scratch tree as an install or a build would have it.
struct image_tree : empty_home {
    void lay_image(const std::string& folder) const {
        // The copy creates the last folder but not the ones above it, so those are made first.
        fs::create_directories(fs::path(folder).parent_path());
        fs::copy(image_dir, folder, fs::copy_options::recursive);
    }
};

// An empty first argument means that no folder was given, and the search then starts from the path
// of the binary.
std::string found_image(const std::string& from, const std::string& binary) {
    std::string image, error;
    EXPECT_TRUE(keyquill::find_image(from, binary, image, error)) << error;
    return image;
}

std::string image_refusal(const std::string& from, const std::string& binary) {
    std::string image, error;
    EXPECT_FALSE(keyquill::find_image(from, binary, image, error)) << image;
    return error;
}

TEST(find_image, takes_the_installed_image_before_the_build_trees_and_the_given_one_before_both) {
    image_tree tree;
    const std::string root = tree.root();
    // All three candidates are whole images, so only their order of preference can decide which is
    // returned.
    tree.lay_image(root + "/usr/share/keyquill");
    tree.lay_image(root + "/usr/bin/image");
    tree.lay_image(root + "/elsewhere");
    EXPECT_EQ(found_image("", root + "/usr/bin/keyquill-coach"), root + "/usr/share/keyquill");
    EXPECT_EQ(found_image(root + "/elsewhere", root + "/usr/bin/keyquill-coach"), root + "/elsewhere");
    // With the installed image gone, the same call falls back to the one beside the binary, as in
    // a build tree.
    fs::remove_all(root + "/usr/share/keyquill");
    EXPECT_EQ(found_image("", root + "/usr/bin/keyquill-coach"), root + "/usr/bin/image");
}

TEST(find_image, refuses_a_folder_that_lacks_a_file_of_the_installation) {
    image_tree tree;
    const std::string root = tree.root();
    tree.lay_image(root + "/usr/share/keyquill");
    // One missing file is enough to disqualify the image, both when the folder is named outright
    // and when it is found from the binary.
    fs::remove(root + "/usr/share/keyquill/speed/blocks.tsv");
    EXPECT_EQ(image_refusal(root + "/usr/share/keyquill", ""),
              root + "/usr/share/keyquill is not a keyquill installation image: speed/blocks.tsv is missing");
    // The message names both places searched, with the "..” left in the path as it was put
    // together from the binary's folder.
    EXPECT_EQ(image_refusal("", root + "/usr/bin/keyquill-coach"),
              "no installation image in " + root + "/usr/bin/../share/keyquill or " + root +
                  "/usr/bin/image: give its folder with --from DIR");
}

TEST(installed_image, is_the_share_folder_beside_the_binary_and_only_a_whole_one) {
    struct image_case {
        const char* what;
        const char* image;  // where an image is laid, below the scratch root; null: none
        const char* lacking;  // a file taken out of it; null: none
        bool found;
    };
    const image_case rows[] = {
        {"installed beside the binary", "/usr/share/keyquill", nullptr, true},
        {"lacking a file", "/usr/share/keyquill", "files", false},
        {"only the build tree's", "/usr/bin/image", nullptr, false},
        {"none", nullptr, nullptr, false},
    };
    for (const image_case& row : rows) {
        SCOPED_TRACE(row.what);
        image_tree tree;
        const std::string root = tree.root();
        fs::create_directories(root + "/usr/bin");  // where the binary is
        if (row.image) tree.lay_image(root + row.image);
        // A row that names a lacking file must also name an image, since adding a null pointer to
        // a string is undefined.
        if (row.lacking) fs::remove(root + row.image + "/" + row.lacking);
        // The build tree's image is not accepted here, although find_image would take it. Failure
        // is an empty string, not an error text.
        EXPECT_EQ(keyquill::installed_image(root + "/usr/bin/keyquill"), row.found ? root + "/usr/share/keyquill" : "");
    }
    EXPECT_EQ(keyquill::installed_image(""), "");
}

// The label also becomes part of the test's name, so it must be unique and made only of letters,
// digits and underscores.
struct home_case {
    const char* label;
    const char* home;  // null: not set
    std::string folder;
    std::string marker;
    bool reachable;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// home_case. Without it, a failing row would be printed as raw bytes.
void PrintTo(const home_case& row, std::ostream* out) { *out << row.label; }

class installation_of_home : public ::testing::TestWithParam<home_case> {};

TEST_P(installation_of_home, is_where_keyquill_looks_and_says_whether_it_finds_it_there) {
    const home_case& row = GetParam();
    const keyquill::home_installation place = keyquill::installation_of_home(row.home);
    EXPECT_EQ(place.folder, row.folder);
    EXPECT_EQ(place.marker, row.marker);
    // A null unreachable means the installation can be found; otherwise it holds the reason, which
    // is printed if the comparison fails.
    EXPECT_EQ(place.unreachable == nullptr, row.reachable) << (place.unreachable ? place.unreachable : "");
}

// The slash counts: 1 + 40 gives 41 characters, and "/keyQuill" adds 9, which makes exactly 50.
// One more character in the home takes the folder past that limit.
const std::string h41 = "/" + std::string(40, 'h');
const std::string h42 = h41 + "x";
const std::string h60 = "/" + std::string(59, 'h');

// With 60 characters, the home is first cut to 50 and "/keyQuill" makes 59; cutting that to 50
// again removes the whole addition, so the marker is expected directly below the cut home. The
// c_str() pointers stay valid because the strings above live as long as the program.
INSTANTIATE_TEST_SUITE_P(
    homes, installation_of_home,
    ::testing::Values(
        home_case{"plain", "/home/ada", "/home/ada/keyQuill", "/home/ada/keyQuill/files", true},
        home_case{"forty_one_characters", h41.c_str(), h41 + "/keyQuill", h41 + "/keyQuill/files", true},
        // The folder's path is then 51 characters, and keyquill looks for the marker in a cut one.
        home_case{"forty_two_characters", h42.c_str(), h42 + "/keyQuill", h42 + "/keyQuil/files", false},
        home_case{"sixty_characters_cut_at_fifty", h60.c_str(), h60.substr(0, 50) + "/keyQuill",
                  h60.substr(0, 50) + "/files", false},
        home_case{"empty", "", "/keyQuill", "/keyQuill/files", false},
        home_case{"unset", nullptr, "", "", false}),
    [](const ::testing::TestParamInfo<home_case>& info) { return std::string(info.param.label); });
