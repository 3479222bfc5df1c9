#pragma once
// Runs the built keyquill in a pseudo-terminal with HOME set to a fresh installation, types real
// keys into it, and collects what it writes, so that tests can check the exact bytes, the exit
// status and the files afterwards.
#include <sys/types.h>

#include <string>
#include <vector>

namespace kqtest {

// A temporary HOME holding a fresh installation made from the build's installation image.
class installation {
public:
    installation();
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
    std::string working_dir;       // where the program starts; the temporary root by default
    std::string program;           // the binary; keyquill by default
    bool stdin_pipe = false;       // standard input from a pipe, so that tests can end it
    std::vector<std::string> extra_env;  // NAME=value pairs added to the environment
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

    // Waits until the program blocks reading a key with echo and line editing off, then
    // writes the bytes (one key: one byte, or the several bytes of an arrow key).
    void key(const std::string& bytes);
    void key(char c) { key(std::string(1, c)); }
    // Waits until the program blocks reading its input, then writes the text and Enter.
    void line(const std::string& text);
    // Writes bytes at once, without waiting.
    void send(const std::string& bytes);
    // Ends standard input (stdin_pipe runs only).
    void close_input();

    // Waits until the terminal output (line ends normalised) contains the text; false on timeout.
    bool wait_for(const std::string& text, double seconds = 15);
    // Waits until the program is blocked reading standard input; false on timeout or exit.
    bool wait_reading(bool raw, double seconds = 15);
    // Waits for the program to end and returns its status (128 + signal when killed); -1 on
    // timeout, after which the program is killed.
    int wait_exit(double seconds = 30);

    // Everything written to the terminal so far, with the terminal's "\r\n" turned back into "\n".
    std::string output() const;
    // The terminal bytes as they came.
    const std::string& raw_output() const { return terminal_; }
    // Everything written to standard error so far.
    const std::string& error() const { return error_; }
    // Output since the given position of output(), for checking what one key wrote.
    std::string output_since(std::size_t position) const { return output().substr(position); }

    pid_t pid() const { return pid_; }
    int master() const { return master_; }
    // The terminal's local-mode flags as the program has left them.
    unsigned local_flags() const;

private:
    void start(const std::vector<std::string>& args, const run_options& options);
    void pump(int milliseconds);
    bool blocked_reading_stdin() const;
    long completed_reads() const;  // the program's read calls so far, from /proc

    pid_t pid_ = -1;
    int master_ = -1;
    int error_fd_ = -1;
    int input_fd_ = -1;  // where keys are written: the master, or the pipe
    bool exited_ = false;
    int status_ = -1;
    std::string terminal_;
    std::string error_;
};

// Terminal sequences the program writes.
inline const std::string clear_sequence = "\033[H\033[2J\033[3J";  // "clear" with TERM=xterm
inline const std::string green = "\033[32m";
inline const std::string red = "\033[31m";
inline const std::string reset = "\033[0m";
inline const std::string erase = "\b \b";

}  // namespace kqtest
