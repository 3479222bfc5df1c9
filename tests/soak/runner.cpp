#include "runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "models.hpp"

namespace soak {

volatile sig_atomic_t stop_requested = 0;

program_file open_program(const std::string& path) {
    program_file program;
    program.path = path;
    program.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return program;
}

namespace {

std::string current_syscall(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(pid));
    std::string line;
    read_file(path, line);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line.substr(0, 40);
}

// Seconds of CPU the process and the children it has waited for have used.
double cpu_seconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::string text;
    if (!read_file(path, text)) return -1;
    const std::size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::vector<std::string> fields;
    std::size_t at = close_paren + 2;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 15) return -1;
    double ticks = 0;
    for (int i = 11; i <= 14; ++i) ticks += std::strtod(fields[static_cast<std::size_t>(i)].c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool canonical_mode(int master) {
    termios t;
    return tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) != 0;
}

double case_limit(const plan& p) {
    double limit = 45;
    for (const step& s : p.steps) limit += s.pause + 0.03 * static_cast<double>(s.bytes.size());
    if (p.own.size() > (1u << 20)) limit += 30;
    return limit;
}

void append_capped(std::string& text, const char* bytes, ssize_t got) {
    if (got > 0 && text.size() < (4u << 20)) text.append(bytes, static_cast<std::size_t>(got));
}

// Everything the child needs, made before the fork: after it, only plain system calls.
struct child_setup {
    std::vector<std::string> env_text, args_text;
    std::vector<char*> envp, argv;
    std::string start_dir;

    child_setup(const plan& p, const layout& l, const std::string& name) {
        env_text = {"PATH=/usr/local/bin:/usr/bin:/bin",
                    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:disable_coredump=1:print_stacktrace=1",
                    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"};
        if (p.home != home_kind::unset) env_text.push_back("HOME=" + l.home);
        if (!p.term.empty()) env_text.push_back("TERM=" + p.term);
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (!p.empty_argv) {
            args_text.push_back(name);
            for (const std::string& a : p.args) args_text.push_back(a);
        }
        for (std::string& a : args_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        start_dir = l.start_dir;
    }
};

// One run of the program, its event loop cut into the steps it takes: read what the program
// wrote, see whether it ended or overran, send the mid-run signal, write what is pending, and,
// once the program waits for input with everything sent so far, give it the next key step or end
// its input.
class program_run {
public:
    program_run(const plan& p, const layout& l, const program_file& program)
        : p_(p), program_(program), setup_(p, l, program.path) {}

    outcome run() {
        if (!start()) return std::move(o_);
        watch();
        collect_status();
        drain_terminal();
        drain_errors();
        close_all();
        return std::move(o_);
    }

private:
    static constexpr double settle = 0.03;

    const plan& p_;
    const program_file& program_;
    child_setup setup_;
    outcome o_;

    int error_pipe_[2] = {-1, -1}, go_pipe_[2] = {-1, -1}, exec_pipe_[2] = {-1, -1}, input_pipe_[2] = {-1, -1};
    int master_ = -1, input_fd_ = -1, probe_fd_ = -1;
    pid_t pid_ = -1;
    double start_ = 0, deadline_ = 0;
    double last_output_ = 0, last_write_ = 0, blocked_since_ = -1, pause_started_ = -1, pause_cpu_ = 0;
    double stuck_since_ = -1;
    std::size_t next_step_ = 0;
    std::string pending_;
    bool mid_sent_ = false, ending_ = false, end_signal_sent_ = false;
    int eofs_sent_ = 0;
    double cpu_at_end_ = 0;
    int status_ = 0;
    rusage usage_{};
    bool slave_closed_ = false;

    bool start() {
        if (pipe2(error_pipe_, O_CLOEXEC) != 0 || pipe2(go_pipe_, O_CLOEXEC) != 0 || pipe2(exec_pipe_, O_CLOEXEC) != 0)
            return false;
        if (p_.pipe_input && pipe2(input_pipe_, O_CLOEXEC) != 0) return false;
        winsize size{};
        size.ws_row = p_.rows;
        size.ws_col = p_.cols;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) return false;
        if (pid_ == 0) become_program();
        o_.started = true;
        close(error_pipe_[1]);
        close(go_pipe_[0]);
        close(exec_pipe_[1]);
        input_fd_ = master_;
        if (p_.pipe_input) {
            input_fd_ = input_pipe_[1];
            probe_fd_ = input_pipe_[0];  // kept to see what the program has not read yet
        }
        tcgetattr(master_, &o_.before);
        start_ = now();
        // Had the child gone, the wait for it sees that.
        [[maybe_unused]] const ssize_t go_written = write(go_pipe_[1], "g", 1);
        close(go_pipe_[1]);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        fcntl(error_pipe_[0], F_SETFL, fcntl(error_pipe_[0], F_GETFL) | O_NONBLOCK);
        if (p_.pipe_input) fcntl(input_fd_, F_SETFL, fcntl(input_fd_, F_GETFL) | O_NONBLOCK);
        deadline_ = start_ + case_limit(p_);
        last_output_ = last_write_ = start_;
        return true;
    }

    // In the child: waits until the parent has the terminal's attributes, then starts the program.
    [[noreturn]] void become_program() {
        char go;
        while (read(go_pipe_[0], &go, 1) < 0 && errno == EINTR) {
        }
        dup2(error_pipe_[1], 2);
        if (p_.pipe_input) dup2(input_pipe_[0], 0);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != program_.fd && fd != exec_pipe_[1]) close(fd);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(setup_.start_dir.c_str()) != 0) _exit(126);
        if (p_.as_nobody && !become_nobody()) _exit(126);
        // From the descriptor root opened: nobody may not pass through the folders above the
        // build (a checkout in a 0700 temporary folder or a 0750 home), and need not.
        fexecve(program_.fd, setup_.argv.data(), setup_.envp.data());
        const int why = errno;
        [[maybe_unused]] const ssize_t told = write(exec_pipe_[1], &why, sizeof why);
        _exit(127);
    }

    void watch() {
        for (;;) {
            read_output(3);
            if (wait4(pid_, &status_, WNOHANG, &usage_) == pid_) return;
            const double t = now();
            if (t > deadline_ || stop_requested) {
                stop(t);
                return;
            }
            send_mid_signal(t);
            if (!pending_.empty()) {
                write_pending(t);
                continue;
            }
            if (!waits_for_input(t)) continue;
            if (next_step_ < p_.steps.size())
                give_next_step(t);
            else if (!ending_)
                end_input();
            else
                end_input_again();
        }
    }

    void read_output(int milliseconds) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {error_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, milliseconds) <= 0) return;
        char buffer[16384];
        if (fds[0].revents & POLLIN) {
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0) {
                o_.terminal.append(buffer, static_cast<std::size_t>(got));
                last_output_ = now();
            }
        }
        if (fds[1].revents & POLLIN) append_capped(o_.error, buffer, read(error_pipe_[0], buffer, sizeof buffer));
        if (o_.terminal.size() > (8u << 20)) o_.terminal.erase(0, o_.terminal.size() - (4u << 20));
    }

    void send_signal(int sig) {
        kill(pid_, sig);
        o_.signals_sent.insert(sig);
    }

    // Over its time, or the soak itself is told to stop.
    void stop(double t) {
        o_.hang = !stop_requested;
        o_.hang_note = "still running after " + std::to_string(static_cast<int>(t - start_)) + " s (system call: " +
                       current_syscall(pid_) + ", CPU " + std::to_string(cpu_seconds(pid_)).substr(0, 5) + " s, " +
                       std::to_string(next_step_) + " of " + std::to_string(p_.steps.size()) + " key steps sent" +
                       (ending_ ? ", input ended" : "") + ")";
        o_.signals_sent.insert(SIGKILL);
        kill(pid_, SIGKILL);
        wait4(pid_, &status_, 0, &usage_);
    }

    void send_mid_signal(double t) {
        if (p_.mid_signal && !mid_sent_ && t - start_ >= p_.mid_signal_at) {
            send_signal(p_.mid_signal);
            mid_sent_ = true;
        }
    }

    void deliver(const std::string& bytes) {
        o_.delivered += bytes;
        if (!p_.pipe_input)
            for (char c : bytes) {
                // The terminal turns these keys into signals of its own.
                if (c == 3) o_.signals_sent.insert(SIGINT);
                if (c == 28) o_.signals_sent.insert(SIGQUIT);
            }
    }

    void write_pending(double t) {
        const ssize_t wrote = write(input_fd_, pending_.data(), pending_.size());
        if (wrote > 0) {
            deliver(pending_.substr(0, static_cast<std::size_t>(wrote)));
            pending_.erase(0, static_cast<std::size_t>(wrote));
            last_write_ = t;
            stuck_since_ = -1;
        } else if (blocked_reading(pid_)) {
            // The terminal takes no more (a full line buffer): what is left is dropped.
            if (stuck_since_ < 0) stuck_since_ = t;
            if (t - stuck_since_ > 1.0) pending_.clear();
        }
    }

    // The program waits for input, has been quiet a moment, and has read everything sent so far.
    bool waits_for_input(double t) {
        if (!blocked_reading(pid_)) {
            blocked_since_ = -1;
            return false;
        }
        if (blocked_since_ < 0) blocked_since_ = t;
        if (t - blocked_since_ < settle || t - last_output_ < settle || t - last_write_ < settle) return false;
        if (probe_fd_ >= 0) {
            int unread = 0;
            if (ioctl(probe_fd_, FIONREAD, &unread) == 0 && unread > 0) return false;
        }
        return true;
    }

    void give_next_step(double t) {
        const step& s = p_.steps[next_step_];
        if (s.pause > 0) {
            if (pause_started_ < 0) {
                pause_started_ = t;
                pause_cpu_ = cpu_seconds(pid_);
            }
            if (t - pause_started_ < s.pause) return;
            const double used = cpu_seconds(pid_) - pause_cpu_;
            if (used >= 1.0 && !o_.spun) {
                o_.spun = true;
                o_.spin_note = "used " + std::to_string(used).substr(0, 5) + " s of CPU while waiting for a key";
            }
            pause_started_ = -1;
        }
        pending_ = s.bytes;
        ++next_step_;
        while (next_step_ < p_.steps.size() && p_.steps[next_step_].ahead && p_.steps[next_step_].pause == 0)
            pending_ += p_.steps[next_step_++].bytes;
        blocked_since_ = -1;
    }

    // Every key has been given and the program waits for more: its input ends now.
    void end_input() {
        ending_ = true;
        cpu_at_end_ = cpu_seconds(pid_);
        if (p_.pipe_input) {
            close(input_fd_);
            close(probe_fd_);
            input_fd_ = probe_fd_ = -1;
        } else if (p_.end_with_eof && canonical_mode(master_)) {
            pending_ = "\x04";
            ++eofs_sent_;
        } else {
            send_signal(p_.end_signal);
            end_signal_sent_ = true;
        }
        blocked_since_ = -1;
    }

    // It waits again after its input ended; a line read needs a second end-of-file key when the
    // first only ended a partial line.
    void end_input_again() {
        if (!p_.pipe_input && eofs_sent_ > 0 && eofs_sent_ < 3 && !end_signal_sent_ && canonical_mode(master_)) {
            pending_ = "\x04";
            ++eofs_sent_;
        } else if (!end_signal_sent_) {
            send_signal(p_.end_signal);
            end_signal_sent_ = true;
        }
        blocked_since_ = -1;
    }

    void collect_status() {
        o_.seconds = now() - start_;
        // The pipe closed at the exec; an errno in it means there was none, and the status is
        // the child's own.
        int why = 0;
        if (read(exec_pipe_[0], &why, sizeof why) == static_cast<ssize_t>(sizeof why))
            o_.start_error = std::strerror(why);
        close(exec_pipe_[0]);
        if (WIFEXITED(status_)) {
            o_.exited = true;
            o_.code = WEXITSTATUS(status_);
        } else if (WIFSIGNALED(status_)) {
            o_.signaled = true;
            o_.signal = WTERMSIG(status_);
        }
        const double cpu_total = static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
                                 static_cast<double>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
        if (ending_ && cpu_at_end_ >= 0) {
            o_.cpu_after_end = cpu_total - cpu_at_end_;
            if (o_.cpu_after_end >= 1.0 && !o_.spun) {
                o_.spun = true;
                o_.spin_note = "used " + std::to_string(o_.cpu_after_end).substr(0, 5) + " s of CPU after its input ended";
            }
        }
    }

    // The terminal is judged once nothing holds it any more: a shell the program started may
    // still be changing it.
    void drain_terminal() {
        const double drain_until = now() + 3;
        while (now() < drain_until) {
            pollfd fd = {master_, POLLIN, 0};
            poll(&fd, 1, 20);
            char buffer[16384];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0) {
                o_.terminal.append(buffer, static_cast<std::size_t>(got));
            } else if (got < 0 && errno == EIO) {
                slave_closed_ = true;
                break;
            }
        }
        if (!slave_closed_) kill(-pid_, SIGKILL);  // what is left of the program's own process group
        o_.after_known = tcgetattr(master_, &o_.after) == 0 && slave_closed_;
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    void drain_errors() {
        for (;;) {
            pollfd fd = {error_pipe_[0], POLLIN, 0};
            if (poll(&fd, 1, slave_closed_ ? 200 : 20) <= 0) break;
            char buffer[16384];
            const ssize_t got = read(error_pipe_[0], buffer, sizeof buffer);
            if (got <= 0) break;
            append_capped(o_.error, buffer, got);
        }
    }

    void close_all() {
        close(error_pipe_[0]);
        close(master_);
        if (input_fd_ >= 0 && input_fd_ != master_) close(input_fd_);
        if (probe_fd_ >= 0) close(probe_fd_);
    }
};

}  // namespace

outcome run_program(const plan& p, const layout& l, const program_file& program) {
    return program_run(p, l, program).run();
}

}  // namespace soak
