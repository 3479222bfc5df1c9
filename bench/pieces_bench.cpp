// Benchmarks of the pieces a run start and a block report go through, on the library the program
// is built from: the cleaning pass over the lesson file, the line builder, the history record with
// its frame blanking, the position of the own text, and the settings read of a wrong key. They run in a scratch copy of the
// installation, since every piece works on paths relative to the working directory.
// With KEYQUILL_BENCH_SUMMARY naming a file, each figure is also appended there with its target.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "src/lessons/lesson_source.hpp"
#include "src/records/history_file.hpp"
#include "src/session/line_builder.hpp"
#include "src/settings/settings_file.hpp"
#include "src/shared/run_state.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch.hpp"

namespace fs = std::filesystem;

namespace {

// The one piece with a target: the cleaning pass over the clean lesson file, at every run start.
constexpr double clean_pass_target_ms = 5.0;
// The size guard's limit: the largest history file a run meets without the clearing question.
constexpr std::size_t full_history_size = 99999;
constexpr std::size_t own_text_size = 10 * 1000 * 1000;
constexpr int repetitions = 10;

// Settings with a registered user, 4 lines per block, standard mode, no bell, erase width 1.
void write_settings(char lesson_source) {
    kqtest::write_file("keyquill.conf", std::string{1, 1, 4, 0, lesson_source, 1});
}

std::string& clean_lesson_text() {
    static std::string text;
    return text;
}

void remove_ext_ascii_clean_file(benchmark::State& state) {
    write_settings(1);
    std::strcpy(keyquill::file_to_read, keyquill::builtin_lesson_file);
    kqtest::write_file(keyquill::builtin_lesson_file, clean_lesson_text());
    for (auto _ : state) keyquill::remove_ext_ascii();
    if (kqtest::read_file(keyquill::builtin_lesson_file) != clean_lesson_text())
        state.SkipWithError("the cleaning pass changed a clean file");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(clean_lesson_text().size()));
}

void remove_ext_ascii_one_percent_above_127(benchmark::State& state) {
    write_settings(1);
    std::strcpy(keyquill::file_to_read, keyquill::builtin_lesson_file);
    std::string dirty = clean_lesson_text();
    // One byte in every hundred, spread evenly, takes a value from 128 to 255.
    for (std::size_t i = 50; i < dirty.size(); i += 100)
        dirty[i] = static_cast<char>(128 + (i / 100) % 128);
    for (auto _ : state) {
        state.PauseTiming();
        kqtest::write_file(keyquill::builtin_lesson_file, dirty);
        state.ResumeTiming();
        keyquill::remove_ext_ascii();
    }
    const std::string cleaned = kqtest::read_file(keyquill::builtin_lesson_file);
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(cleaned[i]);
        const bool replaced = i % 100 == 50;
        if (cleaned.size() != dirty.size() || (replaced && (c < 33 || c > 47)) ||
            (!replaced && cleaned[i] != dirty[i])) {
            state.SkipWithError("the cleaning pass did not replace exactly the bytes above 127");
            break;
        }
    }
    kqtest::write_file(keyquill::builtin_lesson_file, clean_lesson_text());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(dirty.size()));
}

void build_line_throughput(benchmark::State& state) {
    FILE* lesson = std::fopen(keyquill::builtin_lesson_file, "r");
    if (!lesson) {
        state.SkipWithError("no lesson file");
        return;
    }
    // A line takes 78 bytes or more (pairs of blanks are dropped): rewind well before the end.
    const long rewind_at = static_cast<long>(clean_lesson_text().size()) - 4096;
    char line[keyquill::line_buffer_size];
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const long before = std::ftell(lesson);
        if (before > rewind_at) std::rewind(lesson);
        keyquill::build_line(lesson, line);
        benchmark::DoNotOptimize(line);
        bytes += std::ftell(lesson) - (before > rewind_at ? 0 : before);
    }
    std::fclose(lesson);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

// A history file of exactly 99,999 bytes, as registration and earlier reports leave it: the name
// line, older records with their frames blanked, and the newest record with its frame.
std::string full_history_file() {
    kqtest::write_file(keyquill::history_path, "BENCH\n\n");
    std::string bytes;
    for (;;) {
        keyquill::write_user_speed(75, 3, 402.0f);
        const std::string now = kqtest::read_file(keyquill::history_path);
        if (now.size() > full_history_size) break;
        bytes = now;
    }
    // Fill the rest with blank lines after the name line, where nothing reads them.
    const std::size_t missing = full_history_size - bytes.size();
    bytes.insert(6, std::string(missing, '\n'));
    return bytes;
}

void write_user_speed_on_full_history(benchmark::State& state) {
    write_settings(1);
    fs::create_directories("speed");
    const std::string history = full_history_file();
    for (auto _ : state) {
        state.PauseTiming();
        kqtest::write_file(keyquill::history_path, history);
        state.ResumeTiming();
        keyquill::write_user_speed(75, 3, 402.0f);
    }
    const std::string after = kqtest::read_file(keyquill::history_path);
    // The record before the new one must have lost its frame.
    const std::size_t last_frame = history.rfind("\t+---");
    if (after.size() <= history.size() || after.compare(last_frame, 5, "\t+---") == 0)
        state.SkipWithError("write_user_speed did not append and blank as expected");
}

void lesson_position_on_10_mb_own_text(benchmark::State& state) {
    write_settings(0);
    std::string text;
    while (text.size() < own_text_size) text += clean_lesson_text();
    text.resize(own_text_size);
    kqtest::write_file(keyquill::own_text_file, text);
    std::int64_t length = 0;
    std::int64_t offset = -1;
    const int lesson = 1;
    for (auto _ : state) {
        keyquill::lesson_position(length, offset, lesson);
        benchmark::DoNotOptimize(length);
    }
    if (length != static_cast<std::int64_t>(own_text_size) || offset != 0)
        state.SkipWithError("lesson_position gave a wrong length or offset");
    kqtest::write_file(keyquill::own_text_file, "");
    write_settings(1);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(own_text_size));
}

// The read a wrong key makes of the bell (a backspace's of the erase width is the same), with the
// settings file as a run meets it: unchanged for more than a second or two.
void bell_read_at_a_wrong_key(benchmark::State& state) {
    static bool aged = false;
    if (!aged) {
        write_settings(1);
        // A file changed within the last second or so is read whole at every key.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        aged = true;
    }
    for (auto _ : state) benchmark::DoNotOptimize(keyquill::sound_config_read());
    if (keyquill::sound_config_read() != 0) state.SkipWithError("the bell read back other than off");
}

// Each repetition is a fixed count of iterations where every iteration first rewrites its file
// untimed: counted by time, those rewrites would run into gigabytes.
BENCHMARK(remove_ext_ascii_clean_file)->Unit(benchmark::kMillisecond)->Repetitions(repetitions)->ReportAggregatesOnly(true);
BENCHMARK(remove_ext_ascii_one_percent_above_127)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(repetitions)->ReportAggregatesOnly(true);
BENCHMARK(build_line_throughput)->Unit(benchmark::kMicrosecond)->Repetitions(repetitions)->ReportAggregatesOnly(true);
BENCHMARK(write_user_speed_on_full_history)->Unit(benchmark::kMicrosecond)->Iterations(1000)->Repetitions(repetitions)->ReportAggregatesOnly(true);
BENCHMARK(lesson_position_on_10_mb_own_text)->Unit(benchmark::kMillisecond)->Repetitions(repetitions)->ReportAggregatesOnly(true);
BENCHMARK(bell_read_at_a_wrong_key)->Unit(benchmark::kMicrosecond)->Repetitions(repetitions)->ReportAggregatesOnly(true);

// Shows the usual console table and keeps each benchmark's median for the summary.
class median_keeper : public benchmark::ConsoleReporter {
public:
    // Colours only for a terminal: a log or a pipe gets the plain table.
    median_keeper() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    struct kept {
        double real_time = 0;  // in the run's time unit
        benchmark::TimeUnit unit = benchmark::kNanosecond;
        double items_per_second = 0;
        double bytes_per_second = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            kept k;
            k.real_time = run.GetAdjustedRealTime();
            k.unit = run.time_unit;
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) k.items_per_second = items->second.value;
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end()) k.bytes_per_second = bytes->second.value;
            medians[run.run_name.function_name] = k;
        }
    }
    std::map<std::string, kept> medians;
};

double in_milliseconds(const median_keeper::kept& k) {
    return k.real_time * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
           benchmark::GetTimeUnitMultiplier(k.unit);
}

void figure(FILE* summary, const std::string& text) {
    std::printf("%s\n", text.c_str());
    if (summary) std::fprintf(summary, "%s\n", text.c_str());
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // A scratch installation copied from the build's installation image.
    const kqtest::scratch_folder scratch("keyquill-pieces");
    if (scratch.path().empty()) return 1;
    std::error_code copy_failed;
    fs::copy(KEYQUILL_BENCH_IMAGE_DIR, scratch.path(), fs::copy_options::recursive, copy_failed);
    if (copy_failed || chdir(scratch.path().c_str()) != 0) return 1;
    clean_lesson_text() = kqtest::read_file(keyquill::builtin_lesson_file);
    for (unsigned char c : clean_lesson_text())
        if (c > 127) {
            std::fprintf(stderr, "pieces_bench: the installed lesson file is not clean ASCII\n");
            return 1;
        }

    median_keeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (chdir("/") != 0) return 1;

    FILE* summary = nullptr;
    if (const char* path = std::getenv("KEYQUILL_BENCH_SUMMARY")) summary = std::fopen(path, "a");
    const auto& m = reporter.medians;
    const double lesson_mb = static_cast<double>(clean_lesson_text().size()) / 1e6;
    if (m.count("remove_ext_ascii_clean_file")) {
        const double ms = in_milliseconds(m.at("remove_ext_ascii_clean_file"));
        figure(summary, format("remove_ext_ascii, clean lesson file (%.2f MB)             median %.3f ms  "
                               "target <= %.0f ms: ",
                               lesson_mb, ms, clean_pass_target_ms) +
                            (ms <= clean_pass_target_ms ? "met" : "MISSED"));
    }
    if (m.count("remove_ext_ascii_one_percent_above_127"))
        figure(summary, format("remove_ext_ascii, copy with 1%% of its bytes above 127    median %.3f ms  "
                               "no target",
                               in_milliseconds(m.at("remove_ext_ascii_one_percent_above_127"))));
    if (m.count("build_line_throughput")) {
        const median_keeper::kept& k = m.at("build_line_throughput");
        figure(summary, format("build_line                                           median %.3f us a line  "
                               "(%.0f lines/s, %.1f MB/s of lesson text)  no target",
                               in_milliseconds(k) * 1000, k.items_per_second, k.bytes_per_second / 1e6));
    }
    if (m.count("write_user_speed_on_full_history"))
        figure(summary, format("write_user_speed with make_current, 99,999-byte history  median %.3f us  "
                               "no target",
                               in_milliseconds(m.at("write_user_speed_on_full_history")) * 1000));
    if (m.count("lesson_position_on_10_mb_own_text"))
        figure(summary, format("lesson_position, 10 MB own text                      median %.3f ms  "
                               "no target",
                               in_milliseconds(m.at("lesson_position_on_10_mb_own_text"))));
    if (m.count("bell_read_at_a_wrong_key"))
        figure(summary, format("sound_config_read at a wrong key, settings unchanged     median %.3f us  "
                               "no target",
                               in_milliseconds(m.at("bell_read_at_a_wrong_key")) * 1000));
    if (summary) std::fclose(summary);
    return 0;
}
