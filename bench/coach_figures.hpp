#pragma once
// The coach benchmarks' two lines a command: the median and worst time of its runs and its peak
// memory, each against its target, on standard output and in the summary file the bench target
// collects (KEYQUILL_BENCH_SUMMARY).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kqbench {

inline void report_coach_figures(const char* command, long rows, std::vector<double> times, double peak_mib,
                                 double time_target_ms, double memory_target_mib) {
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    char line[512];
    std::snprintf(line, sizeof line,
                  "keyquill-coach %-24s on %ld rows  median %.1f ms  max %.1f ms  target <= %.0f ms: %s\n"
                  "keyquill-coach %-24s on %ld rows  peak resident size %.1f MiB  target <= %.0f MiB: %s\n",
                  command, rows, median, times.back(), time_target_ms, median <= time_target_ms ? "met" : "missed",
                  command, rows, peak_mib, memory_target_mib, peak_mib <= memory_target_mib ? "met" : "missed");
    std::fputs(line, stdout);
    if (const char* path = std::getenv("KEYQUILL_BENCH_SUMMARY"))
        if (FILE* summary = std::fopen(path, "a")) {
            std::fputs(line, summary);
            std::fclose(summary);
        }
}

}  // namespace kqbench
