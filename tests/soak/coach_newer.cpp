// keyquill-coach's newer kinds of case: merge of logs, histories and whole installations while
// keyquill runs append and signals fall at random moments; course and layout over a hostile
// coach.conf; import --code of a hostile tree; views over a planted cache; and writers run as
// root in another user's installation or through a speed folder that is a link.
#include <algorithm>
#include <string>
#include <vector>

#include "generator.hpp"
#include "image.hpp"
#include "newer.hpp"
#include "src/records/block_log.hpp"

namespace kqtest::soak {

void coach_run_of(plan& p, std::vector<std::string> words) {
    p.program = program_kind::coach;
    p.args = std::move(words);
    p.steps.clear();
    p.pipe_input = false;
    p.end_with_eof = true;
    p.end_signal = SIGTERM;
}

namespace {

// Sometimes the installation is named with --dir, as a typist with two of them does.
std::vector<std::string> with_dir(splitmix64& r, std::vector<std::string> words) {
    if (r.chance(0.25)) words.insert(words.begin(), {"--dir", "@DIR@"});
    return words;
}

// A keyquill run beside the coach's that types whole one-line blocks: each line's Enter appends
// a record and a row, so that rows arrive all through the coach's work, which starts a second or
// so in, once keyquill's banner is over.
plan appending_run(splitmix64& r, const plan& base) {
    plan c = base;
    c.companions.clear();
    c.after.clear();
    c.program = program_kind::keyquill;
    c.mid_signal = 0;
    c.conf[2] = 1;
    c.args = r.chance(0.5) ? std::vector<std::string>{"select", std::to_string(r.between(1, 15))}
                           : std::vector<std::string>{"continue", std::to_string(r.between(1, 15))};
    c.steps = whole_lines_keys(r, c, r.between(5, 20), false);
    c.end_signal = SIGTERM;
    c.end_with_eof = r.chance(0.4);
    return c;
}

// ---- merge -----------------------------------------------------------------------------------

std::string without_line_end(const std::string& row) { return row.substr(0, row.size() - 1); }

// The keys field of a row swapped for another's: the same block, whatever its keys say.
std::string with_keys_of(const std::string& row, const std::string& other) {
    auto keys_field = [](const std::string& text, std::size_t& begin, std::size_t& end) {
        begin = 0;
        for (int tab = 0; tab < 12; ++tab) begin = text.find('\t', begin) + 1;
        end = text.find('\t', begin);
    };
    std::size_t b1, e1, b2, e2;
    keys_field(row, b1, e1);
    keys_field(other, b2, e2);
    return row.substr(0, b1) + other.substr(b2, e2 - b2) + row.substr(e1);
}

// A record's block, for the check that a merge brought it in.
merged_record block_of(const made_row& row, std::int64_t when) {
    return merged_record{when, row.keystrokes, row.errors, row.seconds};
}

struct merge_world {
    row_maker maker;
    std::int64_t base = 0;
    std::vector<made_row> own;                  // the installation's rows
    std::vector<const made_row*> own_recorded;  // those with a record in its history
    bool timed = false;
    bool history_copied = false, log_copied = false;
};

// Another machine's log: its own blocks before, among and after this log's, some of this log's
// (as they are, or with other keys), a damaged row or two, and perhaps no last line end.
std::string other_log(splitmix64& r, merge_world& w, plan& p, std::vector<made_row>& theirs) {
    const std::size_t count = static_cast<std::size_t>(r.chance(0.3) ? r.between(1, 50) : r.between(100, 4000));
    const std::int64_t first = w.base - static_cast<std::int64_t>(r.below(400000));
    for (std::size_t i = 0; i < count; ++i)
        theirs.push_back(w.maker.make(r, first + static_cast<std::int64_t>(i) * 151 + r.between(0, 90), row_shape{1, w.timed}));
    std::vector<std::string> lines;
    for (const made_row& row : theirs) lines.push_back(row.text);
    for (std::size_t i = 0; i < w.own.size(); ++i) {
        if (!r.chance(0.1)) continue;
        const std::string& row = w.own[i].text;
        lines.push_back(r.chance(0.3) && !theirs.empty() ? with_keys_of(row, theirs[r.below(theirs.size())].text) : row);
    }
    for (const std::string& line : lines) p.merged_rows.push_back(without_line_end(line));
    // Roughly in time order, as a log is, with a few out of it, as a clock set back leaves it.
    std::sort(lines.begin(), lines.end());
    for (int i = r.between(0, 5); i > 0 && lines.size() > 1; --i) std::swap(lines[r.below(lines.size())], lines[r.below(lines.size())]);
    static const char* const damaged[] = {"2026-01-01T00:00:00+00:00\tx\n", "\t\t\t\n", "not a row\n", "2026-13-45T99:99:99+00:00\t3\tstandard\t1\t5\t0\t0\t10\t6.000\t30.00\t6.00\t100.00\t\t\n"};
    for (int i = r.chance(0.3) ? r.between(1, 3) : 0; i > 0; --i) lines.insert(lines.begin() + static_cast<long>(r.below(lines.size() + 1)), r.pick(damaged));
    std::string log = keyquill::block_log_header;
    for (const std::string& line : lines) log += line;
    if (r.chance(0.1) && !lines.empty()) {
        // A last row without its line end may be one cut short: it is nothing the merge owes.
        const std::string last = without_line_end(lines.back());
        p.merged_rows.erase(std::remove(p.merged_rows.begin(), p.merged_rows.end(), last), p.merged_rows.end());
        log.pop_back();
    }
    return log;
}

// Another machine's history: records of blocks it has no row for, records of this log's blocks,
// and now and then a record that does not read.
std::string other_history(splitmix64& r, merge_world& w, plan& p, const std::vector<made_row>& their_rows) {
    std::vector<made_row> only_records;
    const std::int64_t first = w.base - static_cast<std::int64_t>(r.below(900000)) - 1000000;
    for (int i = r.between(0, 150); i > 0; --i)
        only_records.push_back(w.maker.make(r, first + static_cast<std::int64_t>(only_records.size()) * 173, row_shape{1, false}));
    std::vector<const made_row*> recorded;
    std::vector<std::int64_t> when;
    for (const made_row& row : only_records) recorded.push_back(&row), when.push_back(row.when);
    for (const made_row& row : their_rows)
        if (r.chance(0.3)) recorded.push_back(&row), when.push_back(row.when - r.between(0, 1));
    for (const made_row& row : w.own)
        if (r.chance(0.05)) recorded.push_back(&row), when.push_back(row.when - r.between(0, 1));
    // A history is in the order its blocks were typed.
    std::vector<std::size_t> order(recorded.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return when[a] < when[b]; });
    std::vector<const made_row*> sorted;
    std::vector<std::int64_t> sorted_when;
    for (std::size_t i : order) sorted.push_back(recorded[i]), sorted_when.push_back(when[i]);
    for (std::size_t i = 0; i < sorted.size(); ++i) p.merged_records.push_back(block_of(*sorted[i], sorted_when[i]));
    std::string history = history_of("LAPTOP", sorted, sorted_when);
    if (r.chance(0.15)) history += "\t+------------------ not a date -------------------+\n\t|ERROR(s):x\n\n";
    return history;
}

// One source for the merge, laid out under the starting folder; gives the word naming it.
std::string merge_source(splitmix64& r, merge_world& w, plan& p, int index) {
    const std::string name = "laptop_" + std::to_string(index);
    switch (r.weighted({30, 18, 14, 10, 7, 6, 15})) {
        case 0: {
            std::vector<made_row> theirs;
            p.extra_files.push_back({"w/" + name + ".tsv", other_log(r, w, p, theirs)});
            p.echo_only = false;
            return "@START@/" + name + ".tsv";
        }
        case 1: {
            p.extra_files.push_back({"w/" + name + "_history", other_history(r, w, p, {})});
            p.echo_only = false;
            return "@START@/" + name + "_history";
        }
        case 2: {
            // A whole keyQuill folder of another machine: its log and its history.
            std::vector<made_row> theirs;
            const std::string folder = "w/" + name + "/keyQuill";
            p.extra_files.push_back({folder + "/files", image_file("files")});
            p.extra_files.push_back({folder + "/speed/blocks.tsv", other_log(r, w, p, theirs)});
            p.extra_files.push_back({folder + "/speed/user_speed.info", other_history(r, w, p, theirs)});
            p.echo_only = false;
            return "@START@/" + name + "/keyQuill";
        }
        case 3:
            // The installation's own history, copied: every record of it stands in the log. A
            // file named twice is one file, whose blocks count once; and a block counts once
            // however many of the files hold it, so with the log's copy its records add nothing.
            if (!w.history_copied) p.extra_files.push_back({"w/own_history_copy", p.history});
            w.history_copied = true;
            return "@START@/own_history_copy";
        case 4:
            if (!w.log_copied) p.extra_files.push_back({"w/own_log_copy.tsv", p.block_log});
            w.log_copied = true;
            return "@START@/own_log_copy.tsv";
        case 5:
            // The installation merged into itself adds nothing; what it counts is its own affair.
            return r.chance(0.5) ? "@DIR@" : "@DIR@/speed/blocks.tsv";
        default: {
            p.echo_only = false;
            switch (r.below(7)) {
                case 0:
                    p.merge_must_fail = true;
                    p.extra_files.push_back({"w/" + name + ".fifo", "", fault::fifo});
                    return "@START@/" + name + ".fifo";
                case 1: {
                    // A link to a block log beside it: links are not followed.
                    std::vector<made_row> theirs;
                    p.merge_must_fail = true;
                    p.extra_files.push_back({"w/" + name + ".real", other_log(r, w, p, theirs)});
                    p.extra_files.push_back({"w/" + name + ".tsv", name + ".real", fault::link});
                    return "@START@/" + name + ".tsv";
                }
                case 2: p.merge_must_fail = true; return r.chance(0.5) ? "/dev/zero" : "/dev/null";
                case 3: p.merge_must_fail = true; return "@START@/" + name + ".missing";
                case 4:
                    p.extra_files.push_back({"w/" + name + "/notes.txt", "not an installation\n"});
                    return "@START@/" + name;
                case 5:
                    p.extra_files.push_back({"w/" + name + ".bin", random_bytes(r, 1, 3000, true)});
                    return "@START@/" + name + ".bin";
                default: {
                    // A history whose one line is longer than any row.
                    p.extra_files.push_back({"w/" + name + ".long", std::string(static_cast<std::size_t>(r.between(1, 3)) << 20, 'x')});
                    return "@START@/" + name + ".long";
                }
            }
        }
    }
}

plan merge_run(splitmix64& r, const plan& base, const std::vector<std::string>& words) {
    plan c = base;
    c.companions.clear();
    c.after.clear();
    coach_run_of(c, words);
    // Every signal, SIGKILL among them, at a random moment of the merge.
    static const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL, SIGKILL};
    c.mid_signal = 0;
    if (r.chance(0.4)) {
        // Most merges are over in tens of milliseconds: the moments crowd the first of them.
        c.mid_signal = r.pick(signals);
        c.mid_signal_at = 0.003 + 0.05 * r.real();
    }
    return c;
}

}  // namespace

void draw_merge(splitmix64& r, plan& p) {
    quiet_world(r, p);
    working(r, p);
    merge_world w;
    w.base = log_base(r);
    w.timed = r.chance(0.3);
    w.own = made_rows(r, w.maker, w.base, static_cast<std::size_t>(r.chance(0.2) ? r.between(0, 40) : r.between(200, 4000)), w.timed);
    // The newest blocks have their records in the history, which stays under the size guard's limit.
    std::vector<std::int64_t> recorded_when;
    const std::size_t records = std::min<std::size_t>(w.own.size(), static_cast<std::size_t>(r.between(0, 300)));
    for (std::size_t i = w.own.size() - records; i < w.own.size(); ++i) {
        w.own_recorded.push_back(&w.own[i]);
        recorded_when.push_back(w.own[i].when - r.between(0, 1));
    }
    p.history = history_of("RACER", w.own_recorded, recorded_when);
    p.history_kind = "a record for each of the log's newest " + std::to_string(records) + " blocks";
    p.block_log = log_of(w.own);
    p.block_log_present = true;
    p.log_kind = "of " + std::to_string(w.own.size()) + " rows";
    p.echo_only = true;
    std::vector<std::string> words = {"merge"};
    for (int i = r.between(1, 3); i > 0; --i) words.push_back(merge_source(r, w, p, i));
    // Every copied row is a block present; a copied record is one too, unless a copied row
    // stands for it, with which it counts once.
    if (w.log_copied) p.echo_present = w.own.size();
    else if (w.history_copied) p.echo_present = w.own_recorded.size();
    if (r.chance(0.25)) words.push_back("--dry-run");
    words = with_dir(r, words);
    const plan base = p;
    if (r.chance(0.35)) {
        // keyquill types blocks while the merge reads and replaces the log, and a second merge
        // may follow.
        p = appending_run(r, base);
        p.companion_delay = 1.0 + 0.8 * r.real();
        p.companions.push_back(merge_run(r, base, words));
        if (r.chance(0.3)) p.companions.push_back(r.chance(0.5) ? merge_run(r, base, words) : appending_run(r, base));
    } else {
        p = merge_run(r, base, words);
        if (r.chance(0.15)) {
            p.companion_delay = r.chance(0.5) ? 0 : 0.3 * r.real();
            p.companions.push_back(merge_run(r, base, words));
        }
    }
    // After a merge killed outright, the next one must find no leftover of it in the log's folder.
    bool killed = p.program == program_kind::coach && p.mid_signal == SIGKILL;
    for (const plan& c : p.companions) killed = killed || (c.program == program_kind::coach && c.mid_signal == SIGKILL);
    if (killed) {
        row_maker maker;
        const made_row row = maker.make(r, w.base - 5000000, row_shape{1, false});
        p.extra_files.push_back({"w/followup.tsv", keyquill::block_log_header + row.text});
        plan next = base;
        coach_run_of(next, {"merge", "@START@/followup.tsv"});
        next.merged_rows = {without_line_end(row.text)};
        next.merged_records.clear();
        next.merge_must_fail = next.echo_only = false;
        next.mid_signal = 0;
        p.after.push_back(std::move(next));
    }
}

// ---- course and layout -------------------------------------------------------------------------

namespace {

const char* const layout_names[] = {"qwerty", "dvorak", "colemak", "colemak-dh", "workman", "azerty", "qwertz"};

// coach.conf as a typist may leave it: settings and lines of their own, lines the coach cannot
// use, binary, a line without its end, huge.
std::string coach_conf_text(splitmix64& r) {
    static const char* const own_lines[] = {"# my keyboard at work\n", "colour never\n", "theme dark\n", "keyboard ergodox\n",
                                            "; a note\n", "x\n", "sound on\n", "name Ada Lovelace\n"};
    static const char* const unusable[] = {"layout klingon\n", "target_wpm 5\n", "target_wpm 500\n", "target_wpm forty\n",
                                           "layout  dvorak\n", "target_wpm 40 \n", "layout\n", "layout dvorak\r\n",
                                           "target_wpm 0040\n", "target_wpm 99999999999\n"};
    switch (r.weighted({55, 8, 8, 6, 6, 5, 12})) {
        case 0: {
            std::vector<std::string> lines;
            if (r.chance(0.7)) lines.push_back(std::string("layout ") + r.pick(layout_names) + "\n");
            if (r.chance(0.7)) lines.push_back("target_wpm " + std::to_string(r.between(10, 200)) + "\n");
            for (int i = r.between(0, 4); i > 0; --i) lines.push_back(r.pick(own_lines));
            for (int i = r.chance(0.4) ? r.between(1, 3) : 0; i > 0; --i) lines.push_back(r.pick(unusable));
            for (std::size_t i = lines.size(); i > 1; --i) std::swap(lines[i - 1], lines[r.below(i)]);
            std::string text;
            for (const std::string& line : lines) text += line;
            return text;
        }
        case 1: return random_bytes(r, 1, 3000, true);
        case 2: return "layout dvorak\ntarget_wpm 50";  // the last line without its end
        case 3: return std::string(static_cast<std::size_t>(r.between(4000, 20000)), 'l') + "\nlayout colemak\n";
        case 4: return "layout qwertz\n" + std::string(static_cast<std::size_t>(r.between(1, 4)) << 20, '#');
        case 5: return std::string();
        default: return "layout azerty\r\ntarget_wpm 45\r\n# written on Windows\r\n";
    }
}

std::vector<std::string> course_words(splitmix64& r) {
    static const char* const odd_targets[] = {"5", "300", "abc", "", "0040", "-20", "40.5", "1000000"};
    std::vector<std::vector<std::string>> options;
    if (r.chance(0.35)) options.push_back({"--status"});
    if (r.chance(0.45)) options.push_back({"--target", r.chance(0.8) ? std::to_string(r.between(10, 200)) : std::string(r.pick(odd_targets))});
    if (r.chance(0.2)) options.push_back({"--layout", r.chance(0.8) ? std::string(r.pick(layout_names)) : std::string("klingon")});
    if (r.chance(0.2)) options.push_back({"--size", std::to_string(r.between(80, 6000))});
    if (r.chance(0.5)) options.push_back({"--seed", std::to_string(r.below(100000))});
    for (std::size_t i = options.size(); i > 1; --i) std::swap(options[i - 1], options[r.below(i)]);
    std::vector<std::string> words = {"course"};
    for (const auto& option : options) words.insert(words.end(), option.begin(), option.end());
    return words;
}

std::vector<std::string> layout_words(splitmix64& r) {
    if (r.chance(0.3)) return {"layout"};
    static const char* const odd[] = {"klingon", "", "QWERTY", "dvorak ", "colemak-dhm", "--help"};
    return {"layout", r.chance(0.8) ? std::string(r.pick(layout_names)) : std::string(r.pick(odd))};
}

}  // namespace

void draw_course(splitmix64& r, plan& p) {
    quiet_world(r, p);
    working(r, p);
    row_maker maker;
    p.block_log = log_of(made_rows(r, maker, log_base(r), static_cast<std::size_t>(r.between(0, 400)), true));
    p.block_log_present = true;
    p.log_kind = "with key times";
    static const fault states[] = {fault::fifo, fault::outside, fault::device, fault::endless, fault::loop,
                                   fault::directory, fault::unreadable, fault::read_only};
    p.coach_conf_state = r.chance(0.2) ? fault::missing : r.chance(0.75) ? fault::none : r.pick(states);
    if (p.coach_conf_state == fault::endless && r.chance(0.6)) p.coach_conf_state = fault::device;
    p.coach_conf = coach_conf_text(r);
    const plan base = p;
    coach_run_of(p, with_dir(r, r.chance(0.7) ? course_words(r) : layout_words(r)));
    if (r.chance(0.25)) {
        p.companion_delay = r.chance(0.5) ? 0 : 0.3 * r.real();
        if (r.chance(0.6)) {
            plan c = base;
            coach_run_of(c, with_dir(r, r.chance(0.5) ? course_words(r) : layout_words(r)));
            p.companions.push_back(std::move(c));
        } else {
            p.companions.push_back(appending_run(r, base));
        }
    }
}

// ---- import --code -----------------------------------------------------------------------------

void draw_code_import(splitmix64& r, plan& p) {
    quiet_world(r, p);
    working(r, p);
    p.tree = draw_code_tree(r, p.seed);
    // Another user's repository only means something to root.
    if (p.tree.others && (geteuid() != 0 || p.as_nobody)) p.tree.others = false;
    std::vector<std::string> words = {"import", "--code", "@START@/code"};
    if (r.chance(0.45)) words.push_back("--dry-run");
    if (r.chance(0.2)) words.push_back("--comments");
    if (r.chance(0.3)) words.insert(words.end(), {"--size", std::to_string(r.between(200, 60000))});
    if (r.chance(0.5)) words.insert(words.end(), {"--seed", std::to_string(r.below(100000))});
    coach_run_of(p, with_dir(r, words));
    if (r.chance(0.1)) {
        p.mid_signal = r.chance(0.5) ? SIGINT : SIGTERM;
        p.mid_signal_at = 0.02 + 0.5 * r.real();
    }
}

// ---- the cache ---------------------------------------------------------------------------------

void draw_cache(splitmix64& r, plan& p) {
    quiet_world(r, p);
    working(r, p);
    row_maker maker;
    // Up to rows whose export still fits the output a run keeps whole.
    p.block_log = log_of(made_rows(r, maker, log_base(r), static_cast<std::size_t>(r.between(1, 1500)), r.chance(0.6)));
    p.block_log_present = true;
    p.log_kind = "described by a cache";
    p.cache = static_cast<cache_kind>(1 + r.weighted({12, 16, 12, 14, 20, 10, 8, 8}));
    static const char* const views[][4] = {
        {"export", "--format", "csv", ""}, {"export", "--format", "json", ""}, {"export", "--format", "tsv", ""},
        {"keys", "", "", ""},              {"keys", "--last", "40", ""},         {"progress", "", "", ""},
        {"course", "--status", "", ""},    {"drill", "--seed", "7", ""},         {"export", "--lesson", "3", ""},
        {"keys", "--min-tries", "5", ""},  {"progress", "--last", "100", ""},
    };
    std::vector<std::string> words;
    for (const char* word : r.pick(views))
        if (*word) words.push_back(word);
    coach_run_of(p, with_dir(r, words));
    // The same look once the cache is gone must print the same.
    plan again = p;
    again.after.clear();
    p.after.push_back(std::move(again));
    p.compare_after = true;
}

// ---- writers as root in another user's installation, and through a linked speed folder ------

namespace {

std::vector<std::string> writer_words(splitmix64& r, bool setup) {
    switch (r.weighted({setup ? 40 : 0, 20, 15, 10, 10, 5})) {
        case 0: return {"setup", "--from", coach_image};
        case 1: return {"drill", "--write", "--seed", std::to_string(r.below(1000))};
        case 2: return {"course", "--seed", std::to_string(r.below(1000))};
        case 3: return {"layout", r.pick(layout_names)};
        case 4: return {"import", "@START@/import.txt"};
        default: return {"course", "--target", std::to_string(r.between(10, 200))};
    }
}

}  // namespace

void draw_others_setup(splitmix64& r, plan& p) {
    quiet_world(r, p);
    working(r, p);
    p.as_nobody = false;
    p.others_installation = true;
    // A folder half laid out, as one a user began by hand.
    for (const char* name : {"help.md", "Readme.txt", "LICENSE.md", "speed/user_speed.info", "my_own.txt"})
        if (r.chance(0.3)) p.faults[name] = fault::missing;
    p.import_state = fault::none;
    p.import_text = words_text(r, static_cast<std::size_t>(r.between(1, 4000)), 0.2, true);
    row_maker maker;
    p.block_log = log_of(made_rows(r, maker, log_base(r), static_cast<std::size_t>(r.between(0, 200)), true));
    p.block_log_present = true;
    coach_run_of(p, with_dir(r, writer_words(r, true)));
}

void draw_linked_speed(splitmix64& r, plan& p) {
    quiet_world(r, p);
    working(r, p);
    // Root, for whom a link a user planted leads anywhere at all.
    p.as_nobody = false;
    p.speed_linked = true;
    p.import_state = fault::none;
    p.import_text = words_text(r, static_cast<std::size_t>(r.between(1, 4000)), 0.2, true);
    row_maker maker;
    p.block_log = log_of(made_rows(r, maker, log_base(r), static_cast<std::size_t>(r.between(1, 300)), true));
    p.block_log_present = true;
    std::vector<std::string> words = writer_words(r, false);
    if (r.chance(0.25)) words = {"export", "--format", "csv"};  // a view, which keeps its cache beside the log
    coach_run_of(p, with_dir(r, words));
}

}  // namespace kqtest::soak
