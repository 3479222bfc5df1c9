// The command words that change a setting, show a text or are refused, run as the user runs them:
// the real binary in a terminal, the settings file and the other files checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/test_helpers.hpp"
#include "tests/support/read_only.hpp"

namespace fs = std::filesystem;
using kqtest::after_start_up;
using kqtest::conf;
using kqtest::hex;
using kqtest::installation;
using kqtest::read_image;
using kqtest::session;

namespace {

// The texts below are compared whole with what the program prints, so a changed space, or the
// spelling of "corrrectly", fails the rows that use them.
const std::string soft_question = "Will reset to default; continue? [y/n]:";
const std::string raw_question = "Raw reset, resets everything including speed history; continue? [y/n]:";
const std::string wrong_word = "Ensure the second argument is corrrectly spelled\n";
const std::string range_message = "Fatal Error: Argument not in range <1-50> OR invalid\n";
const std::string negative_message = "Fatal error: Negative argument\n";

// A registered installation with every changeable byte away from its default, so that any write
// shows. The flag is 1, so no welcome screen stands between the banner and the command.
const std::string changed = conf(1, 0, 9, 1, 0, 2);
// What both resets leave when they start from changed: the first five settings go to their
// defaults, while the last keeps the 2 it had. A start value other than 2 there would need a
// different expectation.
const std::string defaults_keeping_erase_2 = conf(0, 1, 4, 0, 1, 2);

// Takes the string by value, so the caller's constant stays as it was and one row cannot alter the
// next. The offset counts from 0 and must lie inside the string, as nothing checks it:
// with_byte(changed, 1, 1) turns the settings 1 0 9 1 0 2 into 1 1 9 1 0 2.
std::string with_byte(std::string settings, int offset, int value) {
    settings[static_cast<std::size_t>(offset)] = static_cast<char>(value);
    return settings;
}

// Folds everything a run leaves into one text, so that a single comparison covers it all and a
// failure shows the message beside the bytes. The settings go in as hex because their raw values
// are mostly unprintable.
std::string describe(int status, const std::string& terminal, const std::string& error,
                     const std::string& settings) {
    return "status " + std::to_string(status) + "\nterminal after start-up:\n" + terminal +
           "\nstderr:\n" + error + "\nsettings: " + hex(settings);
}

// One run and all that is expected of it. Rows fill the fields by position, so a new field belongs
// at the end with a default, as remove has, or every row must change.
struct command_case {
    std::vector<std::string> args;
    std::string before;    // settings bytes before the run
    std::string after;     // settings bytes after it
    std::string terminal;  // what the terminal shows after the start-up screen
    std::string error;
    int status;
    std::string remove = {};  // a file of the installation taken away first
};

// Quotes each word, so that a failing row shows where one argument ends and the next starts.
std::string label(const std::vector<std::string>& args) {
    std::string text = "keyquill";
    for (const std::string& a : args) text += " '" + a + "'";
    return text;
}

// Each row needs its own installation and a second of banner: they all run at once.
void run_table(const std::vector<command_case>& cases) {
    // homes is declared before runs, so the sessions are destroyed first and no installation goes
    // away under a running program. The pointers keep each installation at one address while the
    // vector grows.
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (const command_case& c : cases) {
        homes.push_back(std::make_unique<installation>());
        // The settings and the removed file must be in place before the session is made, since
        // that starts the program.
        homes.back()->set_settings(c.before);
        if (!c.remove.empty()) fs::remove(homes.back()->path(c.remove));
        runs.push_back(std::make_unique<session>(*homes.back(), c.args));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const command_case& c = cases[i];
        // Waiting comes first: the output and the settings are final only once the program has
        // ended. An EXPECT, not an ASSERT, lets the remaining rows report as well.
        const int status = runs[i]->wait_exit();
        EXPECT_EQ(describe(c.status, c.terminal, c.error, c.after),
                  describe(status, after_start_up(*homes[i], runs[i]->output()), runs[i]->error(),
                           homes[i]->settings()))
            << label(c.args);
    }
}

TEST(command_words, settings_display_and_refused_words_give_their_message_status_and_bytes) {
    const std::string help = read_image("help.md");
    const std::string manual = read_image("Readme.txt");
    ASSERT_FALSE(help.empty());
    ASSERT_FALSE(manual.empty());
    const std::string missing = "Fatal Error, Some files are missing\n";
    const std::string sound_message = "Check argument 3 for errors, can be \"--on or --off\"\n";
    const std::string invalid_count = "Invalid number of arguments to keyquill\n";
    run_table({
        {{"mkrand"}, with_byte(changed, 1, 1), with_byte(changed, 1, 0), "", "", 0},
        {{"mkstd"}, changed, with_byte(changed, 1, 1), "", "", 0},
        {{"sound", "--on"}, with_byte(changed, 3, 0), with_byte(changed, 3, 1), "", "", 0},
        {{"sound", "--off"}, changed, with_byte(changed, 3, 0), "", "", 0},
        {{"sound", "on"}, changed, changed, "", sound_message, 0},
        {{"sound", "--ON"}, with_byte(changed, 3, 0), with_byte(changed, 3, 0), "", sound_message, 0},
        {{"atv"}, with_byte(changed, 5, 1), with_byte(changed, 5, 2), "", "", 0},
        {{"atv"}, with_byte(changed, 5, 2), with_byte(changed, 5, 1), "", "", 0},
        {{"atv"}, with_byte(changed, 5, 0), with_byte(changed, 5, 0), "", "", 0},
        {{"atv"}, with_byte(changed, 5, 7), with_byte(changed, 5, 7), "", "", 0},
        {{"--help"}, changed, changed, help + "\n", "", 0},
        {{"--help"}, changed, changed, "", missing, 1, "help.md"},
        {{"-h"}, changed, changed, help + "\n", "", 0},
        {{"-h"}, changed, changed, "", missing, 1, "help.md"},
        {{"man"}, changed, changed, manual, "", 0},
        {{"man"}, changed, changed, "", missing, 1, "Readme.txt"},
        // Words alone that are no one-word command, or belong to the two-word ones.
        {{"hello"}, changed, changed, "", wrong_word, 0},
        {{"MKRAND"}, changed, changed, "", wrong_word, 0},
        {{"select"}, changed, changed, "", wrong_word, 0},
        {{"mkuser"}, changed, changed, "", wrong_word, 0},
        {{"chblk"}, changed, changed, "", wrong_word, 0},
        {{"sound"}, changed, changed, "", wrong_word, 0},
        {{"raw"}, changed, changed, "", wrong_word, 0},
        {{"--on"}, changed, changed, "", wrong_word, 0},
        {{"--off"}, changed, changed, "", wrong_word, 0},
        {{"-H"}, changed, changed, "", wrong_word, 0},
        {{"--Version"}, changed, changed, "", wrong_word, 0},
        // With an argument only the two-word commands act; anything else is passed over silently.
        {{"hello", "world"}, changed, changed, "", "", 0},
        {{"Select", "3"}, changed, changed, "", "", 0},
        {{"ls", "3"}, changed, changed, "", "", 0},
        {{"mkrand", "now"}, with_byte(changed, 1, 1), with_byte(changed, 1, 1), "", "", 0},
        {{"reset", "foo"}, changed, changed, "", "", 0},
        {{"reset", "RAW"}, changed, changed, "", "", 0},
        {{"--version", "now"}, changed, changed, "", "", 0},
        {{"-h", "now"}, changed, changed, "", "", 0},
        // Too many words: the start-up still runs first, then the count is refused.
        {{"mkrand", "x", "y"}, with_byte(changed, 1, 1), with_byte(changed, 1, 1), "", invalid_count, 1},
        {{"a", "b", "c", "d"}, changed, changed, "", invalid_count, 1},
    });
}

// The version is the one line a script reads, whatever state the installation is in: no path
// line, banner or welcome before it, and nothing looked for in the home folder.
TEST(command_words, version_prints_one_line_at_once_and_changes_nothing) {
    struct version_case {
        const char* name;
        std::string settings;  // empty: no installation at all
    };
    const std::vector<version_case> cases = {
        {"a registered installation", changed},
        {"no user registered yet, where every start shows the welcome", conf(0, 1, 4, 0, 1, 1)},
        {"no installation in the home folder", ""},
    };
    for (const version_case& c : cases) {
        installation home;
        if (c.settings.empty()) fs::remove_all(home.dir());
        else home.set_settings(c.settings);
        session run(home, {"--version"});
        EXPECT_EQ(run.wait_exit(), 0) << c.name;
        EXPECT_EQ(run.output(), std::string("keyquill ") + KEYQUILL_VERSION + "\n") << c.name;
        EXPECT_EQ(run.error(), "") << c.name;
        if (c.settings.empty()) {
            EXPECT_FALSE(fs::exists(home.dir())) << c.name;
        } else {
            EXPECT_EQ(hex(home.settings()), hex(c.settings)) << c.name;
        }
    }
}

// The number rules themselves are the unit tests' (is_integral); these rows show that chblk
// stores what they accept and stops on each kind of refusal.
TEST(command_words, chblk_stores_an_accepted_number_and_stops_on_a_refused_one) {
    struct number_case {
        std::string text;
        int stored;           // the byte written, or -1 when refused
        std::string message;  // stderr when refused
    };
    // One accepted number, one just past the upper limit of 50 and one negative, as the last two
    // are refused with different messages.
    const std::vector<number_case> numbers = {
        {"12", 12, ""},
        {"51", -1, range_message},
        {"-1", -1, negative_message},
    };
    std::vector<command_case> cases;
    for (const number_case& n : numbers) {
        // The sign of stored decides the whole row. For "12" byte 2 goes from 9 to 12 with status
        // 0 and no message; for "51", stored is -1, so the settings must stay as changed, with the
        // range message and status 1.
        const bool accepted = n.stored >= 0;
        cases.push_back({{"chblk", n.text}, changed, accepted ? with_byte(changed, 2, n.stored) : changed,
                         "", n.message, accepted ? 0 : 1});
    }
    run_table(cases);
}

// Rows that answer questions: the answers are typed in turn into every run, each run waiting
// until its program reads.
struct answered_case {
    std::vector<std::string> args;
    // Answers without their newline, typed in this order. The terminal text must hold them too,
    // since a terminal echoes what is typed.
    std::vector<std::string> lines;
    std::string terminal;
    std::string error;
    int status;
    std::string settings;
    // True when the file must read back empty, false when it must still hold the text it had
    // before the run.
    bool history_emptied;
    bool own_text_emptied;
};

// This must equal what register_user("ALICE") leaves in the history file, because the tests
// compare with it and never write it themselves.
const std::string history_before = "ALICE\n\n";
const std::string own_text_before = "my own words to practise\n";

// The two labels added here are spelled again in run_answered, where the expected text is built;
// both places must change together.
std::string describe_files(int status, const std::string& terminal, const std::string& error,
                           const installation& home) {
    return describe(status, terminal, error, home.settings()) +
           "\nhistory: " + home.read("speed/user_speed.info") +
           "\nown text: " + home.read("my_own.txt");
}

// Works in three passes: start every run, type the answers, then collect the results. Each home
// gets a registered user and a text of its own, so that a reset has something to empty and a
// declined one something to keep.
void run_answered(const std::vector<answered_case>& cases) {
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    // The largest number of answers in any row, which sets the number of typing rounds below.
    std::size_t most = 0;
    for (const answered_case& c : cases) {
        homes.push_back(std::make_unique<installation>());
        homes.back()->register_user("ALICE");
        homes.back()->set_settings(changed);
        homes.back()->write("my_own.txt", own_text_before);
        runs.push_back(std::make_unique<session>(*homes.back(), c.args));
        most = std::max(most, c.lines.size());
    }
    // Types by rounds, not by rows: first every run's first answer, then the second for those that
    // have one. A row with N, Y, y takes part in three rounds, a row with a lone y only in the
    // first.
    for (std::size_t step = 0; step < most; ++step)
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (step < cases[i].lines.size()) runs[i]->line(cases[i].lines[step]);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const answered_case& c = cases[i];
        const int status = runs[i]->wait_exit();
        // Built in the same order and with the same labels as describe_files, so that the two
        // texts are equal when the run did what the row says.
        std::string expected = describe(c.status, c.terminal, c.error, c.settings) +
                               "\nhistory: " + (c.history_emptied ? "" : history_before) +
                               "\nown text: " + (c.own_text_emptied ? "" : own_text_before);
        std::string lines;
        for (const std::string& l : c.lines) lines += " [" + l + "]";
        EXPECT_EQ(expected, describe_files(status, after_start_up(*homes[i], runs[i]->output()),
                                           runs[i]->error(), *homes[i]))
            << label(c.args) << " answered" << lines;
    }
}

TEST(command_words, reset_and_raw_reset_do_what_the_answer_says) {
    const std::string defaults = defaults_keeping_erase_2;
    // The plain reset asks before it writes, so its no leaves changed untouched. Only a yes to the
    // raw one empties the history and the own text.
    run_answered({
        {{"reset"}, {"y"},
         soft_question + "y\nSoft reset successful\nSettings reset to default\n", "", 0, defaults,
         false, false},
        {{"reset"}, {"n"}, soft_question + "n\n", "", 0, changed, false, false},
        {{"reset", "raw"}, {"y"}, raw_question + "y\nUser settings reset to default\n", "", 0,
         defaults, true, true},
        // The defaults are written before the question, so a no keeps them.
        {{"reset", "raw"}, {"n"}, raw_question + "n\n", "", 0, defaults, false, false},
    });
}

TEST(command_words, raw_reset_with_an_unwritable_history_stops_after_writing_the_defaults) {
    installation home;
    home.register_user("ALICE");
    home.set_settings(changed);
    home.write("my_own.txt", own_text_before);
    // Made after the setup, which still has to write the history, and declared after home, so it
    // is released before the installation goes. Where the file cannot be made read-only the test
    // is skipped, as the failure it needs would not happen.
    const kqtest::read_only_file lock(home.path("speed/user_speed.info"));
    if (!lock.ok()) GTEST_SKIP() << lock.why();
    session run(home, {"reset", "raw"});
    run.line("y");
    const int status = run.wait_exit();
    EXPECT_EQ(1, status);
    EXPECT_EQ(raw_question + "y\n", after_start_up(home, run.output()));
    EXPECT_EQ("Could not reset, some files are missing\n", run.error());
    // The defaults are on disk before the question is asked, so the later failure does not take
    // them back.
    EXPECT_EQ(hex(defaults_keeping_erase_2), hex(home.settings()));
    EXPECT_EQ(history_before, home.read("speed/user_speed.info"));
    // The run stops at the history and does not go on to empty the own text.
    EXPECT_EQ(own_text_before, home.read("my_own.txt"));
}

TEST(command_words, a_confirmation_takes_only_a_lone_small_y_or_n) {
    const std::string defaults = defaults_keeping_erase_2;
    // Printed once for each refused line however long it is: "yes" gives one complaint, not three.
    const std::string again = "Invalid [y/n]:";
    const std::string done = "Soft reset successful\nSettings reset to default\n";
    // The closing answer is the opposite of what the refused one seems to mean. After "yes" comes
    // n and the settings must stay; after "no" comes y and the defaults must appear. Had the first
    // word been taken, the bytes would differ.
    run_answered({
        {{"reset"}, {"Y", "n"}, soft_question + "Y\n" + again + "n\n", "", 0, changed, false, false},
        {{"reset"}, {"yes", "n"}, soft_question + "yes\n" + again + "n\n", "", 0, changed, false, false},
        {{"reset"}, {" y", "n"}, soft_question + " y\n" + again + "n\n", "", 0, changed, false, false},
        {{"reset"}, {"no", "y"}, soft_question + "no\n" + again + "y\n" + done, "", 0, defaults, false,
         false},
        {{"reset"}, {"N", "Y", "y"}, soft_question + "N\n" + again + "Y\n" + again + "y\n" + done, "", 0,
         defaults, false, false},
        // An empty line's newline is read as the answer and the next line's first letter as what
        // follows it: one complaint, that y is lost, and the line after is the answer.
        {{"reset"}, {"", "y", "n"}, soft_question + "\ny\n" + again + "n\n", "", 0, changed, false, false},
        {{"reset", "raw"}, {"yes", "y"}, raw_question + "yes\n" + again + "y\nUser settings reset to default\n",
         "", 0, defaults, true, true},
    });
}

TEST(command_words, the_end_of_input_at_a_confirmation_answers_no_without_spinning) {
    struct eof_case {
        std::vector<std::string> args;
        std::string input;  // sent, and then the input is ended
        std::string settings;
        bool history_emptied;
    };
    // Even a y counts as no when the input ends before its newline. The raw rows expect the
    // defaults all the same, since those are written before the question.
    const std::vector<eof_case> cases = {
        {{"reset"}, "", changed, false},
        {{"reset"}, "y", changed, false},
        {{"reset"}, "yes", changed, false},
        {{"reset"}, "Y\n", changed, false},
        {{"reset"}, "\n", changed, false},
        {{"reset"}, "\ny", changed, false},
        {{"reset", "raw"}, "", defaults_keeping_erase_2, false},
        {{"reset", "raw"}, "yes", defaults_keeping_erase_2, false},
    };
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (const eof_case& c : cases) {
        homes.push_back(std::make_unique<installation>());
        homes.back()->register_user("ALICE");
        homes.back()->set_settings(changed);
        // The input goes through a pipe here, so that closing it gives the program a real end of
        // input after exactly the bytes sent.
        runs.push_back(std::make_unique<session>(c.args, kqtest::piped_options(*homes.back())));
        runs.back()->send(c.input);
        runs.back()->close_input();
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const eof_case& c = cases[i];
        // A reader that spins at the end of input never ends; it is killed at the deadline.
        const int status = runs[i]->wait_exit(10);
        const std::string terminal = after_start_up(*homes[i], runs[i]->output());
        // Any of the success messages counts as a reported reset. The screen is searched, not
        // compared whole, so these rows do not fix what is printed around the question.
        const bool said_done = terminal.find("Soft reset successful") != std::string::npos ||
                               terminal.find("Settings reset to default\n") != std::string::npos ||
                               terminal.find("User settings reset to default") != std::string::npos;
        const std::string expected = "status 0, nothing done, settings " + hex(c.settings) +
                                     ", history " + (c.history_emptied ? "emptied" : "kept");
        // History that differs in any way from the starting text is called emptied, so a damaged
        // file fails the row too.
        const std::string actual = "status " + std::to_string(status) + ", " +
                                   (said_done ? "reset reported" : "nothing done") + ", settings " +
                                   hex(homes[i]->settings()) + ", history " +
                                   (homes[i]->read("speed/user_speed.info") == history_before ? "kept"
                                                                                              : "emptied");
        std::string shown;
        // Writes a newline as a backslash and an n, to keep the failure message on one line.
        for (unsigned char ch : c.input) shown += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        EXPECT_EQ(expected, actual) << label(c.args) << " with input \"" << shown << "\" then its end\n"
                                    << "terminal: " << terminal << "\nstderr: " << runs[i]->error();
    }
}

}  // namespace

namespace {

struct full_output_case {
    std::vector<std::string> args;
    std::string answer;  // typed at a question, if any
    int status;
    std::string error;
};

}  // namespace

TEST(command_words, output_that_cannot_be_written_is_reported_and_fails_but_a_failure_keeps_its_status) {
    const std::string unwritable = "Fatal Error, Unable to write the output: No space left on device\n";
    const std::vector<full_output_case> cases = {
        {{"--help"}, "", 1, unwritable},
        {{"man"}, "", 1, unwritable},
        {{"--version"}, "", 1, unwritable},
        {{"mkstd"}, "", 1, unwritable},
        // The declined reset ends with std::exit(0): the same check runs there.
        {{"reset"}, "n", 1, unwritable},
        {{"select", "20"}, "", 1, "Lesson number does not exist\n"},
        {{"a", "b", "c"}, "", 1, "Invalid number of arguments to keyquill\n"},
    };
    for (const full_output_case& row : cases) {
        installation home;
        home.register_user("TESTER");
        kqtest::run_options options;
        options.home = home.home();
        options.working_dir = home.root();
        options.program = "/bin/sh";
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" > /dev/full", KEYQUILL_BINARY};
        args.insert(args.end(), row.args.begin(), row.args.end());
        session run(args, options);
        if (!row.answer.empty()) run.line(row.answer);
        EXPECT_EQ(run.wait_exit(), row.status) << label(row.args);
        EXPECT_EQ(run.error(), row.error) << label(row.args) << " " << kqtest::visible(run.output());
    }
}
