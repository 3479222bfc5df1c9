// Programs the soak runs itself while it lays out a case: git, to make a repository as a typist's
// would be, and keyquill-coach, to leave a cache beside a log as a look leaves it.
#pragma once

#include <string>
#include <vector>

namespace kqtest::soak {

// Runs argv (from the descriptor program_fd when it is not -1, else found on PATH) in dir with
// exactly the environment env, its input and error on /dev/null; what it writes on its output goes
// into out when out is given. Killed after a minute. Its exit status, or -1 when it did not exit.
int run_quietly(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
                int program_fd = -1, std::string* out = nullptr);

}  // namespace kqtest::soak
