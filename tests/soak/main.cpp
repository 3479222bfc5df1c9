// A randomized fault and bad-input soak of the whole keyquill program.
//
// Every case builds a random installation in a temporary HOME (settings of every byte value,
// short and empty files, files missing, empty, read-only, unreadable or replaced by a directory,
// binary and huge own texts, histories around the size limit), runs the binary in a
// pseudo-terminal with a random command line and a random key stream (answers, garbage, arrow and
// function keys, NUL and 255, Tab and Esc anywhere, the end of input anywhere), and then checks
// what a user would care about:
//
//   crashes            a sanitizer report, a death by a signal this soak did not send, or an exit
//                      status the program does not give for the path it took
//   hangs              not ended within the case's limit, or CPU time spent at the end of input
//   data-loss          the history, the own text or the settings changed other than the command
//                      allows, or any other file touched
//   terminal-left-raw  the terminal's attributes differ from those before the run
//   over-memory        a keyquill-coach run's peak memory above its bound (--coach-memory MiB,
//                      default 64; twice that in a sanitizer build)
//
// Usage:
//   soak --binary PATH [--coach PATH] --image DIR --cases N --seed S [--jobs J] [--coach-memory MiB]
//        [--replay SEED] [--keep] [--stats] [--describe]
//
// With --coach, keyquill-coach's commands are cases too, alone or racing keyquill runs.
// Cases run in parallel (--jobs, default twelve times the number of cores: a case spends nearly all
// its time waiting, for the banner's second and for the keys' pauses, so cases far outnumber
// cores before the machine is busy; the soak's checks count processor time, not waiting time).
// Each case has a seed of its own,
// derived from --seed; a failing case prints it with the command that replays that case alone.
// A replay prints the case in full (command line, files, keys, output) and keeps nothing unless
// --keep is given, which leaves the case's folder in place for a look at the files. --stats
// counts which endings, messages and file changes the cases reached, to see what a run covered;
// --describe prints each case's seed and line without running it, to find the cases of a kind.
// The program's timing (its clock, its shells) is not under the soak's control, so a replay takes
// the same path but a race may need a few replays to show again.
//
// Run as root, a quarter of the cases run the program as nobody, so that file modes count for it;
// read-only then means immutable (chattr +i) for root and a mode for nobody.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "checks.hpp"
#include "image.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/session.hpp"
#include "one_case.hpp"
#include "plan.hpp"
#include "runner.hpp"

namespace kqtest::soak {
namespace {

struct settings_of_run {
    std::string binary, coach, image, self;
    std::uint64_t cases = 0, seed = 0, replay = 0;
    bool replaying = false, keep = false, stats = false, describe_only = false;
    int jobs = 0;
    long coach_memory_mib = 64;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "soak: %s\nusage: soak --binary PATH [--coach PATH] --image DIR --cases N --seed S [--jobs J] [--coach-memory MiB] [--replay SEED] [--keep] [--stats] [--describe]\n", why);
    std::exit(2);
}

std::string replay_command(const settings_of_run& s, std::uint64_t seed) {
    return s.self + " --binary " + s.binary + (s.coach.empty() ? std::string() : " --coach " + s.coach) + " --image " + s.image +
           " --replay " + std::to_string(seed);
}

void print_failure(const settings_of_run& s, const case_report& r) {
    std::string kinds;
    if (r.crash) kinds += " crash";
    if (r.hang) kinds += " hang";
    if (r.data) kinds += " data-loss";
    if (r.raw) kinds += " terminal-left-raw";
    if (r.memory) kinds += " over-memory";
    std::printf("soak: case %llu failed:%s\n", static_cast<unsigned long long>(r.seed), kinds.c_str());
    std::printf("  replay: %s\n", replay_command(s, r.seed).c_str());
    std::printf("  case: %s\n", r.description.c_str());
    for (const std::string& n : r.notes) std::printf("  %s\n", n.c_str());
    std::fflush(stdout);
}

void on_stop(int) { stop_requested = 1; }

// A program that reads a device without end must not take the machine with it: its files stop
// growing at a size no case needs (SIGXFSZ), and in a plain build its memory at an address-space
// limit (a failed allocation); a sanitizer build has its own limit, set in the programs' options.
void limit_resources() {
    const rlimit file_size = {512ul << 20, 512ul << 20};
    setrlimit(RLIMIT_FSIZE, &file_size);
    // A program a signal stops with a core dump would leave the dump in the case's folder, which
    // the checks would take for a file it wrote.
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (!sanitized_build) {
        const rlimit address_space = {2ul << 30, 2ul << 30};
        setrlimit(RLIMIT_AS, &address_space);
    }
}

// Built with AddressSanitizer: its runtime's name is in the binary.
bool has_sanitizer(const std::string& path) {
    std::string bytes;
    if (!kqtest::read_file(path, bytes)) return false;
    return bytes.find("__asan_init") != std::string::npos;
}

// The shim in the run's folder, where any user a case runs as can load it.
std::string copy_shim(const std::string& run_dir) {
#ifdef KEYQUILL_SOAK_SHIM
    std::string bytes;
    if (!kqtest::read_file(KEYQUILL_SOAK_SHIM, bytes)) return std::string();
    const std::string copy = run_dir + "/fault_shim.so";
    if (!kqtest::write_file(copy, bytes) || chmod(copy.c_str(), 0755) != 0) return std::string();
    return copy;
#else
    (void)run_dir;
    return std::string();
#endif
}

// keyquill as an install leaves it: the binary in a prefix's bin/ and the image in its
// share/keyquill, from which a first start lays a home out.
program_file install_copy(const std::string& binary, const std::string& run_dir) {
    const std::string prefix = run_dir + "/prefix", image = prefix + "/share/keyquill";
    for (const std::string& folder : {prefix, prefix + "/bin", prefix + "/share", image, image + "/speed"}) mkdir(folder.c_str(), 0755);
    for (const char* name : installation_entries)
        if (std::string(name) != "speed" && !kqtest::write_file(image + "/" + name, image_file(name))) return program_file{};
    const std::string& log = image_file("speed/blocks.tsv");
    if (!log.empty() && !kqtest::write_file(image + "/speed/blocks.tsv", log)) return program_file{};
    const std::string copy = kqtest::runnable_copy(binary, prefix + "/bin");
    return copy.empty() ? program_file{} : open_program(copy);
}

std::string absolute(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

settings_of_run parse_options(int argc, char** argv) {
    settings_of_run s;
    bool have_cases = false, have_seed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--binary") s.binary = value();
        else if (a == "--coach") s.coach = value();
        else if (a == "--coach-memory") s.coach_memory_mib = std::atol(value().c_str());
        else if (a == "--image") s.image = value();
        else if (a == "--cases") { s.cases = std::strtoull(value().c_str(), nullptr, 0); have_cases = true; }
        else if (a == "--seed") { s.seed = std::strtoull(value().c_str(), nullptr, 0); have_seed = true; }
        else if (a == "--jobs") s.jobs = std::atoi(value().c_str());
        else if (a == "--replay") { s.replay = std::strtoull(value().c_str(), nullptr, 0); s.replaying = true; }
        else if (a == "--keep") s.keep = true;
        else if (a == "--stats") s.stats = true;
        else if (a == "--describe") s.describe_only = true;
        else usage(("unknown option " + a).c_str());
    }
    if (s.binary.empty() || s.image.empty()) usage("--binary and --image are needed");
    if (!s.replaying && (!have_cases || !have_seed)) usage("--cases and --seed are needed (or --replay)");
    s.binary = absolute(s.binary);
    if (!s.coach.empty()) s.coach = absolute(s.coach);
    s.image = absolute(s.image);
    s.self = absolute("/proc/self/exe");
    if (s.jobs <= 0) s.jobs = 12 * static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    return s;
}

// The counts of the summary line, and what the cases reached for --stats.
struct tally {
    std::uint64_t crashes = 0, hangs = 0, losses = 0, raws = 0, memory = 0, internal = 0, done = 0;
    std::map<std::string, std::uint64_t> reached;

    void count(const case_report& r) {
        std::size_t at = 0;
        while (at < r.tags.size()) {
            std::size_t end = r.tags.find(' ', at);
            if (end == std::string::npos) end = r.tags.size();
            ++reached[r.tags.substr(at, end - at)];
            at = end + 1;
        }
        crashes += r.crash;
        hangs += r.hang;
        losses += r.data;
        raws += r.raw;
        memory += r.memory;
        ++done;
    }
    bool failed() const { return crashes || hangs || losses || raws || memory || internal; }
};

void replay_one(const settings_of_run& s, const program_file& program, const std::string& run_dir, tally& t) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    limit_resources();
    const case_report r = run_case(s.replay, program, run_dir, true, s.keep);
    std::printf("soak: case %llu\n  case: %s\n  reached: %s\n", static_cast<unsigned long long>(r.seed), r.description.c_str(), r.tags.c_str());
    for (const std::string& n : r.notes) std::printf("  %s\n", n.c_str());
    t.crashes += r.crash;
    t.hangs += r.hang;
    t.losses += r.data;
    t.raws += r.raw;
    t.memory += r.memory;
    t.done = 1;
}

// A case in a forked worker of its own, which sends its report back through a pipe: a worker
// that dies leaves the others and the count standing.
struct worker {
    pid_t pid;
    int fd;
    std::uint64_t seed;
    std::string text;
};

bool start_worker(const program_file& program, const std::string& run_dir, std::uint64_t seed, std::vector<worker>& running) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        signal(SIGINT, SIG_IGN);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        limit_resources();
        const std::string text = serialize(run_case(seed, program, run_dir, false, false));
        // A case cut short by the soak's own stop is no finding about the program.
        if (stop_requested) _exit(0);
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t w = write(fds[1], text.data() + written, text.size() - written);
            if (w <= 0) break;
            written += static_cast<std::size_t>(w);
        }
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    running.push_back({pid, fds[0], seed, std::string()});
    return true;
}

// Reads what the worker sent; once its pipe is closed, counts its report and says true.
bool collect_worker(const settings_of_run& s, worker& w, tally& t) {
    char buffer[8192];
    const ssize_t got = read(w.fd, buffer, sizeof buffer);
    if (got > 0) {
        w.text.append(buffer, static_cast<std::size_t>(got));
        return false;
    }
    close(w.fd);
    int status = 0;
    waitpid(w.pid, &status, 0);
    case_report r;
    if (parse_report(w.text, r)) {
        t.count(r);
        if (r.crash || r.hang || r.data || r.raw || r.memory) print_failure(s, r);
    } else if (!stop_requested) {
        ++t.internal;
        std::printf("soak: internal error: the worker of case %llu ended without a report (status %d)\n  replay: %s\n",
                    static_cast<unsigned long long>(w.seed), status, replay_command(s, w.seed).c_str());
    }
    return true;
}

void run_cases(const settings_of_run& s, const program_file& program, const std::string& run_dir, tally& t) {
    std::vector<worker> running;
    std::uint64_t next = 0;
    const std::uint64_t progress_step = std::max<std::uint64_t>(100, s.cases / 20);
    while ((next < s.cases && !stop_requested) || !running.empty()) {
        while (next < s.cases && !stop_requested && running.size() < static_cast<std::size_t>(s.jobs)) {
            if (!start_worker(program, run_dir, case_seed(s.seed, next), running)) break;
            ++next;
        }
        std::vector<pollfd> fds;
        for (const worker& w : running) fds.push_back({w.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
        if (stop_requested)
            for (const worker& w : running) kill(w.pid, SIGTERM);
        for (std::size_t i = 0; i < running.size();) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)) || !collect_worker(s, running[i], t)) {
                ++i;
                continue;
            }
            if (t.done % progress_step == 0 && t.done > 0)
                std::fprintf(stderr, "soak: %llu of %llu cases done\n", static_cast<unsigned long long>(t.done),
                             static_cast<unsigned long long>(s.cases));
            fds.erase(fds.begin() + static_cast<long>(i));
            running.erase(running.begin() + static_cast<long>(i));
        }
    }
}

}  // namespace
}  // namespace kqtest::soak

int main(int argc, char** argv) {
    using namespace kqtest::soak;
    const settings_of_run s = parse_options(argc, argv);
    // The programs run in a clean environment, in the machine's own zone: the rows and records
    // the soak dates must be read in that same zone.
    unsetenv("TZ");
    tzset();
    if (access(s.binary.c_str(), X_OK) != 0) usage(("cannot run " + s.binary).c_str());
    const program_file program = open_program(s.binary);
    if (program.fd < 0) usage(("cannot open " + s.binary).c_str());
    std::string why;
    if (!load_image(s.image, why)) usage(why.c_str());
    if (!s.coach.empty()) {
        if (access(s.coach.c_str(), X_OK) != 0) usage(("cannot run " + s.coach).c_str());
        coach_program = open_program(s.coach);
        if (coach_program.fd < 0) usage(("cannot open " + s.coach).c_str());
        coach_cases = true;
        coach_image = s.image;
        coach_memory_kib = s.coach_memory_mib * 1024;
    }
    sanitized_build = has_sanitizer(s.binary) || has_sanitizer(s.self);
    // A sanitizer build's peak counts its shadow memory and the freed memory it holds back to
    // catch late uses: an import of two megabytes that peaks at 13 MiB plainly reaches 64 there.
    // The bound is the program's, which the plain build's run holds it to; here it is doubled.
    if (sanitized_build) coach_memory_kib *= 2;

    kqtest::scratch_folder run_folder("kqsoak");
    const std::string& run_dir = run_folder.path();
    if (run_dir.empty()) usage("cannot make a temporary folder");
    if (s.keep) run_folder.keep();  // the kept case's folder lives inside it
    chmod(run_dir.c_str(), 0711);  // cases run as nobody reach their folders through it
    fault_shim = copy_shim(run_dir);
    installed_program = install_copy(s.binary, run_dir);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

    if (s.describe_only) {
        // What the run would do, case by case, without running anything.
        for (std::uint64_t i = 0; i < s.cases; ++i) {
            const std::uint64_t seed = case_seed(s.seed, i);
            std::printf("%llu %s\n", static_cast<unsigned long long>(seed), describe(make_plan(seed)).c_str());
        }
        return 0;
    }
    tally t;
    if (s.replaying)
        replay_one(s, program, run_dir, t);
    else
        run_cases(s, program, run_dir, t);
    if (s.stats)
        for (const auto& r : t.reached) std::printf("soak: reached %-50s %llu\n", r.first.c_str(), static_cast<unsigned long long>(r.second));
    std::printf("soak: %llu cases, %llu crashes, %llu hangs, %llu data-loss, %llu terminal-left-raw, %llu over-memory\n",
                static_cast<unsigned long long>(t.done), static_cast<unsigned long long>(t.crashes), static_cast<unsigned long long>(t.hangs),
                static_cast<unsigned long long>(t.losses), static_cast<unsigned long long>(t.raws), static_cast<unsigned long long>(t.memory));
    if (t.internal) std::printf("soak: %llu cases could not be judged\n", static_cast<unsigned long long>(t.internal));
    if (stop_requested) return 130;
    return t.failed() ? 1 : 0;
}
