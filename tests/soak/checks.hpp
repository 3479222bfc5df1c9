// The checks run on a case once it is over: how the program ended, the terminal it left, and
// what became of every file in the case's folder.
#pragma once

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
    std::vector<std::string> crash, hang, data, raw;
};

// The first of the program's failure messages in what it wrote to stderr; empty when none.
std::string first_failure_message(const std::string& error);

void check_exit(const plan& p, const outcome& o, findings& f);
void check_terminal(const outcome& o, findings& f);
void check_files(const plan& p, const layout& l, const outcome& o, const snapshot& before, const snapshot& after, findings& f);

// What the command line and the keys allowed the program to do to the files.
struct case_facts {
    bool typing = false;       // a command that may run lessons and append records
    bool y = false;            // a "y" answer may have been read
    bool interrupted = false;  // the soak sent a signal: the program may have stopped anywhere
    bool raw_reset = false;
    bool soft_reset = false;
    bool mkuser = false;
    std::string mkuser_name;
};

// The history file against what the program may write to it; conf is the settings file before.
void check_history(const case_facts& c, const entry* conf, const entry* before, const entry* after, findings& f);

}  // namespace kqtest::soak
