// keyquill-coach on a ten-year block log: makes a 400,000-row log in a scratch installation, then
// runs the built keyquill-coach's progress and keys on it and reports the wall time (median of
// the runs) and the peak resident size against their targets.
//
// Then it merges another machine's log of as many rows into it, as a dry run and for real.
//
// Usage: log_bench --coach PATH [--rows N] [--runs N]
// With KEYQUILL_BENCH_SUMMARY naming a file, each figure is also appended there with its target.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/coach_figures.hpp"

namespace {

constexpr double time_target_ms = 150;
constexpr double memory_target_mib = 64;
// Two ten-year logs made one: read, sorted and written once.
constexpr double merge_target_ms = 3000;

// A row as keyquill writes it for a four-line block of prose: some forty different characters,
// a few of them missed.
std::string make_row(std::mt19937& random, long when) {
    static const char letters[] = " eeeeeeeeetttttaaaaaooooiiiinnnnsssshhhrrrdddlllcuumwfgypbvkETAOSI.,;'-()0123456789";
    unsigned asked[256] = {};
    unsigned missed[256] = {};
    unsigned instead[256][4] = {};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof letters) - 2);
    std::uniform_int_distribution<int> slip(0, 60);
    long keystrokes = 0, typos = 0, errors = 0;
    for (int i = 0; i < 4 * 78; ++i) {
        const unsigned char c = static_cast<unsigned char>(letters[pick(random)]);
        ++asked[c];
        ++keystrokes;
        if (slip(random) == 0) {
            ++missed[c];
            ++instead[c][random() % 4];
            ++typos;
            if (random() % 2) ++errors;
        }
    }
    const long seconds = 60 + static_cast<long>(random() % 60);
    const double gross = keystrokes * 60.0 / seconds, net = 60.0 * (keystrokes - errors) / seconds;
    time_t moment = when;
    std::tm parts{};
    gmtime_r(&moment, &parts);
    char text[4096];
    int length = static_cast<int>(std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &parts));
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                            "\t%ld\tstandard\t4\t%ld\t%ld\t%ld\t%ld\t%.3f\t%.2f\t%.2f\t%.2f\t", 1 + when % 15, keystrokes,
                            errors, typos, seconds, gross / 5, net, net / 5, net / gross * 100);
    std::string row(text, static_cast<std::size_t>(length));
    // In byte order, as the log writes them; none of them is among the letters asked.
    static const char typed_instead[4] = {'j', 'q', 'x', 'z'};
    bool first = true;
    for (int c = 0; c < 256; ++c) {
        if (asked[c] == 0) continue;
        if (!first) row += ',';
        first = false;
        char key[8];
        if (std::isalnum(c)) std::snprintf(key, sizeof key, "%c", c);
        else std::snprintf(key, sizeof key, "%%%02X", c);
        row += std::string(key) + ":" + std::to_string(asked[c]) + ":" + std::to_string(missed[c]);
        char joiner = ':';
        for (int t = 0; t < 4; ++t) {
            if (instead[c][t] == 0) continue;
            row += joiner;
            joiner = '+';
            row += std::string(1, typed_instead[t]) + "*" + std::to_string(instead[c][t]);
        }
    }
    return row + "\n";
}

struct measured {
    double ms;
    double mib;
    int status;
};

measured run_coach(const std::string& coach, const std::string& dir, const char* command,
                   const std::vector<const char*>& more = {}) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        setenv("COLUMNS", "100", 1);
        std::vector<const char*> args = {coach.c_str(), command, "--dir", dir.c_str()};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(nullptr);
        execv(coach.c_str(), const_cast<char* const*>(args.data()));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return {ms, static_cast<double>(usage.ru_maxrss) / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Ten years of rows, about 110 blocks a day, from the given moment on; the file's size.
long write_log(const std::string& path, unsigned seed, long first, long rows) {
    FILE* log = std::fopen(path.c_str(), "w");
    if (!log) return 0;
    std::fputs("time\tlesson\tmode\tlines\tkeystrokes\terrors\ttypos\tseconds\tgross_wpm\tnet_cpm\tnet_wpm\taccuracy\tkeys\n", log);
    std::mt19937 random(seed);
    const long step = 10L * 365 * 86400 / rows;
    for (long i = 0; i < rows; ++i) std::fputs(make_row(random, first + i * step).c_str(), log);
    const long bytes = std::ftell(log);
    std::fclose(log);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::string coach;
    long rows = 400000;
    int runs = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--coach") coach = argv[i + 1];
        else if (option == "--rows") rows = std::atol(argv[i + 1]);
        else if (option == "--runs") runs = std::atoi(argv[i + 1]);
    }
    if (coach.empty()) {
        std::fprintf(stderr, "usage: log_bench --coach PATH [--rows N] [--runs N]\n");
        return 2;
    }
    char folder[] = "/tmp/kq_log_bench_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    mkdir((dir + "/speed").c_str(), 0755);
    std::fclose(std::fopen((dir + "/files").c_str(), "w"));
    const long first = 1480000000;
    const long bytes = write_log(dir + "/speed/blocks.tsv", 12, first, rows);
    std::printf("block log: %ld rows, %.1f MiB\n", rows, static_cast<double>(bytes) / (1 << 20));

    // A generator that wrote damaged rows would time a smaller log than it claims.
    if (FILE* check = popen((coach + " keys --dir '" + dir + "'").c_str(), "r")) {
        char line[512];
        bool damaged = false;
        while (std::fgets(line, sizeof line, check)) damaged = damaged || std::strstr(line, "damaged");
        pclose(check);
        if (damaged) {
            std::fprintf(stderr, "log_bench: the coach found damaged rows in the made log\n");
            return 1;
        }
    }

    int failures = 0;
    for (const char* command : {"progress", "keys"}) {
        run_coach(coach, dir, command);  // the log into the page cache, as on a second look
        std::vector<double> times;
        double peak = 0;
        for (int r = 0; r < runs; ++r) {
            const measured m = run_coach(coach, dir, command);
            if (m.status != 0) ++failures;
            times.push_back(m.ms);
            peak = std::max(peak, m.mib);
        }
        kqbench::report_coach_figures(command, rows, times, peak, time_target_ms, memory_target_mib);
    }

    // The other machine's blocks fall between this one's.
    const std::string other = dir + "/other.tsv";
    write_log(other, 13, first + 10L * 365 * 86400 / rows / 2, rows);
    std::vector<double> times;
    double peak = 0;
    for (int r = 0; r < runs; ++r) {
        const measured m = run_coach(coach, dir, "merge", {"--dry-run", other.c_str()});
        if (m.status != 0) ++failures;
        times.push_back(m.ms);
        peak = std::max(peak, m.mib);
    }
    kqbench::report_coach_figures("merge --dry-run", rows, times, peak, merge_target_ms, memory_target_mib);
    const measured merged = run_coach(coach, dir, "merge", {other.c_str()});
    if (merged.status != 0) ++failures;
    kqbench::report_coach_figures("merge", rows, {merged.ms}, merged.mib, merge_target_ms, memory_target_mib);
    std::system(("rm -rf '" + dir + "'").c_str());
    return failures == 0 ? 0 : 1;
}
