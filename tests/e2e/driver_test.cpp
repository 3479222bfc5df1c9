// The ways of starting a program that the soak relies on and keyquill's own tests do not use: a
// run as a job, closed standard descriptors, a binary given as a descriptor. A driver that got
// one of them wrong would leave the soak's checks of it quietly without effect.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/session.hpp"

using kqtest::now;
using kqtest::run_options;
using kqtest::session;

namespace {

run_options shell_options() {
    run_options options;
    options.program = "/bin/sh";
    options.clean_env = true;
    return options;
}

// Waits for the state letter of the program, at most 15 s.
bool reaches_state(const session& run, char state) {
    const double deadline = now() + 15;
    while (now() < deadline)
        if (run.process_state() == state) return true;
    return false;
}

}  // namespace

TEST(test_driver, a_job_is_really_stopped_by_sigtstp_and_goes_on_after_sigcont) {
    run_options options = shell_options();
    options.job_control = true;
    session run({"-c", "read line; echo \"got $line\""}, options);
    ASSERT_TRUE(run.wait_reading(false));
    run.signal(SIGTSTP);
    ASSERT_TRUE(reaches_state(run, 'T')) << "state " << run.process_state();
    run.signal(SIGCONT);
    run.line("x");
    EXPECT_TRUE(run.wait_for("got x"));
    EXPECT_EQ(run.wait_exit(), 0);
}

TEST(test_driver, a_job_ends_with_the_programs_own_status_or_signal) {
    run_options options = shell_options();
    options.job_control = true;
    session exits({"-c", "exit 3"}, options);
    EXPECT_EQ(exits.wait_exit(), 3);
    session killed({"-c", "kill -TERM $$"}, options);
    EXPECT_EQ(killed.wait_exit(), 128 + SIGTERM);
}

TEST(test_driver, closed_descriptors_are_closed_in_the_program_and_the_others_open) {
    struct row {
        std::vector<int> closed;
    };
    const row rows[] = {{{0}}, {{1}}, {{2}}, {{0, 1, 2}}};
    for (const row& r : rows)
        for (int fd = 0; fd < 3; ++fd) {
            run_options options = shell_options();
            options.closed_descriptors = r.closed;
            const bool closed = std::find(r.closed.begin(), r.closed.end(), fd) != r.closed.end();
            session run({"-c", "test -e /proc/$$/fd/" + std::to_string(fd)}, options);
            EXPECT_EQ(run.wait_exit(), closed ? 1 : 0) << "descriptor " << fd << " with " << r.closed.size() << " closed";
        }
}

TEST(test_driver, a_binary_given_as_a_descriptor_runs_and_one_that_cannot_run_says_why) {
    const int runnable = open("/bin/true", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(runnable, 0);
    run_options options;
    options.program = "true";
    options.program_fd = runnable;
    session runs({}, options);
    EXPECT_EQ(runs.wait_exit(), 0);
    EXPECT_EQ(runs.start_error(), "");
    close(runnable);

    kqtest::scratch_folder folder;
    ASSERT_TRUE(kqtest::write_file(folder.path("text"), "not a program\n"));
    const int text = open(folder.path("text").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(text, 0);
    options.program_fd = text;
    session refused({}, options);
    EXPECT_EQ(refused.wait_exit(), 127);
    EXPECT_NE(refused.start_error(), "");
    close(text);
}
