#pragma once
// The coach's command line: one subcommand a file, registered here.

namespace keyquill::coach {

// Parses the command line and runs the chosen subcommand; returns the exit status: 0 done,
// 1 a failure (one line on standard error), 2 a usage error.
int run(int argc, char** argv);

}  // namespace keyquill::coach
