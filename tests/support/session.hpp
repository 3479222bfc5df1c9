#pragma once
// Runs a program (keyquill by default) in a pseudo-terminal with HOME set to a fresh
// installation, types real keys into it, and collects what it writes, so that tests can check the
// exact bytes, the exit status and the files afterwards. The same driver serves the whole-program
// tests, the soak and the benchmarks: the blocking helpers (key, line, wait_for, wait_exit) are
// built on non-blocking steps (pump, poll_exit, try_send) that an event loop can use directly.
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace kqtest {

// Seconds on a steady clock, for deadlines.
double now();

// A temporary HOME holding a fresh installation made from an installation image (the build's,
// by default).
class installation {
public:
    installation();
    explicit installation(const std::string& image);
    ~installation();
    installation(const installation&) = delete;
    installation& operator=(const installation&) = delete;

    const std::string& root() const { return root_; }  // the temporary folder itself
    const std::string& home() const { return home_; }
    std::string dir() const { return home_ + "/keyQuill"; }
    std::string path(const std::string& relative) const { return dir() + "/" + relative; }

    std::string read(const std::string& relative) const;
    void write(const std::string& relative, const std::string& bytes) const;
    bool exists(const std::string& relative) const;

    // The six bytes of the settings file (or fewer, if a test shortened it).
    std::string settings() const { return read("keyquill.conf"); }
    void set_settings(const std::string& bytes) const { write("keyquill.conf", bytes); }
    // Registers a user by writing the history file the way registration does.
    void register_user(const std::string& name) const;

private:
    std::string root_;
    std::string home_;
};

struct run_options {
    std::string home;              // HOME for the program; empty with unset_home
    bool unset_home = false;
    std::string working_dir;       // where the program starts; "/" by default
    std::string program;           // the binary; keyquill by default
    // When set, the binary is started from this descriptor (fexecve) and program is only the name
    // it is given: a user the run switches to need not be able to reach the binary's folder.
    int program_fd = -1;
    bool stdin_pipe = false;       // standard input from a pipe, so that tests can end it
    // Standard error on the terminal as well, as a shell leaves it, for what a program shows only
    // there; error() then stays empty.
    bool error_on_terminal = false;
    // Of 0, 1 and 2: closed when the program starts, as a caller's `<&-` leaves them.
    std::vector<int> closed_descriptors;
    std::vector<std::string> extra_env;  // NAME=value pairs added to the environment
    // Only PATH, HOME, TERM and extra_env, instead of the caller's environment with those set.
    bool clean_env = false;
    std::string term = "xterm";    // empty: TERM unset
    bool empty_argv = false;       // no argv[0] at all
    unsigned short rows = 40;
    unsigned short cols = 100;
    // Runs the program as this user and group (the caller must be root); -1: as the caller.
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    // The child waits for release() before it starts the program, so that the terminal's
    // attributes can be taken before anything else touches them.
    bool held = false;
    // Started as a job-control shell starts a command, in a process group of its own under a
    // parent that waits for it, so that SIGTSTP really stops it; signals and what /proc tells
    // are then the program's, the exit status its parent's copy of it.
    bool job_control = false;
    // Past this many bytes of terminal output (or of standard error) only the newest half is
    // kept, for runs that may write without end; 0 keeps everything.
    std::size_t output_limit = 0;
};

// Nothing beyond an exited or signalled child.
struct exit_status {
    bool exited = false;
    bool signaled = false;
    int code = -1;    // the exit status, when exited
    int signal = 0;   // the signal, when signaled
    // The exit status, 128 + the signal when killed, -1 before the end.
    int combined() const { return exited ? code : signaled ? 128 + signal : -1; }
};

// One run of the program.
class session {
public:
    session(const std::vector<std::string>& args, const run_options& options);
    // Runs keyquill with these words in the given installation.
    session(const installation& home, const std::vector<std::string>& args);
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // --- Typing, each step waiting for the program first

    // Waits until the program blocks reading a key with echo and line editing off, then writes
    // the bytes (one key: one byte, or the several bytes of an arrow key) and waits until the
    // read has taken them: a key arriving after the program has put echo back on would be
    // echoed by the terminal.
    void key(const std::string& bytes);
    void key(char c) { key(std::string(1, c)); }
    // Waits until the program blocks reading its input, then writes the text and Enter.
    void line(const std::string& text);
    // Writes bytes at once, without waiting.
    void send(const std::string& bytes);
    // Ends standard input (stdin_pipe runs only).
    void close_input();

    // --- Waiting

    // Waits until the terminal output (line ends normalised) contains the text; false on timeout.
    bool wait_for(const std::string& text, double seconds = 15);
    // Waits until the program is blocked reading standard input, with echo and line editing off
    // when raw; false on timeout or exit.
    bool wait_reading(bool raw, double seconds = 15);
    // Waits for the program to end and returns its status (128 + signal when killed); -1 on
    // timeout, after which the program is killed.
    int wait_exit(double seconds = 30);

    // --- Steps for an event loop of the caller's own

    // Lets a held child start the program.
    void release();
    // Takes in what the program has written, waiting at most that long for the first bytes;
    // true when anything came.
    bool pump(int milliseconds);
    // Notes the end if it has come, without waiting; true once the program has ended.
    bool poll_exit();
    // Writes what the input takes now without blocking; the number of bytes written.
    std::size_t try_send(const std::string& bytes);
    // Sends a signal to the program.
    void signal(int number);
    // After the end: reads the terminal until its last writer has gone (a shell the program
    // started may still hold it), at most that long; false when something still holds it.
    bool drain(double seconds);
    // Ends the program now, if it still runs, and notes the end.
    void kill_now();
    // Sends a signal to what is left of the program's process group (its shells, say).
    void signal_group(int number);
    // Closes the terminal under the program, as a closed window or a lost connection does: the
    // kernel sends SIGHUP and the program's reads of the terminal give EIO from then on. Output
    // after this is lost and the terminal's attributes can no longer be read.
    void hang_up();
    // Gives the window a new size; the kernel tells the program with SIGWINCH.
    void resize(unsigned short rows, unsigned short cols);

    // --- What /proc tells about the running program

    // Blocked in a read of descriptor 0.
    bool blocked_reading_stdin() const;
    // The same, with the terminal's echo and line editing off: only then is a key typed, as a
    // person's key would reach a waiting reader.
    bool waiting_for_key() const;
    // The read calls completed so far; -1 once the program is gone.
    long completed_reads() const;
    // Seconds of processor time of the program and of the children it has waited for.
    double cpu_seconds() const;
    // The program's peak resident memory so far, in KiB (VmHWM: its own, from its exec on, unlike
    // the rusage of its end, which keeps the high-water mark of the process it was forked from);
    // -1 once it is gone.
    long peak_memory_kib() const;
    // The state letter of the process: 'S' asleep, 'R' running, 'T' stopped; 0 once it is gone.
    char process_state() const;
    // The first fields of the system call it is in, for a note on a hang.
    std::string current_syscall() const;
    // Bytes written into the input pipe that the program has not read yet (stdin_pipe runs).
    int unread_input() const;

    // --- What came out

    // Everything written to the terminal so far, with the terminal's "\r\n" turned back into "\n".
    std::string output() const;
    // The terminal bytes as they came.
    const std::string& terminal_bytes() const { return terminal_; }
    // Everything written to standard error so far.
    const std::string& error() const { return error_; }
    // Output since the given position of output(), for checking what one key wrote.
    std::string output_since(std::size_t position) const { return output().substr(position); }

    // When the terminal last gave bytes, on the clock of now().
    double last_output_time() const { return last_output_; }

    pid_t pid() const { return program_pid_; }
    int master() const { return master_; }
    bool ended() const { return exited_; }
    // Why the program could not be started (the exec's reason); empty when it was. Known once
    // the program has ended.
    std::string start_error();
    const exit_status& status() const { return end_; }
    // Resources of the program and the children it waited for, once it has ended.
    const rusage& usage() const { return usage_; }
    // The terminal's attributes as they are now; false when they cannot be read.
    bool attributes(termios& out) const;
    // The terminal's local-mode flags as the program has left them.
    unsigned local_flags() const;

private:
    void start(const std::vector<std::string>& args, const run_options& options);
    void note_end(int raw_status);
    void learn_program_pid();

    pid_t pid_ = -1;          // the child waited for
    pid_t program_pid_ = -1;  // the program itself: the child, or its own child in a job
    int job_fd_ = -1;         // tells the program's pid in a job
    int master_ = -1;
    int error_fd_ = -1;
    int input_fd_ = -1;  // where keys are written: the master, or the pipe
    int probe_fd_ = -1;  // the pipe's reading end, kept to see what is still unread
    int go_fd_ = -1;     // releases a held child
    int exec_fd_ = -1;   // the exec's errno when it fails; closed by a successful exec
    std::string start_error_;
    bool exited_ = false;
    exit_status end_;
    rusage usage_{};
    std::size_t output_limit_ = 0;
    double last_output_ = 0;
    std::string terminal_;
    std::string error_;
};

// The same terminal attributes: every flag and every control character.
bool same_attributes(const termios& a, const termios& b);

// A copy of the binary, mode 0755, in the given folder: a build inside a folder that others
// cannot enter (0700, as mktemp -d makes) cannot be run by another user, but a copy in a folder
// they can pass through can. Gives the copy's path, or the empty string when it failed.
std::string runnable_copy(const std::string& binary, const std::string& folder);

}  // namespace kqtest
