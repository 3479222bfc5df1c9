#pragma once
// Fixtures the coach's tests share: the one way to run the built keyquill-coach, the image of a
// bare installation, its block log and history written in the forms keyquill writes, and a fixed
// time zone.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "src/records/block_log.hpp"
#include "tests/support/files.hpp"
#include "tests/support/logged_rows.hpp"
#include "tests/support/piped.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/session.hpp"
#include "tests/support/time_zone.hpp"

namespace coach_test {

using kqtest::finished;
using kqtest::names_in;
using test_support::zone_guard;

// A started coach whose standard input stays open for the test to write to.
class coach_child : public kqtest::piped_child {
public:
    coach_child(const std::vector<std::string>& args, const std::string& home)
        : piped_child(KEYQUILL_COACH_BINARY, args, home) {}
};

// How a run is set up. By default standard input, output and error are pipes: the coach reads
// no terminal, and what it writes to each stream is told apart.
struct coach_run {
    coach_run() = default;
    // A run on pipes that reads this.
    coach_run(std::string given) : input(std::move(given)) {}

    std::string input;  // given on the input pipe, then its end
    // In a pseudo-terminal instead, as a typist runs it: colour and the terminal's width, and
    // with errors_on_terminal standard error there too, as a shell leaves it.
    bool terminal = false;
    bool errors_on_terminal = false;
    std::vector<std::string> env;  // NAME=value pairs added, in a terminal
    std::string working_dir;       // where it starts, in a terminal ("/" unless given)
    bool unset_home = false;       // in a terminal, with no HOME at all
    // Standard output opened on this file instead ("/dev/full"), or closed as `>&-` leaves it;
    // only what it says on standard error comes back.
    std::string output_file;
    bool output_closed = false;
};

namespace detail {

inline finished run_in_terminal(const std::vector<std::string>& args, const std::string& home, const coach_run& how) {
    kqtest::run_options options;
    options.program = KEYQUILL_COACH_BINARY;
    options.home = home;
    options.unset_home = how.unset_home;
    if (!how.working_dir.empty()) options.working_dir = how.working_dir;
    options.extra_env = how.env;
    options.error_on_terminal = how.errors_on_terminal;
    kqtest::session run(args, options);
    finished got;
    got.status = run.wait_exit();
    got.out = run.output();
    got.err = run.error();
    return got;
}

inline finished run_with_output_elsewhere(const std::vector<std::string>& args, const std::string& home,
                                          const coach_run& how) {
    int err[2];
    if (pipe(err) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        if (how.output_closed) close(1);
        else dup2(open(how.output_file.c_str(), O_WRONLY), 1);
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(err[1], 2);
        close(err[0]);
        setenv("HOME", home.c_str(), 1);
        std::vector<std::string> words = {KEYQUILL_COACH_BINARY};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(err[1]);
    finished got;
    char chunk[4096];
    for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        got.err.append(chunk, static_cast<std::size_t>(n));
    }
    close(err[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    got.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return got;
}

}  // namespace detail

// Runs the built coach with these words, HOME set to home, and waits for its end.
inline finished run_coach(const std::vector<std::string>& args, const std::string& home, const coach_run& how = {}) {
    if (how.terminal) return detail::run_in_terminal(args, home, how);
    if (how.output_closed || !how.output_file.empty()) return detail::run_with_output_elsewhere(args, home, how);
    coach_child child(args, home);
    child.write_input(how.input);
    return child.finish();
}

// An image of an installation that holds the marker and an empty speed folder and nothing else,
// made once: kqtest::installation(bare_image()) is a test's own copy of it, for tests of the
// coach's files alone.
inline const std::string& bare_image() {
    static const kqtest::scratch_folder folder("kq_coach_image");
    static const std::string image = [] {
        const std::string path = folder.path("image");
        mkdir(path.c_str(), 0755);
        mkdir((path + "/speed").c_str(), 0755);
        kqtest::write_file(path + "/files", "");
        return path;
    }();
    return image;
}

// The installation's block log: the header, then the rows, each given without its line end.
inline void write_log(const kqtest::installation& home, const std::vector<std::string>& rows) {
    home.write("speed/blocks.tsv", kqtest::log_text(rows));
}

inline void write_history(const kqtest::installation& home, const std::string& bytes) {
    home.write("speed/user_speed.info", bytes);
}

// A history record as keyquill appends it, frame and all.
inline std::string framed_record(const std::string& date, unsigned errors, const std::string& time,
                                 const std::string& gross_wpm, const std::string& accuracy,
                                 const std::string& net_cpm, const std::string& net_wpm) {
    return "\t+------------------ " + date + " -------------------+\n\t|ERROR(s):" + std::to_string(errors) +
           " TIME: " + time + " SPEED: ~" + gross_wpm + "WPM Accuracy: " + accuracy + "%\n\t|AVERAGE SPEED: " +
           net_cpm + "CPM ~= " + net_wpm + "WPM \n\t+---------------------------------------------------------------+\n\n";
}

}  // namespace coach_test
