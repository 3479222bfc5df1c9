// The first start of a keyquill installed for every user: a HOME without a keyQuill folder is laid
// out from the image beside the binary, and a binary with no such image starts as it always has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/test_helpers.hpp"
#include "tests/support/installed_prefix.hpp"
#include "tests/support/read_only.hpp"
#include "tests/support/small_fs.hpp"

namespace fs = std::filesystem;
using kqtest::after_start_up;
using kqtest::clear_sequence;
using kqtest::files_missing;
using kqtest::hex;
using kqtest::installed_prefix;
using kqtest::not_installed;
using kqtest::read_file;
using kqtest::read_image;
using kqtest::run_options;
using kqtest::session;
using kqtest::set_up_line;

namespace {

const std::string title = "      ============================WELCOME!!!============================      \n\n";

// Every entry below the folder, links and hidden temporaries included; empty when it is missing.
std::set<std::string> tree(const std::string& folder) {
    std::set<std::string> names;
    std::error_code missing;
    for (fs::recursive_directory_iterator it(folder, missing), end; !missing && it != end; it.increment(missing))
        names.insert(fs::relative(it->path(), folder).string());
    return names;
}


// Answers 'n' to both questions of the welcome a new home shows, and Enter at both waits.
void pass_welcome(session& run) {
    ASSERT_TRUE(run.wait_for("WELCOME!!!")) << run.output() << run.error();
    run.line("n");
    run.line("");
    run.line("n");
    run.line("");
}

// The home holds what the image holds and nothing else, each file as the image has it but those
// the run itself changed.
void expect_image_laid_out(const installed_prefix& installed, const std::set<std::string>& changed) {
    const std::set<std::string> names = tree(KEYQUILL_IMAGE_DIR);
    EXPECT_EQ(tree(installed.dir()), names);
    for (const std::string& name : names) {
        if (changed.count(name) || fs::is_directory(installed.path(name))) continue;
        SCOPED_TRACE(name);
        EXPECT_TRUE(installed.read(name) == read_image(name));
    }
}

}  // namespace

TEST(first_start, lays_out_a_fresh_home_from_the_image_beside_the_binary_says_so_and_goes_on) {
    installed_prefix installed;
    {
        session run({"mkuser", "ada"}, installed.options());
        pass_welcome(run);
        ASSERT_TRUE(run.wait_for("ADA written with success\n")) << run.output() << run.error();
        ASSERT_TRUE(run.wait_for("Enter command >>"));
        run.line("select 1");
        ASSERT_TRUE(run.wait_reading(true)) << run.output();
        run.key('\t');
        EXPECT_EQ(run.wait_exit(), 0) << run.output() << run.error();
        // A block left within its first ten seconds.
        EXPECT_EQ(run.error(), "Speed not recorded\n");
        const std::string rest = after_start_up(installed.dir() + "\n", run.output());
        const std::string shown = set_up_line(installed.dir(), installed.image()) + clear_sequence + title;
        EXPECT_EQ(rest.substr(0, shown.size()), shown) << rest;
    }
    expect_image_laid_out(installed, {"speed/user_speed.info", "keyquill.conf"});
    EXPECT_EQ(installed.read("speed/user_speed.info"), "ADA\n\n");
    EXPECT_EQ(installed.read("keyquill.conf")[0], 1);

    // From now on it is an installation like any other: nothing more is laid out or said.
    installed.write("help.md", "the user's own notes in the program's file\n");
    session again({"mkstd"}, installed.options());
    EXPECT_EQ(again.wait_exit(), 0);
    EXPECT_EQ(again.error(), "");
    EXPECT_EQ(after_start_up(installed.dir() + "\n", again.output()), "");
    EXPECT_EQ(installed.read("help.md"), "the user's own notes in the program's file\n");
}

TEST(first_start, the_image_is_the_one_beside_the_binary_a_link_leads_to) {
    installed_prefix installed;
    const std::string elsewhere = installed.root() + "/elsewhere/bin";
    fs::create_directories(elsewhere);
    fs::create_symlink(installed.binary(), elsewhere + "/keyquill");
    run_options options = installed.options();
    options.program = elsewhere + "/keyquill";
    session run({"mkrand"}, options);
    pass_welcome(run);
    EXPECT_EQ(run.wait_exit(), 0) << run.output() << run.error();
    const std::string rest = after_start_up(installed.dir() + "\n", run.output());
    EXPECT_EQ(rest.substr(0, rest.find('\n') + 1), set_up_line(installed.dir(), installed.image()));
    expect_image_laid_out(installed, {"keyquill.conf"});
}

// What a start that lays out nothing shows: the path line, the three lines, and then the failure
// of the history guard, since the scratch folder it starts in holds no files of the program.
void expect_start_as_before(session& run, const std::string& path_line) {
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.output(), path_line);
    EXPECT_EQ(run.error(), not_installed + files_missing);
}

TEST(first_start, a_binary_without_a_whole_image_beside_its_real_location_starts_as_before) {
    struct binary_case {
        const char* what;
        std::function<void(const installed_prefix&)> make;
    };
    const binary_case rows[] = {
        {"no share folder", [](const installed_prefix& p) { fs::remove_all(p.prefix() + "/share"); }},
        {"an image that lacks a file of the installation",
         [](const installed_prefix& p) { fs::remove(p.image() + "/speed/blocks.tsv"); }},
        // A binary in its build folder has the build tree's image beside it, and that one is not
        // taken: only setup lays out from it.
        {"the build tree's image beside the binary",
         [](const installed_prefix& p) { fs::rename(p.image(), p.prefix() + "/bin/image"); }},
        {"a link to the build's binary beside an image",
         [](const installed_prefix& p) {
             fs::remove(p.binary());
             fs::create_symlink(KEYQUILL_BINARY, p.binary());
         }},
    };
    for (const binary_case& row : rows) {
        SCOPED_TRACE(row.what);
        installed_prefix installed;
        row.make(installed);
        session run({"mkrand"}, installed.options());
        expect_start_as_before(run, installed.dir() + "\n");
        EXPECT_TRUE(fs::is_empty(installed.home()));
    }
}

TEST(first_start, leaves_alone_a_home_it_cannot_reach_or_one_with_anything_at_the_markers_place) {
    struct home_case {
        const char* what;
        bool needs_root;  // to make a folder another user owns
        // Sets HOME in the options and makes what the case needs; the path line expected.
        std::function<std::string(const installed_prefix&, run_options&)> make;
    };
    const home_case rows[] = {
        {"HOME unset", false,
         [](const installed_prefix&, run_options& options) {
             options.unset_home = true;
             return std::string();
         }},
        // Laid out from "/", the folder would be made at the top of the file system.
        {"HOME empty", false,
         [](const installed_prefix&, run_options& options) {
             options.home = "";
             return std::string("/keyQuill\n");
         }},
        {"HOME not a folder", false,
         [](const installed_prefix& p, run_options& options) {
             options.home = p.root() + "/gone";
             return options.home + "/keyQuill\n";
         }},
        {"HOME longer than 41 characters", false,
         [](const installed_prefix& p, run_options& options) {
             options.home = p.root() + "/" + std::string(60, 'h');
             fs::create_directories(options.home);
             return options.home.substr(0, 50) + "/keyQuill\n";
         }},
        // Root would leave files there that the user could not change.
        {"HOME a folder of another user's", true,
         [](const installed_prefix& p, run_options&) {
             EXPECT_EQ(chown(p.home().c_str(), 65534, 65534), 0);
             return p.dir() + "\n";
         }},
        {"a link to nothing at the marker's place", false,
         [](const installed_prefix& p, run_options&) {
             fs::create_directories(p.dir());
             fs::create_symlink(p.root() + "/nowhere", p.path("files"));
             return p.dir() + "\n";
         }},
        {"a folder at the marker's place", false,
         [](const installed_prefix& p, run_options&) {
             fs::create_directories(p.path("files"));
             return p.dir() + "\n";
         }},
    };
    const bool top_folder_was_there = kqtest::exists("/keyQuill");
    for (const home_case& row : rows) {
        if (row.needs_root && geteuid() != 0) continue;
        SCOPED_TRACE(row.what);
        installed_prefix installed;
        run_options options = installed.options();
        const std::string path_line = row.make(installed, options);
        const std::set<std::string> before = tree(installed.root());
        session run({"mkrand"}, options);
        expect_start_as_before(run, path_line);
        EXPECT_EQ(tree(installed.root()), before);
    }
    EXPECT_EQ(kqtest::exists("/keyQuill"), top_folder_was_there);
}

// The start fails as it did before, after one line that says why nothing was laid out; the next
// start, once the cause is gone, lays out the whole home.
void expect_failed_then_whole(const installed_prefix& installed, const std::string& reason_start,
                              const std::function<void()>& mend) {
    {
        session run({"mkrand"}, installed.options());
        EXPECT_EQ(run.wait_exit(), 1);
        EXPECT_EQ(run.output(), installed.dir() + "\n");
        const std::string said = "keyquill: cannot set up " + installed.dir() + " from " + installed.image() + ": ";
        const std::string& error = run.error();
        EXPECT_EQ(error.substr(0, said.size() + reason_start.size()), said + reason_start) << error;
        const std::size_t first_end = error.find('\n');
        EXPECT_EQ(error.substr(first_end + 1), not_installed + files_missing);
        EXPECT_FALSE(kqtest::exists(installed.path("files")));
        for (const std::string& name : tree(installed.home()))
            EXPECT_NE(fs::path(name).filename().string()[0], '.') << "a temporary file left: " << name;
    }
    mend();
    session run({"mkrand"}, installed.options());
    pass_welcome(run);
    EXPECT_EQ(run.wait_exit(), 0) << run.output() << run.error();
    EXPECT_EQ(run.error(), "");
    expect_image_laid_out(installed, {"keyquill.conf"});
}

TEST(first_start, a_home_that_cannot_be_written_fails_as_before_after_saying_why) {
    installed_prefix installed;
    auto locked = std::make_unique<kqtest::read_only_file>(installed.home());
    if (!locked->ok()) GTEST_SKIP() << locked->why();
    expect_failed_then_whole(installed, installed.dir() + ": ", [&locked] { locked.reset(); });
}

TEST(first_start, a_lay_out_cut_short_by_a_full_disk_leaves_no_marker_and_the_next_start_completes_it) {
    // Room for the small files of the installation but not for the lessons.
    kqtest::small_file_system disk(8u << 20);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    installed_prefix installed;
    // HOME stands on the small file system, by a link from where the prefix has it.
    fs::create_directories(disk.path("home"));
    fs::remove(installed.home());
    fs::create_directory_symlink(disk.path("home"), installed.home());
    ASSERT_TRUE(disk.fill(1u << 20));
    expect_failed_then_whole(installed, installed.path("vemlorlessons.txt") + ": No space left on device",
                             [&disk] { fs::remove(disk.path("filler")); });
}

// A start killed outright (SIGKILL, a power cut) where the file system has no files of no name
// leaves a hidden temporary beside the file it was writing: the next start takes it away.
TEST(first_start, the_next_start_removes_what_a_start_killed_outright_left) {
    installed_prefix installed;
    fs::create_directories(installed.path("speed"));
    for (const char* left : {".Readme.txt.kqAb12Cd", ".vemlorlessons.txt.kqq9W8e7", "speed/.blocks.tsv.kqZz0Yy1"})
        ASSERT_TRUE(kqtest::write_file(installed.path(left), "half of a file\n")) << left;
    session run({"mkrand"}, installed.options());
    pass_welcome(run);
    EXPECT_EQ(run.wait_exit(), 0) << run.output() << run.error();
    expect_image_laid_out(installed, {"keyquill.conf"});
}

TEST(first_start, two_starts_at_once_lay_out_one_whole_home) {
    installed_prefix installed;
    session first({"mkrand"}, installed.options());
    session second({"mkrand"}, installed.options());
    for (session* run : {&first, &second}) pass_welcome(*run);
    EXPECT_EQ(first.wait_exit(), 0) << first.output() << first.error();
    EXPECT_EQ(second.wait_exit(), 0) << second.output() << second.error();
    EXPECT_EQ(first.error() + second.error(), "");
    const std::string said = set_up_line(installed.dir(), installed.image());
    EXPECT_NE((first.output() + second.output()).find(said), std::string::npos);
    expect_image_laid_out(installed, {"keyquill.conf"});
    std::string settings = read_image("keyquill.conf");
    settings[1] = 0;
    EXPECT_EQ(hex(installed.read("keyquill.conf")), hex(settings));
}
