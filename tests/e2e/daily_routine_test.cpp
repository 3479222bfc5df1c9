// The runs of a typist's day: `practice` types the coach's latest text once, `continue` goes on
// with whatever it is told (a lesson, the own text, or what was continued last) whatever the
// lesson source says, `start` leaves a place for continue, and both continue and practice show
// lines that read as the text does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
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

const std::string practice_file = "speed/practice.txt";
const std::string positions = "speed/positions.txt";
const std::string history = "speed/user_speed.info";
const std::string block_log = "speed/blocks.tsv";
const std::string not_recorded = "Speed not recorded\n";
const std::string no_coach_text =
    "No coach text to practise yet: make one with keyquill-coach drill --write, keyquill-coach "
    "course or keyquill-coach import --code\n";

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

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// ---- practice ---------------------------------------------------------------------------------

// A text as the coach writes one: a paragraph longer than a line, the empty lines between, and
// code whose indentation is tabs; a byte no key types (the UTF-8 of an accent) in a word.
const std::string coach_text =
    "The quick brown fox jumps over the lazy dog while the cat sleeps by the warm fire tonight.\n"
    "\n\n"
    "int main() {\n"
    "\tif (ready)\n"
    "\t\treturn na\xc3\xafve;\n"
    "}\n";

struct expected_row {
    std::string text;
    std::size_t indent;
    bool blue;
};

TEST(practice, types_the_coach_text_once_in_lines_that_read_as_text_and_ends_after_its_last_block) {
    installation home;
    // Random mode and the own text as the lesson source: practice heeds neither.
    prepare(home, 0, 4, 0);
    home.write(practice_file, coach_text);
    const std::string own = "caf\xc3\xa9 au lait, my own text\n";
    home.write("my_own.txt", own);
    const std::string places = "keyquill positions 1\nlast 6\nlesson 6 4000\n";
    home.write(positions, places);
    const std::string settings = home.settings();

    const std::vector<expected_row> rows = {
        {"The quick brown fox jumps over the lazy dog while the cat sleeps by the warm", 0, false},
        {"fire tonight.", 0, false},
        {"int main() {", 0, false},
        {"    if (ready)", 4, true},
        {"        return nave;", 8, false},
        {"}", 0, true},
    };
    session s(home, {"practice"});
    std::size_t keys_in_block = 0;
    std::vector<std::size_t> block_keys;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        const text_row row = next_text_row(s);
        EXPECT_EQ(row.text, rows[i].text);
        EXPECT_EQ(row.indent, rows[i].indent);
        EXPECT_EQ(row.prefix, rows[i].blue ? kqtest::blue : kqtest::reset);
        type_text_row(s, row);
        keys_in_block += row.asked().size();
        if (rows[i].blue) {
            block_keys.push_back(keys_in_block);
            keys_in_block = 0;
            ASSERT_TRUE(s.wait_for("AVERAGE SPEED", 15)) << s.output();
        }
    }
    EXPECT_EQ(s.wait_exit(), 0) << kqtest::visible(s.output());
    EXPECT_EQ(s.error(), "");
    EXPECT_EQ(count_of(s.output(), "AVERAGE SPEED"), 2u);

    const std::vector<std::vector<std::string>> logged = log_rows(home);
    ASSERT_EQ(logged.size(), 2u) << home.read(block_log);
    for (std::size_t b = 0; b < logged.size(); ++b) {
        SCOPED_TRACE("block " + std::to_string(b + 1));
        ASSERT_GE(logged[b].size(), 7u);
        EXPECT_EQ(logged[b][1], "practice");
        EXPECT_EQ(logged[b][2], "standard");
        EXPECT_EQ(logged[b][3], "4");
        EXPECT_EQ(logged[b][4], std::to_string(block_keys[b])) << "the keys asked are what the lines hold";
        EXPECT_EQ(logged[b][5], "0");
    }
    EXPECT_EQ(count_of(home.read(history), "AVERAGE SPEED"), 2u) << "a history record per block";
    // Nothing else of the installation changes: not the settings, not the places of continue, not
    // the own text (which no cleaning pass touched), and not the coach's text itself.
    EXPECT_EQ(home.settings(), settings);
    EXPECT_EQ(home.read(positions), places);
    EXPECT_EQ(home.read("my_own.txt"), own);
    EXPECT_FALSE(home.exists("my_own.txt.orig"));
    EXPECT_EQ(home.read(practice_file), coach_text);
}

// A quit ends practice as it ends every run.
TEST(practice, a_quit_ends_the_run_and_a_short_one_records_nothing) {
    installation home;
    prepare(home, 1, 4, 1);
    home.write(practice_file, coach_text);
    session s(home, {"practice"});
    next_text_row(s);
    quit_unrecorded(s);
    EXPECT_TRUE(log_rows(home).empty());
}

TEST(practice, without_a_coach_text_says_which_command_makes_one) {
    const struct {
        const char* what;
        std::function<void(const installation&)> make;
    } cases[] = {
        {"no file", [](const installation&) {}},
        {"an empty file", [](const installation& home) { home.write(practice_file, ""); }},
        {"nothing to type", [](const installation& home) { home.write(practice_file, "\n\n  \t\r\n\x01\xc3\xa9\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation home;
        prepare(home, 1, 4, 1);
        c.make(home);
        const std::string settings = home.settings();
        session s(home, {"practice"});
        EXPECT_EQ(s.wait_exit(), 1);
        EXPECT_EQ(s.error(), no_coach_text);
        EXPECT_EQ(kqtest::after_start_up(home, s.output()), "");
        EXPECT_EQ(home.settings(), settings);
        EXPECT_TRUE(log_rows(home).empty());
        EXPECT_EQ(home.read(history), "ADA\n\n");
    }
}

// The coach's text is another program's file in the user's folder: what stands in its place is
// never followed or waited on.
TEST(practice, a_link_a_fifo_or_a_folder_in_the_texts_place_is_refused) {
    const std::string refused =
        "Fatal Error, speed/practice.txt is not a regular file: move it away and let keyquill-coach "
        "write it again\n";
    const struct {
        const char* what;
        std::function<void(const installation&)> make;
    } cases[] = {
        {"a link to a text", [](const installation& home) {
             kqtest::write_file(home.root() + "/text", coach_text);
             ASSERT_EQ(symlink((home.root() + "/text").c_str(), home.path(practice_file).c_str()), 0);
         }},
        {"a FIFO", [](const installation& home) { ASSERT_EQ(mkfifo(home.path(practice_file).c_str(), 0644), 0); }},
        {"a folder", [](const installation& home) { ASSERT_EQ(mkdir(home.path(practice_file).c_str(), 0755), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation home;
        prepare(home, 1, 4, 1);
        c.make(home);
        session s(home, {"practice"});
        EXPECT_EQ(s.wait_exit(), 1);
        EXPECT_EQ(s.error(), refused);
        EXPECT_TRUE(log_rows(home).empty());
    }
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
