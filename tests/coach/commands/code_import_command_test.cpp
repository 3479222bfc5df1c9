// `keyquill-coach import --code` as a user runs it: what it writes and prints, and how it
// refuses. import_typing_test.cpp types the practice in keyquill.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/coach/coach_support.hpp"
#include "tests/coach/git_repositories.hpp"
#include "tests/support/session.hpp"

using coach_test::finished;
using coach_test::run_coach;
using kqtest::installation;

namespace {

// The source and the practice below differ where the importer reshapes code: the comment on a line
// of its own goes, the indentation goes, and the three spaces before the trailing comment become
// one. Six source lines thus give five to type, which is the count the summaries are checked
// against.
const std::string sum_c =
    "/* Sums. */\n"
    "int sum(int count, int* values) {\n"
    "    int total = 0;   // so far\n"
    "    for (int i = 0; i < count; ++i) total += values[i];\n"
    "    return total;\n"
    "}\n";
const std::string sum_practice =
    "int sum(int count, int* values) {\nint total = 0; // so far\nfor (int i = 0; i < count; ++i) total += values[i];\n"
    "return total;\n}\n";

const std::string greet_py =
    "def greet(name):\n"
    "    # say it\n"
    "    print(\"hello\", name)\n";

// A folder of code beside the installation.
struct code_home {
    // Declared before code, whose initializer calls home.root(); members are built in declaration
    // order, so swapping the two would read an unbuilt installation.
    installation home;
    std::string code = home.root() + "/code";
    code_home() {
        mkdir(code.c_str(), 0755);
        kqtest::write_file(code + "/sum.c", sum_c);
        kqtest::write_file(code + "/greet.py", greet_py);
    }
};

TEST(code_import_command, makes_the_code_the_own_text_and_keeps_the_old_one) {
    code_home c;
    // The text the installation came with, read before the run so that the backup can be compared
    // with it afterwards.
    const std::string before = c.home.read("my_own.txt");
    const finished run = run_coach({"import", "--code", c.code + "/sum.c", "--seed", "1"}, c.home.home());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string own = c.home.path("my_own.txt");
    // The path in the output is the one inside this installation, so the expected text is put
    // together at run time.
    EXPECT_EQ(run.out, own + ": 5 lines in 1 block of code\nRead 1 file, 5 lines of code: C 1 file 5 lines\n"
                             "The previous text is kept as " + own + ".bak\nPractise it with: keyquill myown\n");
    EXPECT_EQ(c.home.read("my_own.txt"), sum_practice);
    EXPECT_EQ(c.home.read("my_own.txt.bak"), before);
}

TEST(code_import_command, dry_run_prints_the_practice_and_its_summary_and_writes_nothing) {
    code_home c;
    const std::string before = c.home.read("my_own.txt");
    // In a dry run the practice alone goes to standard output and the summary to standard error.
    // The 7 lines are 5 of C and 2 of Python, the Python comment line not counted.
    const finished run = run_coach({"import", "--code", c.code, "--dry-run", "--seed", "4"}, c.home.home());
    EXPECT_EQ(run.status, 0) << run.err;
    // Each block is looked for by itself, so the check holds whichever of the two the seed puts
    // first.
    EXPECT_NE(run.out.find(sum_practice), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("def greet(name):\nprint(\"hello\", name)\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "7 lines in 2 blocks of code\n"
                       "Read 2 files, 7 lines of code: C 1 file 5 lines, Python 1 file 2 lines\n");
    EXPECT_EQ(c.home.read("my_own.txt"), before);
    // A backup without a new text would also be a write, so its absence is checked too.
    EXPECT_FALSE(c.home.exists("my_own.txt.bak"));
    // The same seed, the same practice.
    EXPECT_EQ(run_coach({"import", "--code", c.code, "--dry-run", "--seed", "4"}, c.home.home()).out, run.out);
}

TEST(code_import_command, keeps_comment_lines_only_when_asked) {
    code_home c;
    // No seed is given, yet the whole output is compared: the file makes a single block, so there
    // is no order that could vary.
    const finished without = run_coach({"import", "--code", c.code + "/greet.py", "--dry-run"}, c.home.home());
    EXPECT_EQ(without.out, "def greet(name):\nprint(\"hello\", name)\n");
    const finished with =
        run_coach({"import", "--code", c.code + "/greet.py", "--dry-run", "--comments"}, c.home.home());
    EXPECT_EQ(with.out, "def greet(name):\n# say it\nprint(\"hello\", name)\n");
}

TEST(code_import_command, lists_a_work_tree_without_running_what_its_config_names) {
    if (!coach_test::have_git()) GTEST_SKIP() << "git is not installed";
    code_home c;
    // Listing this tree's files with git fetches the tree missing from the sparse index through
    // the ssh command of the repository's config.
    const std::string repo = c.home.root() + "/repo", out = c.home.root() + "/OUT";
    // Git hands the command to a shell with its own arguments added, and the closing # turns those
    // into a shell comment. If the command ran, id would leave its output in OUT, so the existence
    // of that file is the evidence the last check looks for.
    ASSERT_TRUE(coach_test::make_sparse_partial_clone(
        repo, "git config remote.origin.url ssh://example.invalid/x && git config core.sshCommand 'id > " + out + " #'"));
    // The import still has to succeed on such a tree and give the code that is there, so refusing
    // the whole repository would fail this test as well.
    const finished run = run_coach({"import", "--code", repo, "--dry-run"}, c.home.home());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "int keep(void) {\nreturn 1;\n}\n");
    EXPECT_EQ(run.err, "3 lines in 1 block of code\nRead 1 file, 3 lines of code: C 1 file 3 lines\n");
    EXPECT_FALSE(kqtest::exists(out));
}

struct refusal_case {
    const char* what;
    std::vector<std::string> args;  // "@" stands for the installation's root folder
    // 1 where the command line is well formed but the import cannot be done, 2 where the options
    // themselves do not fit together or are out of range.
    int status;
    std::string message;            // "@" likewise; empty: any usage message
};

TEST(code_import_command, refuses_in_one_line_and_leaves_the_own_text) {
    const std::vector<refusal_case> rows = {
        {"a path that is not there", {"import", "--code", "@/code", "@/absent"}, 1,
         "keyquill-coach: Cannot read @/absent: No such file or directory\n"},
        {"no code in the folder", {"import", "--code", "@/home"}, 1,
         "keyquill-coach: no code to type in @/home; @/home/keyQuill/my_own.txt is unchanged\n"},
        {"no code in the paths", {"import", "--code", "@/home", "@/home/keyQuill"}, 1,
         "keyquill-coach: no code to type in the paths given; @/home/keyQuill/my_own.txt is unchanged\n"},
        {"a text and code at once", {"import", "@/code/sum.c", "--code", "@/code"}, 2, ""},
        {"code options without code", {"import", "--seed", "3", "@/code/sum.c"}, 2, ""},
        {"line options with code", {"import", "--keep-lines", "--code", "@/code"}, 2, ""},
        {"neither a text nor code", {"import"}, 2, ""},
        {"a size too small", {"import", "--code", "@/code", "--size", "10"}, 2, ""},
    };
    for (const refusal_case& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh installation for each row, so that a text written by mistake in one row cannot
        // change what the next one starts from.
        code_home c;
        const std::string before = c.home.read("my_own.txt");
        auto fill = [&](std::string text) {
            // Each @ is replaced in turn, so @/home becomes the root followed by /home. The search
            // starts again from the beginning after every replacement, so the root path must hold
            // no @ itself or the loop would not end.
            for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, c.home.root());
            return text;
        };
        std::vector<std::string> args;
        for (const std::string& arg : row.args) args.push_back(fill(arg));
        const finished run = run_coach(args, c.home.home());
        EXPECT_EQ(run.status, row.status) << run.err;
        // Usage messages are checked only for the program's name at the very start: rfind with
        // position 0 can match nowhere else. The other refusals are compared whole, and that also
        // holds them to one line.
        if (row.message.empty())
            EXPECT_EQ(run.err.rfind("keyquill-coach: ", 0), 0u) << run.err;
        else
            EXPECT_EQ(run.err, fill(row.message));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(c.home.read("my_own.txt"), before);
    }
}

}  // namespace
