// Code import on the library: which files of a folder or a git work tree are read, how a source
// is cut into whole blocks with or without its comments, and how the practice is drawn from
// them - the same for a seed, within its size, and leaning towards what the code uses most.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "src/coach/texts/code_import.hpp"
#include "src/coach/texts/code_sources.hpp"
#include "src/coach/base/coach_error.hpp"
#include "tests/coach/git_repositories.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch.hpp"

namespace {

using namespace keyquill::coach;

const language& lang(const char* file_name) { return *language_of_name(file_name); }

// The blocks of a source, each as the practice has it before its conversion to ASCII.
std::vector<std::string> blocks_of(const std::string& source, const char* file_name, bool comments = false) {
    std::vector<source_line> lines;
    std::vector<code_token> tokens;
    scan_source(source, lang(file_name), lines, tokens);
    std::vector<std::string> out;
    for (const line_range& block : split_into_blocks(lines, source, comments))
        out.push_back(block_text(lines, source, block, comments));
    return out;
}

TEST(code_blocks, are_whole_functions_without_their_indentation_or_comment_lines) {
    const std::string source =
        "/* Copyright line\n"
        " * and its licence */\n"
        "#include <stdio.h>\n"
        "#include <string.h>\n"
        "\n"
        "// Adds them.\n"
        "int add(int a, int b)\n"
        "{\n"
        "    // the sum\n"
        "    return a + b;   /* a trailing comment stays */\n"
        "}\n"
        "\n"
        "static void greet(void) {\n"
        "\tif (1) {\n"
        "\t\tputs(\"// not a comment /* nor this */\");\n"
        "\t} else {\n"
        "\t\tputs(\"x\");\n"
        "\t}\n"
        "}\n";
    EXPECT_EQ(blocks_of(source, "a.c"),
              (std::vector<std::string>{
                  "int add(int a, int b)\n{\nreturn a + b;   /* a trailing comment stays */\n}\n",
                  "static void greet(void) {\nif (1) {\nputs(\"// not a comment /* nor this */\");\n} else {\n"
                  "puts(\"x\");\n}\n}\n"}));
    // With comments, a comment goes with the code below it; the includes are no practice.
    EXPECT_EQ(blocks_of(source, "a.c", true)[1],
              "// Adds them.\nint add(int a, int b)\n{\n// the sum\nreturn a + b;   /* a trailing comment stays */\n}\n");
}

TEST(code_blocks, know_each_languages_comments_and_strings) {
    const std::string python =
        "#!/usr/bin/env python3\n"
        "\"\"\"The module's docstring,\n"
        "over two lines.\"\"\"\n"
        "\n"
        "@cached\n"
        "def area(r):\n"
        "    '''Its docstring.'''\n"
        "    s = \"# kept\"  # a trailing comment\n"
        "    return 3.14 * r * r\n";
    EXPECT_EQ(blocks_of(python, "a.py"),
              (std::vector<std::string>{"@cached\ndef area(r):\ns = \"# kept\"  # a trailing comment\nreturn 3.14 * r * r\n"}));

    const std::string shell =
        "#!/bin/sh\n"
        "# set up\n"
        "count=${#list}\n"
        "echo \"# not a comment\" # but this is\n";
    EXPECT_EQ(blocks_of(shell, "a.sh"),
              (std::vector<std::string>{"count=${#list}\necho \"# not a comment\" # but this is\n"}));

    const std::string lua =
        "--[[ a block\n"
        "comment ]]\n"
        "local function f(x)\n"
        "  -- a line comment\n"
        "  return x\n"
        "end\n";
    EXPECT_EQ(blocks_of(lua, "a.lua"), (std::vector<std::string>{"local function f(x)\nreturn x\nend\n"}));

    // A Go raw string spans lines; what it holds is no comment.
    const std::string go =
        "var usage = `line one\n"
        "// still the string\n"
        "`\n";
    EXPECT_EQ(blocks_of(go, "a.go"), (std::vector<std::string>{"var usage = `line one\n// still the string\n`\n"}));
}

TEST(code_blocks, of_a_class_too_long_are_its_methods_and_a_long_body_comes_in_runs) {
    std::string source = "class Big {\n";
    for (int m = 0; m < 3; ++m) {
        source += "    void m" + std::to_string(m) + "() {\n";
        for (int i = 0; i < 15; ++i) source += "        call(" + std::to_string(i) + ");\n";
        source += "    }\n\n";
    }
    source += "}\n";
    const std::vector<std::string> blocks = blocks_of(source, "Big.java");
    ASSERT_EQ(blocks.size(), 3u);
    for (int m = 0; m < 3; ++m) EXPECT_EQ(blocks[m].rfind("void m" + std::to_string(m) + "() {\n", 0), 0u) << blocks[m];

    std::string flat = "def main():\n";
    for (int i = 0; i < 100; ++i) flat += "    step(" + std::to_string(i) + ")\n";
    const std::vector<std::string> runs = blocks_of(flat, "a.py");
    ASSERT_GE(runs.size(), 3u);
    std::size_t lines = 0;
    for (const std::string& run : runs) {
        const auto count = static_cast<std::size_t>(std::count(run.begin(), run.end(), '\n'));
        EXPECT_LE(count, 40u);
        lines += count;
    }
    EXPECT_EQ(lines, 100u);  // every statement, the def line aside
}

// What reading each listed file found, by its name below the folder.
std::map<std::string, file_verdict> read_listed(code_listing& listing, const std::string& folder,
                                                code_limits limits = {}) {
    std::map<std::string, file_verdict> found;
    std::string bytes;
    for (code_file& file : listing.files) {
        const std::string name = file.path.rfind(folder + "/", 0) == 0 ? file.path.substr(folder.size() + 1) : file.path;
        found[name] = read_code_file(file, limits, bytes);
    }
    return found;
}

// A folder of a project with the files a walk must pass by.
class code_tree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        root = folder.path("project");
        for (const char* dir : {"", "/lib", "/.hidden", "/vendor", "/node_modules", "/build", "/target", "/dist",
                                "/third_party", "/src"})
            ASSERT_EQ(mkdir((root + dir).c_str(), 0755), 0) << dir;
        put("main.c", "int main(void) {\n    return run();\n}\n");
        put("lib/util.py", "def util():\n    return 1\n");
        put("src/app.ts", "function app(): number {\n  return 2;\n}\n");
        put("tool", "#!/bin/sh\necho tool\necho done\n");
        put("README.md", "# Read me\n");
        put("notes", "no interpreter here\n");
        put(".dot.c", "int dot(void) {\n    return 0;\n}\n");
        put("blob.c", std::string("int x;\n\0\x01\x02", 10));
        put("gen.go", "// Code generated by a tool. DO NOT EDIT.\npackage gen\nvar x = 1\n");
        put("app.min.js", "function a(){return 1}\nfunction b(){return 2}\n");
        for (const char* dir : {".hidden", "vendor", "node_modules", "build", "target", "dist", "third_party"})
            put(std::string(dir) + "/left_out.c", "int left_out(void) {\n    return 0;\n}\n");
        outside = folder.path("outside.c");
        ASSERT_TRUE(kqtest::write_file(outside, "int outside(void) {\n    return 9;\n}\n"));
        ASSERT_EQ(symlink(outside.c_str(), (root + "/link.c").c_str()), 0);
        ASSERT_EQ(symlink((root + "/lib").c_str(), (root + "/linked_lib").c_str()), 0);
    }
    void put(const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(kqtest::write_file(root + "/" + relative, bytes)) << relative;
    }
    // The listed files below root, as relative names, and what reading each found.
    std::map<std::string, file_verdict> read_all(const std::vector<std::string>& paths, code_limits limits = {}) {
        code_listing listing = list_code_files(paths, limits, nullptr);
        return read_listed(listing, root, limits);
    }

    kqtest::scratch_folder folder{"kq_code"};
    std::string root, outside;
};

TEST_F(code_tree, a_walk_reads_the_code_and_passes_hidden_vendored_built_and_linked_files_by) {
    const std::map<std::string, file_verdict> found = read_all({root});
    const std::map<std::string, file_verdict> expected = {
        {"app.min.js", file_verdict::generated}, {"blob.c", file_verdict::binary},
        {"gen.go", file_verdict::generated},     {"lib/util.py", file_verdict::code},
        {"main.c", file_verdict::code},          {"notes", file_verdict::unknown_language},
        {"src/app.ts", file_verdict::code},      {"tool", file_verdict::code},
    };
    EXPECT_EQ(found, expected);
}

TEST_F(code_tree, a_named_link_or_file_is_read_whatever_its_name) {
    const std::map<std::string, file_verdict> found = read_all({root + "/link.c", root + "/README.md"});
    EXPECT_EQ(found, (std::map<std::string, file_verdict>{{"link.c", file_verdict::code},
                                                          {"README.md", file_verdict::code}}));
    EXPECT_EQ(read_all({root + "/linked_lib"}), (std::map<std::string, file_verdict>{
                                                    {"linked_lib/util.py", file_verdict::code}}));
}

TEST_F(code_tree, a_path_that_is_not_there_is_refused) {
    try {
        list_code_files({root + "/absent"}, {}, nullptr);
        FAIL() << "no refusal";
    } catch (const coach_error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot read " + root + "/absent: No such file or directory");
        EXPECT_EQ(error.status, 1);
    }
}

TEST_F(code_tree, the_limits_leave_out_larger_files_and_files_past_the_count) {
    code_limits limits;
    limits.largest_file = 60;
    limits.most_files = 3;
    code_listing listing = list_code_files({root}, limits, nullptr);
    EXPECT_EQ(listing.files.size(), 3u);
    EXPECT_TRUE(listing.past_limit);
    code_summary summary;
    build_code_practice(listing, limits, {}, summary, nullptr);
    // app.min.js, blob.c and gen.go come first by name; gen.go alone is larger than 60 bytes.
    EXPECT_EQ(summary.too_large, 1u);
    const std::string lines = summary_lines(summary, limits);
    EXPECT_NE(lines.find("Left out: 1 binary file, 1 file over 0 MiB, 1 generated file, every file past the first 3\n"),
              std::string::npos)
        << lines;
}

// git, run in a work tree made for the test with its own name and address.
class git_tree : public code_tree {
protected:
    void SetUp() override {
        code_tree::SetUp();
        if (!coach_test::have_git()) GTEST_SKIP() << "git is not installed";
        put("untracked.c", "int untracked(void) {\n    return 0;\n}\n");
        put("vendor/tracked_vendor.c", "int v(void) {\n    return 0;\n}\n");
        put("deleted.c", "int deleted(void) {\n    return 0;\n}\n");
        const std::string git = "git -C '" + root + "' ";
        ASSERT_EQ(std::system((git + "init -q && " + git + "config user.name Test && " + git +
                               "config user.email test@example.org && " + git +
                               "add main.c lib/util.py tool notes vendor/tracked_vendor.c .dot.c link.c deleted.c && " +
                               git + "commit -q -m start && rm '" + root + "/deleted.c'")
                                  .c_str()),
                  0);
    }
};

TEST_F(git_tree, a_work_tree_gives_the_files_git_tracks_but_vendored_and_hidden_ones) {
    // A tracked link is not followed; a file deleted since is passed by.
    EXPECT_EQ(read_all({root}), (std::map<std::string, file_verdict>{{"deleted.c", file_verdict::passed_by},
                                                                     {"lib/util.py", file_verdict::code},
                                                                     {"link.c", file_verdict::passed_by},
                                                                     {"main.c", file_verdict::code},
                                                                     {"notes", file_verdict::unknown_language},
                                                                     {"tool", file_verdict::code}}));
    // A folder below the top of the tree: what git tracks below it.
    EXPECT_EQ(read_all({root + "/lib"}), (std::map<std::string, file_verdict>{{"lib/util.py", file_verdict::code}}));
    // A folder git tracks nothing in is walked.
    EXPECT_EQ(read_all({root + "/src"}), (std::map<std::string, file_verdict>{{"src/app.ts", file_verdict::code}}));
}

// What the fixture's work tree gives: its tracked files but the vendored and hidden ones.
const std::map<std::string, file_verdict> tracked_in_git_tree = {
    {"deleted.c", file_verdict::passed_by}, {"lib/util.py", file_verdict::code}, {"link.c", file_verdict::passed_by},
    {"main.c", file_verdict::code},         {"notes", file_verdict::unknown_language}, {"tool", file_verdict::code}};

TEST_F(git_tree, every_form_of_the_index_git_writes_gives_the_same_files) {
    const std::string again_with_sha256 =
        "rm -rf .git && git init -q --object-format=sha256 && git config user.name Test"
        " && git config user.email test@example.org && echo 'int d;' > deleted.c"
        " && git add main.c lib/util.py tool notes vendor/tracked_vendor.c .dot.c link.c deleted.c"
        " && git commit -q -m again && rm deleted.c";
    // Each row changes the index the row before left.
    const struct {
        const char* what;
        std::string commands;
        char version;
    } rows[] = {
        {"version 3, a file marked outside the sparse checkout", "git update-index --skip-worktree tool", 3},
        {"version 4, its paths compressed", "git update-index --index-version 4", 4},
        {"the untracked cache and the end-of-entries mark",
         "git config core.untrackedCache true && git -c index.recordEndOfIndexEntries=true status", 4},
        {"a path in conflict, an entry a stage",
         "git checkout -q -b other && echo 'int main(void) { return 1; }' > main.c && git commit -q -m one main.c"
         " && git checkout -q - && echo 'int main(void) { return 2; }' > main.c && git commit -q -m two main.c"
         " && ! git merge -q other", 4},
        {"SHA-256 object ids", again_with_sha256, 2},
        {"SHA-256 object ids and version 4", "git update-index --index-version 4", 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(coach_test::run_in(root, row.commands));
        ASSERT_EQ(kqtest::read_file(root + "/.git/index").substr(4, 4), std::string("\0\0\0", 3) + row.version);
        EXPECT_EQ(read_all({root}), tracked_in_git_tree);
    }
}

TEST_F(git_tree, an_index_not_understood_leaves_the_folder_to_the_walk) {
    const std::map<std::string, file_verdict> walked = {
        {"app.min.js", file_verdict::generated}, {"blob.c", file_verdict::binary},
        {"gen.go", file_verdict::generated},     {"lib/util.py", file_verdict::code},
        {"main.c", file_verdict::code},          {"notes", file_verdict::unknown_language},
        {"src/app.ts", file_verdict::code},      {"tool", file_verdict::code},
        {"untracked.c", file_verdict::code},
    };
    const struct {
        const char* what;
        const char* commands;
        const char* undo;
    } rows[] = {
        {"an object format to come",
         "git config core.repositoryformatversion 1 && git config extensions.objectformat sha512",
         "sed -i /objectformat/d .git/config"},
        {"a split index", "git update-index --split-index", "git update-index --no-split-index"},
        {"a damaged index", "head -c 100 .git/index > cut && mv cut .git/index", "true"},
    };
    ASSERT_EQ(read_all({root}), tracked_in_git_tree);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(coach_test::run_in(root, row.commands));
        EXPECT_EQ(read_all({root}), walked);
        ASSERT_TRUE(coach_test::run_in(root, row.undo));
    }
}

TEST_F(git_tree, a_linked_worktree_and_a_submodule_give_what_their_own_index_tracks) {
    const std::string linked = folder.path("linked");
    ASSERT_TRUE(coach_test::run_in(root, "git worktree add -q '" + linked + "' && touch '" + linked + "/untracked.c'"));
    // A fresh checkout of the commit: the file deleted from the first work tree is there.
    std::map<std::string, file_verdict> checked_out = tracked_in_git_tree;
    checked_out["deleted.c"] = file_verdict::code;
    code_listing in_linked = list_code_files({linked}, {}, nullptr);
    EXPECT_EQ(read_listed(in_linked, linked), checked_out);

    const std::string inner = folder.path("inner");
    ASSERT_TRUE(coach_test::run_in(folder.path(), "mkdir inner && cd inner && git init -q && git config user.name Test"
                                                  " && git config user.email test@example.org"
                                                  " && printf 'int inner(void) {\\n    return 3;\\n}\\n' > inner.c"
                                                  " && git add inner.c && git commit -q -m inner"));
    ASSERT_TRUE(coach_test::run_in(root, "git -c protocol.file.allow=always submodule add -q '" + inner +
                                             "' inner && touch inner/untracked.c"));
    EXPECT_EQ(read_all({root + "/inner"}), (std::map<std::string, file_verdict>{{"inner/inner.c", file_verdict::code}}));
    // From the top, the submodule is a folder the index names, passed by.
    EXPECT_EQ(read_all({root}).at("inner"), file_verdict::passed_by);
}

TEST_F(git_tree, a_work_tree_owned_by_another_user_gives_its_tracked_files_too) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a work tree to another user";
    // git itself refuses such a tree; its index is read, and nothing the tree configures runs.
    ASSERT_TRUE(coach_test::run_in(root, "chown -R 65534:65534 ."));
    EXPECT_EQ(read_all({root}), tracked_in_git_tree);
}

// Each way a repository's config makes git run a program while it lists the files: none of them
// may run, the files are still the tracked ones, and sub/, outside the sparse checkout, is left out.
TEST(code_listing, runs_nothing_a_repository_configures) {
    if (!coach_test::have_git()) GTEST_SKIP() << "git is not installed";
    const struct {
        const char* what;
        const char* configure;  // @ stands for the file the program would make
    } rows[] = {
        {"a fetch over ssh", "git config remote.origin.url ssh://example.invalid/x && git config core.sshCommand 'touch @ #'"},
        {"a fetch through a remote helper",
         "git config remote.origin.url 'ext::sh -c touch% @' && git config protocol.ext.allow always"},
        {"a fetch from a folder with its own upload-pack",
         "git config remote.origin.url /nonexistent/x && git config remote.origin.uploadpack 'touch @ #'"},
        {"an fsmonitor", "git config remote.origin.url /nonexistent/x && git config core.fsmonitor 'touch @ #'"},
        {"a pager", "git config remote.origin.url /nonexistent/x && git config core.pager 'touch @ #'"
                    " && git config pager.ls-files true"},
        {"filters", "git config remote.origin.url /nonexistent/x && echo '* filter=mark' > .gitattributes"
                    " && git config filter.mark.clean 'touch @ #' && git config filter.mark.smudge 'touch @ #'"},
        {"hooks", "git config remote.origin.url /nonexistent/x && mkdir hooks && for hook in post-index-change"
                  " reference-transaction post-checkout pre-auto-gc fsmonitor-watchman; do printf '#!/bin/sh\\ntouch @\\n'"
                  " > hooks/$hook && chmod +x hooks/$hook; done && git config core.hooksPath \"$PWD/hooks\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        kqtest::scratch_folder folder{"kq_code"};
        const std::string repo = folder.path("repo"), made = folder.path("made");
        std::string configure = row.configure;
        for (std::size_t at; (at = configure.find('@')) != std::string::npos;) configure.replace(at, 1, made);
        ASSERT_TRUE(coach_test::make_sparse_partial_clone(repo, configure));
        code_listing listing = list_code_files({repo}, {}, nullptr);
        EXPECT_EQ(read_listed(listing, repo),
                  (std::map<std::string, file_verdict>{{"keep/k.c", file_verdict::code}}));
        EXPECT_FALSE(kqtest::exists(made));
    }
}

struct link_case {
    const char* what;
    bool tracked;  // a git work tree, else a folder walked
    bool linked_before_listing;
    bool inside;   // the link's target inside the tree
};

void PrintTo(const link_case& row, std::ostream* out) { *out << row.what; }

// No part of a path below a named folder may be a link, when the listing is made or later.
class linked_folder : public code_tree, public ::testing::WithParamInterface<link_case> {
protected:
    void SetUp() override {
        code_tree::SetUp();
        put("lib/tty", "#!/bin/sh\necho tty\necho again\n");
        elsewhere = folder.path("elsewhere");
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
        ASSERT_TRUE(kqtest::write_file(elsewhere + "/util.py", "def elsewhere():\n    return 9\n"));
        // What stands for a terminal device: a FIFO, which opening alone would already touch.
        ASSERT_EQ(mkfifo((elsewhere + "/tty").c_str(), 0644), 0);
    }
    // lib made a link to the folder outside the tree, or to one inside it.
    void link_lib(const std::string& target) {
        ASSERT_EQ(rename((root + "/lib").c_str(), (root + "/lib.moved").c_str()), 0);
        ASSERT_EQ(symlink(target.c_str(), (root + "/lib").c_str()), 0);
    }
    std::string elsewhere;
};

TEST_P(linked_folder, a_file_below_a_link_is_passed_by_and_nothing_behind_it_opened) {
    const link_case& row = GetParam();
    if (row.tracked) {
        if (!coach_test::have_git()) GTEST_SKIP() << "git is not installed";
        ASSERT_TRUE(coach_test::run_in(root, "git init -q && git add lib/util.py lib/tty main.c && git -c user.name=Test"
                                             " -c user.email=test@example.org commit -q -m start"));
    }
    const std::string target = row.inside ? root + "/src" : elsewhere;
    if (row.inside) {
        ASSERT_TRUE(kqtest::write_file(target + "/util.py", "def inside():\n    return 8\n"));
    }
    if (row.linked_before_listing) link_lib(target);
    code_listing listing = list_code_files({root}, {}, nullptr);
    if (!row.linked_before_listing) link_lib(target);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, elsewhere.c_str(), IN_OPEN), 0);
    std::map<std::string, file_verdict> found = read_listed(listing, root);
    EXPECT_EQ(found["lib/util.py"], file_verdict::passed_by);
    EXPECT_EQ(found["lib/tty"], file_verdict::passed_by);
    EXPECT_EQ(found["main.c"], file_verdict::code);
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "a file behind the link was opened";
    close(watch);
}

INSTANTIATE_TEST_SUITE_P(
    code_tree, linked_folder,
    ::testing::Values(link_case{"tracked_lib_a_link_to_a_folder_outside", true, true, false},
                      link_case{"tracked_lib_a_link_to_a_folder_inside", true, true, true},
                      link_case{"walked_lib_made_a_link_after_the_listing", false, false, false}),
    [](const ::testing::TestParamInfo<link_case>& info) { return std::string(info.param.what); });

// Every way a path below a folder can reach outside it or through a link, for both ways of
// opening it: the kernel's and the walk's.
TEST(open_beneath, opens_only_what_lies_below_the_folder_with_no_link_on_the_way) {
    kqtest::scratch_folder scratch{"kq_code"};
    const std::string top = scratch.path("top");
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(kqtest::write_file(top + "/a.c", "a"));
    ASSERT_TRUE(kqtest::write_file(top + "/sub/b.c", "b"));
    ASSERT_TRUE(kqtest::write_file(scratch.path("outside.c"), "o"));
    ASSERT_EQ(symlink("sub", (top + "/linked").c_str()), 0);
    ASSERT_EQ(symlink("../a.c", (top + "/sub/up.c").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/cwd", (top + "/magic").c_str()), 0);
    ASSERT_EQ(mkfifo((top + "/fifo").c_str(), 0644), 0);
    const int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const struct {
        const char* path;
        int error;  // 0: it opens
    } rows[] = {
        {"a.c", 0}, {"sub/b.c", 0}, {"sub//b.c", 0}, {"./sub/./b.c", 0}, {"sub/../a.c", 0},
        {"fifo", 0},  // at once, with no writer
        {"linked/b.c", ELOOP}, {"sub/up.c", ELOOP}, {"magic/a.c", ELOOP},
        {"../outside.c", EXDEV}, {"sub/../../outside.c", EXDEV}, {"/etc/passwd", EXDEV},
        {"missing.c", ENOENT}, {"a.c/b.c", ENOTDIR},
    };
    const struct {
        const char* name;
        int (*open)(int, const char*);
    } ways[] = {{"openat2 where the kernel has it", open_beneath}, {"the walk", open_beneath_by_walk}};
    for (const auto& way : ways)
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(way.name) + ": " + row.path);
            errno = 0;
            const int fd = way.open(folder, row.path);
            if (row.error != 0) {
                EXPECT_LT(fd, 0);
                EXPECT_EQ(errno, row.error) << std::strerror(errno);
                continue;
            }
            ASSERT_GE(fd, 0) << std::strerror(errno);
            struct stat opened, meant;
            ASSERT_EQ(fstat(fd, &opened), 0);
            ASSERT_EQ(stat((top + "/" + row.path).c_str(), &meant), 0);
            EXPECT_EQ(opened.st_ino, meant.st_ino);
            close(fd);
        }
    close(folder);
}

// Many small functions, some made of the names used everywhere, some of names used once.
std::string busy_source() {
    std::string source;
    for (int i = 0; i < 40; ++i)
        source += "int common_" + std::to_string(i) + "(int value) {\n    total = total + value;\n    return total;\n}\n\n";
    for (int i = 0; i < 10; ++i)
        source += "int rare_" + std::to_string(i) + "(int q" + std::to_string(i) + ") {\n    zeta" + std::to_string(i) +
                  " = q" + std::to_string(i) + " ^ omega" + std::to_string(i) + ";\n    return kappa" + std::to_string(i) +
                  ";\n}\n\n";
    return source;
}

class code_practice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        ASSERT_TRUE(kqtest::write_file(folder.path("busy.c"), busy_source()));
    }
    std::string practice(std::uint64_t seed, std::size_t size, code_summary* figures = nullptr) {
        code_listing listing = list_code_files({folder.path()}, {}, nullptr);
        code_summary summary;
        code_practice_options options;
        options.seed = seed;
        options.size = size;
        const std::string text = build_code_practice(listing, {}, options, summary, nullptr);
        if (figures) *figures = summary;
        return text;
    }
    kqtest::scratch_folder folder{"kq_code"};
};

TEST_F(code_practice, is_the_same_for_a_seed_and_another_for_another_seed) {
    const std::string first = practice(7, 1000);
    EXPECT_EQ(practice(7, 1000), first);
    EXPECT_NE(practice(8, 1000), first);
}

TEST_F(code_practice, keeps_to_its_size_in_whole_blocks_each_once) {
    code_summary summary;
    const std::string text = practice(3, 1000, &summary);
    EXPECT_LE(text.size(), 1000u);
    EXPECT_GT(text.size(), 800u);
    EXPECT_EQ(summary.practice_lines, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    // Every block starts with its function's first line and ends with its closing brace.
    std::size_t starts = 0;
    for (std::size_t at = 0; (at = text.find("(int ", at)) != std::string::npos; ++at) ++starts;
    EXPECT_EQ(starts, summary.blocks);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");

    // Asked for more than there is, the practice is all of the code, no block twice.
    const std::string all = practice(3, 100000, &summary);
    EXPECT_EQ(summary.blocks, 50u);
    EXPECT_EQ(summary.files, 1u);
    EXPECT_EQ(summary.lines, 200u);
}

TEST_F(code_practice, leans_towards_the_blocks_made_of_what_the_code_uses_most) {
    std::size_t common = 0, rare = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const std::string text = practice(seed, 1000);
        for (std::size_t at = 0; (at = text.find("int common_", at)) != std::string::npos; ++at) ++common;
        for (std::size_t at = 0; (at = text.find("int rare_", at)) != std::string::npos; ++at) ++rare;
    }
    // Drawn evenly, one block in five would be a rare one.
    EXPECT_GT(common, 20 * rare) << common << " common, " << rare << " rare";
}

}  // namespace
