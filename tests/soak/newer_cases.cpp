// The newer kinds of case: keyquill's `continue` over hostile and racing positions and its first
// registration over a log that holds rows; and keyquill-coach's merge (killed at random moments,
// racing keyquill runs that append), course and layout over a hostile coach.conf, import --code
// of a hostile tree, views over a planted cache, and writers as root in another user's
// installation or through a linked speed folder. Each starts from the plan its seed drew and
// makes the world plain around what it is about: the older kinds bring the other hazards.
#include <algorithm>
#include <string>
#include <vector>

#include "newer.hpp"
#include "generator.hpp"
#include "image.hpp"
#include "src/lessons/lesson_table.hpp"
#include "src/records/block_log.hpp"
#include "src/records/positions.hpp"

namespace kqtest::soak {

namespace {

constexpr std::uint64_t newer_stream = 0x1f83d9abfb41bd6bull;
constexpr std::uint64_t routine_stream = 0xa54ff53a5f1d36f1ull;

}  // namespace

// No hazard of the older kinds: one installation under HOME, every file where it belongs, keys
// from the terminal, no signal, no full disk, no other run.
void quiet_world(splitmix64& r, plan& p) {
    p.program = program_kind::keyquill;
    p.home = home_kind::normal;
    p.where = where_kind::home;
    p.partial_home_install = p.decoys = p.home_near_limit = false;
    p.empty_argv = false;
    if (p.rows < 24 || p.cols < 80) {
        p.rows = static_cast<unsigned short>(r.between(24, 60));
        p.cols = static_cast<unsigned short>(r.between(80, 200));
    }
    p.faults.clear();
    p.orig_state = fault::missing;
    p.tmp_in_the_way = false;
    p.lesson_kind = 0;
    p.lesson_spoils.clear();
    p.pipe_input = false;
    p.mid_signal = 0;
    p.stop_before_step = -1;
    p.hang_up_at = p.resize_at = -1;
    p.rush = p.speed_read_only = p.quota = p.late_errors = false;
    p.speed_free_pages = p.installation_free_pages = -1;
    p.closed_descriptors.clear();
    p.companions.clear();
    p.companion_delay = 0;
    p.log_kind.clear();
    p.log_state = fault::none;
    p.import_state = fault::missing;
    p.import_text.clear();
    p.end_with_eof = r.chance(0.3);
    p.end_signal = SIGTERM;
    p.own = words_text(r, static_cast<std::size_t>(r.between(200, 4000)), 0.05, true);
    p.own_kind = "words";
}

// A registered installation whose settings let every typing run go ahead.
void working(splitmix64& r, plan& p) {
    make_working(r, p);
    if (r.chance(0.3)) p.conf[1] = 0;  // random mode, which `continue` reads past
}

// The first moment of a log the cases lay out: late 2025 and on, as keyquill's own rows are.
std::int64_t log_base(splitmix64& r) { return 1766000000 + static_cast<std::int64_t>(r.below(20000000)); }

// A log of count rows from base on, a minute or two apart; timed rows carry key times.
std::vector<made_row> made_rows(splitmix64& r, row_maker& maker, std::int64_t base, std::size_t count, bool timed) {
    std::vector<made_row> rows;
    for (std::size_t i = 0; i < count; ++i)
        rows.push_back(maker.make(r, base + static_cast<std::int64_t>(i) * 97 + r.between(0, 60), row_shape{1, timed}));
    return rows;
}

std::string log_of(const std::vector<made_row>& rows) {
    std::string log = keyquill::block_log_header;
    for (const made_row& row : rows) log += row.text;
    return log;
}

// A history as keyquill leaves it: the name line, then a record for each block, at its row's
// moment or the second before, the frames of every record but the last blanked.
std::string history_of(const std::string& name, const std::vector<const made_row*>& recorded, const std::vector<std::int64_t>& when) {
    std::string history = name + "\n\n";
    for (std::size_t i = 0; i < recorded.size(); ++i) history = blank_frames(history) + record_of(*recorded[i], when[i]);
    return history;
}

namespace {

// ---- keyquill's continue -------------------------------------------------------------------

// Where a lesson goes on: anywhere, just before its end (so that the block crosses it), at or
// past its end, or a place no lesson reaches.
std::int64_t drawn_place(splitmix64& r, int lesson) {
    const std::int64_t length = keyquill::lesson_table[lesson - 1].length;
    switch (r.weighted({25, 35, 8, 12, 12, 8})) {
        case 0: return static_cast<std::int64_t>(r.below(static_cast<std::uint64_t>(length)));
        case 1: return length - r.between(1, 300);
        case 2: return length;
        case 3: return length + r.between(1, 5000);
        case 4: return 20000000000000;
        default: return 999999999999999999;
    }
}

// A positions file as the writer writes it, with the continued lesson's place among others.
std::string valid_positions(splitmix64& r, int lesson, int& last) {
    std::string text = keyquill::positions_header;
    last = r.chance(0.75) ? (r.chance(0.5) && lesson > 0 ? lesson : r.between(1, 15)) : 0;
    if (last) text += "last " + std::to_string(last) + "\n";
    for (int n = 1; n <= keyquill::positions_lessons; ++n)
        if (n == lesson || n == last || r.chance(0.25)) text += "lesson " + std::to_string(n) + " " + std::to_string(drawn_place(r, n)) + "\n";
    if (r.chance(0.3))
        text += "own " + std::to_string(r.below(5000)) + " " + std::to_string(r.between(1, 6000)) + " " +
                "9f3a1c0b7d2e4f61\n";
    return text;
}

// The same file spoilt so that it no longer reads exactly so.
std::string damaged_positions(splitmix64& r, std::string text) {
    static const char* const junk[] = {
        "lesson 16 5\n", "lesson 0 1\n", "lesson 3 -5\n", "lesson 3 1234567890123456789\n", "last 0\n", "last 16\n",
        "own 1 2 XYZ\n", "lesson 3\n", "lesson  3 4\n", " lesson 3 4\n", "lesson 3 4 5\n", "next 4\n", "\n",
    };
    switch (r.below(8)) {
        case 0: return "keyquill positions 2\n" + text.substr(std::string(keyquill::positions_header).size());
        case 1: text.pop_back(); return text;
        case 2: {
            std::string crlf;
            for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            return crlf;
        }
        case 3: {
            // A line given twice.
            const std::string lines = text.substr(std::string(keyquill::positions_header).size());
            return lines.empty() ? text + "lesson 3\n" : text + lines.substr(0, lines.find('\n') + 1);
        }
        case 4: return text + random_bytes(r, 1, 200, true);
        case 5: return std::string();
        case 6: {
            // Cut short inside a line, as a writer that never finished leaves it.
            std::size_t cut = text.size() / 2;
            if (text[cut - 1] == '\n') --cut;
            return text.substr(0, cut);
        }
        default: return text + r.pick(junk);
    }
}

// The lesson number of a `continue N` run, drawn as a typist gives it; odd ones now and then.
std::string continue_number(splitmix64& r, int lesson) {
    static const char* const odd[] = {"16", "0", "99", "-1", "x", "", "05", "100"};
    return r.chance(0.92) ? std::to_string(lesson) : std::string(r.pick(odd));
}

plan continue_run(splitmix64& r, const plan& base, int lesson, bool together) {
    plan c = base;
    c.companions.clear();
    c.args = {"continue", std::to_string(lesson)};
    c.steps = whole_lines_keys(r, c, r.between(1, 5), together);
    c.end_signal = r.chance(0.5) ? SIGTERM : SIGHUP;
    c.end_with_eof = r.chance(0.4);
    return c;
}

void draw_continued(splitmix64& r, plan& p) {
    quiet_world(r, p);
    working(r, p);
    if (r.chance(0.1)) p.conf[4] = 0;  // the own text as the source: `continue` goes on with it
    const int lesson = r.between(1, 15);
    p.args = r.chance(0.25) ? std::vector<std::string>{"continue"} : std::vector<std::string>{"continue", continue_number(r, lesson)};
    static const fault states[] = {fault::fifo, fault::outside, fault::device, fault::loop, fault::directory,
                                   fault::unreadable, fault::read_only, fault::empty};
    p.positions_state = r.chance(0.15) ? fault::missing : r.chance(0.8) ? fault::none : r.pick(states);
    int last = 0;
    std::string text = valid_positions(r, lesson, last);
    const bool damaged = r.chance(0.2);
    if (damaged) text = damaged_positions(r, text);
    if (r.chance(0.04)) text += std::string(keyquill::positions_size_limit, '#');  // too large to be one
    p.positions = text;
    p.positions_valid = !damaged && text.size() <= keyquill::positions_size_limit &&
                        (p.positions_state == fault::none || p.positions_state == fault::read_only);
    p.positions_last = p.positions_valid ? last : 0;
    const bool racing = r.chance(0.3);
    p.steps = whole_lines_keys(r, p, r.between(1, 6), racing);
    if (racing) {
        // Runs of one lesson and of two at once, whose first blocks end in the same moment.
        p.companion_delay = r.chance(0.5) ? 0 : 0.4 * r.real();
        for (int i = r.between(1, 2); i > 0; --i)
            p.companions.push_back(continue_run(r, p, r.chance(0.5) ? lesson : r.between(1, 15), true));
    }
}

// ---- keyquill's first registration ---------------------------------------------------------

void draw_first_start(splitmix64& r, plan& p) {
    quiet_world(r, p);
    working(r, p);
    if (r.chance(0.5)) p.conf[0] = 0;  // the welcome screens come first
    p.history.clear();
    p.history_kind = "empty";
    // Rows of blocks from elsewhere (a merge before any registration): a first registration
    // has no history to empty and must keep them.
    row_maker maker;
    const std::vector<made_row> rows = made_rows(r, maker, log_base(r), static_cast<std::size_t>(r.between(1, 200)), r.chance(0.3));
    p.block_log = log_of(rows);
    p.block_log_present = true;
    p.log_kind = "of " + std::to_string(rows.size()) + " rows from elsewhere";
    static const char* const names[] = {"ada", "grace", "linus", "ken"};
    p.args = r.chance(0.7) ? std::vector<std::string>{"start"} : std::vector<std::string>{"mkuser", r.pick(names)};
    const bool racing = r.chance(0.25);
    p.steps = whole_lines_keys(r, p, r.between(0, 3), racing);
    // Two first starts at once register once.
    if (racing) {
        plan c = p;
        c.companions.clear();
        c.args = {"start"};
        c.steps = whole_lines_keys(r, c, r.between(1, 3), true);
        p.companions.push_back(std::move(c));
    }
}

// ---- keyquill's first start from an install ---------------------------------------------------

// The home is laid out before the banner, in a few milliseconds: a signal then, SIGKILL most of
// all, stops it half way, and the next start must lay it out whole and leave nothing behind.
void draw_installed_start(splitmix64& r, plan& p) {
    quiet_world(r, p);
    p.installed = true;
    p.where = where_kind::nowhere;
    p.conf = image_file("keyquill.conf");  // what the lay-out brings: the welcome screens come first
    p.args = r.chance(0.8) ? std::vector<std::string>{"start"} : std::vector<std::string>{};
    p.steps = whole_lines_keys(r, p, r.between(0, 2), false);
    static const int signals[] = {SIGKILL, SIGKILL, SIGKILL, SIGTERM, SIGINT, SIGHUP};
    if (r.chance(0.7)) {
        p.mid_signal = r.pick(signals);
        p.mid_signal_at = 0.001 + 0.03 * r.real();
    }
    if (r.chance(0.2)) {
        // Two first starts at once.
        plan c = p;
        c.companions.clear();
        c.mid_signal = 0;
        p.companions.push_back(std::move(c));
    }
    if (p.mid_signal) {
        plan next = p;
        next.companions.clear();
        next.mid_signal = 0;
        next.args = {"start"};
        next.steps = whole_lines_keys(r, next, 1, false);
        p.after.push_back(std::move(next));
    }
}

// ---- keyquill's daily routine ----------------------------------------------------------------

// A command of the routine, or one of its words gone wrong.
std::vector<std::string> routine_command(splitmix64& r) {
    static const char* const odd[] = {"x", "", "OWN", "own ", " own", "0", "16", "-1", "05", "99", "1x", "--help", "practice", "last"};
    auto odd_word = [&r]() { return r.chance(0.2) ? random_bytes(r, 1, 30, false) : std::string(r.pick(odd)); };
    switch (r.weighted({24, 5, 2, 12, 16, 10, 3, 5, 15, 2})) {
        case 0: return {"practice"};
        case 1: return {"practice", odd_word()};
        case 2: return {"practice", "x", odd_word()};
        case 3: return {"continue"};
        case 4: return {"continue", r.chance(0.9) ? std::to_string(r.between(1, 15)) : std::string(r.chance(0.5) ? "07" : "7")};
        case 5: return {"continue", "own"};
        case 6: return {"continue", "Own"};
        case 7: return {"continue", odd_word()};
        case 8: return {"start"};
        default: return {"start", odd_word()};
    }
}

// What stands at speed/practice.txt: the coach's text as it writes one (prose, code), what could
// be there instead (nothing to type, bytes of every value, a text of megabytes, a word longer than
// a line), and what must be refused by name.
void draw_practice_text(splitmix64& r, plan& p) {
    p.practice_state = fault::none;
    std::string& text = p.practice_text;
    switch (r.weighted({10, 6, 20, 16, 6, 6, 5, 3, 3, 6, 6, 5, 4, 3, 3})) {
        case 0: p.practice_state = fault::missing; p.practice_kind = "missing"; break;
        case 1: p.practice_state = fault::empty; p.practice_kind = "empty"; break;
        case 2: p.practice_kind = "words"; text = words_text(r, static_cast<std::size_t>(r.between(1, 6000)), 0.1, true); break;
        case 3: p.practice_kind = "code"; text = code_text(r); break;
        case 4: p.practice_kind = "binary"; text = random_bytes(r, 1, 4000, true); break;
        case 5: p.practice_kind = "control bytes"; text = text_with_control_bytes(r); break;
        case 6: {
            p.practice_kind = "nothing to type";
            static const char* const untypable[] = {" ", "\t", "\n", "\r\n", "\x0b", "\x0c", "\x01", "\x1b", "\x7f", "\xc3\xa9", "\xff"};
            for (int i = r.between(0, 300); i > 0; --i) text += i % 7 == 0 ? std::string(1, '\0') : std::string(r.pick(untypable));
            break;
        }
        case 7: {
            p.practice_kind = "huge";
            const std::string chunk = words_text(r, 1 << 16, 0.02, true);
            const std::size_t size = static_cast<std::size_t>(r.between(2, 8)) << 20;
            while (text.size() < size) text += chunk;
            text.resize(size);
            break;
        }
        case 8: {
            p.practice_kind = "one word longer than a line";
            for (int i = r.between(79, 20000); i > 0; --i) text += static_cast<char>(r.between(33, 126));
            break;
        }
        case 9: p.practice_state = fault::outside; text = words_text(r, 400, 0, true); break;
        case 10: p.practice_state = fault::fifo; break;
        case 11: p.practice_state = fault::directory; break;
        case 12: p.practice_state = fault::device; break;
        case 13: p.practice_state = fault::unreadable; text = words_text(r, 400, 0, true); break;
        default: p.practice_state = fault::read_only; p.practice_kind = "words"; text = words_text(r, 2000, 0.1, true); break;
    }
}

// The routine's commands meet what the older kinds meet: the plan keeps its drawn world (files
// faulted, full disks, signals, closed descriptors, a terminal hung up), and a little over half
// of the cases get an installation that works, so that most runs reach their lines.
void draw_routine(splitmix64& r, plan& p) {
    p.program = program_kind::keyquill;
    p.empty_argv = false;
    // Drawn afresh: the runs beside it were made for an installation this case changes.
    p.companions.clear();
    p.after.clear();
    if (r.chance(0.55)) {
        p.home = home_kind::normal;
        p.where = where_kind::home;
        p.partial_home_install = p.home_near_limit = false;
        make_working(r, p);
        if (r.chance(0.6)) p.closed_descriptors.clear();
        if (r.chance(0.2)) p.conf[4] = 0;  // the own text as the source: start and continue alone take it
        if (r.chance(0.3)) p.conf[1] = 0;  // random mode, which continue and practice read past
        if (r.chance(0.15)) p.conf[0] = 0;  // the welcome screens first
        if (r.chance(0.5)) {
            p.own = words_text(r, static_cast<std::size_t>(r.between(100, 5000)), 0.05, true);
            p.own_kind = "words";
        }
    }
    p.args = routine_command(r);
    draw_practice_text(r, p);
    if (fault_of(p, "speed") == fault::none && r.chance(0.5)) {
        static const fault states[] = {fault::fifo, fault::outside, fault::directory, fault::empty, fault::read_only};
        p.positions_state = r.chance(0.85) ? fault::none : r.pick(states);
        int last = 0;
        std::string text = valid_positions(r, r.between(1, 15), last);
        // The own text continued after the last lesson.
        const bool latest_own = r.chance(0.3);
        if (latest_own) {
            const std::size_t after = text.find('\n', text.rfind(last ? "last " : keyquill::positions_header)) + 1;
            text.insert(after, "latest own\n");
        }
        const bool damaged = r.chance(0.15);
        if (damaged) text = damaged_positions(r, text);
        p.positions = text;
        p.positions_valid = !damaged && (p.positions_state == fault::none || p.positions_state == fault::read_only);
        p.positions_last = p.positions_valid ? last : 0;
        p.positions_latest_own = p.positions_valid && latest_own;
    }
    if (p.block_log_present && p.log_state == fault::none && !p.block_log.empty() && p.block_log.back() == '\n' && r.chance(0.3)) {
        // Rows of earlier runs, some of them of practice: a lesson the coach's readers skip.
        row_maker maker;
        for (made_row& row : made_rows(r, maker, log_base(r), static_cast<std::size_t>(r.between(1, 30)), r.chance(0.3))) {
            const std::size_t lesson = row.text.find('\t') + 1;
            if (r.chance(0.6)) row.text.replace(lesson, row.text.find('\t', lesson) - lesson, "practice");
            p.block_log += row.text;
        }
        p.log_kind += std::string(p.log_kind.empty() ? "" : ", ") + "with rows of practice";
    }
    p.steps = key_stream(r, p);
    tidy_steps(p);
    if (coach_cases && r.chance(0.3)) {
        // Once the runs are over, a reader of the log they added to, or a merge that rewrites it,
        // meets the rows of practice.
        static const std::vector<std::string> readers[] = {
            {"export", "--format", "csv"}, {"export", "--format", "json"}, {"progress"}, {"keys"}, {"drill"},
            {"merge", "@DIR@/speed/blocks.tsv"},
        };
        plan reader = p;
        reader.companions.clear();
        std::vector<std::string> words = {"--dir", "@DIR@"};
        const std::vector<std::string>& chosen = r.pick(readers);
        words.insert(words.end(), chosen.begin(), chosen.end());
        coach_run_of(reader, words);
        reader.closed_descriptors.clear();
        reader.mid_signal = 0;
        reader.stop_before_step = -1;
        reader.hang_up_at = reader.resize_at = -1;
        reader.rush = false;
        p.after.push_back(std::move(reader));
    }
    if (r.chance(0.25)) {
        // Runs at once on the same files: the routine's commands against each other and against
        // the older typing runs, registrations and resets.
        p.companion_delay = r.chance(0.5) ? 0 : 0.5 * r.real();
        for (int i = r.between(1, 2); i > 0; --i) {
            plan c = racing_run(r, p);
            c.after.clear();
            if (r.chance(0.7)) {
                c.args = routine_command(r);
                c.steps = key_stream(r, c);
                tidy_steps(c);
                if (typing_command(c.args) && r.chance(0.8)) add_recorded_quit(r, c.steps);
            }
            p.companions.push_back(std::move(c));
        }
        if (typing_command(p.args) && !p.pipe_input && r.chance(0.5)) add_recorded_quit(r, p.steps);
    }
}

}  // namespace

void draw_newer(plan& p) {
    // The routine's share of the newer seeds is drawn apart, so that every other newer seed still
    // draws the kind and the case it always drew.
    splitmix64 routine(p.seed ^ routine_stream);
    if (routine.chance(0.25)) {
        p.newer = newer_kind::routine;
        draw_routine(routine, p);
        return;
    }
    splitmix64 r(p.seed ^ newer_stream);
    // The coach's kinds only with the coach; another user's installation needs root.
    const int with_coach = coach_cases ? 1 : 0;
    const int as_root = geteuid() == 0 && with_coach ? 1 : 0;
    switch (r.weighted({28, 10, 8, 18 * with_coach, 12 * with_coach, 16 * with_coach, 12 * with_coach, 4 * as_root, 4 * as_root})) {
        case 0: p.newer = newer_kind::continued; draw_continued(r, p); break;
        case 1: p.newer = newer_kind::first_start; draw_first_start(r, p); break;
        case 2: p.newer = newer_kind::installed_start; draw_installed_start(r, p); break;
        case 3: p.newer = newer_kind::merge; draw_merge(r, p); break;
        case 4: p.newer = newer_kind::course; draw_course(r, p); break;
        case 5: p.newer = newer_kind::code_import; draw_code_import(r, p); break;
        case 6: p.newer = newer_kind::cache; draw_cache(r, p); break;
        case 7: p.newer = newer_kind::others_setup; draw_others_setup(r, p); break;
        default: p.newer = newer_kind::linked_speed; draw_linked_speed(r, p); break;
    }
}

}  // namespace kqtest::soak
