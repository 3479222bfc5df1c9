// The hazards a program meets from the world around it rather than from its own files: other
// runs at the same time, a full disk, a terminal stop, closed standard descriptors, files that are
// FIFOs or links, and control bytes where text is expected.
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "generator.hpp"
#include "image.hpp"
#include "plan.hpp"

namespace kqtest::soak {

namespace {

// Kept apart from the case's own stream, so that adding a hazard leaves the rest of a case as
// its seed drew it before.
constexpr std::uint64_t hazard_stream = 0x6a09e667f3bcc909ull;
constexpr std::uint64_t life_stream = 0xbb67ae8584caa73bull;

}  // namespace

// Words with the control bytes a text from elsewhere brings: Windows line ends, tabs, NUL,
// escape sequences that would retitle or clear the screen, DEL.
std::string text_with_control_bytes(splitmix64& r) {
    static const char* const controls[] = {
        "\r\n", "\r\n", "\t", "\t", "\033]0;retitled\007", "\033[2J", "\033[31m",
        "\x01", "\x08", "\x0b", "\x0c", "\x1b", "\x7f", "\x1f", "\r",
    };
    std::string text = words_text(r, static_cast<std::size_t>(r.between(100, 1500)), 0.05, true);
    for (int i = r.between(1, 25); i > 0; --i) {
        const std::size_t at = r.below(text.size() + 1);
        const std::string piece = r.chance(0.1) ? std::string(1, '\0') : std::string(r.pick(controls));
        text.insert(at, piece);
    }
    return text;
}

namespace {

std::string name_with_control_bytes(splitmix64& r) {
    static const char* const names[] = {
        "ab\ncd", "ann\te", "\033[31mred", "bob\x7f", "a\x01z", "zoe\r", "mary\nann\n", "\x1b\x1b",
    };
    if (r.chance(0.7)) return r.pick(names);
    std::string name = random_bytes(r, 2, 30, false);
    name[r.below(name.size())] = static_cast<char>(r.chance(0.2) ? 127 : r.between(1, 31));
    return name;
}

}  // namespace

// A run that races another on the same files: typing (appends), registration, a raw reset.
std::vector<std::string> racing_command(splitmix64& r) {
    switch (r.weighted({40, 15, 15, 10, 10, 10})) {
        case 0: return {"select", std::to_string(r.between(1, 15))};
        case 1: return {"mkuser", r.chance(0.8) ? "racer" : "ab"};
        case 2: return {"reset", "raw"};
        case 3: return {"myown"};
        case 4: return {};
        default: return {"ls"};
    }
}

// A block that is recorded: a first key, more than ten seconds, then a quit.
void add_recorded_quit(splitmix64& r, std::vector<step>& steps) {
    step first;
    for (int i = r.between(1, 12); i > 0; --i) first.bytes += static_cast<char>(r.between(33, 126));
    steps.push_back(first);
    step quit;
    quit.bytes = r.chance(0.5) ? "\t" : "\033";
    quit.pause = 10.8;
    quit.together = true;
    steps.push_back(quit);
}

bool typing_command(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "practice" || args[0] == "start")) return true;
    return args.empty() || args[0] == "select" || args[0] == "myown" || args[0] == "ls" || args[0] == "cch" ||
           (args[0] == "continue" && args.size() <= 2);
}

namespace {

// The answer that lets a registration or a raw reset empty the history goes in with the others'
// records.
void answer_together(plan& c) {
    for (step& s : c.steps) {
        const std::size_t n = s.bytes.size();
        if (n >= 2 && (s.bytes.compare(n - 2, 2, "y\n") == 0 || s.bytes.compare(n - 2, 2, "n\n") == 0)) {
            s.together = true;
            return;
        }
    }
}

}  // namespace

void make_working(splitmix64& r, plan& p) {
    p.faults.clear();
    p.conf = std::string("\1\1", 2) + static_cast<char>(r.between(1, 2)) + std::string("\0\1\1", 3);
    p.conf_kind = "registered, one or two lines a block";
    if (p.history_kind != "name" && p.history_kind != "records") {
        p.history = "RACER\n\n";
        p.history_kind = "name";
    }
}

plan racing_run(splitmix64& r, const plan& base) {
    plan c = base;
    c.companions.clear();
    c.program = program_kind::keyquill;
    c.closed_descriptors.clear();
    c.stop_before_step = -1;
    c.mid_signal = 0;
    c.empty_argv = false;
    c.hang_up_at = c.resize_at = -1;
    c.args = racing_command(r);
    c.pipe_input = r.chance(0.2);
    c.steps = key_stream(r, c);
    tidy_steps(c);
    // Most racing runs record blocks, so that appends meet appends.
    if (typing_command(c.args) && r.chance(0.8))
        add_recorded_quit(r, c.steps);
    else
        answer_together(c);
    c.end_signal = r.chance(0.5) ? SIGTERM : SIGHUP;
    c.end_with_eof = r.chance(0.4);
    return c;
}

const char* const regular_only[3] = {"keyquill.conf", "my_own.txt", "speed/user_speed.info"};

bool has_control_byte(const std::string& text) {
    for (const unsigned char c : text)
        if (c < 32 || c == 127) return true;
    return false;
}

void draw_hazards(plan& p) {
    splitmix64 r(p.seed ^ hazard_stream);
    for (const char* name : regular_only)
        if (r.chance(0.03)) p.faults[name] = static_cast<fault>(static_cast<int>(fault::fifo) + static_cast<int>(r.below(3)));
    if (r.chance(0.08)) {
        p.own = text_with_control_bytes(r);
        p.own_kind = "control bytes";
    }
    if (p.args.size() == 2 && p.args[0] == "mkuser" && r.chance(0.3)) p.args[1] = name_with_control_bytes(r);

    const std::string& header = image_file("speed/blocks.tsv");
    p.block_log_present = !header.empty() && r.chance(0.9);
    if (p.block_log_present) {
        p.block_log = header;
        // Rows left by earlier runs: the soak checks they stay as they were, whatever is in them.
        const std::size_t tabs = static_cast<std::size_t>(std::count(header.begin(), header.end(), '\t'));
        for (int row = r.chance(0.5) ? r.between(1, 6) : 0; row > 0; --row) {
            for (std::size_t column = 0; column <= tabs; ++column)
                p.block_log += (column ? "\t" : "") + std::to_string(r.below(1000));
            p.block_log += '\n';
        }
    }

    // A full disk needs root to mount one; the installation cases then ask for it.
    if (r.chance(0.05)) {
        p.speed_free_pages = r.chance(0.7) ? 0 : 1;
        // Blanks up to a little less than a record short of a page: with no page free, the next
        // record then fits only in part.
        constexpr std::size_t page = 4096;
        const std::size_t room = static_cast<std::size_t>(r.between(1, 260));
        const std::size_t pad = (2 * page - room - p.history.size() % page) % page;
        if (pad > 0 && !p.history.empty()) p.history += std::string(pad - 1, ' ') + "\n";
    }
    if (r.chance(0.03)) p.installation_free_pages = r.chance(0.7) ? 0 : 1;

    if (r.chance(0.04)) {
        for (int fd = 0; fd < 3; ++fd)
            if (r.chance(0.5)) p.closed_descriptors.push_back(fd);
        if (p.closed_descriptors.empty()) p.closed_descriptors.push_back(r.between(0, 2));
    }
    if (!p.steps.empty() && !p.pipe_input && r.chance(0.06))
        p.stop_before_step = static_cast<int>(r.below(p.steps.size()));

    if (r.chance(0.08)) {
        // Races are worth most on an installation that works: registered, whole settings, no
        // file in the way, so that every run gets as far as its records.
        if (r.chance(0.75)) {
            make_working(r, p);
            p.closed_descriptors.clear();
            p.speed_free_pages = p.installation_free_pages = -1;
        }
        p.companion_delay = r.chance(0.5) ? 0 : 0.5 * r.real();
        for (int i = r.between(1, 2); i > 0; --i) p.companions.push_back(racing_run(r, p));
        if (typing_command(p.args) && !p.pipe_input && r.chance(0.5)) add_recorded_quit(r, p.steps);
    }
}

void draw_life(plan& p) {
    splitmix64 r(p.seed ^ life_stream);
    // A terminal closed under the program: the window shut, the connection lost.
    if (!p.pipe_input && p.stop_before_step < 0 && r.chance(0.03)) p.hang_up_at = 0.3 + 6 * r.real();
    if (r.chance(0.05)) {
        p.resize_at = 0.1 + 6 * r.real();
        const bool tiny = r.chance(0.3);
        p.resize_rows = static_cast<unsigned short>(tiny ? r.between(0, 6) : r.between(10, 90));
        p.resize_cols = static_cast<unsigned short>(tiny ? r.between(0, 30) : r.between(20, 260));
    }
    if (!p.pipe_input && !p.steps.empty() && r.chance(0.05)) p.rush = true;
    if (p.speed_free_pages < 0 && r.chance(0.02)) p.speed_read_only = true;
    if (r.chance(0.03)) p.quota = true;
    else if (r.chance(0.03)) p.late_errors = true;
    for (plan& c : p.companions) {
        // What happens to the files happens to every run; the terminal is each run's own.
        c.speed_read_only = p.speed_read_only;
        c.quota = p.quota;
        c.late_errors = p.late_errors;
        if (!c.pipe_input && r.chance(0.1)) c.rush = true;
    }
}

}  // namespace kqtest::soak
