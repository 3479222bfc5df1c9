#include "runner.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/support/session.hpp"

namespace kqtest::soak {

volatile sig_atomic_t stop_requested = 0;
program_file coach_program;
program_file installed_program;
std::string fault_shim;
bool sanitized_build = false;

program_file open_program(const std::string& path) {
    program_file program;
    program.path = path;
    program.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return program;
}

namespace {

double case_limit(const plan& p) {
    double limit = 45;
    for (const step& s : p.steps) limit += s.pause + 0.03 * static_cast<double>(s.bytes.size());
    if (p.own.size() > (1u << 20)) limit += 30;
    return limit;
}

// The words of the command line, with the case's folders put in where the plan names them.
std::vector<std::string> words_of(const plan& p, const layout& l) {
    std::vector<std::string> words = p.args;
    for (std::string& w : words) {
        // A path inside the installation too: its own log given to a merge.
        const std::size_t dir = w.find("@DIR@");
        if (dir != std::string::npos) w.replace(dir, 5, l.root + "/" + l.faulted);
        const std::size_t at = w.find("@START@");
        if (at != std::string::npos) w.replace(at, 7, l.start_dir);
    }
    return words;
}

run_options options_of(const plan& p, const layout& l, const program_file& keyquill) {
    const program_file& program = p.program == program_kind::coach ? coach_program : p.installed ? installed_program : keyquill;
    run_options o;
    o.program = program.path;
    // From the descriptor root opened: nobody may not pass through the folders above the build
    // (a checkout in a 0700 temporary folder or a 0750 home), and need not.
    o.program_fd = program.fd;
    o.clean_env = true;
    // A program that reads without end is stopped by its sanitizer's own limit, as it would be by
    // the address-space limit in a plain build; the shim loads after the sanitizer's runtime.
    o.extra_env = {"ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:disable_coredump=1:print_stacktrace=1:"
                   "hard_rss_limit_mb=1024:verify_asan_link_order=0",
                   "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"};
    // The newer kinds hand the coach logs and trees of megabytes: the freed memory a sanitizer
    // holds back to catch late uses would fill its whole quarantine and pass for memory in use.
    if (p.newer != newer_kind::none) o.extra_env[0] += ":quarantine_size_mb=16";
    if ((p.quota || p.late_errors) && !fault_shim.empty() && !l.faulted.empty()) {
        o.extra_env.push_back("LD_PRELOAD=" + fault_shim);
        o.extra_env.push_back(std::string("KQSOAK_FAULTS=") + (p.quota ? "quota" : "late"));
        o.extra_env.push_back("KQSOAK_UNDER=" + l.root + "/" + l.faulted + "/");
        o.extra_env.push_back("KQSOAK_QUOTA=" + std::to_string(p.seed % 3 == 0 ? 0 : p.seed % 4000));
    }
    o.unset_home = p.home == home_kind::unset;
    o.home = l.home;
    o.term = p.term;
    o.empty_argv = p.empty_argv;
    o.rows = p.rows;
    o.cols = p.cols;
    o.working_dir = l.start_dir;
    if (p.as_nobody) {
        o.uid = nobody_uid;
        o.gid = nobody_gid;
    }
    o.held = true;
    o.job_control = p.stop_before_step >= 0;
    o.stdin_pipe = p.pipe_input;
    o.closed_descriptors = p.closed_descriptors;
    // A run that writes without end must not take the soak's memory with it.
    o.output_limit = 8u << 20;
    return o;
}

// One run of the program, its event loop cut into the steps it takes: read what the program
// wrote, see whether it ended or overran, send the mid-run signal, write what is pending, and,
// once the program waits for input with everything sent so far, give it the next key step or end
// its input.
class program_run {
public:
    program_run(const plan& p, const layout& l, const program_file& program) : p_(p), l_(l), program_(program) {}

    // False when the program could not be started.
    bool begin() {
        try {
            s_ = std::make_unique<session>(words_of(p_, l_), options_of(p_, l_, program_));
        } catch (const std::runtime_error&) {
            return false;
        }
        o_.started = true;
        // Taken before the program can touch them: they are what it must leave behind.
        s_->attributes(o_.before);
        s_->release();
        start_ = now();
        deadline_ = start_ + case_limit(p_);
        last_write_ = start_;
        return true;
    }

    // One turn of the event loop; true once the program has ended.
    bool advance() {
        s_->pump(3);
        if (s_->poll_exit()) {
            o_.seconds = now() - start_;
            return true;
        }
        const double t = now();
        if (t > deadline_ || stop_requested || idle_too_long(t)) {
            stop(t);
            return true;
        }
        send_mid_signal(t);
        terminal_events(t);
        watch_memory(t);
        if (o_.hung_up) return false;  // nothing more can reach it: it must end by itself
        if (!pending_.empty()) {
            write_pending(t);
            return false;
        }
        if (stop_phase_ == stop_phase::stopping || stop_phase_ == stop_phase::continuing) {
            stop_and_continue(t);
            return false;
        }
        // A typed Ctrl-Z stops a job for real: the soak says fg, as its user would.
        if (p_.stop_before_step >= 0 && s_->process_state() == 'T') {
            s_->signal(SIGCONT);
            return false;
        }
        if (p_.rush && rushed(t)) return false;
        if (at_barrier_ || !waits_for_input(t)) return false;
        if (next_step_ < p_.steps.size()) {
            if (static_cast<int>(next_step_) == p_.stop_before_step && stop_phase_ == stop_phase::not_yet) {
                stop_and_continue(t);
                return false;
            }
            give_next_step(t);
        } else if (!ending_) {
            end_input();
        } else {
            end_input_again();
        }
        return false;
    }

    outcome finish() {
        if (!s_) return std::move(o_);
        collect_status();
        drain_terminal();
        o_.terminal = s_->terminal_bytes();
        o_.error = s_->error();
        return std::move(o_);
    }

private:
    static constexpr double settle = 0.03;

    const plan& p_;
    const layout& l_;
    const program_file& program_;
    std::unique_ptr<session> s_;
    outcome o_;

    double start_ = 0, deadline_ = 0;
    double last_write_ = 0, blocked_since_ = -1, pause_started_ = -1, pause_cpu_ = 0;
    double stuck_since_ = -1;
    std::size_t next_step_ = 0;
    std::string pending_;
    bool mid_sent_ = false, ending_ = false, end_signal_sent_ = false;
    int eofs_sent_ = 0;
    double cpu_at_end_ = 0;

    enum class stop_phase { not_yet, stopping, continuing, done };
    stop_phase stop_phase_ = stop_phase::not_yet;
    double stop_sent_ = 0;

    double idle_since_ = -1, idle_cpu_ = -1, idle_checked_ = 0;

    // Asleep outside a read of its input, silent and using no processor time for this long: the
    // program never waits so (its banner pauses a second), so it will not go on by itself. Seen
    // early, the hang costs the soak seconds instead of the whole limit of the case.
    static constexpr double longest_idle = 10;
    bool idle_too_long(double t) {
        if (t - idle_checked_ < 0.5) return false;
        idle_checked_ = t;
        const double cpu = s_->cpu_seconds();
        if (s_->blocked_reading_stdin() || s_->process_state() == 'T' || cpu != idle_cpu_) {
            idle_since_ = t;
            idle_cpu_ = cpu;
            return false;
        }
        return t - idle_since_ > longest_idle && t - s_->last_output_time() > longest_idle;
    }

    bool canonical_mode() const { return (s_->local_flags() & ICANON) != 0; }
    bool key_awaited() const { return (s_->local_flags() & (ECHO | ICANON)) == 0; }

    // Ctrl-Z and fg while a key is awaited: stopped, the terminal must be as it was before the
    // run; going on, the key read must have echo and line editing off again. The run is a job
    // with a parent in the terminal's session, so that the stop is not dropped.
    void stop_and_continue(double t) {
        if (stop_phase_ == stop_phase::not_yet) {
            if (!key_awaited()) {
                stop_phase_ = stop_phase::done;
                return;
            }
            s_->signal(SIGTSTP);
            stop_sent_ = t;
            stop_phase_ = stop_phase::stopping;
            return;
        }
        if (stop_phase_ == stop_phase::stopping) {
            const bool stopped = s_->process_state() == 'T';
            if (!stopped && t - stop_sent_ < 0.5) return;
            termios now_set{};
            if (stopped && s_->attributes(now_set) && !same_attributes(o_.before, now_set))
                o_.stop_notes.push_back("while stopped by SIGTSTP the terminal is not as it was before the run:" +
                                        attribute_difference(o_.before, now_set));
            s_->signal(SIGCONT);
            stop_sent_ = t;
            stop_phase_ = stop_phase::continuing;
            return;
        }
        if (t - stop_sent_ < 0.15 || !s_->blocked_reading_stdin()) {
            if (t - stop_sent_ < 2) return;
        } else if (!key_awaited()) {
            o_.stop_notes.push_back("after SIGCONT the key read goes on with the terminal's echo or line editing on");
        }
        stop_phase_ = stop_phase::done;
        blocked_since_ = -1;
    }

    void send_signal(int sig) {
        s_->signal(sig);
        o_.signals_sent.insert(sig);
    }

    // Over its time, or the soak itself is told to stop.
    void stop(double t) {
        o_.hang = !stop_requested;
        o_.hang_note = "still running after " + std::to_string(static_cast<int>(t - start_)) + " s (system call: " +
                       s_->current_syscall() + ", CPU " + std::to_string(s_->cpu_seconds()).substr(0, 5) + " s, " +
                       std::to_string(next_step_) + " of " + std::to_string(p_.steps.size()) + " key steps sent" +
                       (ending_ ? ", input ended" : "") + ")";
        o_.signals_sent.insert(SIGKILL);
        s_->kill_now();
        o_.seconds = t - start_;
    }

    // The program's memory, looked at now and then while it runs: a run that grows for long is
    // seen growing, and its exit keeps no figure of its own.
    void watch_memory(double t) {
        if (t - memory_checked_ < 0.05) return;
        memory_checked_ = t;
        o_.max_rss_kib = std::max(o_.max_rss_kib, s_->peak_memory_kib());
    }
    double memory_checked_ = 0;

    // The window closed or resized at the plan's moments.
    void terminal_events(double t) {
        if (p_.resize_at >= 0 && !resized_ && t - start_ >= p_.resize_at) {
            s_->resize(p_.resize_rows, p_.resize_cols);
            resized_ = true;
        }
        if (p_.hang_up_at >= 0 && !o_.hung_up && t - start_ >= p_.hang_up_at) {
            s_->hang_up();
            o_.hung_up = true;
            o_.signals_sent.insert(SIGHUP);
            o_.signal_anywhere = true;
        }
    }

    // Typed while the program draws: the next key step goes out as soon as output came after
    // the last keys, before the program reads again. True when it sent one.
    bool rushed(double t) {
        if (next_step_ >= p_.steps.size() || at_barrier_ || static_cast<int>(next_step_) == p_.stop_before_step) return false;
        const step& next = p_.steps[next_step_];
        if (next.pause > 0 || next.together) return false;
        if (s_->last_output_time() <= last_write_ || t - last_write_ < settle) return false;
        give_next_step(t);
        write_pending(t);
        return true;
    }
    bool resized_ = false;

    void send_mid_signal(double t) {
        if (p_.mid_signal && !mid_sent_ && t - start_ >= p_.mid_signal_at) {
            send_signal(p_.mid_signal);
            mid_sent_ = true;
            o_.signal_anywhere = true;
        }
    }

    void deliver(const std::string& bytes) {
        o_.delivered += bytes;
        if (!p_.pipe_input)
            for (char c : bytes) {
                // The terminal turns these keys into signals of its own.
                if (c == 3 || c == 28) o_.signal_anywhere = true;
                if (c == 3) o_.signals_sent.insert(SIGINT);
                if (c == 28) o_.signals_sent.insert(SIGQUIT);
            }
    }

    void write_pending(double t) {
        const std::size_t wrote = s_->try_send(pending_);
        if (wrote > 0) {
            deliver(pending_.substr(0, wrote));
            pending_.erase(0, wrote);
            last_write_ = t;
            stuck_since_ = -1;
        } else if (s_->blocked_reading_stdin()) {
            // The terminal takes no more (a full line buffer): what is left is dropped.
            if (stuck_since_ < 0) stuck_since_ = t;
            if (t - stuck_since_ > 1.0) pending_.clear();
        }
    }

    // The program waits for input, has been quiet a moment, and has read everything sent so far.
    bool waits_for_input(double t) {
        if (!s_->blocked_reading_stdin()) {
            blocked_since_ = -1;
            return false;
        }
        if (blocked_since_ < 0) blocked_since_ = t;
        if (t - blocked_since_ < settle || t - s_->last_output_time() < settle || t - last_write_ < settle) return false;
        return s_->unread_input() == 0;
    }

public:
    // Waiting with its together step; and whether it still has one to send.
    bool at_barrier() const { return at_barrier_; }
    bool before_barrier() const {
        for (std::size_t i = next_step_; i < p_.steps.size(); ++i)
            if (p_.steps[i].together) return true;
        return false;
    }
    void release_barrier() {
        barrier_released_ = true;
        at_barrier_ = false;
        const double t = now();
        // Sent here and not at the next turn, so that the runs' keys go out microseconds apart.
        if (next_step_ < p_.steps.size()) {
            give_next_step(t);
            write_pending(t);
        }
    }

private:
    bool at_barrier_ = false, barrier_released_ = false;

    void give_next_step(double t) {
        const step& s = p_.steps[next_step_];
        if (s.pause > 0 && !barrier_released_) {
            if (pause_started_ < 0) {
                pause_started_ = t;
                pause_cpu_ = s_->cpu_seconds();
            }
            if (t - pause_started_ < s.pause) return;
            const double used = s_->cpu_seconds() - pause_cpu_;
            if (used >= 1.0 && !o_.spun) {
                o_.spun = true;
                o_.spin_note = "used " + std::to_string(used).substr(0, 5) + " s of CPU while waiting for a key";
            }
            pause_started_ = -1;
        }
        if (s.together && !barrier_released_) {
            at_barrier_ = true;
            return;
        }
        barrier_released_ = false;
        pending_ = s.bytes;
        ++next_step_;
        while (next_step_ < p_.steps.size() && p_.steps[next_step_].ahead && p_.steps[next_step_].pause == 0)
            pending_ += p_.steps[next_step_++].bytes;
        blocked_since_ = -1;
    }

    // Every key has been given and the program waits for more: its input ends now.
    void end_input() {
        ending_ = true;
        cpu_at_end_ = s_->cpu_seconds();
        if (p_.pipe_input) {
            s_->close_input();
        } else if (p_.end_with_eof && canonical_mode()) {
            pending_ = "\x04";
            ++eofs_sent_;
        } else {
            send_signal(p_.end_signal);
            end_signal_sent_ = true;
        }
        blocked_since_ = -1;
    }

    // It waits again after its input ended; a line read needs a second end-of-file key when the
    // first only ended a partial line.
    void end_input_again() {
        if (!p_.pipe_input && eofs_sent_ > 0 && eofs_sent_ < 3 && !end_signal_sent_ && canonical_mode()) {
            pending_ = "\x04";
            ++eofs_sent_;
        } else if (!end_signal_sent_) {
            send_signal(p_.end_signal);
            end_signal_sent_ = true;
        }
        blocked_since_ = -1;
    }

    void collect_status() {
        o_.start_error = s_->start_error();
        const exit_status& end = s_->status();
        o_.exited = end.exited;
        o_.code = end.code;
        o_.signaled = end.signaled;
        o_.signal = end.signal;
        const rusage& usage = s_->usage();
        const double cpu_total = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        if (ending_ && cpu_at_end_ >= 0) {
            o_.cpu_after_end = cpu_total - cpu_at_end_;
            if (o_.cpu_after_end >= 1.0 && !o_.spun) {
                o_.spun = true;
                o_.spin_note = "used " + std::to_string(o_.cpu_after_end).substr(0, 5) + " s of CPU after its input ended";
            }
        }
    }

    // The terminal is judged once nothing holds it any more: a shell the program started may
    // still be changing it.
    void drain_terminal() {
        const bool released = s_->drain(3);
        if (!released) s_->signal_group(SIGKILL);
        o_.after_known = s_->attributes(o_.after) && released;
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
};

}  // namespace

std::vector<outcome> run_programs(const std::vector<const plan*>& plans, double delay, const layout& l,
                                  const program_file& program) {
    std::vector<std::unique_ptr<program_run>> runs;
    for (const plan* p : plans) runs.push_back(std::make_unique<program_run>(*p, l, program));
    std::vector<int> state(runs.size(), 0);  // 0 not started, 1 running, 2 over
    const double first = now();
    double barrier_since = -1;
    for (;;) {
        bool all_over = true;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (state[i] == 0 && now() >= first + delay * static_cast<double>(i))
                state[i] = runs[i]->begin() ? 1 : 2;
            if (state[i] == 1 && runs[i]->advance()) state[i] = 2;
            all_over = all_over && state[i] == 2;
        }
        if (all_over) break;
        // The barrier opens once every run still on its way to a together step has reached it,
        // or after a while, so that a run that never gets there does not hold the others.
        bool waiting = false, everyone = true;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (state[i] == 2) continue;
            waiting = waiting || runs[i]->at_barrier();
            everyone = everyone && (state[i] == 1 && (runs[i]->at_barrier() || !runs[i]->before_barrier()));
        }
        if (!waiting) barrier_since = -1;
        else if (barrier_since < 0) barrier_since = now();
        if (waiting && (everyone || now() - barrier_since > 15)) {
            for (std::size_t i = 0; i < runs.size(); ++i)
                if (state[i] == 1 && runs[i]->at_barrier()) runs[i]->release_barrier();
            barrier_since = -1;
        }
        if (std::find(state.begin(), state.end(), 1) == state.end()) usleep(2000);  // only starts to wait for
    }
    std::vector<outcome> outcomes;
    for (auto& run : runs) outcomes.push_back(run->finish());
    return outcomes;
}

}  // namespace kqtest::soak
