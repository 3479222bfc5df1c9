/*
 * Starts a program with three pipes in place of its standard streams, feeds it and collects its
 * output and status. The constructor forks and keeps the parent's pipe ends, write_input() may
 * follow several times, and finish() closes the input, drains both outputs and reaps the child. If
 * a pipe or the fork fails, pid_ stays below 1 and finish() returns the default result with status
 * -1.
 */
#include "tests/support/piped.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kqtest {

namespace {

std::string read_to_end(int fd) {
    std::string bytes;
    char buffer[1 << 14];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace

piped_child::piped_child(const std::string& program, const std::vector<std::string>& args,
                         const std::string& home) {
    int in[2], out[2], err[2];
    // Close-on-exec drops the original descriptors in the new program; the dup2 copies on 0, 1 and
    // 2 do not inherit the flag. A child left with the write end of its own input would never see
    // that input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        setenv("HOME", home.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; 127 is also what a shell gives for a command not found.
        _exit(127);
    }
    // The parent has to let go of the child's ends, or its own open write ends would keep
    // read_to_end() from ever seeing the end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // The program ending early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
}

piped_child::~piped_child() {
    // The kill comes first, since finish() would otherwise wait for as long as the program cares
    // to run.
    if (pid_ > 0 && !waited_) {
        kill(pid_, SIGKILL);
        finish();
    }
}

void piped_child::write_input(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t done = write(input_, bytes.data() + at, bytes.size() - at);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        at += static_cast<std::size_t>(done);
    }
}

// To be called once: it closes the output pipes and reaps the child, so a second call would have
// nothing to read or wait for.
finished piped_child::finish() {
    finished result;
    if (pid_ <= 0) return result;
    // A program that reads up to the end of its input ends only after this, so it comes before the
    // reads.
    if (input_ >= 0) close(input_);
    input_ = -1;
    // Standard error is read only after standard output has ended: enough for programs whose
    // errors fit in a pipe, as a command's one-line messages do.
    result.out = read_to_end(out_);
    result.err = read_to_end(err_);
    close(out_);
    close(err_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    // A child killed by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

finished run_piped(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                   const std::string& input) {
    piped_child child(program, args, home);
    child.write_input(input);
    return child.finish();
}

}  // namespace kqtest
