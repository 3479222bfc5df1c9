// What one case does, drawn from its seed: the installation and its faults, the environment, the
// command line and the keys, and the signals the soak sends.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kqtest::soak {

// fifo, link (to a regular file beside it, named as the entry with ".real" after it) and device
// (a link to /dev/zero or /dev/null) are drawn only for the files that may not be anything but
// regular files.
enum class fault { none, missing, empty, read_only, unreadable, directory, fifo, link, device };

// The files that the program must refuse when they are not regular files.
extern const char* const regular_only[3];

const char* fault_name(fault f);

struct step {
    std::string bytes;
    double pause = 0;    // seconds to let pass, once the program waits for input, before sending
    bool ahead = false;  // typed ahead: sent at once after the step before it
    // Held until every run of the case that has such a step is ready to send it, then sent by
    // all at once: two records, or a record and a registration, meet in the same moment.
    bool together = false;
};

enum class where_kind { home, start_dir, nowhere };
enum class home_kind { normal, long_path, unset };

struct plan {
    std::uint64_t seed = 0;
    bool as_nobody = false;
    home_kind home = home_kind::normal;
    where_kind where = where_kind::home;
    bool partial_home_install = false;  // a keyQuill under HOME that the program must leave alone
    bool decoys = false;                // files named like the program's in the starting folder
    std::string term;                   // empty: TERM unset
    unsigned short rows = 24, cols = 80;
    bool empty_argv = false;
    std::vector<std::string> args;
    std::map<std::string, fault> faults;
    std::string conf, own, history, orig;
    std::string conf_kind = "shipped", own_kind = "shipped", history_kind = "shipped";
    fault orig_state = fault::missing;
    bool tmp_in_the_way = false;
    int lesson_kind = 0;  // 0 as built, 1 cut short, 2 with bytes above 127
    std::size_t lesson_cut = 0;
    std::vector<std::pair<std::size_t, unsigned char>> lesson_spoils;
    bool pipe_input = false;
    std::vector<step> steps;
    int mid_signal = 0;
    double mid_signal_at = 0;
    int end_signal = SIGTERM;
    bool end_with_eof = false;
    bool allow_y = true;

    // Hazards of the world around the program. Drawn from a stream of their own, after
    // everything above, so that a seed still draws the same files, words and keys as before.
    // A small file system mounted under speed/, or under the installation (where the own text
    // and its copy live), left with this many free pages; -1: none.
    int speed_free_pages = -1;
    int installation_free_pages = -1;
    std::string block_log;            // speed/blocks.tsv as laid out; empty: none
    bool block_log_present = false;
    std::vector<int> closed_descriptors;  // of 0, 1 and 2, closed when the program starts
    // SIGTSTP, then SIGCONT, while the key of this step is awaited; -1: never.
    int stop_before_step = -1;
    // Runs started at the same time on the same installation, each with a command line and keys
    // of its own; the rest of their plan is this one's.
    std::vector<plan> companions;
    double companion_delay = 0;  // seconds between the starts
};

// The keys of a plan as they go in: without 'y' when no yes may be given, never the terminal's
// stop key.
void tidy_steps(plan& p);

// A byte below 32 or 127: a user name with one is refused.
bool has_control_byte(const std::string& text);

// Adds the hazards of the world around the program to a drawn plan (hazards.cpp).
void draw_hazards(plan& p);

// The fault of an installation entry, fault::none when it has none.
fault fault_of(const plan& p, const std::string& name);

// The seed of case number index of a run.
std::uint64_t case_seed(std::uint64_t run_seed, std::uint64_t index);

// Needs the installation image loaded: the shipped files are part of what a case may hold.
plan make_plan(std::uint64_t seed);

// One line that says what the case is, for the report of a failing one.
std::string describe(const plan& p);

}  // namespace kqtest::soak
