/*
 * Gives each test its own copy of the program's files under a temporary root, and runs a program
 * on a pseudo-terminal as a user would. A session forks the program with its error output on a
 * separate pipe, then gathers both streams into buffers whenever one of its waits pumps them.
 * Input is timed by looking in /proc for a program blocked in a read of descriptor 0, so keys are
 * sent when they are awaited and not after a fixed sleep. Whichever wait first sees the program
 * end reaps it and keeps its status, which the other waits and the destructor rely on.
 */
#include "tests/e2e/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace kqtest {

namespace {

std::string make_temporary_root() {
    std::string pattern = (fs::temp_directory_path() / "keyquill-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string returned is the name of the folder it made.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Seconds on a clock that is never set back or forward, so a change of the system time can't
// stretch or cut short a deadline.
double now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

}  // namespace

installation::installation() : root_(make_temporary_root()), home_(root_ + "/home") {
    fs::create_directories(home_);
    fs::copy(KEYQUILL_IMAGE_DIR, dir(), fs::copy_options::recursive);
}

installation::~installation() {
    // With an error code remove_all reports failure without throwing a filesystem error, which
    // must not leave a destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// A file that is missing or can't be opened reads as an empty string, so a caller can't tell it
// from an empty file.
std::string installation::read(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void installation::write(const std::string& relative, const std::string& bytes) const {
    std::ofstream out(path(relative), std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool installation::exists(const std::string& relative) const {
    // Asks about the entry itself and doesn't follow links, so a link that leads nowhere still
    // counts as existing.
    return fs::exists(fs::symlink_status(path(relative)));
}

void installation::register_user(const std::string& name) const {
    write("speed/user_speed.info", name + "\n\n");
    std::string bytes = settings();
    // Only the first byte changes; the other settings go back as they were read, and empty
    // settings stay empty.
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
    // A program still running is killed and then reaped, so that a test that fails early leaves
    // neither a process nor a zombie.
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (error_fd_ >= 0) close(error_fd_);
    // Without an input pipe input_fd_ is the terminal's own descriptor, already closed above;
    // closing the number twice could hit a descriptor opened since.
    if (input_fd_ >= 0 && input_fd_ != master_) close(input_fd_);
}

void session::start(const std::vector<std::string>& args, const run_options& options) {
    int error_pipe[2];
    int input_pipe[2] = {-1, -1};
    // Close-on-exec keeps these ends out of the program; the copies dup2 makes on 0 and 2 don't
    // carry the flag and stay open there.
    if (pipe2(error_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (options.stdin_pipe && pipe2(input_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 100;
    const std::string program = options.program.empty() ? KEYQUILL_BINARY : options.program;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        // forkpty has put the terminal on 0, 1 and 2; moving 2 to the pipe lets a test check
        // errors apart from the screen.
        dup2(error_pipe[1], 2);
        if (options.stdin_pipe) dup2(input_pipe[0], 0);
        const std::string where = options.working_dir.empty() ? std::string("/") : options.working_dir;
        if (chdir(where.c_str()) != 0) _exit(126);
        if (options.unset_home)
            unsetenv("HOME");
        else
            setenv("HOME", options.home.c_str(), 1);
        setenv("TERM", "xterm", 1);
        for (const std::string& pair : options.extra_env) putenv(strdup(pair.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream flushing
        // inherited from the test process.
        _exit(127);
    }
    // The parent's copy of the write end has to go, or the pipe would never report a hang-up after
    // the program ends.
    close(error_pipe[1]);
    error_fd_ = error_pipe[0];
    if (options.stdin_pipe) {
        close(input_pipe[0]);
        input_fd_ = input_pipe[1];
    } else {
        input_fd_ = master_;
    }
}

// Waits up to the given time for either stream and takes at most one buffer from each, so a long
// output needs repeated calls. A hang-up is read too, since bytes may still be queued behind it; a
// failed read adds nothing.
void session::pump(int milliseconds) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
    if (poll(fds, 2, milliseconds) <= 0) return;
    char buffer[8192];
    if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0) terminal_.append(buffer, static_cast<std::size_t>(got));
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t got = read(error_fd_, buffer, sizeof buffer);
        if (got > 0) error_.append(buffer, static_cast<std::size_t>(got));
    }
}

bool session::blocked_reading_stdin() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
    std::string number, fd;
    in >> number >> fd;
    // The kernel shows the system call a blocked process is in, then its arguments in hex: number
    // 0 is read on x86-64, and 0x0 is descriptor 0. A running process shows a word instead, which
    // doesn't match.
    return number == "0" && fd == "0x0";
}

unsigned session::local_flags() const {
    termios attributes{};
    // On Linux the master side reports the settings the program made on its own side of the
    // terminal.
    tcgetattr(master_, &attributes);
    return static_cast<unsigned>(attributes.c_lflag);
}

bool session::wait_reading(bool raw, double seconds) {
    const double deadline = now() + seconds;
    while (now() < deadline) {
        if (exited_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            // Statuses follow the shell's convention: exit 3 gives 3, and death by SIGTERM (15)
            // gives 128 + 15 = 143.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        if (blocked_reading_stdin()) {
            const bool is_raw = (local_flags() & (ECHO | ICANON)) == 0;
            // Raw means that echo and line mode are both off. With a pipe as input the terminal's
            // mode says nothing about the read, so it isn't required.
            if (!raw || is_raw || input_fd_ != master_) {
                // Let the read settle: the check and the write are not one step.
                pump(2);
                // Only a read still blocked after the pause counts, which rules out one that was
                // just about to return.
                if (blocked_reading_stdin()) return true;
            }
        }
        pump(2);
    }
    return false;
}

// The kernel's count of read calls made by the process, or -1 when it can't be had, as after the
// process is gone.
long session::completed_reads() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/io");
    std::string field;
    long value = -1;
    while (in >> field) {
        if (field == "syscr:") {
            in >> value;
            break;
        }
    }
    return value;
}

void session::key(const std::string& bytes) {
    wait_reading(true);
    // Taken before sending, so that the read this key completes raises the count above it.
    const long before = completed_reads();
    send(bytes);
    // The key must be taken by the read that was waiting for it before the next one is typed:
    // a key arriving after the program has put echo back on would be echoed by the terminal.
    const double deadline = now() + 15;
    while (now() < deadline && !exited_) {
        const long reads = completed_reads();
        // A count of -1 ends the wait at once, since no progress could be seen any more.
        if (reads < 0 || reads > before) break;
        pump(1);
    }
}

void session::line(const std::string& text) {
    // Any read will do here, as the terminal may be in line mode. The result isn't checked: the
    // text is sent even if the wait ran out.
    wait_reading(false);
    send(text + "\n");
}

void session::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(input_fd_, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            // A write may take only part of the bytes, hence the loop; an interrupted one is
            // repeated, and any other failure drops the rest silently.
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

void session::close_input() {
    // Closes a separate input pipe only, which gives the program end of file; the terminal stays
    // open because output is still read from it.
    if (input_fd_ >= 0 && input_fd_ != master_) {
        close(input_fd_);
        input_fd_ = -1;
    }
}

std::string session::output() const {
    std::string text;
    text.reserve(terminal_.size());
    for (std::size_t i = 0; i < terminal_.size(); ++i) {
        // The terminal turns each "\n" into "\r\n"; dropping that "\r" gives back what the program
        // wrote, "a\r\nb" becoming "a\nb". A lone "\r" is kept.
        if (terminal_[i] == '\r' && i + 1 < terminal_.size() && terminal_[i + 1] == '\n') continue;
        text.push_back(terminal_[i]);
    }
    return text;
}

bool session::wait_for(const std::string& text, double seconds) {
    const double deadline = now() + seconds;
    for (;;) {
        // Searches everything shown since the start, so text that appeared before the call matches
        // at once.
        if (output().find(text) != std::string::npos) return true;
        if (now() >= deadline) return false;
        if (exited_) {
            // The program may have written just before it ended, so one more read comes before
            // giving up.
            pump(0);
            if (output().find(text) != std::string::npos) return true;
            return false;
        }
        pump(20);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
}

int session::wait_exit(double seconds) {
    const double deadline = now() + seconds;
    while (!exited_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            exited_ = true;
            // -1 marks a program killed for overrunning the deadline, a value no real status
            // takes.
            status_ = -1;
            break;
        }
        // Reading while waiting keeps the program from blocking on a full terminal or pipe, which
        // would keep it from ever exiting.
        pump(20);
    }
    // Drain what is left: the terminal reports an error once the last writer has gone.
    for (int i = 0; i < 200; ++i) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
        // Ten quiet milliseconds end the drain, and the limit of 200 rounds bounds it if a
        // surviving child process keeps writing.
        if (poll(fds, 2, 10) <= 0) break;
        char buffer[8192];
        bool any = false;
        if (fds[0].revents & POLLIN) {
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0) {
                terminal_.append(buffer, static_cast<std::size_t>(got));
                any = true;
            }
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t got = read(error_fd_, buffer, sizeof buffer);
            if (got > 0) {
                error_.append(buffer, static_cast<std::size_t>(got));
                any = true;
            }
        }
        if (!any) break;
    }
    return status_;
}

}  // namespace kqtest
