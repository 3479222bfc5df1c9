#pragma once
// What the benchmarks that drive the built keyquill in a pseudo-terminal share: waiting for the
// program as a typist would, finding a practice line in what it wrote, timing a run's start, and
// the figures with their targets, printed and collected for the summary.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/printable.hpp"
#include "tests/support/session.hpp"

namespace kqbench {

using steady = std::chrono::steady_clock;

inline double seconds_between(steady::time_point from, steady::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The banner's pause at every start, which a run start is measured beyond.
constexpr double banner_pause_seconds = 1.0;

// Thrown, not exited, so that the programs started and the temporary folders go on the way out.
[[noreturn]] inline void give_up(const std::string& why) { throw std::runtime_error(why); }

inline kqtest::run_options options_for(const std::string& program, const std::string& home) {
    kqtest::run_options options;
    options.program = program;
    options.home = home;
    return options;
}

// A fresh installation with a registered user, as registration leaves it.
inline void register_bench_user(const kqtest::installation& home) {
    home.register_user("BENCH");
    if (home.settings().size() != 6) give_up("the installed settings file is not six bytes");
}

// Sets one byte of the six-byte settings file.
inline void set_setting(const kqtest::installation& home, std::size_t index, char value) {
    std::string bytes = home.settings();
    bytes[index] = value;
    home.set_settings(bytes);
}

[[noreturn]] inline void fail_here(const kqtest::session& program, const std::string& why) {
    const std::string& out = program.terminal_bytes();
    const std::size_t tail = out.size() > 600 ? out.size() - 600 : 0;
    give_up(why + "\n  last output: " + kqtest::escaped(out.substr(tail)) +
            "\n  standard error: " + kqtest::escaped(program.error()));
}

// Waits until the program is blocked reading a key with echo and line editing off: only then is a
// key typed, as a person's key would reach a waiting reader.
inline void wait_for_key_reader(kqtest::session& program, double timeout_seconds = 20) {
    const double deadline = kqtest::now() + timeout_seconds;
    while (!program.waiting_for_key()) {
        if (kqtest::now() > deadline) fail_here(program, "the program never waited for a key");
        if (program.poll_exit()) fail_here(program, "the program ended while a key was to be typed");
        program.pump(0);
    }
}

// Waits for the program to end; returns its exit status (128 + signal when killed).
inline int wait_exit(kqtest::session& program, double timeout_seconds = 20) {
    const double deadline = kqtest::now() + timeout_seconds;
    while (!program.poll_exit()) {
        if (kqtest::now() > deadline) fail_here(program, "the program did not end");
        program.pump(1);
    }
    while (program.pump(1)) {
    }
    return program.status().combined();
}

// How a run draws its practice lines: select's 78 columns, or the lines that read as text that
// continue and practice show, of any width up to 78 and with their indentation.
enum class line_style { columns_78, text };

// Finds a practice line in terminal output from `from` on: a colour sequence, then the 78 typed
// characters (79 when a newline fell into the last column) and the terminal's line end; in the
// text style, the colour of a line (plain or blue) and any characters but blanks alone. Gives
// the position of the line's text, or npos; `last` asks for the last one instead of the first.
inline std::size_t find_practice_line(const std::string& out, std::size_t from, std::string* line,
                                      bool last, line_style style = line_style::columns_78) {
    std::size_t found = std::string::npos;
    for (std::size_t i = out.find('\033', from); i != std::string::npos; i = out.find('\033', i + 1)) {
        std::size_t j = i + 1;
        if (j >= out.size() || out[j] != '[') continue;
        ++j;
        while (j < out.size() && out[j] >= '0' && out[j] <= '9') ++j;
        if (j >= out.size() || out[j] != 'm') continue;
        const std::size_t text = j + 1;
        std::size_t end = text;
        while (end < out.size() && out[end] >= 32 && out[end] < 127) ++end;
        const std::size_t width = end - text;
        const std::string colour = out.substr(i, text - i);
        const bool shaped =
            style == line_style::columns_78
                ? width == 78 || width == 79
                : (colour == "\033[0m" || colour == "\033[34m") && width <= 78 &&
                      out.find_first_not_of(' ', text) < end;
        if (shaped && out.compare(end, 2, "\r\n") == 0) {
            found = text;
            if (line) *line = out.substr(text, width);
            if (!last) return found;
        }
    }
    return found;
}

struct figures {
    std::size_t count = 0;
    double median_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
};

inline figures summarise(std::vector<double> seconds) {
    figures f;
    if (seconds.empty()) return f;
    std::sort(seconds.begin(), seconds.end());
    const std::size_t n = seconds.size();
    f.count = n;
    f.median_ms = 1000 * (n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2);
    // Nearest rank: the smallest sample that at least 99 % of the samples do not exceed.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    f.p99_ms = 1000 * seconds[std::max<std::size_t>(rank, 1) - 1];
    f.max_ms = 1000 * seconds[n - 1];
    return f;
}

// Each figure goes to standard output and, when asked for, to the summary file.
class summary_writer {
public:
    summary_writer() {
        if (const char* path = std::getenv("KEYQUILL_BENCH_SUMMARY")) file_ = std::fopen(path, "a");
    }
    ~summary_writer() {
        if (file_) std::fclose(file_);
    }
    void figure(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::printf("%s\n", text);
        if (file_) std::fprintf(file_, "%s\n", text);
    }

private:
    FILE* file_ = nullptr;
};

inline const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// Seconds the process itself (not its children) has run on a processor so far.
inline double own_cpu_seconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = -1;
    schedstat >> nanoseconds;
    return nanoseconds / 1e9;
}

// Times keyquill started with these words in the installation, from the start to its first
// practice line on the screen, less the banner's pause; then quits it with Esc. With
// processor_seconds, also the processor time the process itself took until it waited for the
// first key.
inline double time_run_start(const std::string& keyquill, const kqtest::installation& home,
                             const std::vector<std::string>& words, double* processor_seconds = nullptr,
                             line_style style = line_style::columns_78) {
    const steady::time_point entered = steady::now();
    kqtest::session program(words, options_for(keyquill, home.home()));
    const steady::time_point deadline = entered + std::chrono::seconds(20);
    double seconds = -1;
    while (seconds < 0) {
        if (program.pump(200) &&
            find_practice_line(program.terminal_bytes(), 0, nullptr, false, style) != std::string::npos)
            seconds = seconds_between(entered, steady::now());
        if (steady::now() > deadline) fail_here(program, "no practice line within 20 s");
        if (seconds < 0 && program.poll_exit()) fail_here(program, "keyquill ended before its first line");
    }
    wait_for_key_reader(program);
    if (processor_seconds) *processor_seconds = own_cpu_seconds(program.pid());
    program.send("\033");
    wait_exit(program);
    return seconds - banner_pause_seconds;
}

// A benchmark's main: runs its body, and says why when it gave up (status 1).
inline int run_benchmark(const char* name, int (*body)(int, char**), int argc, char** argv) {
    try {
        return body(argc, argv);
    } catch (const std::exception& problem) {
        std::fprintf(stderr, "%s: %s\n", name, problem.what());
        return 1;
    }
}

}  // namespace kqbench
