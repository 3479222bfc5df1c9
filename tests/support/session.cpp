#include "tests/support/session.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/support/files.hpp"
#include "tests/support/scratch.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace kqtest {

namespace {

std::string proc_file(pid_t pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

void append_limited(std::string& kept, const char* bytes, std::size_t size, std::size_t limit) {
    kept.append(bytes, size);
    if (limit > 0 && kept.size() > limit) kept.erase(0, kept.size() - limit / 2);
}

// Replaces or adds NAME=value in an environment.
void set_entry(std::vector<std::string>& env, const std::string& pair) {
    const std::string name = pair.substr(0, pair.find('=') + 1);
    for (std::string& entry : env)
        if (entry.compare(0, name.size(), name) == 0) {
            entry = pair;
            return;
        }
    env.push_back(pair);
}

void remove_entry(std::vector<std::string>& env, const std::string& name) {
    for (std::size_t i = 0; i < env.size(); ++i)
        if (env[i].compare(0, name.size() + 1, name + "=") == 0) env.erase(env.begin() + static_cast<long>(i--));
}

// In the child, as a job-control shell starts a command: the program goes on in a process group
// of its own in the foreground of the terminal, while this process stays behind as its parent in
// the same session, waits for it and ends as it ended. A group whose parent is outside the session
// would be orphaned, and the kernel drops a stop signal whose default action would stop it.
void become_job(int report_fd) {
    const pid_t program = fork();
    if (program == 0) {
        setpgid(0, 0);
        // Taking the terminal from the background would stop this process otherwise.
        ::signal(SIGTTOU, SIG_IGN);
        const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
        if (tty >= 0) {
            tcsetpgrp(tty, getpid());
            close(tty);
        }
        ::signal(SIGTTOU, SIG_DFL);
        close(report_fd);
        return;
    }
    if (program < 0) _exit(126);
    setpgid(program, program);
    [[maybe_unused]] const ssize_t told = write(report_fd, &program, sizeof program);
    // Only the program may hold the terminal and the pipes, so that their ends mean its end.
    for (int fd = 0; fd < 1024; ++fd) close(fd);
    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

double now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

installation::installation() : installation(KEYQUILL_IMAGE_DIR) {}

installation::installation(const std::string& image) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/keyquill-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    home_ = root_ + "/home";
    fs::create_directories(home_);
    fs::copy(image, dir(), fs::copy_options::recursive);
}

installation::~installation() { remove_tree(root_); }

std::string installation::read(const std::string& relative) const { return read_file(path(relative)); }

void installation::write(const std::string& relative, const std::string& bytes) const {
    if (!write_file(path(relative), bytes)) throw std::runtime_error("cannot write " + relative);
}

bool installation::exists(const std::string& relative) const { return kqtest::exists(path(relative)); }

void installation::register_user(const std::string& name) const {
    write("speed/user_speed.info", name + "\n\n");
    std::string bytes = settings();
    if (!bytes.empty()) bytes[0] = 1;
    set_settings(bytes);
}

session::session(const std::vector<std::string>& args, const run_options& options) {
    start(args, options);
}

session::session(const installation& home, const std::vector<std::string>& args) {
    run_options options;
    options.home = home.home();
    options.working_dir = home.root();
    start(args, options);
}

session::~session() {
    if (!exited_ && pid_ > 0) kill_now();
    for (int fd : {master_, error_fd_, probe_fd_, go_fd_, exec_fd_, job_fd_})
        if (fd >= 0) close(fd);
    if (input_fd_ >= 0 && input_fd_ != master_) close(input_fd_);
}

void session::start(const std::vector<std::string>& args, const run_options& options) {
    output_limit_ = options.output_limit;
    int error_pipe[2] = {-1, -1};
    int input_pipe[2] = {-1, -1};
    int go_pipe[2] = {-1, -1};
    if (!options.error_on_terminal && pipe2(error_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (options.stdin_pipe && pipe2(input_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (options.held && pipe2(go_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int exec_pipe[2];
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int job_pipe[2] = {-1, -1};
    if (options.job_control && pipe2(job_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    // Everything the child needs is made before the fork: a caller with threads may only make
    // plain system calls after it.
    // Absolute, since the child changes folder before it starts the program.
    const std::string program = options.program_fd >= 0 ? options.program
        : fs::absolute(options.program.empty() ? std::string(KEYQUILL_BINARY) : options.program).string();
    std::vector<std::string> env;
    if (options.clean_env)
        env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    else
        for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    if (options.unset_home)
        remove_entry(env, "HOME");
    else
        set_entry(env, "HOME=" + options.home);
    if (options.term.empty())
        remove_entry(env, "TERM");
    else
        set_entry(env, "TERM=" + options.term);
    for (const std::string& pair : options.extra_env) set_entry(env, pair);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words;
    if (!options.empty_argv) {
        words.push_back(program);
        words.insert(words.end(), args.begin(), args.end());
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string where = options.working_dir.empty() ? std::string("/") : options.working_dir;
    const bool change_user = options.uid != static_cast<uid_t>(-1);

    winsize size{};
    size.ws_row = options.rows;
    size.ws_col = options.cols;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        if (options.held) {
            // Only the parent's end may keep the pipe open, so that its going away also releases.
            close(go_pipe[1]);
            char go;
            while (read(go_pipe[0], &go, 1) < 0 && errno == EINTR) {
            }
        }
        if (!options.error_on_terminal) dup2(error_pipe[1], 2);
        if (options.stdin_pipe) dup2(input_pipe[0], 0);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != options.program_fd && fd != exec_pipe[1] && fd != job_pipe[1]) close(fd);
        for (const int fd : options.closed_descriptors) close(fd);
        // A program that dies by SIGQUIT or SIGABRT must not leave core files behind.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // The program starts as from a fresh shell, whatever the test runner ignores or blocks.
        for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(where.c_str()) != 0) _exit(126);
        if (change_user && (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 || setuid(options.uid) != 0))
            _exit(126);
        if (options.job_control) become_job(job_pipe[1]);
        if (options.program_fd >= 0)
            fexecve(options.program_fd, argv.data(), envp.data());
        else
            execve(program.c_str(), argv.data(), envp.data());
        const int why = errno;
        [[maybe_unused]] const ssize_t told = write(exec_pipe[1], &why, sizeof why);
        _exit(127);
    }
    close(exec_pipe[1]);
    exec_fd_ = exec_pipe[0];
    program_pid_ = pid_;
    if (options.job_control) {
        close(job_pipe[1]);
        job_fd_ = job_pipe[0];
        if (!options.held) learn_program_pid();
    }
    last_output_ = now();
    if (error_pipe[1] >= 0) close(error_pipe[1]);
    error_fd_ = error_pipe[0];
    if (options.stdin_pipe) {
        input_fd_ = input_pipe[1];
        probe_fd_ = input_pipe[0];
    } else {
        input_fd_ = master_;
    }
    if (options.held) {
        close(go_pipe[0]);
        go_fd_ = go_pipe[1];
    }
}

std::string session::start_error() {
    if (exec_fd_ >= 0 && exited_) {
        // The pipe closed at a successful exec, so an errno in it means there was none.
        int why = 0;
        if (read(exec_fd_, &why, sizeof why) == static_cast<ssize_t>(sizeof why)) start_error_ = std::strerror(why);
        close(exec_fd_);
        exec_fd_ = -1;
    }
    return start_error_;
}

void session::release() {
    if (go_fd_ < 0) return;
    // Had the child gone already, the wait for its end sees it.
    [[maybe_unused]] const ssize_t wrote = write(go_fd_, "g", 1);
    close(go_fd_);
    go_fd_ = -1;
    learn_program_pid();
}

void session::learn_program_pid() {
    if (job_fd_ < 0) return;
    pid_t program = -1;
    ssize_t got;
    while ((got = read(job_fd_, &program, sizeof program)) < 0 && errno == EINTR) {
    }
    // Nothing comes when the child ended before it started the program.
    if (got == static_cast<ssize_t>(sizeof program)) program_pid_ = program;
    close(job_fd_);
    job_fd_ = -1;
}

bool session::pump(int milliseconds) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
    if (poll(fds, 2, milliseconds) <= 0) return false;
    bool any = false;
    char buffer[16384];
    if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0) {
            append_limited(terminal_, buffer, static_cast<std::size_t>(got), output_limit_);
            last_output_ = now();
            any = true;
        }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t got = read(error_fd_, buffer, sizeof buffer);
        if (got > 0) {
            append_limited(error_, buffer, static_cast<std::size_t>(got), output_limit_);
            any = true;
        }
    }
    return any;
}

void session::note_end(int raw_status) {
    exited_ = true;
    end_.exited = WIFEXITED(raw_status);
    end_.signaled = WIFSIGNALED(raw_status);
    end_.code = end_.exited ? WEXITSTATUS(raw_status) : -1;
    end_.signal = end_.signaled ? WTERMSIG(raw_status) : 0;
}

bool session::poll_exit() {
    if (exited_) return true;
    int raw_status = 0;
    if (wait4(pid_, &raw_status, WNOHANG, &usage_) == pid_) note_end(raw_status);
    return exited_;
}

void session::kill_now() {
    if (exited_) return;
    if (program_pid_ != pid_) ::kill(program_pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int raw_status = 0;
    while (wait4(pid_, &raw_status, 0, &usage_) < 0 && errno == EINTR) {
    }
    note_end(raw_status);
}

void session::signal(int number) { ::kill(program_pid_, number); }

void session::hang_up() {
    if (master_ < 0) return;
    if (input_fd_ == master_) input_fd_ = -1;
    close(master_);
    master_ = -1;
}

void session::resize(unsigned short rows, unsigned short cols) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &size);
}

void session::signal_group(int number) {
    ::kill(-program_pid_, number);
    if (program_pid_ != pid_) ::kill(-pid_, number);
}

std::size_t session::try_send(const std::string& bytes) {
    if (input_fd_ < 0 || bytes.empty()) return 0;
    const int flags = fcntl(input_fd_, F_GETFL);
    fcntl(input_fd_, F_SETFL, flags | O_NONBLOCK);
    const ssize_t wrote = write(input_fd_, bytes.data(), bytes.size());
    fcntl(input_fd_, F_SETFL, flags);
    return wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
}

bool session::drain(double seconds) {
    const double until = now() + seconds;
    bool closed = master_ < 0;  // hung up: no one can hold it any more
    char buffer[16384];
    while (!closed && now() < until) {
        pollfd fd = {master_, POLLIN, 0};
        poll(&fd, 1, 20);
        if (!(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0) {
            append_limited(terminal_, buffer, static_cast<std::size_t>(got), output_limit_);
        } else if (got < 0 && errno == EIO) {
            closed = true;
            break;
        }
    }
    // Standard error is drained to its end only once no one holds the terminal: a shell left
    // behind may hold the pipe as well.
    for (;;) {
        pollfd fd = {error_fd_, POLLIN, 0};
        if (poll(&fd, 1, closed ? 200 : 20) <= 0) break;
        const ssize_t got = read(error_fd_, buffer, sizeof buffer);
        if (got <= 0) break;
        append_limited(error_, buffer, static_cast<std::size_t>(got), output_limit_);
    }
    return closed;
}

bool session::blocked_reading_stdin() const {
    std::string line;
    if (!read_file(proc_file(program_pid_, "syscall"), line)) return false;
    // The read system call (number 0 here) on descriptor 0.
    return line.compare(0, 6, "0 0x0 ") == 0;
}

bool session::attributes(termios& out) const { return tcgetattr(master_, &out) == 0; }

unsigned session::local_flags() const {
    termios now_set{};
    attributes(now_set);
    return static_cast<unsigned>(now_set.c_lflag);
}

bool session::waiting_for_key() const {
    if (!blocked_reading_stdin()) return false;
    termios now_set{};
    return attributes(now_set) && (now_set.c_lflag & (ECHO | ICANON)) == 0;
}

long session::completed_reads() const {
    std::string text;
    if (!read_file(proc_file(program_pid_, "io"), text)) return -1;
    const std::size_t at = text.find("syscr:");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + 6, nullptr, 10);
}

long session::peak_memory_kib() const {
    // Not yet the program: the child of this driver, before it runs the program's file.
    char mine[4096], its[4096];
    const ssize_t mine_size = readlink("/proc/self/exe", mine, sizeof mine);
    const ssize_t its_size = readlink(proc_file(program_pid_, "exe").c_str(), its, sizeof its);
    if (its_size < 0) return -1;
    if (mine_size == its_size && std::memcmp(mine, its, static_cast<std::size_t>(its_size)) == 0) return 0;
    std::string text;
    if (!read_file(proc_file(program_pid_, "status"), text)) return -1;
    const std::size_t at = text.find("VmHWM:");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + 6, nullptr, 10);
}

double session::cpu_seconds() const {
    std::string text;
    if (!read_file(proc_file(program_pid_, "stat"), text)) return -1;
    // The command name may hold blanks and brackets; the fields are counted after its end.
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return -1;
    const char* at = text.c_str() + name_end + 1;
    double ticks = 0;
    // After the name: state (3), then fields 4 to 13, then utime, stime, cutime, cstime (14-17).
    for (int field = 3; field <= 17; ++field) {
        char* end = nullptr;
        while (*at == ' ') ++at;
        if (*at == '\0') return -1;
        if (field >= 14) {
            ticks += std::strtod(at, &end);
            at = end;
        } else {
            while (*at && *at != ' ') ++at;
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

char session::process_state() const {
    std::string text;
    if (!read_file(proc_file(program_pid_, "stat"), text)) return 0;
    // The command name may hold blanks and brackets; the state follows its end.
    const std::size_t name_end = text.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= text.size() ? 0 : text[name_end + 2];
}

std::string session::current_syscall() const {
    std::string line;
    read_file(proc_file(program_pid_, "syscall"), line);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line.substr(0, 40);
}

int session::unread_input() const {
    int unread = 0;
    if (probe_fd_ < 0 || ioctl(probe_fd_, FIONREAD, &unread) != 0) return 0;
    return unread;
}

bool session::wait_reading(bool raw, double seconds) {
    const double deadline = now() + seconds;
    while (now() < deadline) {
        if (poll_exit()) return false;
        if (blocked_reading_stdin() && (!raw || input_fd_ != master_ || waiting_for_key())) {
            // Let the read settle: the check and the write are not one step.
            pump(2);
            if (blocked_reading_stdin()) return true;
        }
        pump(2);
    }
    return false;
}

void session::key(const std::string& bytes) {
    wait_reading(true);
    const long before = completed_reads();
    send(bytes);
    const double deadline = now() + 15;
    // The end is not collected here: a test may still want to look at how the program ended
    // (waitid with WNOWAIT) after a key that kills it.
    while (now() < deadline && !exited_) {
        const long reads = completed_reads();
        if (reads < 0 || reads > before) break;
        pump(1);
    }
}

void session::line(const std::string& text) {
    wait_reading(false);
    send(text + "\n");
}

void session::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && input_fd_ >= 0) {
        const ssize_t wrote = write(input_fd_, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

void session::close_input() {
    if (input_fd_ >= 0 && input_fd_ != master_) {
        close(input_fd_);
        input_fd_ = -1;
    }
}

std::string session::output() const {
    std::string text;
    text.reserve(terminal_.size());
    for (std::size_t i = 0; i < terminal_.size(); ++i) {
        if (terminal_[i] == '\r' && i + 1 < terminal_.size() && terminal_[i + 1] == '\n') continue;
        text.push_back(terminal_[i]);
    }
    return text;
}

bool session::wait_for(const std::string& text, double seconds) {
    const double deadline = now() + seconds;
    for (;;) {
        if (output().find(text) != std::string::npos) return true;
        if (now() >= deadline) return false;
        if (exited_) {
            pump(0);
            return output().find(text) != std::string::npos;
        }
        pump(20);
        poll_exit();
    }
}

int session::wait_exit(double seconds) {
    const double deadline = now() + seconds;
    bool timed_out = false;
    while (!poll_exit()) {
        if (now() >= deadline) {
            kill_now();
            timed_out = true;
            break;
        }
        pump(20);
    }
    // Drain what is left: the terminal reports an error once the last writer has gone.
    for (int i = 0; i < 200 && pump(10); ++i) {
    }
    return timed_out ? -1 : end_.combined();
}

bool same_attributes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string runnable_copy(const std::string& binary, const std::string& folder) {
    const std::string copy = folder + "/" + fs::path(binary).filename().string();
    std::error_code failed;
    fs::copy_file(binary, copy, fs::copy_options::overwrite_existing, failed);
    if (failed || chmod(copy.c_str(), 0755) != 0) return std::string();
    return copy;
}

}  // namespace kqtest
