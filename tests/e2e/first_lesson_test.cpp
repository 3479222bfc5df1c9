// "start" types lesson 1 and registers the login name first when no user is registered yet: a
// first start after the install gets past the welcome screens into the lesson, and no later start
// ever offers to erase what was saved. A first registration, by start or by mkuser, keeps what
// the block log and the places of continue hold.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/test_helpers.hpp"

using kqtest::after_start_up;
using kqtest::conf;
using kqtest::installation;
using kqtest::read_image;
using kqtest::session;

namespace {

const std::string history = "speed/user_speed.info";
const std::string warning = "WARNING: All saved data will be erased";
// What start shows above lesson 1, in the tips' magenta.
const std::string keys_line =
    "\033[35mKeys: Enter once a line is typed, Backspace takes a key back, Tab or Esc quits\033[0m\n";
const std::string whole_warning =
    "\nWARNING: All saved data will be erased <copy and save user_speed.info file if you would "
    "need it in future>\nDo you want to continue: [y/n]:";

// The name the program registers for the user the tests run as.
std::string login_name_in_capitals() {
    const passwd* entry = getpwuid(getuid());
    std::string name = entry ? entry->pw_name : "";
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// What lesson 1 shows first, as "select 1" shows it to a registered user.
std::string first_screen_of_lesson_1() {
    installation home;
    home.register_user("ALICE");
    home.set_settings(conf(1, 1, 4, 0, 1, 1));
    session run(home, {"select", "1"});
    EXPECT_TRUE(run.wait_reading(true)) << run.output() << run.error();
    const std::string shown = after_start_up(home, run.output());
    run.key('\t');
    run.wait_exit();
    return shown;
}

// The line builder puts a symbol drawn from the clock (! to .) here and there: two screens of the
// same lesson agree but for those.
bool same_lesson_screen(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    const auto drawn = [](char c) { return c >= '!' && c <= '.'; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !(drawn(a[i]) && drawn(b[i]))) return false;
    return true;
}

void answer_the_welcome(session& run) {
    ASSERT_TRUE(run.wait_for("WELCOME!!!")) << run.output();
    for (const char* answer : {"n", "", "n", ""}) run.line(answer);
}

TEST(first_lesson, a_first_start_registers_the_login_name_and_a_second_goes_straight_to_lesson_1) {
    const std::string name = login_name_in_capitals();
    ASSERT_GE(name.size(), 2u) << "the tests' login name is too short to be registered";
    const std::string lesson = first_screen_of_lesson_1();
    ASSERT_FALSE(lesson.empty());

    installation home;
    {
        session first(home, {"start"});
        answer_the_welcome(first);
        ASSERT_TRUE(first.wait_reading(true)) << first.output() << first.error();
        const std::string shown = after_start_up(home, first.output());
        const std::string registered = "\n" + name + " written with success\n";
        ASSERT_NE(shown.find(registered), std::string::npos) << shown;
        EXPECT_TRUE(same_lesson_screen(shown.substr(shown.find(registered) + registered.size()), keys_line + lesson))
            << shown << "\nnot the keys and lesson 1's first screen:\n" << keys_line + lesson;
        EXPECT_EQ(shown.find(warning), std::string::npos) << shown;
        first.key('\t');
        EXPECT_EQ(first.wait_exit(), 0);
    }
    EXPECT_EQ(home.read(history), name + "\n\n");
    EXPECT_EQ(home.settings()[0], 1) << "the first-run flag is set, as registering sets it";

    // Something saved since, which the second start must keep.
    home.write(history, name + "\n\n\t+--- a record ---+\n");
    const std::string block_log = home.read("speed/blocks.tsv") + "a row of the user\n";
    home.write("speed/blocks.tsv", block_log);
    session second(home, {"start"});
    ASSERT_TRUE(second.wait_reading(true)) << second.output() << second.error();
    EXPECT_TRUE(same_lesson_screen(after_start_up(home, second.output()), keys_line + lesson))
        << second.output() << "\nnot the keys and lesson 1's first screen:\n" << keys_line + lesson;
    second.key('\t');
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(home.read(history), name + "\n\n\t+--- a record ---+\n");
    EXPECT_EQ(home.read("speed/blocks.tsv"), block_log);
}

// Whatever the first-run flag says, a history that holds anything counts as a registered user
// and is kept; an empty one is registered into without a warning, since nothing in it is saved.
TEST(first_lesson, the_history_alone_decides_whether_to_register_and_nothing_warns) {
    struct state_case {
        const char* what;
        int flag;
        std::string history_before;
        std::string history_after;
    };
    const std::string name = login_name_in_capitals();
    const std::vector<state_case> cases = {
        {"a user, the flag reset to 0", 0, "ALICE\n\n\t+--- a record ---+\n", "ALICE\n\n\t+--- a record ---+\n"},
        {"no user, the flag left at 1", 1, "", name + "\n\n"},
        {"a lone line end", 1, "\n", "\n"},
    };
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (const state_case& c : cases) {
        homes.push_back(std::make_unique<installation>());
        homes.back()->write(history, c.history_before);
        homes.back()->set_settings(conf(c.flag, 1, 4, 0, 1, 1));
        runs.push_back(std::make_unique<session>(*homes.back(), std::vector<std::string>{"start"}));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        session& run = *runs[i];
        if (cases[i].flag == 0) answer_the_welcome(run);
        ASSERT_TRUE(run.wait_reading(true)) << cases[i].what << ":\n" << run.output() << run.error();
        EXPECT_EQ(run.output().find(warning), std::string::npos) << cases[i].what;
        EXPECT_EQ(run.output().find("written with success") != std::string::npos,
                  cases[i].history_before.empty())
            << cases[i].what;
        run.key('\t');
        EXPECT_EQ(run.wait_exit(), 0) << cases[i].what;
        EXPECT_EQ(homes[i]->read(history), cases[i].history_after) << cases[i].what;
    }
}

// Once a run: the blocks after the first follow their reports without it; and only start
// shows it, not the other ways into a lesson.
TEST(first_lesson, the_keys_are_shown_once_before_the_first_line_of_start_alone) {
    struct words_case {
        std::vector<std::string> words;
        std::size_t shown;
    };
    const std::vector<words_case> cases = {{{"start"}, 1}, {{"select", "1"}, 0}, {{"continue", "1"}, 0}};
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (const words_case& c : cases) {
        homes.push_back(std::make_unique<installation>());
        homes.back()->register_user("ALICE");
        // Blocks of one line, so that one line brings the report and the next block.
        homes.back()->set_settings(conf(1, 1, 1, 0, 1, 1));
        runs.push_back(std::make_unique<session>(*homes.back(), c.words));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        session& run = *runs[i];
        const std::string label = cases[i].words[0];
        ASSERT_TRUE(run.wait_reading(true)) << label << ":\n" << run.output() << run.error();
        const std::string before = run.output();
        const std::size_t blue = before.rfind("\033[34m");
        ASSERT_NE(blue, std::string::npos) << label;
        const std::string line = before.substr(blue + 5, 78);
        for (char c : line) run.key(c);
        run.key('\n');
        ASSERT_TRUE(run.wait_for("AVERAGE SPEED")) << label << ":\n" << run.output();
        ASSERT_TRUE(run.wait_reading(true)) << label;
        run.key('\t');
        EXPECT_EQ(run.wait_exit(), 0) << label;
        std::size_t shown = 0;
        const std::string out = run.output();
        for (std::size_t at = out.find(keys_line); at != std::string::npos; at = out.find(keys_line, at + 1)) ++shown;
        EXPECT_EQ(shown, cases[i].shown) << label << ":\n" << kqtest::visible(out);
    }
}

// The way onto a new machine: setup, a merge of the other machine's log (and a place or two of
// continue), then the first registration, by start or by mkuser. Nobody was registered, so
// nothing of anybody's is replaced: the log and the places stay as they were.
TEST(first_registration, keeps_a_merged_block_log_and_the_places_of_continue) {
    struct registration_case {
        const char* what;
        std::vector<std::string> words;
        int flag;
        std::string registered;
    };
    const std::string name = login_name_in_capitals();
    const std::vector<registration_case> cases = {
        {"start", {"start"}, 0, name},
        {"mkuser", {"mkuser", "ada"}, 0, "ADA"},
        // A flag left set over an empty history: the warning still comes, as the flag asks, but
        // says nothing of a log that is not going.
        {"mkuser with the flag set", {"mkuser", "ada"}, 1, "ADA"},
    };
    const std::string merged_log = read_image("speed/blocks.tsv") +
                                   "2026-03-02T18:40:11+01:00\t-\t-\t-\t250\t3\t-\t60\t50.000\t235.00\t47.00\t98.80\t\t\n";
    const std::string places = "keyquill positions 1\nlast 6\nlesson 6 4000\n";
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (const registration_case& c : cases) {
        homes.push_back(std::make_unique<installation>());
        homes.back()->write("speed/blocks.tsv", merged_log);
        homes.back()->write("speed/positions.txt", places);
        homes.back()->set_settings(conf(c.flag, 1, 4, 0, 1, 1));
        runs.push_back(std::make_unique<session>(*homes.back(), c.words));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        session& run = *runs[i];
        if (cases[i].flag == 0) answer_the_welcome(run);
        if (cases[i].flag != 0) {
            ASSERT_TRUE(run.wait_for(whole_warning)) << run.output();
            EXPECT_EQ(after_start_up(*homes[i], run.output()), whole_warning);
            run.line("y");
        }
        ASSERT_TRUE(run.wait_for("\n" + cases[i].registered + " written with success\n")) << run.output() << run.error();
        if (cases[i].words[0] == "start") {
            ASSERT_TRUE(run.wait_reading(true)) << run.output() << run.error();
            run.key('\t');
            EXPECT_EQ(run.wait_exit(), 0);
        } else {
            ASSERT_TRUE(run.wait_for("Enter command >>")) << run.output();
            ASSERT_TRUE(run.wait_reading(false));
            run.send("\x04");
            EXPECT_EQ(run.wait_exit(), 1);
        }
        EXPECT_EQ(homes[i]->read(history), cases[i].registered + "\n\n");
        EXPECT_EQ(homes[i]->read("speed/blocks.tsv"), merged_log);
        EXPECT_EQ(homes[i]->read("speed/positions.txt"), places);
    }
}

TEST(first_lesson, a_missing_history_stops_the_start_as_every_run_stops) {
    installation home;
    home.set_settings(conf(1, 1, 4, 0, 1, 1));
    ASSERT_EQ(0, std::remove(home.path(history).c_str()));
    session run(home, {"start"});
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.error(), "Fatal Error, Some files are missing\n");
    EXPECT_FALSE(home.exists(history));
}

}  // namespace
