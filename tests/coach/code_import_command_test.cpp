// `keyquill-coach import --code` as a user runs it: what it writes and prints, how it refuses,
// and that the practice it makes types in keyquill as the code reads.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/coach/coach_support.hpp"
#include "tests/support/session.hpp"

using coach_test::finished;
using coach_test::run_coach;
using kqtest::installation;

namespace {

// Six lines that become five. The comment standing alone goes, the indentation goes and the three
// blanks before "// so far" shrink to one, while that comment stays because it shares its line
// with code.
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

// Its middle line is nothing but a comment, so the practice has two lines by default and three
// with --comments.
const std::string greet_py =
    "def greet(name):\n"
    "    # say it\n"
    "    print(\"hello\", name)\n";

// A folder of code beside the installation.
struct code_home {
    // Must stay declared before code, whose initializer asks it for the root; members are
    // initialized in the order of their declaration.
    installation home;
    std::string code = home.root() + "/code";
    // The folder lies beside the home folder, not in it, which is why the refusal rows that import
    // "@/home" find no code there.
    code_home() {
        mkdir(code.c_str(), 0755);
        kqtest::write_file(code + "/sum.c", sum_c);
        kqtest::write_file(code + "/greet.py", greet_py);
    }
};

TEST(code_import_command, makes_the_code_the_own_text_and_keeps_the_old_one) {
    code_home c;
    // Read before the run, since the import replaces this text and the backup is compared with it
    // afterwards.
    const std::string before = c.home.read("my_own.txt");
    const finished run = run_coach({"import", "--code", c.code + "/sum.c", "--seed", "1"}, c.home.home());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string own = c.home.path("my_own.txt");
    EXPECT_EQ(run.out, own + ": 5 lines in 1 block of code\nRead 1 file, 5 lines of code: C 1 file 5 lines\n"
                             "The previous text is kept as " + own + ".bak\nPractise it with: keyquill myown\n");
    EXPECT_EQ(c.home.read("my_own.txt"), sum_practice);
    EXPECT_EQ(c.home.read("my_own.txt.bak"), before);
}

TEST(code_import_command, dry_run_prints_the_practice_and_its_summary_and_writes_nothing) {
    code_home c;
    const std::string before = c.home.read("my_own.txt");
    // Given the folder instead of a file, the command takes both sources, one block each. The two
    // blocks are looked for separately, so the test does not depend on which comes first.
    const finished run = run_coach({"import", "--code", c.code, "--dry-run", "--seed", "4"}, c.home.home());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(sum_practice), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("def greet(name):\nprint(\"hello\", name)\n"), std::string::npos) << run.out;
    // In a dry run the summary goes to standard error and leaves standard output to the practice.
    // The 7 lines are 5 of C and 2 of Python.
    EXPECT_EQ(run.err, "7 lines in 2 blocks of code\n"
                       "Read 2 files, 7 lines of code: C 1 file 5 lines, Python 1 file 2 lines\n");
    EXPECT_EQ(c.home.read("my_own.txt"), before);
    EXPECT_FALSE(c.home.exists("my_own.txt.bak"));
    // The same seed, the same practice.
    EXPECT_EQ(run_coach({"import", "--code", c.code, "--dry-run", "--seed", "4"}, c.home.home()).out, run.out);
}

TEST(code_import_command, keeps_comment_lines_only_when_asked) {
    code_home c;
    const finished without = run_coach({"import", "--code", c.code + "/greet.py", "--dry-run"}, c.home.home());
    // One source gives one block, so the whole output can be compared without fixing a seed.
    EXPECT_EQ(without.out, "def greet(name):\nprint(\"hello\", name)\n");
    const finished with =
        run_coach({"import", "--code", c.code + "/greet.py", "--dry-run", "--comments"}, c.home.home());
    EXPECT_EQ(with.out, "def greet(name):\n# say it\nprint(\"hello\", name)\n");
}

struct refusal_case {
    const char* what;
    std::vector<std::string> args;  // "@" stands for the installation's root folder
    int status;
    std::string message;            // "@" likewise; empty: any usage message
};

TEST(code_import_command, refuses_in_one_line_and_leaves_the_own_text) {
    // Status 1 goes with paths that cannot be read or hold no code, and there the whole message is
    // checked. Status 2 goes with options that do not fit together or a value out of bounds, and
    // there only the start of the message is.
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
        // A fresh installation for each row, so that a text changed by one refusal cannot affect
        // the next.
        code_home c;
        const std::string before = c.home.read("my_own.txt");
        // Serves the arguments and the expected message alike, because the root folder is known
        // only once the row's installation exists.
        auto fill = [&](std::string text) {
            for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, c.home.root());
            return text;
        };
        std::vector<std::string> args;
        for (const std::string& arg : row.args) args.push_back(fill(arg));
        const finished run = run_coach(args, c.home.home());
        EXPECT_EQ(run.status, row.status) << run.err;
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // program's name as a prefix.
        if (row.message.empty())
            EXPECT_EQ(run.err.rfind("keyquill-coach: ", 0), 0u) << run.err;
        else
            EXPECT_EQ(run.err, fill(row.message));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(c.home.read("my_own.txt"), before);
    }
}

// The promise, whole: the typist's function, imported, is typed in keyquill as it reads, the
// one sign keyquill puts for each line end aside, without a single error.
TEST(imported_code, types_in_keyquill_as_it_reads_without_an_error) {
    code_home c;
    // With a user registered, the run goes to the practice instead of the welcome screens.
    c.home.register_user("ADA");
    std::string settings = c.home.settings();
    settings[2] = 1;  // one line a block, so that the first line is reported at once
    c.home.set_settings(settings);
    const finished import = run_coach({"import", "--code", c.code + "/sum.c"}, c.home.home());
    ASSERT_EQ(import.status, 0) << import.err;

    kqtest::session s(c.home, {"myown"});
    const std::string first_code_line = "int sum(int count, int* values) {";
    ASSERT_TRUE(s.wait_for(first_code_line)) << s.output();
    // The sign is taken from the screen, right after the first code line, so the test holds
    // whichever character keyquill draws there.
    const std::string output = s.output();
    // The sign keyquill drew for this line's line ends.
    const char sign = output[output.find(first_code_line) + first_code_line.size()];
    std::string line;
    // Rebuilds the row as keyquill shows it: the code lines run together, each line end drawn as
    // the sign and a blank.
    for (const char ch : sum_practice) {
        if (ch == '\n') {
            line += sign;
            line += ' ';
        } else {
            line += ch;
        }
    }
    // A row is 78 columns. The first code line takes 33 and the second 24, each followed by two
    // for its line end, which makes 61; the row therefore ends 17 characters into the third, at
    // "for (int i = 0; i". A blank in the last column would be shown as '-', and that is then the
    // key to type.
    line = line.substr(0, 78);
    if (line[77] == ' ') line[77] = '-';
    ASSERT_TRUE(s.wait_for(line)) << s.output();

    s.key(line[0]);
    // The block's clock counts whole seconds, so more than one must pass between the first key and
    // the last, or the speeds would be infinite.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (const char ch : line.substr(1)) s.key(ch);
    s.key('\n');
    ASSERT_TRUE(s.wait_for("Accuracy")) << s.output();
    // The colour codes on both sides of the 0 pin the whole number, so a count such as 10 cannot
    // match.
    EXPECT_TRUE(s.wait_for("ERROR(s):\033[31m0\033[0m")) << s.output();
    EXPECT_TRUE(s.wait_for("Accuracy: \033[36m100.00%")) << s.output();
    // Tab ends the run at the next block, and the program must then leave with status 0 and
    // nothing on standard error.
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.error(), "");
}

}  // namespace
