#include "runner.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/support/session.hpp"

namespace kqtest::soak {

volatile sig_atomic_t stop_requested = 0;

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

run_options options_of(const plan& p, const layout& l, const program_file& program) {
    run_options o;
    o.program = program.path;
    // From the descriptor root opened: nobody may not pass through the folders above the build
    // (a checkout in a 0700 temporary folder or a 0750 home), and need not.
    o.program_fd = program.fd;
    o.clean_env = true;
    o.extra_env = {"ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:disable_coredump=1:print_stacktrace=1",
                   "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"};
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
    o.stdin_pipe = p.pipe_input;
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

    outcome run() {
        try {
            s_ = std::make_unique<session>(p_.args, options_of(p_, l_, program_));
        } catch (const std::runtime_error&) {
            return std::move(o_);
        }
        o_.started = true;
        // Taken before the program can touch them: they are what it must leave behind.
        s_->attributes(o_.before);
        s_->release();
        start_ = now();
        deadline_ = start_ + case_limit(p_);
        last_write_ = start_;
        watch();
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

    bool canonical_mode() const { return (s_->local_flags() & ICANON) != 0; }

    void watch() {
        for (;;) {
            s_->pump(3);
            if (s_->poll_exit()) return;
            const double t = now();
            if (t > deadline_ || stop_requested) {
                stop(t);
                return;
            }
            send_mid_signal(t);
            if (!pending_.empty()) {
                write_pending(t);
                continue;
            }
            if (!waits_for_input(t)) continue;
            if (next_step_ < p_.steps.size())
                give_next_step(t);
            else if (!ending_)
                end_input();
            else
                end_input_again();
        }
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
    }

    void send_mid_signal(double t) {
        if (p_.mid_signal && !mid_sent_ && t - start_ >= p_.mid_signal_at) {
            send_signal(p_.mid_signal);
            mid_sent_ = true;
        }
    }

    void deliver(const std::string& bytes) {
        o_.delivered += bytes;
        if (!p_.pipe_input)
            for (char c : bytes) {
                // The terminal turns these keys into signals of its own.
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

    void give_next_step(double t) {
        const step& s = p_.steps[next_step_];
        if (s.pause > 0) {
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
        o_.seconds = now() - start_;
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

outcome run_program(const plan& p, const layout& l, const program_file& program) {
    return program_run(p, l, program).run();
}

}  // namespace kqtest::soak
