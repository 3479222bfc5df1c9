// What every start shows and does before the command word is looked at: the installation path,
// the search for the installation, the history size guard, the banner and the welcome screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/test_helpers.hpp"

namespace fs = std::filesystem;
using kqtest::after_start_up;
using kqtest::clear_sequence;
using kqtest::conf;
using kqtest::files_missing;
using kqtest::hex;
using kqtest::installation;
using kqtest::not_installed;
using kqtest::read_file;
using kqtest::read_image;
using kqtest::run_options;
using kqtest::session;
using kqtest::slogan_block;
using kqtest::write_file;

namespace {


// The pieces of text below are joined into expected output and compared byte for byte, so each
// space, line end and missing line end in them matters. A change to the wording of the screens has
// to be made here too.
const std::string title =
    "      ============================WELCOME!!!============================      \n\n";
const std::string licence_question = "Do you want to view full license[y/n]:\n";
const std::string enter = "ENTER to continue\n";
// The text starts with a line end and has none after its last colon, because the typed answer is
// echoed on the same line. Expected output therefore adds the answer and its line end straight
// after it.
const std::string tip =
    "\nFirst time tip:\n Enter \"select \"lesson-number\"\" when prompted for a command; "
    "lesson-number=valid lesson number\n\n Have a look at the help menu? You can revisit it later "
    "using \"keyquill --help\" command [y/n]:";

// The size guard writes to both streams: this warning is expected on standard error, while the
// question below it is expected on the terminal. The two are checked separately, so their order
// relative to each other is not tested.
const std::string size_warning =
    "speed.info file in ~/keyquill/speed has grown too large, copy and save if you wish to "
    "preserve it\n\n";
const std::string size_question = "\n:The speed.info file will be cleared, continue: [y/n]:";

// The two settings differ in their second byte alone, which "mkstd" sets to 1 and "mkrand" to 0.
// Starting from the first and running "mkrand" must give the second, so a test can tell from the
// file that the command really ran, and on which installation.
const std::string registered = conf(1, 1, 4, 0, 1, 1);
const std::string registered_random = conf(1, 0, 4, 0, 1, 1);

// The search resumes one character after the start of the last match, not after its end, so
// overlapping matches count: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Makes wrapped text searchable as plain sentences: each run of spaces, tabs and line ends becomes
// one space, and blanks at the very start vanish because nothing has been written yet. A run at
// the end still leaves one space, so "\n a \n\tb\n" becomes "a b ".
std::string squeeze_blanks(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (blank) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

TEST(start_up, prints_the_path_line_then_clears_and_shows_the_banner_and_the_slogan) {
    installation home;
    home.set_settings(registered);
    session run(home, {"mkstd"});
    ASSERT_EQ(0, run.wait_exit());
    EXPECT_EQ("", run.error());
    const std::string out = run.output();
    // The path line, the clear and three line ends must come first and without a gap. The banner
    // rows are then read from the offset just behind them, so this check has to hold before the
    // loop can make sense.
    const std::string head = home.dir() + "\n" + clear_sequence + "\n\n\n";
    ASSERT_EQ(head, out.substr(0, head.size()));
    std::size_t at = head.size();
    // Collects the bodies of the eight rows, because a single row need not hold each kind of
    // stroke. The check after the loop asks only that each of the three appears somewhere in the
    // banner.
    std::string strokes;
    for (int row = 1; row <= 8; ++row) {
        // The search must succeed before the line is cut out: with no line end left, the length
        // below would be meaningless and the next offset would wrap round to 0.
        const std::size_t end = out.find('\n', at);
        ASSERT_NE(std::string::npos, end) << "banner row " << row;
        const std::string line = out.substr(at, end - at);
        ASSERT_EQ("\t\t", line.substr(0, 2)) << "banner row " << row << ": " << line;
        const std::string body = line.substr(2);
        // Two tabs take the first 16 columns.
        EXPECT_LE(16 + body.size(), 80u) << "banner row " << row << ": " << line;
        EXPECT_EQ(std::string::npos, body.find_first_not_of("*+| ")) << "banner row " << row << ": " << line;
        strokes += body;
        at = end + 1;
    }
    for (char c : std::string("*+|")) EXPECT_NE(std::string::npos, strokes.find(c)) << c;
    // Nothing else follows: no welcome for a registered user, and "mkstd" prints nothing.
    EXPECT_EQ(slogan_block, out.substr(at));
}

TEST(start_up, without_an_installation_it_warns_and_then_stops_for_the_missing_history) {
    installation scratch;
    // The same empty folder serves as HOME and as the working directory, so both places where the
    // program looks for its files come up with nothing.
    const std::string empty = scratch.root() + "/empty";
    fs::create_directories(empty);
    run_options options;
    options.home = empty;
    options.working_dir = empty;
    session run({"mkrand"}, options);
    EXPECT_EQ(1, run.wait_exit());
    // The whole output is compared, not just its start: the path line is there, but no clear and
    // no banner may follow, since the run stops before them.
    EXPECT_EQ(empty + "/keyQuill\n", run.output());
    EXPECT_EQ(not_installed + files_missing, run.error());
}

TEST(start_up, the_files_in_the_working_directory_serve_when_home_holds_none) {
    installation home;
    home.set_settings(registered);
    const std::string elsewhere = home.root() + "/elsewhere";
    fs::create_directories(elsewhere);
    run_options options;
    // HOME leads to a folder without an installation, while the working directory is the
    // installation folder itself. The warning is still given, yet the run succeeds, and the path
    // line goes on naming the place under HOME rather than the folder in use.
    options.home = elsewhere;
    options.working_dir = home.dir();
    session run({"mkrand"}, options);
    EXPECT_EQ(0, run.wait_exit());
    EXPECT_EQ(not_installed, run.error());
    EXPECT_EQ("", after_start_up(elsewhere + "/keyQuill\n", run.output()));
    // The changed byte shows that the command wrote to the settings in the working directory, so
    // the fallback serves for writing as well as for reading.
    EXPECT_EQ(hex(registered_random), hex(home.settings()));
}

TEST(start_up, without_home_there_is_no_path_line_and_the_working_directory_serves) {
    installation home;
    home.set_settings(registered);
    run_options options;
    options.unset_home = true;
    options.working_dir = home.dir();
    session run({"mkrand"}, options);
    EXPECT_EQ(0, run.wait_exit());
    EXPECT_EQ(not_installed, run.error());
    // With HOME unset the expected path line is empty, so the output has to open directly with the
    // clear and the banner.
    EXPECT_EQ("", after_start_up("", run.output()));
    EXPECT_EQ(hex(registered_random), hex(home.settings()));
}

TEST(start_up, only_the_first_fifty_characters_of_home_are_used_to_find_the_installation) {
    installation scratch;
    // An empty folder as working directory keeps the fallback from finding files there, which
    // would hide a failed search under HOME.
    const std::string start = scratch.root() + "/start";
    fs::create_directories(start);
    // The path of the installation is cut to 50 characters too before the marker is looked for,
    // so HOME may have at most 41 characters for "/keyQuill" to fit.
    const std::vector<std::size_t> lengths = {41, 42, 50, 60};
    // The shortest HOME needs room for the temporary folder, a slash and at least one "h". With a
    // longer folder name the subtraction that sizes the padding would give zero or wrap to a huge
    // number, so the test is skipped instead.
    if (scratch.root().size() + 2 > lengths.front()) GTEST_SKIP() << "temporary folder name too long";
    std::vector<std::string> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (std::size_t length : lengths) {
        // Pads the path to exactly the wanted length: with a temporary folder of 20 characters and
        // a length of 41, it adds a slash and 20 times "h". A full copy of the installation is
        // then put there, so that only the length can decide whether it is found.
        const std::string home =
            scratch.root() + "/" + std::string(length - scratch.root().size() - 1, 'h');
        fs::create_directories(home);
        fs::copy(KEYQUILL_IMAGE_DIR, home + "/keyQuill", fs::copy_options::recursive);
        write_file(home + "/keyQuill/keyquill.conf", registered);
        homes.push_back(home);
        run_options options;
        options.home = home;
        options.working_dir = start;
        runs.push_back(std::make_unique<session>(std::vector<std::string>{"mkrand"}, options));
    }
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // The printed line cuts HOME to 50 characters but still appends the whole folder name. For
        // a HOME of 60 the last 10 characters are lost; for 42 or 50 the line is complete,
        // although the search, whose path is cut after the name is added, fails.
        const std::string path_line = homes[i].substr(0, 50) + "/keyQuill\n";
        // "/keyQuill" has 9 characters: 41 + 9 = 50 just fits, while 42 + 9 = 51 loses its last
        // letter and matches no folder.
        const bool found = lengths[i] <= 41;
        const int status = runs[i]->wait_exit();
        const std::string expected =
            found ? "status 0\nterminal after start-up:\n\nstderr:\n\nsettings: " + hex(registered_random)
                  : "status 1\nterminal: " + path_line + "\nstderr:\n" + not_installed + files_missing +
                        "\nsettings: " + hex(registered);
        const std::string settings = hex(read_file(homes[i] + "/keyQuill/keyquill.conf"));
        // A run that finds its files is compared after the start-up screens. One that does not
        // never draws them, so its raw terminal output is compared instead, and its settings must
        // be untouched. Status, streams and settings go into one string so that a failure shows
        // them together.
        const std::string actual =
            found ? "status " + std::to_string(status) + "\nterminal after start-up:\n" +
                        after_start_up(path_line, runs[i]->output()) + "\nstderr:\n" + runs[i]->error() +
                        "\nsettings: " + settings
                  : "status " + std::to_string(status) + "\nterminal: " + runs[i]->output() +
                        "\nstderr:\n" + runs[i]->error() + "\nsettings: " + settings;
        EXPECT_EQ(expected, actual) << "HOME of " << lengths[i] << " characters: " << homes[i];
    }
}

// The banner, the welcome, the menu, the lesson and the report each clear the screen; none of
// them may take the scrollback with it, where the user's shell still shows what came before.
TEST(start_up, no_screen_of_a_run_erases_the_terminals_scrollback) {
    installation home;
    home.register_user("TESTER");
    // The welcome still shows (flag 0), and blocks are one line, so that one line brings a report.
    home.set_settings(conf(0, 1, 1, 0, 1, 1));
    session run(home, {"cch"});
    // One line for each stop of the welcome: the licence question, the first wait, the help
    // question and the second wait. The program reaches the command prompt only after the fourth.
    for (const char* answer : {"n", "", "n", ""}) run.line(answer);
    ASSERT_TRUE(run.wait_for("Enter command >>")) << run.output();
    run.line("select 1");
    ASSERT_TRUE(run.wait_reading(true)) << run.output();
    // A block of one line: its line is the block's last, in blue.
    const std::string blue = "\033[34m";
    // The output is taken only once the program is reading keys, so that the lesson is fully drawn
    // and the last blue text in it is the line to type.
    const std::string before = run.output();
    const std::size_t at = before.rfind(blue);
    ASSERT_NE(at, std::string::npos) << kqtest::visible(before);
    const std::size_t from = at + blue.size();
    const std::string line = before.substr(from, before.find('\n', from) - from);
    ASSERT_EQ(line.size(), 78u) << kqtest::visible(line);
    // The line is typed as it was shown, then ended, which completes the one-line block and brings
    // up the report. The tab afterwards leaves the run from there.
    for (char c : line) run.key(c);
    run.key('\n');
    ASSERT_TRUE(run.wait_for("AVERAGE SPEED")) << run.output();
    run.key('\t');
    EXPECT_EQ(run.wait_exit(), 0);
    const std::string out = run.output();
    // One clear for each of the five screens passed through: banner, welcome, menu, lesson and
    // report. The exact number also shows that the run really went through them, without which the
    // absence of the scrollback erase would prove little.
    EXPECT_EQ(count(out, clear_sequence), 5u) << kqtest::visible(out);
    EXPECT_EQ(count(out, kqtest::scrollback_erase), 0u) << kqtest::visible(out);
}

// `keyquill --help | less`, `keyquill man > file`: where no one watches a screen, the text comes
// without the clear's escapes and without the banner's pause; at the terminal both stay.
TEST(start_up, output_to_a_pipe_or_a_file_gets_the_text_alone_without_clear_or_pause) {
    struct output_case {
        const char* name;
        std::vector<std::string> words;
        const char* redirection;  // of the command's standard output, for the shell; "" the terminal
        std::string after_banner;  // the start of what follows the banner
        int status;
        std::string sleeps;  // one line per sleep, its seconds
    };
    const std::string help = read_image("help.md");
    const std::string menu = "LESSONS, use command <select 'lesson number' to make a choice: \n1:  Beginner";
    const std::vector<output_case> cases = {
        {"the help into a pager's pipe", {"--help"}, "| cat > \"$KQTEST_OUT\"", help + "\n", 0, ""},
        {"the manual into a file", {"man"}, "> \"$KQTEST_OUT\"", read_image("Readme.txt"), 0, ""},
        // The menu clears its screen too; with no answer to read, the run then stops.
        {"the menu into a file", {"ls"}, "> \"$KQTEST_OUT\" < /dev/null", menu, 1, ""},
        {"the help at the terminal", {"--help"}, "", help + "\n", 0, "1\n"},
    };
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (const output_case& c : cases) {
        homes.push_back(std::make_unique<installation>());
        const installation& home = *homes.back();
        home.set_settings(registered);
        run_options options;
        options.home = home.home();
        options.working_dir = home.root();
        options.program = "/bin/sh";
        // getenv returns null for a variable that is not set, and a std::string must not be built
        // from null, hence the test further down. Options already set are kept, and the new one is
        // added after a colon, which separates them.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The sanitizer runtime wants to be loaded first; the shim that notes the sleeps comes
        // before it here.
        options.extra_env = {"LD_PRELOAD=" + std::string(CLOCK_SHIM), "KQTEST_SLEEP_LOG=" + home.root() + "/sleeps",
                             "KQTEST_OUT=" + home.root() + "/out", "KQTEST_STATUS=" + home.root() + "/status",
                             "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"};
        // After "-c" and the script, the shell takes the next argument as "$0", here the program,
        // and the rest as "$@", its words. The braces make the redirection or pipe cover the
        // group. The program's status is saved to a file from inside it, because the status of a
        // pipeline is that of its last command, here cat.
        std::vector<std::string> args = {
            "-c", std::string("{ \"$0\" \"$@\"; echo $? > \"$KQTEST_STATUS\"; } ") + c.redirection, KEYQUILL_BINARY};
        args.insert(args.end(), c.words.begin(), c.words.end());
        runs.push_back(std::make_unique<session>(args, options));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const output_case& c = cases[i];
        const installation& home = *homes[i];
        // This is the status of the shell, which is 0 even for the menu case, where the program
        // itself ends with 1. The program's own status is read from the file below.
        ASSERT_EQ(runs[i]->wait_exit(), 0) << c.name;
        const bool at_terminal = *c.redirection == '\0';
        const std::string out = at_terminal ? runs[i]->output() : read_file(home.root() + "/out");
        const std::string after = at_terminal ? after_start_up(home, out) : kqtest::after_start_up_at_no_terminal(home, out);
        const std::string expected = "status " + std::to_string(c.status) + "\nafter the banner:\n" + c.after_banner +
                                     "\nsleeps:\n" + c.sleeps;
        // The status file ends with the line end that echo wrote, so none is added here, unlike in
        // the expected text. What follows the banner is cut to the length of the expected start,
        // as the menu goes on beyond the part given in its case.
        const std::string actual = "status " + read_file(home.root() + "/status") + "after the banner:\n" +
                                   after.substr(0, c.after_banner.size()) + "\nsleeps:\n" +
                                   read_file(home.root() + "/sleeps");
        EXPECT_EQ(expected, actual) << c.name << "\n" << kqtest::visible(out);
    }
}

// Takes what the welcome showed between its title and the licence question: the notice, and the
// newlines after it.
std::string notice_in(const std::string& rest) {
    // The clear and the title must stand at the very start of the text. When they or the question
    // are missing, a marker in angle brackets is returned instead of a notice; built into an
    // expected screen, it makes that comparison fail and tells what was absent.
    const std::string head = clear_sequence + title;
    if (rest.compare(0, head.size(), head) != 0) return "<no clear and title>";
    const std::size_t question = rest.find(licence_question, head.size());
    if (question == std::string::npos) return "<no licence question>";
    return rest.substr(head.size(), question - head.size());
}

TEST(welcome, shows_the_first_two_paragraphs_of_the_licence_notice_for_keyquill) {
    installation home;
    home.set_settings(conf(0, 1, 4, 0, 1, 1));
    session run(home, {"mkstd"});
    for (const char* answer : {"n", "", "n", ""}) run.line(answer);
    ASSERT_EQ(0, run.wait_exit());
    const std::string notice = notice_in(after_start_up(home, run.output()));
    // The notice is broken into lines on the screen, so the long sentences are looked for in a
    // copy with its blanks squeezed. The line ends at its end are checked on the original text.
    const std::string flat = squeeze_blanks(notice);
    EXPECT_NE(std::string::npos,
              flat.find("This program is free software: you can redistribute it and/or modify it "
                        "under the terms of the GNU General Public License as published by the Free "
                        "Software Foundation, either version 3 of the License, or (at your option) "
                        "any later version."))
        << notice;
    EXPECT_NE(std::string::npos,
              flat.find("This program is distributed in the hope that it will be useful, but WITHOUT "
                        "ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or "
                        "FITNESS FOR A PARTICULAR PURPOSE. See the GNU General Public License for "
                        "more details."))
        << notice;
    EXPECT_NE(std::string::npos, flat.find("keyquill")) << notice;
    EXPECT_NE(std::string::npos, flat.find("Copyright")) << notice;
    EXPECT_NE(std::string::npos, flat.find("keyquill authors")) << notice;
    // This is how the third paragraph of the usual notice begins; finding it would mean that more
    // than the first two were shown.
    EXPECT_EQ(std::string::npos, flat.find("You should have received a copy")) << notice;
    // The text's own line end, then the empty line before the question.
    EXPECT_EQ("\n\n", notice.substr(notice.size() >= 2 ? notice.size() - 2 : 0)) << notice;
}

TEST(welcome, each_answer_shows_or_skips_the_licence_and_the_help_and_the_command_runs_after) {
    const std::string licence = read_image("LICENSE.md");
    const std::string help = read_image("help.md");
    ASSERT_FALSE(licence.empty());
    ASSERT_FALSE(help.empty());
    // A missing licence or help file is not fatal: the message goes to standard error, the screen
    // shows nothing in its place, and the welcome and the command go on with status 0.
    const std::string licence_missing =
        "GNU GPL license not found in program directory, visit <https://www.gnu.org/licenses/>\n";
    struct welcome_case {
        std::vector<std::string> lines;  // licence answer, first Enter, help answer, second Enter
        std::string remove;              // a file of the installation taken away first
        std::string licence_part;        // what the licence answer shows
        std::string help_part;           // what the help answer shows
        std::string error;
    };
    const std::vector<welcome_case> cases = {
        {{"n", "", "n", ""}, "", "", "", ""},
        {{"y", "", "n", ""}, "", licence, "", ""},
        {{"y", "", "n", ""}, "LICENSE.md", "", "", licence_missing},
        {{"n", "", "y", ""}, "", "", "\n\n" + help, ""},
        {{"n", "", "y", ""}, "help.md", "", "", "Error: Unable to find help menu\n"},
        {{"y", "", "y", ""}, "", licence, "\n\n" + help, ""},
        // What is typed before Enter at a wait is thrown away, not read as the next answer.
        {{"n", "yes please", "n", "y"}, "", "", "", ""},
    };
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (const welcome_case& c : cases) {
        homes.push_back(std::make_unique<installation>());
        // The second byte starts at 0 here, so that the 1 written by "mkstd" is a visible change
        // and proves that the command ran after the welcome.
        homes.back()->set_settings(conf(0, 0, 4, 0, 1, 1));
        if (!c.remove.empty()) fs::remove(homes.back()->path(c.remove));
        runs.push_back(std::make_unique<session>(*homes.back(), std::vector<std::string>{"mkstd"}));
    }
    // The order within a run is fixed, one line for each of the four stops, since each is expected
    // to be echoed right after its own question. With the steps in the outer loop, all runs move
    // forward together.
    for (std::size_t step = 0; step < 4; ++step)
        for (std::size_t i = 0; i < cases.size(); ++i) runs[i]->line(cases[i].lines[step]);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const welcome_case& c = cases[i];
        const int status = runs[i]->wait_exit();
        const std::string rest = after_start_up(*homes[i], runs[i]->output());
        // Typed lines are echoed by the terminal.
        const std::string screens = clear_sequence + title + notice_in(rest) + licence_question +
                                    c.lines[0] + "\n" + c.licence_part + enter + c.lines[1] + "\n" +
                                    tip + c.lines[2] + "\n" + c.help_part + "\n" + enter + c.lines[3] +
                                    "\n";
        // The welcome leaves the flag at 0; "mkstd" then writes its byte.
        const std::string expected = "status 0\nterminal after start-up:\n" + screens + "\nstderr:\n" +
                                     c.error + "\nsettings: " + hex(conf(0, 1, 4, 0, 1, 1));
        const std::string actual = "status " + std::to_string(status) + "\nterminal after start-up:\n" +
                                   rest + "\nstderr:\n" + runs[i]->error() + "\nsettings: " +
                                   hex(homes[i]->settings());
        // Brackets around each answer keep the empty ones visible in a failure message: "n", "",
        // "n", "" is shown as [n] [] [n] [].
        std::string row;
        for (const std::string& l : c.lines) row += " [" + l + "]";
        EXPECT_EQ(expected, actual) << "answers" << row << (c.remove.empty() ? "" : " without ")
                                    << c.remove;
    }
}

TEST(welcome, is_not_shown_while_the_first_run_flag_is_not_zero) {
    struct flag_case {
        std::string before;
        std::string after;
    };
    // The values 1, 2 and 0xff show that anything but 0 counts as registered, and that the flag is
    // kept as it was. The last expected value is built with an explicit length, because its first
    // byte is zero and a plain C string would end there, leaving it empty.
    const std::vector<flag_case> cases = {
        {conf(1, 0, 4, 0, 1, 1), conf(1, 1, 4, 0, 1, 1)},
        {conf(2, 0, 4, 0, 1, 1), conf(2, 1, 4, 0, 1, 1)},
        {conf(0xff, 0, 4, 0, 1, 1), conf(0xff, 1, 4, 0, 1, 1)},
        // An empty file has no flag to read, which counts as registered; the write of byte 1
        // then leaves byte 0 zero.
        {"", std::string("\x00\x01", 2)},
    };
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (const flag_case& c : cases) {
        homes.push_back(std::make_unique<installation>());
        homes.back()->set_settings(c.before);
        runs.push_back(std::make_unique<session>(*homes.back(), std::vector<std::string>{"mkstd"}));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A welcome would wait at its first question until the deadline.
        const int status = runs[i]->wait_exit(15);
        EXPECT_EQ("status 0\nterminal after start-up:\n\nstderr:\n\nsettings: " + hex(cases[i].after),
                  "status " + std::to_string(status) + "\nterminal after start-up:\n" +
                      after_start_up(*homes[i], runs[i]->output()) + "\nstderr:\n" + runs[i]->error() +
                      "\nsettings: " + hex(homes[i]->settings()))
            << "settings before: " << hex(cases[i].before);
    }
}

// A history file of exactly this many bytes: the name line, an empty line and record-like lines.
std::string history_of(std::size_t size) {
    std::string bytes = "ALICE\n\n";
    while (bytes.size() < size)
        bytes += "\t|ERROR(s):3 TIME: 00:00:12 SPEED: ~40.000WPM Accuracy: 97.50%\n";
    // The loop stops at or beyond the wanted size, so the surplus is cut off here, perhaps in the
    // middle of a record. The last byte is then overwritten so that the file still ends with a
    // line end. The size must be at least 1, as back() needs a string that is not empty.
    bytes.resize(size);
    bytes.back() = '\n';
    return bytes;
}

TEST(size_guard, a_history_over_99999_bytes_is_offered_for_clearing_before_the_banner) {
    struct size_case {
        std::size_t size;
        std::vector<std::string> lines;
        bool asked;
        bool cleared;
    };
    // The limit is tested from both sides: 99999 bytes pass without a question, and one byte more
    // brings it. A case that is asked must have a line, since its first one is read when the
    // expected text is built.
    const std::vector<size_case> cases = {
        {99999, {}, false, false},
        {100000, {"n"}, true, false},
        {100000, {"y"}, true, true},
    };
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (const size_case& c : cases) {
        homes.push_back(std::make_unique<installation>());
        homes.back()->set_settings(registered);
        homes.back()->write("speed/user_speed.info", history_of(c.size));
        runs.push_back(std::make_unique<session>(*homes.back(), std::vector<std::string>{"mkrand"}));
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (const std::string& l : cases[i].lines) runs[i]->line(l);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const size_case& c = cases[i];
        const installation& home = *homes[i];
        const int status = runs[i]->wait_exit();
        const std::string out = runs[i]->output();
        const std::string path_line = home.dir() + "\n";
        // The question comes between the path line and the clear of the banner.
        std::string before_banner = "<no path line>";
        std::string rest = "<no clear>";
        const std::size_t clear = out.find(clear_sequence);
        if (out.compare(0, path_line.size(), path_line) == 0 && clear != std::string::npos) {
            before_banner = out.substr(path_line.size(), clear - path_line.size());
            // The path line is put back in front of the clear, which leaves out the question
            // between them, so that the start-up screens can be checked in their usual order.
            rest = after_start_up(path_line, path_line + out.substr(clear));
        }
        // Clearing keeps the name line and drops everything after it, the empty line included;
        // answering "n" leaves each byte in place. "mkrand" runs after either answer, as the
        // settings show.
        const std::string expected =
            "status 0\nbefore the banner:\n" + (c.asked ? size_question + c.lines[0] + "\n" : "") +
            "\nafter it:\n\nstderr:\n" + (c.asked ? size_warning : "") + "\nhistory:\n" +
            (c.cleared ? std::string("ALICE\n") : history_of(c.size)) + "\nsettings: " +
            hex(registered_random);
        const std::string actual = "status " + std::to_string(status) + "\nbefore the banner:\n" +
                                   before_banner + "\nafter it:\n" + rest + "\nstderr:\n" +
                                   runs[i]->error() + "\nhistory:\n" + home.read("speed/user_speed.info") +
                                   "\nsettings: " + hex(home.settings());
        EXPECT_EQ(expected, actual) << "history of " << c.size << " bytes"
                                    << (c.lines.empty() ? "" : ", answered " + c.lines[0]);
    }
}

TEST(start_up, the_end_of_input_at_any_question_or_wait_lets_the_start_go_on_without_spinning) {
    struct eof_case {
        std::string input;  // sent, and then the input is ended
        bool welcome;       // first run: the welcome screens come
        bool big_history;   // the size guard asks
    };
    // The inputs end at different points: before any answer, between two stops, in the middle of a
    // wait ("junk") or within an answer. A "y" or "yes" without its line end does not count as
    // consent, and neither does a capital "Y" that has one, so no file is shown and no history is
    // cleared.
    const std::vector<eof_case> cases = {
        {"", true, false},        {"n\n", true, false},       {"n\n\n", true, false},
        {"n\n\nn\n", true, false}, {"n\njunk", true, false},  {"y", true, false},
        {"Y\n", true, false},     {"", false, true},          {"y", false, true},
        {"yes", false, true},
    };
    const std::string big = history_of(100000);
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (const eof_case& c : cases) {
        homes.push_back(std::make_unique<installation>());
        homes.back()->set_settings(c.welcome ? conf(0, 1, 4, 0, 1, 1) : registered);
        if (c.big_history) homes.back()->write("speed/user_speed.info", big);
        runs.push_back(std::make_unique<session>(std::vector<std::string>{"mkrand"},
                                                 kqtest::piped_options(*homes.back())));
        runs.back()->send(c.input);
        // Closing after sending lets the program read the bytes first and then meet the end of
        // input, which it has to take as the answer at every later stop.
        runs.back()->close_input();
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const eof_case& c = cases[i];
        const installation& home = *homes[i];
        // A reader that spins at the end of input never ends; it is killed at the deadline.
        const int status = runs[i]->wait_exit(10);
        const std::string out = runs[i]->output();
        // Each question is answered no; the command still runs once the start is over.
        const std::string expected =
            "status 0, " + std::string(c.welcome ? "welcome through both waits, nothing shown" : "no welcome") +
            ", history " + (c.big_history ? "kept" : "empty") + ", settings " +
            hex(c.welcome ? conf(0, 0, 4, 0, 1, 1) : registered_random);
        std::string welcome = "no welcome";
        if (count(out, "WELCOME!!!") > 0) {
            // The whole welcome was passed if both waits and the tip between them were printed.
            // One wait alone would mean that the end of input had stopped it halfway.
            const bool through = count(out, enter) == 2 && count(out, tip) == 1;
            // Either file is recognised by a piece of its text: the licence by its heading, the
            // help by its first 40 characters.
            const bool shown = out.find("GNU GENERAL PUBLIC LICENSE") != std::string::npos ||
                               out.find(read_image("help.md").substr(0, 40)) != std::string::npos;
            welcome = std::string(through ? "welcome through both waits" : "welcome cut short") +
                      (shown ? ", a file shown" : ", nothing shown");
        }
        const std::string history = home.read("speed/user_speed.info");
        const std::string actual = "status " + std::to_string(status) + ", " + welcome + ", history " +
                                   (history == big ? "kept" : history.empty() ? "empty" : "changed") +
                                   ", settings " + hex(home.settings());
        std::string shown;
        for (unsigned char ch : c.input) shown += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        EXPECT_EQ(expected, actual) << "input \"" << shown << "\" then its end\nterminal: " << out
                                    << "\nstderr: " << runs[i]->error();
    }
}

}  // namespace

namespace {

struct closed_descriptor_case {
    const char* name;
    // "<&-" and ">&-" close standard input and standard output. A newly opened file gets the
    // lowest free descriptor, which is how it could slip into the closed place.
    const char* redirection;  // for the shell that starts keyquill
    std::vector<std::string> words;
    int status;
    std::string error_ends_with;
};

}  // namespace

TEST(start_up, a_closed_standard_descriptor_is_taken_for_the_empty_device_not_for_a_file) {
    // A descriptor left closed would be the next file opened: standard input the lesson, read as
    // keys that nobody typed.
    const std::vector<closed_descriptor_case> cases = {
        {"standard input closed: the end of input at the first key", "<&-", {"select", "3"}, 1,
         "Closed unexpectedly, <an unexpected character keyed in>\n"},
        {"standard output closed: the help goes nowhere and the command succeeds", ">&-", {"--help"}, 0, ""},
    };
    for (const closed_descriptor_case& row : cases) {
        installation home;
        home.register_user("TESTER");
        const std::string history = home.read("speed/user_speed.info");
        const std::string settings = home.settings();
        run_options options;
        options.home = home.home();
        options.working_dir = home.root();
        options.program = "/bin/sh";
        // With exec the program takes the place of the shell, so the session sees its exit status
        // directly, and the closed descriptor is handed on to it.
        std::vector<std::string> args = {"-c", std::string("exec \"$0\" \"$@\" ") + row.redirection,
                                         KEYQUILL_BINARY};
        args.insert(args.end(), row.words.begin(), row.words.end());
        session run(args, options);
        EXPECT_EQ(run.wait_exit(20), row.status) << row.name;
        const std::string& error = run.error();
        // Only the end of the error text is compared, since other messages may come before it. The
        // size is tested first, because the subtraction would wrap for a shorter text. An empty
        // expected ending matches whatever was written, so the help case tests the status and the
        // files only.
        EXPECT_TRUE(error.size() >= row.error_ends_with.size() &&
                    error.compare(error.size() - row.error_ends_with.size(), std::string::npos,
                                  row.error_ends_with) == 0)
            << row.name << ": " << kqtest::visible(error);
        // Keys read by mistake from a lesson file could end in a recorded speed, so the history
        // must be the same as before the run. The message gives its size rather than its content.
        const std::string after = home.read("speed/user_speed.info");
        EXPECT_TRUE(after == history) << row.name << ": the history grew to " << after.size() << " bytes";
        EXPECT_EQ(home.settings(), settings) << row.name;
    }
}
