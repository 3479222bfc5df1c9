// The checks run on a case once it is over: how the program ended, the terminal it left, and
// what became of every file in the case's folder.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "installation.hpp"
#include "plan.hpp"
#include "runner.hpp"
#include "snapshot.hpp"

namespace kqtest::soak {

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What went wrong, one sentence each, by the kind of fault the summary counts.
struct findings {
    std::vector<std::string> crash, hang, data, raw, memory;
};

// Whether after is before as keyquill's cleaning pass leaves it (interrupted: any byte may still
// be as it was); why says where not.
bool cleaned_from(const std::string& before, const std::string& after, bool interrupted, std::string& why);

// The most a keyquill-coach run may hold in memory, in KiB.
extern long coach_memory_kib;

// What one keyquill-coach run must do, by its command and the files it met: its exit status and
// messages, its memory, what it wrote (checks_coach.cpp).
void check_coach_run(const plan& p, const layout& l, const outcome& o, findings& f);
// The user's text, its older copy and the temporaries across all the runs of a case in which a
// coach run may have written; the names it judged go into modelled.
void check_coach_files(const std::vector<const plan*>& plans, const layout& l, const std::vector<outcome>& outcomes,
                       const snapshot& before, const snapshot& after, std::set<std::string>& modelled, findings& f);

// The first of the program's failure messages in what it wrote to stderr; empty when none.
std::string first_failure_message(const std::string& error);

void check_exit(const plan& p, const outcome& o, findings& f);
void check_terminal(const outcome& o, findings& f);
// The runs of a case, the first one the case's own and the rest those at the same time, with
// their outcomes in the same order.
void check_files(const std::vector<const plan*>& plans, const layout& l, const std::vector<outcome>& outcomes,
                 const snapshot& before, const snapshot& after, findings& f);

// What the command lines and the keys of a case's runs allowed the program to do to the files.
struct case_facts {
    bool typing = false;       // a command that may run lessons and append records
    bool y = false;            // a "y" answer may have been read
    bool interrupted = false;  // the soak sent a signal: the program may have stopped anywhere
    bool raw_reset = false;
    bool soft_reset = false;
    std::vector<std::string> mkuser_names;
    // The login names a `start` registers when it finds no user (the history empty).
    std::vector<std::string> login_names;
    bool concurrent = false;
    // Every run is keyquill's practice, which only reads the coach's text: the own text and its
    // copy stay as they are, not even cleaned.
    bool only_practice = false;
    // The records the runs' reports call for, when that can be known: no signal at a random
    // time, every report on the screen. A run that ended with the close-failure message may
    // have shown the report of the record that failed.
    bool records_known = false;
    std::size_t fewest_records = 0, most_records = 0;
};

// The value keyquill takes from a number argument, 1 to 50, or -1 when it refuses it.
int number_value(const std::string& text);

// What a keyquill run of a case types, as the block log names it: a built-in lesson 1 to 15,
// typed_own for the own text, typed_practice for the coach's text (speed/practice.txt);
// typed_unknown when the case cannot tell (another run may change what decides it, or the run is
// one of the older typing runs, which this does not model), typed_nothing when the run types
// nothing (a word it refuses, a command that is no typing run). plans: all the runs of the case.
constexpr int typed_own = 0, typed_practice = 16, typed_unknown = -1, typed_nothing = -2;
int typed_text(const plan& run, const std::vector<const plan*>& plans, const layout& l);

// The lines the runs of continue and practice showed, against the text each types; and what
// practice said of speed/practice.txt against what stood there before (checks_routine.cpp).
void check_routine_runs(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes, const layout& l,
                        const snapshot& before, findings& f);

// The login name of the user a run runs as, which `start` registers.
std::string login_of(const plan& p);

// Whether a case's runs include a merge: the merged-log check then judges the block log in place
// of check_block_log, since a merge rewrites the log in time order.
bool merges(const std::vector<const plan*>& plans);

// The files the newer kinds' own checks judge in place of keyquill's rules for them: a home
// that a first start lays out, which was not there before.
std::set<std::string> judged_by_newer(const std::vector<const plan*>& plans, const layout& l, const snapshot& before,
                                      const snapshot& after);

// The newer kinds' files and runs (checks_newer.cpp): the positions file and the lessons
// `continue` shows, a first registration's block log, a merged log and merge's summaries,
// coach.conf, what a code import ran and read, a look over a cache against one without, whose
// files root left. records_added: the records keyquill appended to the history, or -1;
// may_empty: a registration or a raw reset may have emptied the log.
void check_newer(const std::vector<const plan*>& plans, const layout& l, const std::vector<outcome>& outcomes,
                 const case_facts& c, const snapshot& before, const snapshot& after, long records_added, bool may_empty,
                 std::set<std::string>& modelled, findings& f);

// Whether registering this name may have emptied the history; conf is the settings file before.
bool registers(const case_facts& c, const entry* conf, const std::string& name);

// The history file against what the program may write to it; conf is the settings file before.
// Gives the records appended to the history as it was, or -1 when it was emptied or rewritten
// first (or cannot be told).
long check_history(const case_facts& c, const entry* conf, const entry* before, const entry* after, findings& f);

// The block log against what the program may write to it: rows already there stay as they were,
// new ones are whole, and, when the program keeps the log, one comes with every record appended.
// header is the log as the installation ships it; may_empty: a registration or a raw reset of the
// case may have emptied it to its header.
void check_block_log(const case_facts& c, const std::string& header, bool may_empty, long records_added, bool disk_full,
                     const entry* before, const entry* after, findings& f);

}  // namespace kqtest::soak
