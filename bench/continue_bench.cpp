// Times the start of `keyquill continue` against the start of the run it stands beside: from the
// start to the first practice line on the screen, less the banner's pause, and the processor time
// the process itself took until it waited for the first key. continue reads the positions file,
// seeks far into the lesson and, for the own text, reads the whole text again for its hash; all of
// that must stay within a millisecond of `select` (of `myown` for the own text).
//
// The target is held against the processor time: what continue adds is work of the process
// itself, and on a machine busy with other work the wall clock of a start scatters by several
// milliseconds either way (its median difference is printed beside it for reference).
//
// Usage: continue_bench --keyquill BIN --image DIR [--runs N]
//   --runs  starts timed of each command in each case (default 20)
// With KEYQUILL_BENCH_SUMMARY naming a file, each figure is also appended there with its target.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/program_in_pty.hpp"
#include "src/records/positions.hpp"

namespace {

using namespace kqbench;

constexpr double continue_extra_target_ms = 1.0;
// An own text as long as a thick book (some 500 pages), so that taking its hash shows.
constexpr std::size_t own_text_bytes = 1 << 20;

struct options {
    std::string keyquill;
    std::string image;
    int runs = 20;
};

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--keyquill") o.keyquill = value;
        else if (name == "--image") o.image = value;
        else if (name == "--runs") o.runs = std::atoi(value.c_str());
        else give_up("unknown option " + name);
    }
    if (o.keyquill.empty() || o.image.empty())
        give_up("usage: continue_bench --keyquill BIN --image DIR [--runs N]");
    if (o.runs < 1) give_up("--runs takes a positive number");
    return o;
}

std::string book_text() {
    static const char* const words[] = {"river", "stone", "lantern", "morning", "harbour", "quiet",
                                        "window", "letter", "garden", "winter", "copper", "meadow"};
    std::string text;
    text.reserve(own_text_bytes + 16);
    for (std::size_t i = 0; text.size() < own_text_bytes; ++i) {
        text += words[(i * 7 + i / 13) % 12];
        text += i % 11 == 10 ? ".\n" : " ";
    }
    text.resize(own_text_bytes);
    return text;
}

struct bench_case {
    const char* name;
    std::vector<std::string> beside;    // the command continue is measured against
    std::vector<std::string> continued;
    int lesson;                          // 0: the own text
    std::int64_t place;                  // where continue goes on
};

// Seconds of each start, and of continue's less the other's in the same round.
struct timings {
    std::vector<double> beside_seconds, continued_seconds, extra_seconds;
    std::vector<double> beside_processor, continued_processor, extra_processor;
};

// One installation per case, set up once: the positions file is only read by these runs, since
// each ends with Esc before a block is reported.
void prepare(const kqtest::installation& home, const bench_case& c, const std::string& book) {
    register_bench_user(home);
    keyquill::reading_positions positions;
    if (c.lesson == 0) {
        set_setting(home, 4, 0);
        home.write("my_own.txt", book);
        positions.own_at = c.place;
        positions.own_text = {static_cast<std::int64_t>(book.size()), keyquill::text_hash(book)};
    } else {
        positions.lesson_at[c.lesson - 1] = c.place;
        positions.last_lesson = c.lesson;
    }
    home.write("speed/positions.txt", keyquill::format_positions(positions));
}

double median_ms(const std::vector<double>& seconds) { return summarise(seconds).median_ms; }

int run(int argc, char** argv) {
    const options o = parse(argc, argv);
    summary_writer out;
    const std::string book = book_text();
    const std::vector<bench_case> cases = {
        {"lesson 1, 20 KB in", {"select", "1"}, {"continue", "1"}, 1, 20000},
        {"lesson 12, 1 MB in", {"select", "12"}, {"continue", "12"}, 12, 1000000},
        {"own text of 1 MiB, 900 KB in", {"myown"}, {"continue"}, 0, 900000},
    };
    std::vector<timings> results(cases.size());
    std::vector<std::unique_ptr<kqtest::installation>> homes;
    for (const bench_case& c : cases) {
        homes.push_back(std::make_unique<kqtest::installation>(o.image));
        prepare(*homes.back(), c, book);
    }
    std::printf("Run start of continue against the run beside it, %d starts of each...\n", o.runs);
    std::fflush(stdout);
    // Round by round, the two commands of a case one after the other and their order turning,
    // so that a slow spell of the machine touches both alike.
    for (int round = 0; round < o.runs; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const bench_case& c = cases[i];
            timings& t = results[i];
            const kqtest::installation& home = *homes[i];
            double beside = 0, continued = 0, beside_cpu = 0, continued_cpu = 0;
            if (round % 2 == 0) {
                beside = time_run_start(o.keyquill, home, c.beside, &beside_cpu);
                continued = time_run_start(o.keyquill, home, c.continued, &continued_cpu, line_style::text);
            } else {
                continued = time_run_start(o.keyquill, home, c.continued, &continued_cpu, line_style::text);
                beside = time_run_start(o.keyquill, home, c.beside, &beside_cpu);
            }
            t.beside_seconds.push_back(beside);
            t.continued_seconds.push_back(continued);
            t.extra_seconds.push_back(continued - beside);
            t.beside_processor.push_back(beside_cpu);
            t.continued_processor.push_back(continued_cpu);
            t.extra_processor.push_back(continued_cpu - beside_cpu);
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const bench_case& c = cases[i];
        const timings& t = results[i];
        std::string beside_name;
        for (const std::string& word : c.beside) beside_name += (beside_name.empty() ? "" : " ") + word;
        const double extra = median_ms(t.extra_processor);
        out.figure("start of continue against %-9s %-28s n=%zu  processor time %s %.2f ms, continue "
                   "%.2f ms, continue's extra (median of pairs) %+.2f ms  target <= %.0f ms: %s",
                   beside_name.c_str(), c.name, t.extra_processor.size(), beside_name.c_str(),
                   median_ms(t.beside_processor), median_ms(t.continued_processor), extra,
                   continue_extra_target_ms, verdict(extra <= continue_extra_target_ms));
        out.figure("start of continue against %-9s %-28s n=%zu  to the first line beyond the 1 s "
                   "pause %s %.2f ms, continue %.2f ms, median of pairs %+.2f ms  (reference)",
                   beside_name.c_str(), c.name, t.extra_seconds.size(), beside_name.c_str(),
                   median_ms(t.beside_seconds), median_ms(t.continued_seconds),
                   median_ms(t.extra_seconds));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return kqbench::run_benchmark("continue_bench", run, argc, argv); }
