// Running the program once in a pseudo-terminal: the keys of the plan given one step at a time
// whenever it waits for input, its input ended once they are all given, and what it left behind
// gathered for the checks.
#pragma once

#include <signal.h>
#include <termios.h>

#include <set>
#include <string>

#include "installation.hpp"
#include "plan.hpp"

namespace kqtest::soak {

struct outcome {
    bool started = false;
    std::string start_error;  // why the program's file could not be run, when it could not
    bool exited = false, signaled = false;
    int code = -1, signal = 0;
    bool hang = false, spun = false;
    std::string hang_note, spin_note;
    termios before{}, after{};
    bool after_known = false;
    std::string terminal, error, delivered;
    std::set<int> signals_sent;
    double seconds = 0;
    double cpu_after_end = 0;
};

// Set from a signal handler: every run stops at once, without counting as a hang.
extern volatile sig_atomic_t stop_requested;

// The program's file, opened once for every case: a case run as nobody starts it from this
// descriptor, so that the folders above the build need not be open to others.
struct program_file {
    std::string path;  // what the program is told its name is
    int fd = -1;
};

// Opens path for running; fd stays -1 when it cannot be opened.
program_file open_program(const std::string& path);

outcome run_program(const plan& p, const layout& l, const program_file& program);

}  // namespace kqtest::soak
