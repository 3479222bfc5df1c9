// Drives the built keyquill in a pseudo-terminal, the way a typist would, and times what a typist
// feels: every key from the moment it is written to the terminal until its coloured echo comes
// back, the start of a run, and the memory a whole run holds. Beside keyquill runs the floor, a
// minimal program that reads one key in the same terminal mode and echoes it. The two take their
// keys in turn, one key each and the first of them changing at every column, so that a noisy
// machine slows both alike.
//
// Usage: whole_program_bench --keyquill BIN --floor BIN --image DIR [--lines N] [--runs N]
//   --lines  practice lines typed in the latency run (78 keys of each kind per line; default 28)
//   --runs   run starts timed for every lesson and mode (default 10)
// With KEYQUILL_BENCH_SUMMARY naming a file, each figure is also appended there with its target.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/program_in_pty.hpp"
#include "tests/support/files.hpp"
#include "tests/support/printable.hpp"
#include "tests/support/session.hpp"

namespace {

using namespace kqbench;

// Columns typed on a practice line.
constexpr int typed_columns = 78;

// Targets for this machine.
constexpr double key_median_target_ms = 6.0;
constexpr double key_p99_target_ms = 10.0;
// keyquill's median key against the floor's: what the judge adds to a bare raw echo.
constexpr double floor_ratio_target = 1.5;
constexpr double run_start_target_ms = 30.0;
constexpr double peak_resident_target_mib = 8.0;

// Types the key once the program waits for one, and returns the seconds from the write to the
// moment the echo has come back in full.
double timed_key(kqtest::session& program, const std::string& key, const std::string& echo) {
    wait_for_key_reader(program);
    const std::size_t from = program.terminal_bytes().size();
    const steady::time_point sent = steady::now();
    program.send(key);
    const steady::time_point deadline = sent + std::chrono::seconds(10);
    for (;;) {
        if (program.pump(200)) {
            const steady::time_point came = steady::now();
            // Searched from before the write: the echo may come in several reads.
            if (program.terminal_bytes().find(echo, from) != std::string::npos)
                return seconds_between(sent, came);
        }
        if (steady::now() > deadline)
            fail_here(program, "no echo " + kqtest::escaped(echo) + " for " + kqtest::escaped(key));
    }
}

// The largest resident size the process has had so far, in KiB (VmHWM), while it runs.
long peak_resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct options {
    std::string keyquill;
    std::string floor;
    std::string image;
    int lines = 28;
    int runs = 10;
};

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--keyquill") o.keyquill = value;
        else if (name == "--floor") o.floor = value;
        else if (name == "--image") o.image = value;
        else if (name == "--lines") o.lines = std::atoi(value.c_str());
        else if (name == "--runs") o.runs = std::atoi(value.c_str());
        else give_up("unknown option " + name);
    }
    if (o.keyquill.empty() || o.floor.empty() || o.image.empty())
        give_up("usage: whole_program_bench --keyquill BIN --floor BIN --image DIR [--lines N] [--runs N]");
    if (o.lines < 1 || o.runs < 1) give_up("--lines and --runs take a positive number");
    return o;
}

// Waits until a practice line has come after `from` and gives the last one.
void wait_for_practice_line(kqtest::session& program, std::size_t from, std::string& line, line_style style) {
    const steady::time_point deadline = steady::now() + std::chrono::seconds(20);
    while (find_practice_line(program.terminal_bytes(), from, &line, true, style) == std::string::npos) {
        if (steady::now() > deadline) fail_here(program, "no practice line shown");
        if (program.poll_exit()) fail_here(program, "the program ended before its next line");
        program.pump(200);
    }
}

// The three kinds of key a typist sends, in the order typed at every column: a wrong key, the
// backspace that takes it back, then the right key.
enum key_kind { wrong_key, backspace_key, correct_key, key_kinds };
const char* const kind_names[key_kinds] = {"wrong keys", "backspace keys", "correct keys"};

struct latency_results {
    std::vector<double> keyquill[key_kinds];
    // keyquill's own processor time for each key, from the moment it waits for the key to the
    // moment it waits for the next: what the judge does for each kind, apart from the terminal's
    // and the machine's delays, which make most of a latency.
    std::vector<double> keyquill_cpu[key_kinds];
    std::vector<double> floor;
    // Processor time of each process itself over the whole run.
    double keyquill_cpu_seconds = 0;
    double floor_cpu_seconds = 0;
    long peak_resident_kib = -1;   // keyquill's VmHWM just before its last key
    long exit_resident_kib = -1;   // wait4's figure for keyquill and the children it waited for
    int lines = 0;
};

// The runs whose keys are timed: each a real run of 4 lines per block, with a report after every
// block, over lesson 12's C++ in standard mode.
struct latency_run {
    const char* name;
    std::vector<std::string> words;
    line_style style;
};
const latency_run latency_runs[] = {
    {"select 12", {"select", "12"}, line_style::columns_78},
    {"continue 12", {"continue", "12"}, line_style::text},
    // The coach's text as its code practice will be: lesson 12's code, indentation and all.
    {"practice", {"practice"}, line_style::text},
};

// Lesson 12's first bytes, the practice text of the practice run: far more lines than are typed.
constexpr std::size_t lesson12_offset = 2216354;
constexpr std::size_t practice_text_bytes = 60000;

latency_results measure_key_latency(const options& o, const latency_run& run) {
    kqtest::installation home(o.image);
    register_bench_user(home);
    home.write("speed/practice.txt",
               kqtest::read_file(o.image + "/vemlorlessons.txt").substr(lesson12_offset, practice_text_bytes));
    latency_results r;
    r.lines = o.lines;
    kqtest::session keyquill(run.words, options_for(o.keyquill, home.home()));
    kqtest::session floor({}, options_for(o.floor, home.home()));

    std::size_t line_mark = 0;
    std::string line;
    int rotation = 0;
    for (int n = 0; n < o.lines; ++n) {
        // Enter has no echo, so the next line shown is what tells that it was taken; right after
        // the write the program may still look blocked in the read the Enter ends.
        wait_for_practice_line(keyquill, line_mark, line, run.style);
        wait_for_key_reader(keyquill);
        // A line that reads as text asks what follows its indentation, up to its end.
        const int first_asked = run.style == line_style::text ? static_cast<int>(line.find_first_not_of(' ')) : 0;
        const int asked_end = run.style == line_style::text ? static_cast<int>(line.size()) : typed_columns;
        for (int column = first_asked; column < asked_end; ++column) {
            const char expected = line[static_cast<std::size_t>(column)];
            const char wrong = expected == 'x' ? 'y' : 'x';
            const std::string keys[key_kinds] = {std::string(1, wrong), "\x7f", std::string(1, expected)};
            const std::string echoes[key_kinds] = {
                "\033[31m" + keys[wrong_key],
                "\x7f\b \b",
                "\033[32m" + keys[correct_key] + "\033[0m",
            };
            for (int kind = 0; kind < key_kinds; ++kind) {
                const std::string floor_echo = "\033[32m" + keys[kind] + "\033[0m";
                // Which of the two goes first turns at every column, so that each kind of key
                // meets each place in the turn alike: the place was seen to shift a median by
                // about 0.1 ms.
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn + rotation) % 2 == 0) {
                        wait_for_key_reader(keyquill);
                        const double cpu_before = own_cpu_seconds(keyquill.pid());
                        r.keyquill[kind].push_back(timed_key(keyquill, keys[kind], echoes[kind]));
                        wait_for_key_reader(keyquill);
                        r.keyquill_cpu[kind].push_back(own_cpu_seconds(keyquill.pid()) - cpu_before);
                    } else
                        r.floor.push_back(timed_key(floor, keys[kind], floor_echo));
                }
            }
            ++rotation;
        }
        wait_for_key_reader(keyquill);
        line_mark = keyquill.terminal_bytes().size();
        keyquill.send("\n");
    }
    wait_for_practice_line(keyquill, line_mark, line, run.style);
    wait_for_key_reader(keyquill);
    r.peak_resident_kib = peak_resident_kib(keyquill.pid());
    r.keyquill_cpu_seconds = own_cpu_seconds(keyquill.pid());
    r.floor_cpu_seconds = own_cpu_seconds(floor.pid());
    keyquill.send("\033");
    const int status = wait_exit(keyquill);
    if (status != 0) fail_here(keyquill, "keyquill ended with status " + std::to_string(status));
    r.exit_resident_kib = keyquill.usage().ru_maxrss;
    floor.send("\033");
    wait_exit(floor);
    return r;
}

struct run_start_case {
    int lesson;
    bool random_mode;
    std::vector<double> beyond_pause;
};

// Times "keyquill select N" from the Enter that starts it to its first practice line on the
// screen, less the banner's pause.
double time_select_start(const options& o, int lesson, bool random_mode) {
    kqtest::installation home(o.image);
    register_bench_user(home);
    set_setting(home, 1, random_mode ? 0 : 1);
    return kqbench::time_run_start(o.keyquill, home, {"select", std::to_string(lesson)});
}

// Prints one run's key figures with their targets.
void report_latency(summary_writer& out, const char* name, const latency_results& r) {
    std::vector<double> all_keys;
    for (const std::vector<double>& kind : r.keyquill) all_keys.insert(all_keys.end(), kind.begin(), kind.end());
    const figures floor = summarise(r.floor);
    const figures all = summarise(all_keys);

    out.figure("%s: key latency, floor (read one key, echo it)          n=%zu  median %.3f ms  p99 %.3f ms",
               name, floor.count, floor.median_ms, floor.p99_ms);
    auto key_line = [&](const char* kind, const figures& f) {
        const bool met = f.median_ms <= key_median_target_ms && f.p99_ms <= key_p99_target_ms;
        out.figure("%s: key latency, keyquill, %-15s n=%zu  median %.3f ms  p99 %.3f ms  target median <= "
                   "%.0f ms, p99 <= %.0f ms: %s",
                   name, kind, f.count, f.median_ms, f.p99_ms, key_median_target_ms, key_p99_target_ms,
                   verdict(met));
    };
    for (int kind = 0; kind < key_kinds; ++kind) key_line(kind_names[kind], summarise(r.keyquill[kind]));
    key_line("all keys", all);
    for (int kind = 0; kind < key_kinds; ++kind) {
        const double ratio = summarise(r.keyquill[kind]).median_ms / floor.median_ms;
        out.figure("%s: keyquill against the floor on %-15s median %.2fx   target <= %.1fx: %s",
                   name, kind_names[kind], ratio, floor_ratio_target, verdict(ratio <= floor_ratio_target));
    }
    const double all_ratio = all.median_ms / floor.median_ms;
    out.figure("%s: keyquill against the floor on all keys        median %.2fx   target <= %.1fx: %s",
               name, all_ratio, floor_ratio_target, verdict(all_ratio <= floor_ratio_target));

    // The ratios above compare two noisy medians; the processor time of the processes
    // themselves says directly what the judge costs (start-up and the block
    // reports included, which spread over thousands of keys come to little).
    const double keys = static_cast<double>(all_keys.size());
    out.figure("%s: processor time of the process itself per key (schedstat): keyquill %.1f us, floor %.1f us",
               name, 1e6 * r.keyquill_cpu_seconds / keys, 1e6 * r.floor_cpu_seconds / keys);
    // The kinds side by side: a wrong key reads the bell and a backspace the erase width, which a
    // correct key does not, so the differences are what those reads cost.
    out.figure("%s: processor time of keyquill per key, median: wrong keys %.1f us, backspace keys %.1f us, "
               "correct keys %.1f us",
               name, 1000 * summarise(r.keyquill_cpu[wrong_key]).median_ms,
               1000 * summarise(r.keyquill_cpu[backspace_key]).median_ms,
               1000 * summarise(r.keyquill_cpu[correct_key]).median_ms);
}

int run(int argc, char** argv) {
    const options o = parse(argc, argv);
    summary_writer out;

    latency_results select_results;
    for (const latency_run& run : latency_runs) {
        std::printf("Key latency of %s: %d practice lines, 3 keys a column, keyquill and the floor taking "
                    "turns...\n",
                    run.name, o.lines);
        std::fflush(stdout);
        const latency_results r = measure_key_latency(o, run);
        report_latency(out, run.name, r);
        if (run.style == line_style::columns_78) select_results = r;
    }
    const latency_results& r = select_results;

    std::printf("Run start: lessons 1, 3 and 12, standard and random mode, %d runs each...\n", o.runs);
    std::fflush(stdout);
    std::vector<run_start_case> cases;
    for (int lesson : {1, 3, 12})
        for (bool random_mode : {false, true}) cases.push_back({lesson, random_mode, {}});
    // Round by round, so that a slow spell of the machine touches every case alike.
    for (int run = 0; run < o.runs; ++run)
        for (run_start_case& c : cases) c.beyond_pause.push_back(time_select_start(o, c.lesson, c.random_mode));
    for (const run_start_case& c : cases) {
        const figures f = summarise(c.beyond_pause);
        out.figure("run start beyond the 1 s pause, lesson %2d, %-8s n=%zu  median %.2f ms  max %.2f ms  "
                   "target median <= %.0f ms: %s",
                   c.lesson, c.random_mode ? "random" : "standard", f.count, f.median_ms, f.max_ms,
                   run_start_target_ms, verdict(f.median_ms <= run_start_target_ms));
    }

    const double peak_mib = static_cast<double>(r.peak_resident_kib) / 1024;
    const double exit_mib = static_cast<double>(r.exit_resident_kib) / 1024;
    out.figure("peak resident size of a whole run (%d lines in blocks of 4, a recorded quit)  %.2f MiB "
               "(wait4, as /usr/bin/time reports it: %.2f MiB)  target <= %.0f MiB: %s",
               r.lines, peak_mib, exit_mib, peak_resident_target_mib,
               verdict(peak_mib <= peak_resident_target_mib));
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return kqbench::run_benchmark("whole_program_bench", run, argc, argv); }
