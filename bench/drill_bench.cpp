// keyquill-coach drill on a ten-year block log: the text for the weakest keys is to be built in at
// most 200 ms. The log is made here, the same at every run, with keyquill's own row writer: four
// lines of prose a block, where the typist misses one key in forty and a few keys far more often.
// The whole command is timed as a user meets it, start to end, with its output to /dev/null.
//
// Usage: drill_bench COACH [ROWS] [RUNS]
// With KEYQUILL_BENCH_SUMMARY naming a file, each figure is also appended there with its target.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/coach_figures.hpp"
#include "src/records/block_log.hpp"

extern char** environ;


namespace {

constexpr double time_target_ms = 200;
constexpr double memory_target_mib = 64;

// Letters about as often as English uses them, some capitals, signs and digits.
const char prose[] = "     eeeeeeeeetttttttaaaaaaooooooiiiiinnnnnsssssshhhhrrrrdddlllluucmmwwffggyypbvkjxqz"
                     "TASIWH.,,;:'\"-()?!0123456789";
// The keys this typist finds hard, and how many times in 100 they slip.
const struct {
    char key;
    unsigned slips;
} hard_keys[] = {{'q', 30}, {';', 20}, {'b', 12}, {'7', 10}, {'"', 8}};

void fill_block(std::mt19937& draw, keyquill::key_tally& keys) {
    keys.clear();
    for (int i = 0; i < 4 * 78; ++i) {
        const unsigned char wanted = static_cast<unsigned char>(prose[draw() % (sizeof prose - 1)]);
        unsigned slips = 3;  // in 120: one in forty
        for (const auto& hard : hard_keys)
            if (hard.key == static_cast<char>(wanted)) slips = hard.slips * 120 / 100;
        const bool slip = draw() % 120 < slips;
        keys.note(wanted, slip ? static_cast<unsigned char>('a' + draw() % 26) : wanted);
    }
}

struct measured {
    double ms = 0;
    double mib = 0;
    bool ok = false;
};

measured run_drill(const std::string& coach, const std::string& dir) {
    std::vector<std::string> words = {coach, "drill", "--dir", dir, "--seed", "1", "--size", "3000"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    measured m;
    if (posix_spawn(&child, coach.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        m.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        m.mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
        m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: drill_bench COACH [ROWS] [RUNS]\n");
        return 2;
    }
    const std::string coach = argv[1];
    const long rows = argc > 2 ? std::atol(argv[2]) : 400000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
    setenv("TZ", "UTC0", 1);
    char folder[] = "/tmp/kq_drill_bench_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    mkdir((dir + "/speed").c_str(), 0755);
    std::fclose(std::fopen((dir + "/files").c_str(), "w"));
    FILE* log = std::fopen((dir + "/speed/blocks.tsv").c_str(), "w");
    std::fputs(keyquill::block_log_header, log);
    std::mt19937 draw(2026);
    auto keys = std::make_unique<keyquill::key_tally>();
    // Ten years, about 110 blocks a day.
    const std::int64_t first = 1480000000, step = 10LL * 365 * 86400 / rows;
    for (long i = 0; i < rows; ++i) {
        fill_block(draw, *keys);
        keyquill::block_entry block;
        block.when = first + i * step;
        block.lesson = static_cast<int>(1 + i % 15);
        block.lines = 4;
        block.keystrokes = 4 * 78;
        block.errors = static_cast<std::int32_t>(draw() % 4);
        block.seconds = 60 + draw() % 60;
        block.keys = keys.get();
        std::fputs(keyquill::format_block_row(block).c_str(), log);
    }
    const long bytes = std::ftell(log);
    std::fclose(log);
    std::printf("block log: %ld rows, %.1f MiB\n", rows, static_cast<double>(bytes) / (1 << 20));

    run_drill(coach, dir);  // the log into the page cache, as on a second look
    std::vector<double> times;
    double peak = 0;
    int failures = 0;
    for (int r = 0; r < runs; ++r) {
        const measured m = run_drill(coach, dir);
        failures += !m.ok;
        times.push_back(m.ms);
        peak = std::max(peak, m.mib);
    }
    kqbench::report_coach_figures("drill", rows, times, peak, time_target_ms, memory_target_mib);
    std::system(("rm -rf '" + dir + "'").c_str());
    return failures == 0 ? 0 : 1;
}
