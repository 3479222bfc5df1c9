// The runs of a typist's day: `continue` goes on with whatever it is told (a lesson, the own
// text, or what was continued last) whatever the lesson source says, in lines that read as the
// text does, and `start` leaves a place for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/test_helpers.hpp"
#include "tests/e2e/text_rows.hpp"

using kqtest::conf;
using kqtest::installation;
using kqtest::log_rows;
using kqtest::next_text_row;
using kqtest::session;
using kqtest::text_row;
using kqtest::type_text_row;

namespace {

const std::string positions = "speed/positions.txt";
const std::string not_recorded = "Speed not recorded\n";
constexpr std::size_t lesson1_length = 25510;
constexpr std::size_t lesson6_offset = 554321;
constexpr std::size_t lesson6_length = 19564;

std::string lesson_text(std::size_t offset, std::size_t length) {
    return kqtest::read_image("vemlorlessons.txt").substr(offset, length);
}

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

// ---- continue ---------------------------------------------------------------------------------

// A number or "own" says what goes on whatever the source, and continue alone takes what was
// continued last; select keeps sending the own text's typist back to it.
TEST(continue_word, names_what_goes_on_whatever_the_lesson_source_and_alone_takes_the_last) {
    installation home;
    prepare(home, 1, 1, 0);
    // Two lines long, and long enough for select's line of 78 columns.
    const std::string own = "elm oak ash yew fir bay ivy rye elm oak ash yew fir bay ivy rye elm oak ash yew "
                            "fir bay ivy rye elm oak";
    home.write("my_own.txt", own);
    const std::string own_second = kqtest::first_prose_line(own, kqtest::after_prose_line(own, 0));
    const std::string lesson6 = lesson_text(lesson6_offset, lesson6_length);
    const struct {
        std::vector<std::string> words;
        int source;
        std::string first_line;
        std::string logged;  // the block log's lesson of the block typed
    } runs[] = {
        {{"continue", "6"}, 0, kqtest::first_prose_line(lesson6, 0), "6"},
        {{"continue"}, 0, kqtest::first_prose_line(lesson6, kqtest::after_prose_line(lesson6, 0)), "6"},
        {{"continue", "own"}, 1, kqtest::first_prose_line(own, 0), "own"},
        {{"continue"}, 1, own_second, "own"},
        {{"continue"}, 0, kqtest::first_prose_line(own, 0), "own"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.words.size() == 1 ? "continue alone" : "continue " + run.words[1]);
        std::string settings = home.settings();
        settings[4] = static_cast<char>(run.source);
        home.set_settings(settings);
        session s(home, run.words);
        const text_row row = next_text_row(s);
        EXPECT_EQ(row.text, run.first_line);
        EXPECT_EQ(s.error(), "") << "no redirection";
        type_text_row(s, row);
        next_text_row(s);
        quit_unrecorded(s);
        EXPECT_EQ(log_rows(home).back().at(1), run.logged);
        EXPECT_EQ(home.settings(), settings) << "the source stays as it was";
    }
    home.set_settings(conf(1, 1, 1, 0, 0, 1));
    session selected(home, {"select", "6"});
    ASSERT_TRUE(selected.wait_reading(true));
    selected.key('\t');
    EXPECT_EQ(selected.wait_exit(), 0);
    EXPECT_EQ(selected.error(),
              "You have been redirected here because you are typing in \"myown\"\n\n" + not_recorded);
}

// continue's number is checked as select's is, with the same messages and statuses.
TEST(continue_word, a_number_out_of_range_is_refused_as_select_refuses_it) {
    for (const char* word : {"16", "0", "51", "abc", "-1", "Own"}) {
        SCOPED_TRACE(word);
        installation home;
        prepare(home, 1, 4, 1);
        session selected(home, {"select", word});
        session continued(home, {"continue", word});
        const int select_status = selected.wait_exit();
        EXPECT_EQ(select_status, 1);
        EXPECT_EQ(continued.wait_exit(), select_status);
        EXPECT_FALSE(selected.error().empty());
        EXPECT_EQ(continued.error(), selected.error());
        EXPECT_FALSE(home.exists(positions));
    }
}

// start leaves its place as continue does, lesson 1's or the own text's, so that continue alone
// goes on from there.
TEST(start_place, the_next_continue_goes_on_where_start_stopped) {
    const std::string lesson1 = lesson_text(0, lesson1_length);
    const std::string own = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi "
                            "rho sigma tau upsilon phi chi psi omega and the letters again from the start";
    for (const int source : {1, 0}) {
        SCOPED_TRACE(source == 1 ? "lesson 1" : "the own text");
        installation home;
        prepare(home, 1, 1, source);
        home.write("my_own.txt", own);
        const std::string& text = source == 1 ? lesson1 : own;
        session started(home, {"start"});
        const text_row first = next_text_row(started);
        type_text_row(started, first);
        next_text_row(started);
        quit_unrecorded(started);
        const std::string noted = home.read(positions);
        const std::string field = source == 1 ? "\nlesson 1 " : "\nown ";
        const std::size_t at = noted.find(field);
        ASSERT_NE(at, std::string::npos) << noted;
        std::size_t place = std::stoul(noted.substr(at + field.size()));
        EXPECT_EQ(noted.find(source == 1 ? "\nlast 1\n" : "\nlatest own\n") != std::string::npos, true) << noted;
        // A line of start ends where its 78 columns do, a line of continue begins at a word.
        EXPECT_EQ(text.compare(0, 10, first.text, 0, 10), 0);
        while (text[place] == ' ') ++place;

        home.set_settings(conf(1, 1, 1, 0, 1, 1));
        session continued(home, {"continue"});
        EXPECT_EQ(next_text_row(continued).text, kqtest::first_prose_line(text, place));
        quit_unrecorded(continued);
    }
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
    session s(home, {"continue", "own"});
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
