// The promise of the import, whole: a UTF-8 text pasted by a user, or the user's own code,
// imported, is practised in keyquill and typed word for word as the user reads it, without a
// single error.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/coach/coach_support.hpp"
#include "tests/support/session.hpp"

namespace {

// One line a block, so that the first line is reported at once.
void one_line_blocks(const kqtest::installation& home) {
    home.register_user("ADA");
    std::string settings = home.settings();
    settings[2] = 1;
    home.set_settings(settings);
}

// Types the practice line keyquill shows and expects the block's report to find no error.
void type_without_an_error(kqtest::session& s, const std::string& line) {
    // The block's time is counted in whole seconds from its first key, and a block of no
    // seconds has no accuracy to show; a person takes longer than the harness.
    s.key(line[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (const char c : line.substr(1)) s.key(c);
    s.key('\n');
    ASSERT_TRUE(s.wait_for("Accuracy")) << s.output();
    EXPECT_TRUE(s.wait_for("ERROR(s):\033[31m0\033[0m")) << s.output();
    EXPECT_TRUE(s.wait_for("Accuracy: \033[36m100.00%")) << s.output();
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.error(), "");
}

TEST(imported_text, types_in_keyquill_as_it_reads_without_an_error) {
    kqtest::installation home;
    one_line_blocks(home);
    // Curly quotes, accents, a dash, an ellipsis, a CJK name, a tab, blank runs and CRLF: each
    // of them would show in keyquill as signs that cannot be typed as they read.
    const std::string pasted =
        "\xe2\x80\x9c" "D\xc3\xa9j\xc3\xa0 vu,\xe2\x80\x9d she said \xe2\x80\x94 na\xc3\xafve "
        "caf\xc3\xa9s\tin  T\xc5\x8dky\xc5\x8d (\xe6\x9d\xb1\xe4\xba\xac) and Z\xc3\xbcrich\xe2\x80\xa6 "
        "every day\r\nof the year.\r\n";
    const std::string first_line =
        "\"Deja vu,\" she said - naive cafes in Tokyo (dong jing) and Zurich... every day";
    ASSERT_EQ(first_line.size(), 78u);
    const coach_test::finished import =
        coach_test::run_coach({"import", "-"}, home.home(), {pasted});
    ASSERT_EQ(import.status, 0) << import.err;

    kqtest::session s(home, {"myown"});
    ASSERT_TRUE(s.wait_for(first_line + "\n")) << s.output();
    type_without_an_error(s, first_line);
}

// The typist's function: its lines whole, the sign keyquill puts for each line end aside.
TEST(imported_code, types_in_keyquill_as_it_reads_without_an_error) {
    kqtest::installation home;
    one_line_blocks(home);
    const std::string code = home.root() + "/code";
    mkdir(code.c_str(), 0755);
    ASSERT_TRUE(kqtest::write_file(code + "/sum.c",
                                   "/* Sums. */\n"
                                   "int sum(int count, int* values) {\n"
                                   "    int total = 0;   // so far\n"
                                   "    for (int i = 0; i < count; ++i) total += values[i];\n"
                                   "    return total;\n"
                                   "}\n"));
    const coach_test::finished import = coach_test::run_coach({"import", "--code", code}, home.home());
    ASSERT_EQ(import.status, 0) << import.err;

    kqtest::session s(home, {"myown"});
    const std::string first_code_line = "int sum(int count, int* values) {";
    ASSERT_TRUE(s.wait_for(first_code_line)) << s.output();
    const std::string output = s.output();
    // The sign keyquill drew for this line's line ends.
    const char sign = output[output.find(first_code_line) + first_code_line.size()];
    std::string line = first_code_line + sign + " int total = 0; // so far" + sign +
                       " for (int i = 0; i < count; ++i) total += values[i];";
    line = line.substr(0, 78);
    if (line[77] == ' ') line[77] = '-';
    ASSERT_TRUE(s.wait_for(line)) << s.output();
    type_without_an_error(s, line);
}

}  // namespace
