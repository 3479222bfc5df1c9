/*
 * Runs one helper program to its end for its exit status: the parent forks, drains the output
 * pipe, then reaps the child, with one 60-second deadline over both stages.
 */
#include "side_runs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/session.hpp"

namespace kqtest::soak {

int run_quietly(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
                int program_fd, std::string* out) {
    std::vector<char*> args, variables;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& v : env) variables.push_back(const_cast<char*>(v.c_str()));
    variables.push_back(nullptr);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return -1;
    }
    // A failure to set up or start the program ends the child with 127, which the caller gets as
    // an ordinary exit status.
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(dir.c_str()) != 0 || dup2(null, 0) < 0 || dup2(null, 2) < 0 ||
            dup2(out ? pipe_fds[1] : null, 1) < 0)
            _exit(127);
        if (program_fd >= 0)
            fexecve(program_fd, args.data(), variables.data());
        else
            execvpe(args[0], args.data(), variables.data());
        _exit(127);
    }
    // While the parent held this end, the read below could not see end of file. Without out, the
    // child's copy closes at exec, so the loop ends early and the reaping loop does the waiting.
    close(pipe_fds[1]);
    const double deadline = now() + 60;
    char buffer[8192];
    for (;;) {
        pollfd fd{pipe_fds[0], POLLIN, 0};
        if (poll(&fd, 1, 200) > 0) {
            const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            if (out) out->append(buffer, static_cast<std::size_t>(got));
        }
        if (now() > deadline) break;
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        // A child killed here did not exit by itself, so the result is -1.
        if (now() > deadline) kill(child, SIGKILL);
        usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kqtest::soak
