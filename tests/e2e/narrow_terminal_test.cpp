// A typing run is drawn for 80 columns: on a terminal that reports fewer it is refused before
// anything is shown or written, while every other command, and every run on a terminal that
// reports no width, goes on as it does anywhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/test_helpers.hpp"

namespace fs = std::filesystem;
using kqtest::after_start_up;
using kqtest::conf;
using kqtest::installation;
using kqtest::read_file;
using kqtest::run_options;
using kqtest::session;

namespace {

// Every file of the installation with its bytes: what a refused run must leave as it was.
std::map<std::string, std::string> every_file(const installation& home) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(home.dir()))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), home.dir()).string()] = read_file(entry.path().string());
    return files;
}

run_options at_width(const installation& home, unsigned short cols) {
    run_options options;
    options.home = home.home();
    options.working_dir = home.root();
    options.cols = cols;
    return options;
}

std::string words_of(const std::vector<std::string>& args) {
    std::string text = "keyquill";
    for (const std::string& a : args) text += " " + a;
    return text;
}

// Each command line that ends in a typing run, in a fresh registered installation and in an
// unregistered one (whose welcome screens would come first).
const std::vector<std::vector<std::string>> typing_runs = {
    {}, {"myown"}, {"cch"}, {"ls"}, {"start"}, {"mkuser", "ada"}, {"select", "3"}, {"select", "99"},
    {"continue"}, {"continue", "6"},
};

TEST(narrow_terminal, every_typing_run_is_refused_before_the_banner_with_the_width_it_has) {
    struct refused {
        std::unique_ptr<installation> home;
        std::map<std::string, std::string> before;
        std::unique_ptr<session> run;
        std::string label;
        unsigned short cols;
    };
    std::vector<refused> runs;
    for (unsigned short cols : {60, 79, 1}) {
        for (bool registered : {true, false}) {
            for (const auto& args : typing_runs) {
                refused r;
                r.home = std::make_unique<installation>();
                if (registered) {
                    r.home->register_user("ALICE");
                    r.home->set_settings(conf(1, 1, 4, 0, 1, 1));
                }
                r.before = every_file(*r.home);
                r.run = std::make_unique<session>(args, at_width(*r.home, cols));
                r.label = words_of(args) + (registered ? "" : " (no user)") + " at " +
                          std::to_string(cols) + " columns";
                r.cols = cols;
                runs.push_back(std::move(r));
            }
        }
    }
    for (refused& r : runs) {
        EXPECT_EQ(1, r.run->wait_exit()) << r.label;
        EXPECT_EQ("keyquill needs a terminal of at least 80 columns; this one has " +
                      std::to_string(r.cols) + "\n",
                  r.run->error())
            << r.label;
        EXPECT_EQ("", r.run->output()) << r.label;
        EXPECT_EQ(r.before, every_file(*r.home)) << r.label;
    }
}

// At 80 columns, and on a terminal that tells no width at all, the run starts as it always has.
TEST(narrow_terminal, a_run_at_80_columns_or_of_unknown_width_starts_its_lesson) {
    const std::vector<unsigned short> widths = {80, 0};
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (unsigned short cols : widths) {
        homes.push_back(std::make_unique<installation>());
        homes.back()->register_user("ALICE");
        homes.back()->set_settings(conf(1, 1, 4, 0, 1, 1));
        runs.push_back(std::make_unique<session>(std::vector<std::string>{"select", "3"},
                                                 at_width(*homes.back(), cols)));
    }
    for (std::size_t i = 0; i < widths.size(); ++i) {
        session& run = *runs[i];
        const std::string label = std::to_string(widths[i]) + " columns";
        ASSERT_TRUE(run.wait_reading(true)) << label << ":\n" << run.output() << run.error();
        run.key('\t');
        EXPECT_EQ(0, run.wait_exit()) << label;
        // A quit before any key is typed records nothing, and says so.
        EXPECT_EQ("Speed not recorded\n", run.error()) << label;
        const std::string lesson = after_start_up(*homes[i], run.output());
        EXPECT_EQ(0u, lesson.find("\033[0m")) << label << ": " << lesson;
    }
}

// The commands that start no run keep their output, status and effect on a narrow terminal.
TEST(narrow_terminal, commands_that_start_no_run_behave_at_60_columns_as_at_100) {
    const std::vector<std::vector<std::string>> commands = {
        {"mkrand"}, {"chblk", "7"}, {"sound", "--on"}, {"atv"}, {"--help"}, {"man"},
        {"select"}, {"mkuser"}, {"hello"}, {"ls", "3"}, {"select", "3", "4"},
    };
    const std::vector<unsigned short> widths = {60, 100};
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (const auto& args : commands) {
        for (unsigned short cols : widths) {
            homes.push_back(std::make_unique<installation>());
            homes.back()->register_user("ALICE");
            homes.back()->set_settings(conf(1, 1, 4, 0, 1, 1));
            runs.push_back(std::make_unique<session>(args, at_width(*homes.back(), cols)));
        }
    }
    std::vector<std::string> seen;
    std::vector<std::map<std::string, std::string>> left;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int status = runs[i]->wait_exit();
        seen.push_back(std::to_string(status) + "\n" + after_start_up(*homes[i], runs[i]->output()) + "\n" +
                       runs[i]->error());
        left.push_back(every_file(*homes[i]));
    }
    for (std::size_t c = 0; c < commands.size(); ++c) {
        EXPECT_EQ(seen[2 * c + 1], seen[2 * c]) << words_of(commands[c]);
        EXPECT_EQ(left[2 * c + 1], left[2 * c]) << words_of(commands[c]);
    }
}

}  // namespace
