// The runs of a typist's day: `continue` shows lines that read as the text does.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/test_helpers.hpp"
#include "tests/e2e/text_rows.hpp"

using kqtest::conf;
using kqtest::installation;
using kqtest::next_text_row;
using kqtest::session;
using kqtest::text_row;
using kqtest::type_text_row;

namespace {

const std::string not_recorded = "Speed not recorded\n";

// A registered installation with the settings given as conf() takes them.
void prepare(const installation& home, int mode, int lines, int source) {
    home.register_user("ADA");
    home.set_settings(conf(1, mode, lines, 0, source, 1));
}

void quit_unrecorded(session& s) {
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.error(), not_recorded);
}

// In continue the own text's lines keep its own: a line end ends one, lines of blanks are passed
// over, indentation is drawn and not asked, and a word longer than a line is cut.
TEST(continue_lines, keep_the_texts_lines_its_indentation_and_break_only_a_word_too_long) {
    installation home;
    prepare(home, 1, 4, 0);
    const std::string long_word(90, 'w');
    home.write("my_own.txt", "for x in list:\n    print(x)\n\n   \n" + long_word + " end\n");
    const std::vector<std::pair<std::string, std::size_t>> rows = {
        {"for x in list:", 0}, {"    print(x)", 4}, {long_word.substr(0, 78), 0}, {long_word.substr(78) + " end", 0}};
    session s(home, {"continue"});
    std::size_t asked = 0;
    for (const auto& [text, indent] : rows) {
        const text_row row = next_text_row(s);
        EXPECT_EQ(row.text, text);
        EXPECT_EQ(row.indent, indent);
        asked += row.asked().size();
        type_text_row(s, row);
    }
    // The text is used up: the run goes round to its start.
    EXPECT_EQ(next_text_row(s).text, "for x in list:");
    EXPECT_NE(s.output().find("End of your own text, back to its start"), std::string::npos);
    quit_unrecorded(s);
    // Every key asked was typed right: the indentation was never asked.
    const std::vector<std::string> row = kqtest::last_log_row(home);
    ASSERT_GE(row.size(), 6u);
    EXPECT_EQ(row[4], std::to_string(asked));
    EXPECT_EQ(row[5], "0");
    EXPECT_EQ(asked, 14u + 8u + 78u + 16u);
}

}  // namespace
