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

namespace soak {

struct outcome {
    bool started = false;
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

outcome run_program(const plan& p, const layout& l, const std::string& binary);

}  // namespace soak
