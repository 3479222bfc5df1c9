// Running the program once in a pseudo-terminal: the keys of the plan given one step at a time
// whenever it waits for input, its input ended once they are all given, and what it left behind
// gathered for the checks.
#pragma once

#include <signal.h>
#include <termios.h>

#include <set>
#include <string>
#include <vector>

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
    // A signal that may have come between a report and its record: sent at a random time or
    // typed, rather than at a read.
    bool signal_anywhere = false;
    // What the terminal was while the program was stopped and after it went on, when wrong.
    std::vector<std::string> stop_notes;
    double seconds = 0;
    double cpu_after_end = 0;
    long max_rss_kib = 0;   // the program's peak resident memory, as last seen while it ran
    bool hung_up = false;   // its terminal was closed under it
};

// What differs between two sets of terminal attributes, for a message.
std::string attribute_difference(const termios& a, const termios& b);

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

// keyquill-coach, for the cases that run it (fd -1 without); the shim that makes fsync and close
// fail late or writes meet a quota (empty without one); whether the programs are built with
// AddressSanitizer, whose memory map no address-space limit allows.
extern program_file coach_program;
// keyquill copied into a prefix with its image beside it, as an install leaves it (fd -1 without).
extern program_file installed_program;
extern std::string fault_shim;
extern bool sanitized_build;

// Runs the plans at the same time on one installation, each next one delay seconds after the one
// before, and gives their outcomes in the same order.
std::vector<outcome> run_programs(const std::vector<const plan*>& plans, double delay, const layout& l,
                                  const program_file& program);

}  // namespace kqtest::soak
