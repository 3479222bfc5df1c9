// keyquill-coach on a ten-year block log: makes a 400,000-row log (forty characters a row, with
// their key times) in a scratch installation, then runs the built keyquill-coach's progress,
// keys, drill and course on it, cold (no cache beside the log) and warm, on two cores and on all,
// and reports the wall time (median of the runs) and the peak resident size against their targets.
//
// Usage: log_bench --coach PATH [--rows N] [--runs N] [--keep DIR] [--key-times no]
//                  [--confusions spread] [--grow N]
// --key-times no writes the rows without their key times, as keyquill wrote them before.
// --confusions spread gives about half of each row's keys one typed-instead key, drawn from all
// the other printable characters, in place of a few from four: the sums of such a log, per
// lesson and per run of rows, name every pair there is.
// --grow N leaves the last N rows out of the log at first, then appends them twenty at a time
// with a look after each, as a typist's log grows; only the warm views are timed then, on the
// cache those looks left.
// --keep makes the installation in DIR and leaves it there, timing nothing.
// With KEYQUILL_BENCH_SUMMARY naming a file, each figure is also appended there with its target.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/coach_figures.hpp"
#include "bench/timed_run.hpp"
#include "src/records/block_log.hpp"
#include "tests/support/logged_rows.hpp"

namespace {

constexpr double warm_target_ms = 20;
constexpr double cold_target_ms = 400;
constexpr double memory_target_mib = 64;

// A row as keyquill writes it for a four-line block of prose, through its own writer: some forty
// different characters, a few of them missed, each as one of four others; with spread, about
// half of the keys missed once each, as any of the other printable characters.
std::string make_row(std::mt19937& random, long when, bool key_times, bool spread) {
    // Forty characters, the rarest drawn some four times a block, so that a row names forty keys
    // or a few less.
    static const char letters[] = " eeeeeeeeetttttaaaaaooooiiiinnnnsssshhhrrrdddlllcuumwfgypbvkETAOSI.,-01234567";
    // In byte order, as the log writes them; none of them is among the letters asked.
    static const char typed_instead[4] = {'j', 'q', 'x', 'z'};
    // One table for every row: a fresh one is a quarter of a megabyte to clear.
    static const auto kept = std::make_unique<keyquill::key_tally>();
    keyquill::key_tally& keys = *kept;
    keys.clear();
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof letters) - 2);
    std::uniform_int_distribution<int> slip(0, 60);
    long keystrokes = 0, errors = 0;
    for (int i = 0; i < 4 * 78; ++i) {
        const unsigned char c = static_cast<unsigned char>(letters[pick(random)]);
        ++keys.asked[c];
        ++keystrokes;
        if (!spread && slip(random) == 0) {
            ++keys.missed[c];
            ++keys.instead[c][static_cast<unsigned char>(typed_instead[random() % 4])];
            if (random() % 2) ++errors;
        }
    }
    // The one typed-instead key of a key missed: any printable character but the key itself.
    if (spread) {
        std::uniform_int_distribution<int> other(' ', '~' - 1);
        for (int c = 0; c < 256; ++c) {
            if (keys.asked[c] == 0 || random() % 2) continue;
            const int typed = other(random);
            keys.instead[c][typed >= c ? typed + 1 : typed] = 1;
            keys.missed[c] = 1;
            if (random() % 2) ++errors;
        }
    }
    keyquill::block_entry block;
    block.when = when;
    block.lesson = static_cast<int>(1 + when % 15);
    block.lines = 4;
    block.keystrokes = keystrokes;
    block.errors = static_cast<std::int32_t>(errors);
    block.seconds = static_cast<std::uint32_t>(60 + random() % 60);
    // The key times keyquill writes now: most keys of the block timed, some 150 to 400 ms each.
    if (key_times)
        for (int c = 0; c < 256; ++c) {
            if (keys.asked[c] <= keys.missed[c] + 1) continue;
            keys.timed[c] = keys.asked[c] - keys.missed[c] - 1;
            keys.timed_ms[c] = keys.timed[c] * static_cast<std::uint32_t>(150 + random() % 250);
        }
    block.keys = &keys;
    const std::string row = keyquill::format_block_row(block);
    return key_times ? row : kqtest::without_key_times(row.substr(0, row.size() - 1)) + "\n";
}

struct measured {
    double ms;
    double mib;
    int status;
};

// The view's command line: the course is looked at, not written.
std::vector<std::string> view_args(const std::string& coach, const std::string& dir, const std::string& view) {
    if (view == "course") return {coach, "course", "--status", "--dir", dir};
    if (view == "drill") return {coach, "drill", "--seed", "1", "--dir", dir};
    return {coach, view, "--dir", dir};
}

// The first two cores this process may use, as taskset -c would give them.
void pin_to_two_cores() {
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < 2; ++c)
            if (CPU_ISSET(c, &allowed)) CPU_SET(c, &chosen), ++taken;
    sched_setaffinity(0, sizeof chosen, &chosen);
}

measured run_coach(const std::string& coach, const std::string& dir, const std::string& view, bool two_cores) {
    const kqbench::run_figures f = kqbench::timed_run(view_args(coach, dir, view), [two_cores] {
        kqbench::quiet_output();
        setenv("COLUMNS", "100", 1);
        if (two_cores) pin_to_two_cores();
    });
    return {f.seconds * 1000, f.mebibytes, f.status};
}

}  // namespace

int main(int argc, char** argv) {
    std::string coach;
    long rows = 400000;
    int runs = 7;
    bool key_times = true;  // --key-times no: rows as written before the key times were kept
    bool spread = false;    // --confusions spread: any key typed instead of any other
    long grown = 0;         // --grow N: the last N rows appended twenty at a time
    std::string kept;  // a folder to make the installation in and leave, instead of timing
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--coach") coach = argv[i + 1];
        else if (option == "--rows") rows = std::atol(argv[i + 1]);
        else if (option == "--runs") runs = std::atoi(argv[i + 1]);
        else if (option == "--keep") kept = argv[i + 1];
        else if (option == "--key-times") key_times = std::string(argv[i + 1]) != "no";
        else if (option == "--confusions") spread = std::string(argv[i + 1]) == "spread";
        else if (option == "--grow") grown = std::clamp(std::atol(argv[i + 1]), 0L, rows);
    }
    if (coach.empty() && (kept.empty() || grown > 0)) {
        std::fprintf(stderr,
                     "usage: log_bench --coach PATH [--rows N] [--runs N] [--keep DIR] [--key-times no]\n"
                     "                 [--confusions spread] [--grow N]\n");
        return 2;
    }
    char folder[] = "/tmp/kq_log_bench_XXXXXX";
    if (kept.empty() && !mkdtemp(folder)) return 1;
    const std::string dir = kept.empty() ? std::string(folder) : kept;
    const std::string log_path = dir + "/speed/blocks.tsv";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/speed").c_str(), 0755);
    std::fclose(std::fopen((dir + "/files").c_str(), "w"));
    FILE* log = std::fopen(log_path.c_str(), "w");
    // The header keyquill writes, or, without the key times, the one it wrote before them.
    const std::string header = keyquill::block_log_header;
    std::fputs((key_times ? header : kqtest::without_key_times(header.substr(0, header.size() - 1)) + "\n").c_str(), log);
    // The rows' times in UTC, as the log's zone.
    setenv("TZ", "UTC0", 1);
    tzset();
    std::mt19937 random(12);
    // Ten years, about 110 blocks a day.
    const long first = 1480000000, step = 10L * 365 * 86400 / rows;
    std::vector<std::string> later;  // the rows --grow appends
    for (long i = 0; i < rows; ++i) {
        std::string row = make_row(random, first + i * step, key_times, spread);
        if (i >= rows - grown) later.push_back(std::move(row));
        else std::fputs(row.c_str(), log);
    }
    long bytes = std::ftell(log);
    for (const std::string& row : later) bytes += static_cast<long>(row.size());
    std::fclose(log);
    std::printf("block log: %ld rows, %.1f MiB%s%s\n", rows, static_cast<double>(bytes) / (1 << 20),
                spread ? ", confusions spread" : "", key_times ? "" : ", no key times");
    if (kept.empty() || !coach.empty()) {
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
    }
    const std::string cache = dir + "/speed/blocks.cache";
    if (!later.empty()) {
        // Each round a few minutes after the one before, as a typist's are: the log's time is
        // set back, so that no look takes its cache for one made in the same moment as the log.
        for (std::size_t at = 0; at < later.size(); at += 20) {
            FILE* more = std::fopen(log_path.c_str(), "a");
            for (std::size_t i = at; i < std::min(later.size(), at + 20); ++i) std::fputs(later[i].c_str(), more);
            std::fclose(more);
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            const timespec times[2] = {now, {now.tv_sec - 600, now.tv_nsec}};
            utimensat(AT_FDCWD, log_path.c_str(), times, 0);
            run_coach(coach, dir, "keys", false);
        }
        struct stat st {};
        stat(cache.c_str(), &st);
        std::printf("cache after %zu rounds of twenty rows: %.1f MiB\n", (later.size() + 19) / 20,
                    static_cast<double>(st.st_size) / (1 << 20));
        // A child's peak counts what it shares of this process until it starts the coach: the
        // rows held for the rounds would be counted in every view's.
        std::vector<std::string>().swap(later);
        malloc_trim(0);
    }
    if (!kept.empty()) return 0;
    // A look within moments of the log's change reads all of it again to be sure of it, since a
    // change in the same tick of the kernel's clock leaves the log's times as they were: the log
    // is left to settle first, as a typist's is between a block and a look.
    struct stat st {};
    stat(log_path.c_str(), &st);
    for (timespec now{}; clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec <= st.st_ctim.tv_sec + 2;) usleep(100000);

    // Cold: no cache, as at the first look after an upgrade; warm: the cache the run before left.
    // Each on two cores and on all, with the log in the page cache as on a second look. A log
    // grown a round at a time is timed warm alone: a cold look would make its cache anew.
    int failures = 0;
    for (const char* view : {"progress", "keys", "drill", "course"}) {
        for (bool two_cores : {true, false}) {
            for (bool cold : {true, false}) {
                if (cold && grown > 0) continue;
                run_coach(coach, dir, view, two_cores);
                std::vector<double> times;
                double peak = 0;
                for (int r = 0; r < runs; ++r) {
                    if (cold) unlink(cache.c_str());
                    const measured m = run_coach(coach, dir, view, two_cores);
                    if (m.status != 0) ++failures;
                    times.push_back(m.ms);
                    peak = std::max(peak, m.mib);
                }
                const std::string name = std::string(view) + (cold ? " cold" : " warm") + (two_cores ? ", 2 cores" : ", all cores");
                kqbench::report_coach_figures(name.c_str(), rows, times, peak,
                                              cold ? cold_target_ms : warm_target_ms, memory_target_mib);
            }
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return failures == 0 ? 0 : 1;
}
