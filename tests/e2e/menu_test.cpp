// The lesson menu with its tip and the "Enter command >>" prompt: the exact screen, the tip drawn
// from the clock, every answer with its message on its own stream, what an accepted answer
// leaves for the typing run, and the end of input at the prompt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/test_helpers.hpp"
#include "tests/support/menu_tips.hpp"

namespace {

using kqtest::visible;

const std::string prompt = "Enter command >>";

const std::string menu =
    "LESSONS, use command <select 'lesson number' to make a choice: \n"
    "1:  Beginner lessons\n"
    "2:  Shell programming\n"
    "3:  Linux commands\n"
    "4:  Cmd commands\n"
    "5:  Learning numbers\n"
    "6:  Vemlor's notes in computing\n"
    "7:  History of Cameroon\n"
    "8:  Getting acquanted to symbols\n"
    "9:  Coding in c\n"
    "10: Coding in java\n"
    "11: Coding in python\n"
    "12: Coding in c++\n"
    "13: Random word typing\n"
    "14: Capital letter training\n"
    "15: Mixed lessons";

// The tip that a menu drawn in this clock second shows: the generator seeded with the second,
// one draw, modulo 22.
std::string tip_of_second(long long second) {
    // Seeding restarts the sequence, so asking again for the same second gives the same tip. The
    // result matches the program's tip only if both use the same C library generator, since the
    // sequence of rand differs between libraries.
    std::srand(static_cast<unsigned>(second));
    // The remainder lies between 0 and 21, so the table must hold at least 22 tips. A draw of 45
    // picks index 1, the second tip.
    return kqtest::menu_tips[std::rand() % 22];
}

// The reset code comes after the tip's own line end, so whatever follows the screen, such as the
// prompt, is back in the default colours.
std::string menu_screen(const std::string& tip) {
    return kqtest::clear_sequence + menu + "\n" + "\033[35m" + tip + "\n" + "\033[0m";
}

TEST(lesson_menu, ls_clears_and_shows_sixteen_lines_and_a_magenta_tip_drawn_from_the_clock) {
    kqtest::installation home;
    home.register_user("tester");
    // The clock is read before the program starts and again once its prompt is seen, so the second
    // that seeded the tip lies between the two readings, both included. Readings of 100 and 102
    // make the loop below try 100, 101 and 102.
    const long long started = static_cast<long long>(std::time(nullptr));
    kqtest::session run(home, {"ls"});
    ASSERT_TRUE(run.wait_for(prompt));
    const long long shown = static_cast<long long>(std::time(nullptr));
    const std::string output = run.output();
    // Start-up clears the screen before its banner too, so the search runs backwards from the
    // prompt to find the last clear before it, which belongs to the menu.
    const std::size_t at = output.rfind(kqtest::clear_sequence, output.find(prompt));
    ASSERT_NE(at, std::string::npos) << "no screen clear before the menu";
    const std::string screen = output.substr(at);

    bool matched = false;
    for (long long second = started; second <= shown; ++second)
        if (screen == menu_screen(tip_of_second(second)) + prompt) matched = true;
    EXPECT_TRUE(matched) << "menu screen:\n" << visible(screen) << "\nexpected, for the second "
                         << started << ":\n" << visible(menu_screen(tip_of_second(started)) + prompt);
}

TEST(lesson_menu, two_menus_within_one_second_show_the_same_tip) {
    kqtest::installation home;
    // The probe starts both menus right after a second begins; should the clock still have
    // turned between them, the run says nothing about this and is made again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        kqtest::session run({"list"}, kqtest::probe_options(home, MENU_PROBE));
        ASSERT_EQ(run.wait_exit(), 0);
        long long first = 0, last = 0;
        ASSERT_EQ(std::sscanf(run.error().c_str(), "seconds=%lld,%lld", &first, &last), 2)
            << run.error();
        // With two different seconds the menus may have had different seeds, so no single expected
        // screen can be worked out for this run.
        if (first != last) continue;
        const std::string screen = menu_screen(tip_of_second(first));
        EXPECT_EQ(visible(run.output()), visible(screen + screen));
        return;
    }
    FAIL() << "the clock turned between the two menus at every attempt";
}

// --- The prompt ---

struct prompt_outcome {
    int status = -1;
    std::string out;       // the terminal: standard output
    std::string messages;  // standard error, before the probe's report
    std::string report;    // the probe's report, empty if the prompt never returned
    int lesson = 0;
    std::string rest;
};

// Gives the prompt this whole input on a pipe, then ends it.
prompt_outcome answer(const kqtest::installation& home, const std::string& input) {
    kqtest::session run({"select"}, kqtest::probe_options(home, MENU_PROBE, true));
    run.send(input);
    // The input must end before the wait: once a lesson is accepted, the probe reads on to the end
    // of input to report the rest, and would otherwise still be reading at the deadline.
    run.close_input();
    prompt_outcome outcome;
    outcome.status = run.wait_exit(20);
    outcome.out = run.output();
    const std::string& error = run.error();
    // The probe writes its report last, so the last match is taken. Without a report the position
    // is npos, and the next line then takes the whole of standard error as messages.
    const std::size_t report = error.rfind("\nlesson=");
    outcome.messages = error.substr(0, report);
    if (report != std::string::npos) {
        outcome.report = error.substr(report);
        // The 8 skips "\nlesson=" and atoi stops at the line end after the number, so
        // "\nlesson=7\nrest=" gives 7.
        outcome.lesson = std::atoi(error.c_str() + report + 8);
        // Searched from the report on, so that the messages before it cannot match. The 6 below
        // skips "\nrest=" and leaves the unread bytes as they came, line ends included.
        const std::size_t rest = error.find("\nrest=", report);
        if (rest != std::string::npos) outcome.rest = error.substr(rest + 6);
    }
    return outcome;
}

// This refusal goes to standard error together with its repeated prompt, while the other two go to
// standard output. Rows that expect it therefore have just a line end in their standard output.
const std::string did_you_mean = "\nDid you mean \"select usernumber\"\nEnter command >>";
const std::string not_a_lesson = "Lesson number cannot contain symbols or alphas\nEnter command >>";
const std::string not_found = "Command not found\nEnter command >>";

struct prompt_case {
    const char* name;
    std::string input;
    std::string out;       // standard output after the first prompt
    std::string messages;  // standard error
    int lesson;
    std::string rest;
};

TEST(command_prompt, answers_get_their_message_on_its_stream_and_an_accepted_lesson) {
    const std::string long_tail(5000, 'x');
    // A refused answer is followed by a good one, so that the prompt returns and the probe can
    // report. The accepted number is read without its line end, which therefore stays in rest. In
    // the one-word row, hello takes select from the next line as its number, the 3 is discarded
    // with that line, and select 5 is then accepted.
    const std::vector<prompt_case> cases = {
        {"select and a number on one line", "select 3\n", "\n", "", 3, "\n"},
        {"the lowest lesson", "select 1\n", "\n", "", 1, "\n"},
        {"the highest lesson", "select 15\n", "\n", "", 15, "\n"},
        {"a number with a leading zero", "select 07\n", "\n", "", 7, "\n"},
        {"only the first six characters are compared", "selection 4\n", "\n", "", 4, "\n"},
        {"the number on the next line", "select\n7\n", "\n", "", 7, "\n"},
        {"lines of white space are passed over silently", "   \n\n \t select 9\n", "\n", "", 9, "\n"},
        {"16 is no lesson", "select 16\nselect 2\n", not_a_lesson + "\n", "", 2, "\n"},
        {"0 is no lesson", "select 0\nselect 2\n", not_a_lesson + "\n", "", 2, "\n"},
        {"-2 is no lesson", "select -2\nselect 2\n", not_a_lesson + "\n", "", 2, "\n"},
        {"letters are no number", "select abc\nselect 2\n", not_a_lesson + "\n", "", 2, "\n"},
        {"the failed number's line is discarded whole", "select\nabc 5\nselect 2\n",
         not_a_lesson + "\n", "", 2, "\n"},
        {"sel looks like a misspelt select", "sel 3\nselect 2\n", "\n", did_you_mean, 2, "\n"},
        {"se looks like a misspelt select", "se 3\nselect 2\n", "\n", did_you_mean, 2, "\n"},
        {"selects with a lesson out of range", "selects 99\nselect 2\n", "\n", did_you_mean, 2, "\n"},
        {"selection with letters for the number", "selection x\nselect 2\n", "\n", did_you_mean, 2,
         "\n"},
        {"words are compared case-sensitively", "Select 3\nselect 2\n", not_found + "\n", "", 2, "\n"},
        {"any other word", "play 3\nselect 2\n", not_found + "\n", "", 2, "\n"},
        {"one message for a refused line with more words", "sel 3 4 5\nselect 2\n", "\n",
         did_you_mean, 2, "\n"},
        {"a line with one word takes the next line as its number and discards it",
         "hello\nselect 3\nselect 5\n", not_found + "\n", "", 5, "\n"},
        {"what follows the number stays unread", "select 3 xyz\n", "\n", "", 3, " xyz\n"},
        {"characters right after the number stay unread", "select 3xyz\n", "\n", "", 3, "xyz\n"},
        {"a fraction leaves its fraction unread", "select 3.5\n", "\n", "", 3, ".5\n"},
        {"later lines stay unread", "select 4\nselect 5\n", "\n", "", 4, "\nselect 5\n"},
        {"a very long word beginning with select", "select" + long_tail + " 4\n", "\n", "", 4, "\n"},
        {"a very long word beginning with se is one word", "se" + long_tail + " 4\nselect 1\n", "\n",
         did_you_mean, 1, "\n"},
        {"a very long other word is one word", long_tail + " 3\nselect 1\n", not_found + "\n", "", 1,
         "\n"},
    };
    kqtest::installation home;
    for (const prompt_case& row : cases) {
        const prompt_outcome outcome = answer(home, row.input);
        EXPECT_EQ(outcome.status, 0) << row.name;
        EXPECT_EQ(visible(outcome.out), visible(prompt + row.out)) << row.name;
        EXPECT_EQ(visible(outcome.messages), visible(row.messages)) << row.name;
        EXPECT_EQ(outcome.lesson, row.lesson) << row.name;
        EXPECT_EQ(visible(outcome.rest), visible(row.rest)) << row.name;
    }
}

TEST(command_prompt, end_of_input_closes_the_prompt_with_status_1_without_spinning) {
    const std::string closed = "Closed unexpectedly, <no lesson selected>\n";
    const std::vector<std::string> inputs = {
        "",          "   \n\n",     "hello",         "hello\n",      "sel 3\n",
        "select\n",  "select x",    "select 99\n",   "select 0 x\n", std::string(5000, 'q'),
    };
    kqtest::installation home;
    for (const std::string& input : inputs) {
        const prompt_outcome outcome = answer(home, input);
        EXPECT_EQ(outcome.status, 1) << "input \"" << visible(input) << "\"";
        EXPECT_EQ(outcome.report, "") << "input \"" << visible(input) << "\": no lesson may be accepted";
        const std::string& error = outcome.messages;
        // Without this check a shorter message would make the subtraction below wrap around and
        // substr throw. Just the ending is compared, because a refusal may come first, as for "sel
        // 3".
        ASSERT_GE(error.size(), closed.size()) << "input \"" << visible(input) << "\"";
        EXPECT_EQ(error.substr(error.size() - closed.size()), closed) << "input \"" << visible(input) << "\"";
        // At most the first prompt and one refusal: no prompt shown again and again.
        std::size_t prompts = 0;
        // Both streams are searched because the message for a misspelt select repeats the prompt
        // on standard error: "sel 3" puts one prompt on each stream, which makes the permitted
        // two.
        for (const std::string* text : {&outcome.out, &error})
            for (std::size_t at = text->find(prompt); at != std::string::npos; at = text->find(prompt, at + 1))
                ++prompts;
        EXPECT_LE(prompts, 2u) << "input \"" << visible(input) << "\"";
    }
}

TEST(command_prompt, end_of_terminal_input_at_the_prompt_of_ls_ends_with_status_1) {
    kqtest::installation home;
    home.register_user("tester");
    kqtest::session run(home, {"ls"});
    ASSERT_TRUE(run.wait_for(prompt));
    ASSERT_TRUE(run.wait_reading(false));
    run.send("\x04");  // the terminal's end-of-file key on an empty line
    EXPECT_EQ(run.wait_exit(10), 1);
    EXPECT_EQ(run.error(), "Closed unexpectedly, <no lesson selected>\n");
}

TEST(command_prompt, text_after_the_accepted_number_reaches_the_typing_run_as_its_first_keys) {
    kqtest::installation home;
    home.register_user("tester");
    kqtest::session run(home, {"ls"});
    ASSERT_TRUE(run.wait_for(prompt));
    run.line("select 4xyz");
    // The judge takes x, y, z and Enter from what the prompt left, and then waits for a key.
    ASSERT_TRUE(run.wait_reading(true));
    run.key('\t');
    EXPECT_EQ(run.wait_exit(), 0);

    const std::string output = run.output();
    const std::string echoed = prompt + "select 4xyz\n";
    const std::size_t answered = output.find(echoed);
    ASSERT_NE(answered, std::string::npos) << visible(output);
    // The menu's tip ends with the same reset code, so the search has to begin after the answer.
    const std::size_t shown = output.find("\033[0m", answered + echoed.size());
    ASSERT_NE(shown, std::string::npos) << visible(output);
    const std::size_t line_end = output.find('\n', shown);
    ASSERT_NE(line_end, std::string::npos);
    // The reset code is four bytes long; leaving them out of both the start and the length gives
    // the practice line alone, without its line end.
    const std::string line = output.substr(shown + 4, line_end - shown - 4);
    // The three keys are compared with columns 0 to 2, and the Enter after them comes at column 3,
    // so a full line also ensures that Enter falls before column 78.
    ASSERT_GE(line.size(), 78u) << "first practice line: " << visible(line);

    std::string expected;
    const std::string keys = "xyz";
    for (std::size_t column = 0; column < keys.size(); ++column) {
        const char key = keys[column];
        // The key is echoed and erased, then drawn again in green if it equals the practice
        // character and in red if not. For a line beginning "xa", x comes out green with a reset
        // after it and y red without one.
        expected += std::string(1, key) + kqtest::erase;
        if (line[column] == key)
            expected += std::string("\033[32m") + key + "\033[0m";
        else
            expected += std::string("\033[31m") + key;
    }
    // Enter before column 78 writes nothing; then Tab.
    expected += "\t" + kqtest::erase + "\n\n";
    // As many bytes as expected are compared and no more, so what the run prints after them is
    // left out.
    EXPECT_EQ(visible(output.substr(line_end + 1, expected.size())), visible(expected));
}

}  // namespace
