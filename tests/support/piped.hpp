#pragma once
// A program run as a child with its standard streams on pipes: for commands that read no
// terminal and behave differently on one, so that what they write to standard output and to
// standard error is captured apart.
#include <sys/types.h>

#include <string>
#include <vector>

namespace kqtest {

struct finished {
    int status = -1;  // exit status, or 128 + the signal
    std::string out;
    std::string err;
};

// A started program whose standard input stays open for the test to write to.
class piped_child {
public:
    // Runs the program with these words after argv[0], HOME set to home.
    piped_child(const std::string& program, const std::vector<std::string>& args, const std::string& home);
    // A program still running at the end is killed, so that a failed test leaves none behind.
    ~piped_child();
    piped_child(const piped_child&) = delete;
    piped_child& operator=(const piped_child&) = delete;

    // Gives up quietly once the program no longer reads: what it did with the rest is the test's.
    void write_input(const std::string& bytes);
    pid_t pid() const { return pid_; }

    // Ends standard input and waits for the program to end.
    finished finish();

private:
    pid_t pid_ = -1;
    int input_ = -1, out_ = -1, err_ = -1;
    bool waited_ = false;
};

// Input small enough to sit in the pipe before the program reads it.
finished run_piped(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                   const std::string& input = "");

}  // namespace kqtest
