// Drives the built keyquill in a pseudo-terminal, the way a typist would, and times what a typist
// feels: every key from the moment it is written to the terminal until its coloured echo comes
// back, the start of a run, and the memory a whole run holds. Beside keyquill runs the floor, a
// minimal program that reads one key in the same terminal mode and echoes it, once plain and once
// with the two stty shell calls keyquill makes around every key read. The three take their keys
// in turn, one key each and the first of them changing at every column, so that a noisy machine
// slows all of them alike.
//
// Usage: whole_program_bench --keyquill BIN --floor BIN --image DIR [--lines N] [--runs N]
//   --lines  practice lines typed in the latency run (78 keys of each kind per line; default 28)
//   --runs   run starts timed for every lesson and mode (default 10)
// With KEYQUILL_BENCH_SUMMARY naming a file, each figure is also appended there with its target.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using steady = std::chrono::steady_clock;

double seconds_between(steady::time_point from, steady::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The banner's pause at every start, which a run start is measured beyond.
constexpr double banner_pause_seconds = 1.0;
// Columns typed on a practice line.
constexpr int typed_columns = 78;

// Targets, as the issue gives them for this machine.
constexpr double key_median_target_ms = 6.0;
constexpr double key_p99_target_ms = 10.0;
constexpr double judge_overhead_target_ms = 0.2;
constexpr double run_start_target_ms = 30.0;
constexpr double peak_resident_target_mib = 8.0;

// Thrown, not exited, so that the programs started and the temporary folders go on the way out.
[[noreturn]] void give_up(const std::string& why) { throw std::runtime_error(why); }

// Shows terminal bytes with their control characters spelled out, for messages.
std::string visible(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c == '\033') text += "\\e";
        else if (c == '\r') text += "\\r";
        else if (c == '\n') text += "\\n";
        else if (c == '\b') text += "\\b";
        else if (c < 32 || c >= 127) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            text += code;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// A temporary HOME holding a fresh installation copied from the build's installation image, with
// a registered user, as registration leaves it.
class installation {
public:
    explicit installation(const std::string& image) {
        std::string pattern = (fs::temp_directory_path() / "keyquill-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) give_up("cannot make a temporary folder");
        root_ = pattern;
        home_ = root_ + "/home";
        fs::create_directories(home_);
        fs::copy(image, dir(), fs::copy_options::recursive);
        write("speed/user_speed.info", "BENCH\n\n");
        set_setting(0, 1);
    }
    ~installation() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    installation(const installation&) = delete;
    installation& operator=(const installation&) = delete;

    const std::string& home() const { return home_; }
    std::string dir() const { return home_ + "/keyQuill"; }

    void write(const std::string& relative, const std::string& bytes) const {
        std::ofstream out(dir() + "/" + relative, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out) give_up("cannot write " + relative);
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(dir() + "/" + relative, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // Sets one byte of the six-byte settings file.
    void set_setting(std::size_t index, char value) const {
        std::string bytes = read("keyquill.conf");
        if (bytes.size() != 6) give_up("the installed settings file is not six bytes");
        bytes[index] = value;
        write("keyquill.conf", bytes);
    }

private:
    std::string root_;
    std::string home_;
};

// One program running in a pseudo-terminal of its own.
class terminal_session {
public:
    terminal_session(const std::string& program, const std::vector<std::string>& args,
                     const std::string& home) {
        int error_pipe[2];
        if (pipe2(error_pipe, O_CLOEXEC) != 0) give_up("pipe failed");
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 100;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) give_up("forkpty failed");
        if (pid_ == 0) {
            dup2(error_pipe[1], 2);
            setenv("HOME", home.c_str(), 1);
            setenv("TERM", "xterm", 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(error_pipe[1]);
        error_fd_ = error_pipe[0];
        syscall_path_ = "/proc/" + std::to_string(pid_) + "/syscall";
    }
    ~terminal_session() {
        if (!exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(error_fd_);
    }
    terminal_session(const terminal_session&) = delete;
    terminal_session& operator=(const terminal_session&) = delete;

    const std::string& output() const { return output_; }
    std::size_t mark() const { return output_.size(); }
    pid_t pid() const { return pid_; }

    // Takes in what the program has written, waiting at most that long for the first bytes.
    // Returns whether anything came.
    bool pump(long wait_microseconds) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
        timespec wait{wait_microseconds / 1000000, (wait_microseconds % 1000000) * 1000};
        if (ppoll(fds, 2, &wait, nullptr) <= 0) return false;
        bool any = false;
        char buffer[16384];
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0) {
                output_.append(buffer, static_cast<std::size_t>(got));
                any = true;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t got = read(error_fd_, buffer, sizeof buffer);
            if (got > 0) {
                error_.append(buffer, static_cast<std::size_t>(got));
                any = true;
            }
        }
        return any;
    }

    // True while the program is blocked in a read of descriptor 0 with the terminal's echo and
    // line editing off: only then is a key typed, as a person's key would reach a waiting reader.
    bool waiting_for_key() const {
        const int fd = open(syscall_path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char text[64];
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        if (got < 4) return false;
        text[got] = '\0';
        if (std::strncmp(text, "0 0x0 ", 6) != 0) return false;
        termios attributes{};
        if (tcgetattr(master_, &attributes) != 0) return false;
        return (attributes.c_lflag & (ECHO | ICANON)) == 0;
    }

    void wait_for_key_reader(double timeout_seconds = 20) {
        const steady::time_point deadline =
            steady::now() + std::chrono::microseconds(static_cast<long>(timeout_seconds * 1e6));
        while (!waiting_for_key()) {
            if (steady::now() > deadline) fail_here("the program never waited for a key");
            if (has_exited()) fail_here("the program ended while a key was to be typed");
            pump(20);
        }
    }

    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = write(master_, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) fail_here("cannot write to the terminal");
            done += static_cast<std::size_t>(wrote);
        }
    }

    // Types the key once the program waits for one, and returns the seconds from the write to
    // the moment the echo has come back in full.
    double timed_key(const std::string& key, const std::string& echo) {
        wait_for_key_reader();
        const std::size_t from = mark();
        const steady::time_point sent = steady::now();
        send(key);
        const steady::time_point deadline = sent + std::chrono::seconds(10);
        for (;;) {
            if (pump(200000)) {
                const steady::time_point came = steady::now();
                // Searched from before the write: the echo may come in several reads.
                if (output_.find(echo, from) != std::string::npos) return seconds_between(sent, came);
            }
            if (steady::now() > deadline) fail_here("no echo " + visible(echo) + " for " + visible(key));
        }
    }

    bool has_exited() {
        if (exited_) return true;
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, WNOHANG, &usage) == pid_) note_exit(status, usage);
        return exited_;
    }

    // Waits for the program to end; returns its exit status (128 + signal when killed).
    int wait_exit(double timeout_seconds = 20) {
        const steady::time_point deadline =
            steady::now() + std::chrono::microseconds(static_cast<long>(timeout_seconds * 1e6));
        while (!has_exited()) {
            if (steady::now() > deadline) fail_here("the program did not end");
            pump(1000);
        }
        while (pump(1000)) {
        }
        return status_;
    }

    // The largest resident size the process has had so far, in KiB (VmHWM), while it runs.
    long peak_resident_kib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
        return -1;
    }

    // Nanoseconds the process itself (not its children) has run on a processor so far.
    double own_cpu_seconds() const {
        std::ifstream schedstat("/proc/" + std::to_string(pid_) + "/schedstat");
        double nanoseconds = -1;
        schedstat >> nanoseconds;
        return nanoseconds / 1e9;
    }

    // After the end: the largest resident size of the process and of any child it waited for
    // (the shells and stty), in KiB, as wait4 reports it.
    long exit_max_resident_kib() const { return max_resident_kib_; }

    [[noreturn]] void fail_here(const std::string& why) const {
        const std::size_t tail = output_.size() > 600 ? output_.size() - 600 : 0;
        give_up(why + "\n  last output: " + visible(output_.substr(tail)) +
                "\n  standard error: " + visible(error_));
    }

private:
    void note_exit(int status, const rusage& usage) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        max_resident_kib_ = usage.ru_maxrss;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int error_fd_ = -1;
    std::string syscall_path_;
    bool exited_ = false;
    int status_ = -1;
    long max_resident_kib_ = -1;
    std::string output_;
    std::string error_;
};

// Finds a practice line in terminal output from `from` on: a colour sequence, then the 78 typed
// characters (79 when a newline fell into the last column) and the terminal's line end. Gives
// the position of the line's text, or npos; `last` asks for the last one instead of the first.
std::size_t find_practice_line(const std::string& out, std::size_t from, std::string* line,
                               bool last) {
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
        if ((width == 78 || width == 79) && out.compare(end, 2, "\r\n") == 0) {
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

figures summarise(std::vector<double> seconds) {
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

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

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
void wait_for_practice_line(terminal_session& program, std::size_t from, std::string& line) {
    const steady::time_point deadline = steady::now() + std::chrono::seconds(20);
    while (find_practice_line(program.output(), from, &line, true) == std::string::npos) {
        if (steady::now() > deadline) program.fail_here("no practice line shown");
        if (program.has_exited()) program.fail_here("the program ended before its next line");
        program.pump(200000);
    }
}

// The three kinds of key a typist sends, in the order typed at every column: a wrong key, the
// backspace that takes it back, then the right key.
enum key_kind { wrong_key, backspace_key, correct_key, key_kinds };
const char* const kind_names[key_kinds] = {"wrong keys", "backspace keys", "correct keys"};

struct latency_results {
    std::vector<double> keyquill[key_kinds];
    std::vector<double> floor;
    std::vector<double> floor_with_shell;
    // Processor time of each process itself, without the shells it ran, over the whole run.
    double keyquill_cpu_seconds = 0;
    double floor_cpu_seconds = 0;
    double floor_with_shell_cpu_seconds = 0;
    long peak_resident_kib = -1;   // keyquill's VmHWM just before its last key
    long exit_resident_kib = -1;   // wait4's figure for keyquill and the children it waited for
    int lines = 0;
};

latency_results measure_key_latency(const options& o) {
    installation home(o.image);
    latency_results r;
    r.lines = o.lines;
    // A real run: lesson 12 in standard mode, 4 lines per block, with a report after every block.
    terminal_session keyquill(o.keyquill, {"select", "12"}, home.home());
    terminal_session floor(o.floor, {}, home.home());
    terminal_session floor_with_shell(o.floor, {"shell"}, home.home());

    std::size_t line_mark = 0;
    std::string line;
    int rotation = 0;
    for (int n = 0; n < o.lines; ++n) {
        // Enter has no echo, so the next line shown is what tells that it was taken; right after
        // the write the program may still look blocked in the read the Enter ends.
        wait_for_practice_line(keyquill, line_mark, line);
        keyquill.wait_for_key_reader();
        for (int column = 0; column < typed_columns; ++column) {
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
                // Which of the three goes first turns at every column, so that each kind of key
                // meets each place in the turn alike: the place was seen to shift a median by
                // about 0.1 ms.
                for (int turn = 0; turn < 3; ++turn) {
                    switch ((turn + rotation) % 3) {
                    case 0:
                        r.keyquill[kind].push_back(keyquill.timed_key(keys[kind], echoes[kind]));
                        break;
                    case 1:
                        r.floor.push_back(floor.timed_key(keys[kind], floor_echo));
                        break;
                    default:
                        r.floor_with_shell.push_back(floor_with_shell.timed_key(keys[kind], floor_echo));
                        break;
                    }
                }
            }
            ++rotation;
        }
        keyquill.wait_for_key_reader();
        line_mark = keyquill.mark();
        keyquill.send("\n");
    }
    wait_for_practice_line(keyquill, line_mark, line);
    keyquill.wait_for_key_reader();
    r.peak_resident_kib = keyquill.peak_resident_kib();
    r.keyquill_cpu_seconds = keyquill.own_cpu_seconds();
    r.floor_cpu_seconds = floor.own_cpu_seconds();
    r.floor_with_shell_cpu_seconds = floor_with_shell.own_cpu_seconds();
    keyquill.send("\033");
    const int status = keyquill.wait_exit();
    if (status != 0) keyquill.fail_here("keyquill ended with status " + std::to_string(status));
    r.exit_resident_kib = keyquill.exit_max_resident_kib();
    floor.send("\033");
    floor_with_shell.send("\033");
    floor.wait_exit();
    floor_with_shell.wait_exit();
    return r;
}

struct run_start_case {
    int lesson;
    bool random_mode;
    std::vector<double> beyond_pause;
};

// Times "keyquill select N" from the Enter that starts it to its first practice line on the
// screen, less the banner's pause.
double time_run_start(const options& o, int lesson, bool random_mode) {
    installation home(o.image);
    home.set_setting(1, random_mode ? 0 : 1);
    const steady::time_point entered = steady::now();
    terminal_session keyquill(o.keyquill, {"select", std::to_string(lesson)}, home.home());
    const steady::time_point deadline = entered + std::chrono::seconds(20);
    double seconds = -1;
    while (seconds < 0) {
        if (keyquill.pump(200000) &&
            find_practice_line(keyquill.output(), 0, nullptr, false) != std::string::npos)
            seconds = seconds_between(entered, steady::now());
        if (steady::now() > deadline) keyquill.fail_here("no practice line within 20 s");
        if (seconds < 0 && keyquill.has_exited()) keyquill.fail_here("keyquill ended before its first line");
    }
    keyquill.wait_for_key_reader();
    keyquill.send("\033");
    keyquill.wait_exit();
    return seconds - banner_pause_seconds;
}

int run(int argc, char** argv) {
    const options o = parse(argc, argv);
    summary_writer out;

    std::printf("Key latency: %d practice lines of lesson 12, %d keys of each kind, keyquill and the "
                "floor taking turns...\n",
                o.lines, o.lines * typed_columns);
    std::fflush(stdout);
    const latency_results r = measure_key_latency(o);

    std::vector<double> all_keys;
    for (const std::vector<double>& kind : r.keyquill) all_keys.insert(all_keys.end(), kind.begin(), kind.end());
    const figures floor = summarise(r.floor);
    const figures shell = summarise(r.floor_with_shell);
    const figures all = summarise(all_keys);

    out.figure("key latency, floor (read one key, echo it)          n=%zu  median %.3f ms  p99 %.3f ms",
               floor.count, floor.median_ms, floor.p99_ms);
    out.figure("key latency, floor + the two stty shell calls       n=%zu  median %.3f ms  p99 %.3f ms",
               shell.count, shell.median_ms, shell.p99_ms);
    auto key_line = [&](const char* name, const figures& f) {
        const bool met = f.median_ms <= key_median_target_ms && f.p99_ms <= key_p99_target_ms;
        out.figure("key latency, keyquill, %-15s n=%zu  median %.3f ms  p99 %.3f ms  (%.1fx the floor, "
                   "%.2fx floor+shell)  target median <= %.0f ms, p99 <= %.0f ms: %s",
                   name, f.count, f.median_ms, f.p99_ms, f.median_ms / floor.median_ms,
                   f.median_ms / shell.median_ms, key_median_target_ms, key_p99_target_ms, verdict(met));
    };
    for (int kind = 0; kind < key_kinds; ++kind) key_line(kind_names[kind], summarise(r.keyquill[kind]));
    key_line("all keys", all);
    if (all.p99_ms > key_p99_target_ms && shell.p99_ms > key_p99_target_ms)
        out.figure("  note: the floor with the two shell calls alone has p99 %.3f ms: the shells and the "
                   "machine's load set the tail, not the judge",
                   shell.p99_ms);
    for (int kind = 0; kind < key_kinds; ++kind) {
        const double added = summarise(r.keyquill[kind]).median_ms - shell.median_ms;
        out.figure("judge's own time on %-15s median %+.3f ms above floor+shell   target <= %.1f ms: %s",
                   kind_names[kind], added, judge_overhead_target_ms,
                   verdict(added <= judge_overhead_target_ms));
    }

    // The latency difference above is the difference of two noisy medians; the processor time
    // of the processes themselves says directly what the judge costs (start-up and the block
    // reports included, which spread over thousands of keys come to little).
    const double keys = static_cast<double>(all_keys.size());
    out.figure("processor time of the process itself per key (schedstat, shells not counted): keyquill "
               "%.1f us, floor+shell %.1f us, floor %.1f us",
               1e6 * r.keyquill_cpu_seconds / keys, 1e6 * r.floor_with_shell_cpu_seconds / keys,
               1e6 * r.floor_cpu_seconds / keys);

    std::printf("Run start: lessons 1, 3 and 12, standard and random mode, %d runs each...\n", o.runs);
    std::fflush(stdout);
    std::vector<run_start_case> cases;
    for (int lesson : {1, 3, 12})
        for (bool random_mode : {false, true}) cases.push_back({lesson, random_mode, {}});
    // Round by round, so that a slow spell of the machine touches every case alike.
    for (int run = 0; run < o.runs; ++run)
        for (run_start_case& c : cases) c.beyond_pause.push_back(time_run_start(o, c.lesson, c.random_mode));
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

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& problem) {
        std::fprintf(stderr, "whole_program_bench: %s\n", problem.what());
        return 1;
    }
}
