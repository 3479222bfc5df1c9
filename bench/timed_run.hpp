#pragma once
// One run of a built program as the coach's benchmarks time it: the wall time from fork to its
// end, and its peak resident size as the kernel counted it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kqbench {

struct run_figures {
    double seconds;
    double mebibytes;
    int status;  // the exit status, -1 for a signal
};

// The child's output thrown away.
inline void quiet_output() {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
}

// Runs args (the program's path first); in_child sets the child up before it starts the program.
inline run_figures timed_run(const std::vector<std::string>& args,
                             const std::function<void()>& in_child = quiet_output) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        in_child();
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, usage.ru_maxrss / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace kqbench
