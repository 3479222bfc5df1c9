// The coach's exit statuses as scripts see them: 0 for help and the version, 2 for any usage
// error, whichever kind the command-line parser found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/coach/coach_support.hpp"

namespace {

using coach_test::finished;
using coach_test::run_coach;

// One command line and the exit status it must give. The rows carry no label, so the test builds
// one from the arguments.
struct status_case {
    std::vector<std::string> args;
    int status;
};

TEST(coach_command_line, help_and_version_end_well_and_usage_errors_end_with_two) {
    const std::vector<status_case> rows = {
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{"import", "--help"}, 0},
        {{"--no-such-option"}, 2},
        {{"no-such-subcommand", "x"}, 2},
        {{"import"}, 2},                          // its file is required
        {{"import", "-", "--wrap", "many"}, 2},   // not a number
    };
    for (const status_case& row : rows) {
        std::string shown;
        for (const std::string& arg : row.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        // The home folder does not exist, so these statuses have to come from the arguments alone,
        // without an installation to read.
        const finished run = run_coach(row.args, "/nonexistent");
        EXPECT_EQ(run.status, row.status) << run.err;
        if (row.status == 2) {
            EXPECT_NE(run.err, "");
        }
    }
}

}  // namespace
