// The code lessons as a compiler or an interpreter sees them: every program and script they hold,
// authored or generated, builds or parses without a single warning, and the lessons hold nothing
// but those pieces.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "src/lessons/lesson_table.hpp"
#include "tests/unit/support.hpp"

namespace {

namespace fs = std::filesystem;
using keyquill::lesson_file_size;
using keyquill::lesson_table;
using keyquill::lesson_tail_length;

std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; its standard output and error together land in output.
int run(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool installed(const std::string& tool) {
    std::string ignored;
    return run("command -v " + tool, ignored) == 0;
}

// The pieces make_lessons lays the code lessons out from, one file each, made once for all cases.
class code_lessons : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new kqtest::scratch_folder("keyquill-code-lessons");
        pieces_dir_ = folder_->path("pieces");
        made_ = run(shell_quoted(KEYQUILL_MAKE_LESSONS) + " --code-pieces " + shell_quoted(KEYQUILL_LESSONS_DIR) + " " +
                        shell_quoted(pieces_dir_),
                    errors_) == 0;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(made_) << errors_; }

    // The pieces of one lesson, by the stem of its source ("09_c"), in lesson order.
    static std::vector<std::string> pieces(const std::string& stem) {
        std::vector<std::string> paths;
        for (const std::string& name : kqtest::names_in(pieces_dir_))
            if (name.compare(0, stem.size() + 1, stem + "_") == 0) paths.push_back(pieces_dir_ + "/" + name);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Runs the checker over every piece, several at a time (batch of them to one run); a piece it
    // complains about, or a single line of output, fails the case.
    static void expect_clean(const std::string& stem, const std::string& checker, int batch = 1) {
        const std::size_t count = pieces(stem).size();
        ASSERT_GT(count, 10u) << stem;
        std::string output;
        const int status = run("find " + shell_quoted(pieces_dir_) + " -name " + shell_quoted(stem + "_*") +
                                   " -print0 | xargs -0 -P 8 -n " + std::to_string(batch) + " " + checker,
                               output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "") << count << " pieces of " << stem;
    }

    static kqtest::scratch_folder* folder_;
    static std::string pieces_dir_;
    static bool made_;
    static std::string errors_;
};

kqtest::scratch_folder* code_lessons::folder_ = nullptr;
std::string code_lessons::pieces_dir_;
bool code_lessons::made_ = false;
std::string code_lessons::errors_;

TEST_F(code_lessons, every_c_program_compiles_without_a_warning) {
    if (!installed("gcc")) GTEST_SKIP() << "gcc is not installed";
    expect_clean("09_c", "gcc -Wall -Wextra -Werror -O2 -c -o /dev/null");
}

TEST_F(code_lessons, every_cpp_program_compiles_without_a_warning) {
    if (!installed("g++")) GTEST_SKIP() << "g++ is not installed";
    expect_clean("12_cpp", "g++ -std=c++17 -Wall -Wextra -Werror -c -o /dev/null");
}

TEST_F(code_lessons, every_python_program_compiles) {
    if (!installed("python3")) GTEST_SKIP() << "python3 is not installed";
    // A warning (an invalid escape, say) is an error here.
    expect_clean("11_python", "python3 -W error -m py_compile", 25);
}

TEST_F(code_lessons, every_shell_script_and_command_parses) {
    if (!installed("bash")) GTEST_SKIP() << "bash is not installed";
    expect_clean("02_shell", "bash -n");
    expect_clean("03_commands", "bash -n");
}

// Top-level types share one name space when javac compiles files together, so the programs go in
// as few batches as keep every name apart; each file is named after its public class.
TEST_F(code_lessons, every_java_program_compiles_without_a_warning) {
    if (!installed("javac")) GTEST_SKIP() << "javac is not installed";
    const std::regex top_level("^(?:public |final |abstract )*(?:class|interface|enum|record) (\\w+)");
    const std::regex public_type("^public (?:final |abstract )*(?:class|interface|enum|record) (\\w+)");
    struct batch {
        std::set<std::string> names;
        std::vector<std::pair<std::string, std::string>> files;  // piece, public class
    };
    std::vector<batch> batches;
    const std::vector<std::string> files = pieces("10_java");
    ASSERT_GT(files.size(), 10u);
    for (const std::string& file : files) {
        std::istringstream lines(kqtest::read_file(file));
        std::set<std::string> names;
        std::string public_name;
        std::smatch m;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_search(line, m, top_level)) names.insert(m[1]);
            if (public_name.empty() && std::regex_search(line, m, public_type)) public_name = m[1];
        }
        ASSERT_FALSE(public_name.empty()) << file << " has no public class";
        auto fits = std::find_if(batches.begin(), batches.end(), [&](const batch& b) {
            return std::none_of(names.begin(), names.end(), [&](const std::string& n) { return b.names.count(n); });
        });
        if (fits == batches.end()) fits = batches.insert(batches.end(), batch{});
        fits->names.insert(names.begin(), names.end());
        fits->files.emplace_back(file, public_name);
    }
    for (std::size_t k = 0; k < batches.size(); ++k) {
        const fs::path dir = fs::path(folder_->path()) / ("java" + std::to_string(k));
        fs::create_directories(dir / "classes");
        for (const auto& [file, name] : batches[k].files) fs::copy_file(file, dir / (name + ".java"));
        std::string output;
        const int status = run("cd " + shell_quoted(dir.string()) + " && javac -Werror -d classes *.java", output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "") << "batch " << k;
    }
}

// Lesson n fills the bytes from its offset up to the next lesson's offset.
std::string region(const std::string& file, int lesson) {
    const std::int64_t begin = lesson_table[lesson - 1].offset;
    const std::int64_t end = lesson < 15 ? lesson_table[lesson].offset : lesson_file_size - lesson_tail_length;
    return file.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

TEST_F(code_lessons, every_line_of_a_code_lesson_is_a_line_of_one_of_its_pieces) {
    const std::string file = kqtest::read_file(KEYQUILL_LESSON_FILE);
    ASSERT_EQ(static_cast<std::int64_t>(file.size()), lesson_file_size);
    const std::map<int, std::string> stems = {{2, "02_shell"}, {3, "03_commands"}, {4, "04_cmd"}, {9, "09_c"},
                                              {10, "10_java"}, {11, "11_python"}, {12, "12_cpp"}};
    for (const auto& [lesson, stem] : stems) {
        std::set<std::string> known;
        for (const std::string& piece : pieces(stem)) {
            std::istringstream lines(kqtest::read_file(piece));
            for (std::string line; std::getline(lines, line);) known.insert(line);
        }
        std::vector<std::string> lines;
        std::istringstream text(region(file, lesson));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        ASSERT_GT(lines.size(), 100u) << "lesson " << lesson;
        // The region's last line may be a piece cut short where the region ends.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            ASSERT_TRUE(known.count(lines[i])) << "lesson " << lesson << ", line " << i + 1 << ": " << lines[i];
    }
}

// A line's shape: the line with every name (keywords too) put as a, every number as 0 and every
// string or character literal as "", its parts one blank apart. Lines of one shape differ in their
// names and numbers alone.
std::string shape_of(const std::string& line) {
    std::vector<std::string> parts;
    const auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '"' || c == '\'') {
            std::size_t end = i + 1;
            while (end < line.size() && line[end] != c) end += line[end] == '\\' ? 2 : 1;
            parts.push_back("\"\"");
            i = end + 1;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < line.size() && (name_char(line[i]) || line[i] == '.')) ++i;
            parts.push_back("0");
        } else if (name_char(c)) {
            while (i < line.size() && name_char(line[i])) ++i;
            parts.push_back("a");
        } else {
            parts.push_back(std::string(1, c));
            ++i;
        }
    }
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : " ") + part;
    return out;
}

TEST(line_shape, keeps_the_signs_and_the_layout_of_a_line_and_nothing_of_its_names_or_values) {
    struct row {
        const char* a;
        const char* b;
        bool same;
    };
    const std::vector<row> rows = {
        {"int total = 0;", "    double mean_price = 12.75;", true},
        {"return total;", "int count;", true},
        {"return total;", "break;", false},
        {"total += score * 2;", "total += score + 2;", false},
        {"printf(\"%d\\n\", n);", "printf(\"a \\\"quoted\\\" one\", count);", true},
        {"if (c == 'x') {", "if (letter == '\\'') {", true},
        {"for (int i = 0; i < n; i++) {", "for (int i = 0; i < n; ++i) {", false},
        {"x = f(a, b);", "x = f(a);", false},
        {"y = 0x1F + 2.5e3 + 7L;", "y = 1 + 2 + 3;", true},
    };
    for (const row& r : rows)
        EXPECT_EQ(shape_of(r.a) == shape_of(r.b), r.same) << shape_of(r.a) << " / " << shape_of(r.b);
}

// The generated programs vary their statements, their control flow and the calls they make, not
// only their names and numbers: of every line of a code lesson, blank ones included, a third at
// the least has a shape that no other line of the lesson has.
TEST(code_lesson_shapes, a_third_of_each_code_lessons_lines_has_a_shape_of_its_own) {
    const std::string file = kqtest::read_file(KEYQUILL_LESSON_FILE);
    ASSERT_EQ(static_cast<std::int64_t>(file.size()), lesson_file_size);
    for (int lesson : {9, 10, 11, 12}) {
        const keyquill::lesson_region& r = lesson_table[lesson - 1];
        std::istringstream text(file.substr(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length)));
        std::vector<std::string> shapes;
        std::map<std::string, int> count;
        for (std::string line; std::getline(text, line);) {
            shapes.push_back(shape_of(line));
            ++count[shapes.back()];
        }
        ASSERT_GT(shapes.size(), 1000u) << "lesson " << lesson;
        const auto own = std::count_if(shapes.begin(), shapes.end(), [&](const std::string& s) { return count[s] == 1; });
        EXPECT_GE(3 * own, static_cast<long>(shapes.size()))
            << "lesson " << lesson << ": " << own << " of " << shapes.size() << " lines have a shape of their own";
    }
}

// The commands lesson is for the commands themselves: the notes between them are comments.
TEST(commands_lesson, holds_fifteen_hundred_distinct_command_lines) {
    const std::string file = kqtest::read_file(KEYQUILL_LESSON_FILE);
    ASSERT_EQ(static_cast<std::int64_t>(file.size()), lesson_file_size);
    const keyquill::lesson_region& r = lesson_table[2];
    std::istringstream text(file.substr(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length)));
    std::set<std::string> commands;
    for (std::string line; std::getline(text, line);)
        if (!line.empty() && line[0] != '#') commands.insert(line);
    EXPECT_GE(commands.size(), 1500u);
}

}  // namespace
