#pragma once
// Work trees made with the git command line for the code import's tests, among them one that
// would make git run what its config names as soon as git lists its files.
#include <cstdlib>
#include <string>

namespace coach_test {

inline bool have_git() { return std::system("git --version >/dev/null 2>&1") == 0; }

// Runs the shell commands in the folder, their output dropped; true when every one succeeded.
inline bool run_in(const std::string& folder, const std::string& commands) {
    return std::system(("cd '" + folder + "' && { set -e; " + commands + "; } >/dev/null 2>&1").c_str()) == 0;
}

// A work tree at `repo` (made here) with keep/k.c and sub/s.c committed, whose index is sparse
// with sub/ left out, and which is a partial clone missing sub's tree: git asks the promisor
// remote for it as soon as it lists the files. `configure` says how the remote is reached, and
// anything else the repository's config should name.
inline bool make_sparse_partial_clone(const std::string& repo, const std::string& configure) {
    return run_in("/", "mkdir '" + repo + "' && cd '" + repo +
                           "' && git init -q && git config user.name Test && git config user.email test@example.org"
                           " && mkdir keep sub"
                           " && printf 'int keep(void) {\\n    return 1;\\n}\\n' > keep/k.c"
                           " && printf 'int sub(void) {\\n    return 2;\\n}\\n' > sub/s.c"
                           " && git add -A && git commit -q -m start"
                           " && git sparse-checkout init --cone --sparse-index && git sparse-checkout set keep"
                           " && tree=$(git rev-parse HEAD:sub) && rm -f .git/objects/${tree%${tree#??}}/${tree#??}"
                           " && git config core.repositoryformatversion 1 && git config extensions.partialClone origin"
                           " && git config remote.origin.promisor true && " +
                           configure);
}

}  // namespace coach_test
