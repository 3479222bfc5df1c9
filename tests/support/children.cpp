/*
 * Forks test processes and holds them at a shared pipe until finish() releases them. Nothing is
 * written to that pipe: a child's read returns 0 once the last write end closes, and that is the
 * signal. So the start() calls come first and finish() ends the round.
 */
#include "tests/support/children.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace kqtest {

children::children() {
    if (pipe(gate_) != 0) trouble_ = " no gate";
}

void children::start(const std::function<void()>& body, const std::string& input) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        trouble_ += " no fork";
        return;
    }
    if (pid == 0) {
        alarm(60);
        // A child that kept its own copy of the write end would wait for itself.
        close(gate_[1]);
        char c;
        while (read(gate_[0], &c, 1) > 0) {
        }
        int in[2];
        if (pipe(in) != 0) _exit(90);
        if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) _exit(91);
        close(in[1]);
        dup2(in[0], 0);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        body();
        std::fflush(stdout);
        _exit(0);
    }
    pids_.push_back(pid);
}

std::string children::finish() {
    close(gate_[0]);
    close(gate_[1]);
    gate_[0] = gate_[1] = -1;
    std::string bad = trouble_;
    for (pid_t pid : pids_) {
        int raw = 0;
        waitpid(pid, &raw, 0);
        // raw is the undecoded wait status, so on Linux an exit with 1 shows as 256.
        if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) bad += " status " + std::to_string(raw);
    }
    pids_.clear();
    return bad;
}

}  // namespace kqtest
