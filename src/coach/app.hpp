#pragma once
// The coach's command line: the subcommands of commands/, one file each, registered here, and the
// one place a failure is printed.

namespace keyquill::coach {

// Parses the command line and runs the chosen subcommand; returns the exit status: 0 done,
// 1 a failure (one line on standard error), 2 a usage error.
int run(int argc, char** argv);

}  // namespace keyquill::coach
