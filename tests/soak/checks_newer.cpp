// The checks of the newer kinds of case: the positions file and the text `continue` shows, a
// first registration's block log, a merged log and what merge says, coach.conf, what a code
// import ran and read, a look over a planted cache against one without it, and whose files an
// installation holds after root worked in it.
#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "checks.hpp"
#include "image.hpp"
#include "keyquill/home_files.hpp"
#include "src/lessons/lesson_table.hpp"
#include "src/records/block_log.hpp"
#include "src/records/positions.hpp"
#include "tests/support/models.hpp"
#include "tests/support/printable.hpp"

namespace kqtest::soak {

namespace {

bool is_keyquill(const plan& p, const char* word) {
    return p.program == program_kind::keyquill && !p.args.empty() && p.args[0] == word;
}
bool has_word(const plan& p, const std::string& word) { return std::find(p.args.begin(), p.args.end(), word) != p.args.end(); }
bool ended_with(const outcome& o, int code) { return o.started && o.exited && !o.hang && o.code == code; }
bool dry_run(const plan& p) { return has_word(p, "--dry-run"); }

// The lines of a text after its first, each without its line end; a last one without an end
// is left out as cut short.
std::vector<std::string> lines_after_header(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = text.find('\n');
    if (at == std::string::npos) return lines;
    for (++at; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// ---- continue and start ------------------------------------------------------------------------

// What a positions file holds, as its writer writes it.
struct noted_places {
    std::map<int, std::string> lessons;  // the place of each lesson, as written
    int last = 0;
    bool latest_own = false;
    std::string own;  // the own text's line, empty when there is none
};

// The positions file as its writer writes it: the header, then `last`, `latest own`, the lessons
// by number and `own`, each at most once, numbers of at most 18 digits.
bool well_formed_positions(const std::string& text, noted_places& places, std::string& why) {
    const std::string header = keyquill::positions_header;
    places = noted_places();
    if (text.compare(0, header.size(), header) != 0) {
        why = "it does not start with its header";
        return false;
    }
    if (text.back() != '\n') {
        why = "its last line has no line end";
        return false;
    }
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    int stage = 0, previous = 0;
    for (const std::string& line : lines_after_header(text)) {
        std::vector<std::string> f;
        for (std::size_t at = 0;;) {
            const std::size_t blank = line.find(' ', at);
            f.push_back(line.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
            if (blank == std::string::npos) break;
            at = blank + 1;
        }
        bool ok = false;
        if (f[0] == "last" && f.size() == 2 && stage == 0 && digits(f[1])) {
            places.last = std::stoi(f[1].substr(0, 3));
            ok = places.last >= 1 && places.last <= 15 && f[1].size() <= 2;
            stage = 1;
        } else if (line == "latest own" && stage <= 1) {
            places.latest_own = ok = true;
            stage = 2;
        } else if (f[0] == "lesson" && f.size() == 3 && stage <= 3 && digits(f[1]) && f[1].size() <= 2 && digits(f[2])) {
            const int n = std::stoi(f[1]);
            ok = n > previous && n >= 1 && n <= 15;
            previous = n;
            places.lessons[n] = f[2];
            stage = 3;
        } else if (f[0] == "own" && f.size() == 4 && stage <= 3 && digits(f[1]) && digits(f[2]) && f[3].size() == 16) {
            ok = std::all_of(f[3].begin(), f[3].end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
            places.own = line;
            stage = 4;
        }
        if (!ok) {
            why = "the line \"" + escaped(line, 80) + "\" is none the writer writes there";
            return false;
        }
    }
    return true;
}

// The runs that note their place after every block they report: continue, with or without its
// word, and start.
bool notes_places(const plan& p) {
    if (p.program != program_kind::keyquill || p.args.empty()) return false;
    return (p.args[0] == "continue" && p.args.size() <= 2) || (p.args[0] == "start" && p.args.size() == 1);
}

std::size_t reports_shown(const outcome& o) {
    std::size_t count = 0;
    for (std::size_t at = o.terminal.find("SESSION SPEED"); at != std::string::npos; at = o.terminal.find("SESSION SPEED", at + 1)) ++count;
    return count;
}

// Whether every report a run showed reached the soak: its output kept whole, and no signal that
// could have fallen between a report and the writes after it (or between a quit's writes and
// its report).
bool reports_seen(const plan& p, const outcome& o) {
    return std::find(p.closed_descriptors.begin(), p.closed_descriptors.end(), 1) == p.closed_descriptors.end() &&
           !o.signal_anywhere && !o.hang && (o.exited || o.signaled) && o.terminal.size() < (4u << 20);
}

// What a case's runs of continue and start typed, for the places they note.
struct typed_by_runs {
    std::set<int> may;  // every text a run may have noted a place of
    // The runs that noted a place for certain, with their text: a report shown, its record
    // written (the last report of a run that failed may have been the failure's).
    std::vector<std::pair<std::size_t, int>> noted;
    bool untold = false;  // a run may have noted the place of a text that cannot be told
};

typed_by_runs places_typed(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes, const layout& l,
                           findings& f) {
    typed_by_runs t;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (!notes_places(*plans[i])) continue;
        const outcome& o = outcomes[i];
        const bool seen = reports_seen(*plans[i], o);
        const std::size_t shown = reports_shown(o);
        if (seen && shown == 0) continue;
        const int text = typed_text(*plans[i], plans, l);
        if (text == typed_unknown) {
            t.untold = true;
            continue;
        }
        if (text == typed_nothing) {
            // A word the run refuses, or settings that stop it: it ends before any line.
            if (shown > 0)
                f.crash.push_back("run " + std::to_string(i + 1) + " (" + plans[i]->args[0] + (plans[i]->args.size() > 1 ? " '" + escaped(plans[i]->args[1], 40) + "'" : std::string()) +
                                  ") showed a report, though it has nothing to type");
            continue;
        }
        t.may.insert(text);
        const std::size_t failed_last = o.exited && o.code != 0 ? 1 : 0;
        if (seen && shown > failed_last) t.noted.emplace_back(i, text);
    }
    return t;
}

void check_positions(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes, const layout& l,
                     const case_facts& c, const snapshot& before, const snapshot& after, std::set<std::string>& modelled,
                     findings& f) {
    if (l.installation.empty()) return;
    if (l.installation != l.faulted) {
        // The program works in a folder of files named like its own (its marker unreadable, say):
        // what continue notes there is the run's to note, and that folder is none of the case's.
        if (std::any_of(plans.begin(), plans.end(), [](const plan* p) { return notes_places(*p); }))
            modelled.insert(l.installation + "/speed/positions.txt");
        return;
    }
    const std::string path = l.installation + "/speed/positions.txt";
    const entry* b = find_entry(before, path);
    const entry* a = find_entry(after, path);
    bool writers = false;
    for (const plan* p : plans) writers = writers || notes_places(*p);
    // A start registers only where no user is: it never empties the places a user had.
    bool may_empty = c.raw_reset && c.y;
    for (const std::string& name : c.mkuser_names) may_empty = may_empty || registers(c, nullptr, name);
    if (!writers && !may_empty) return;  // the rule for every other file judges it
    modelled.insert(path);
    const typed_by_runs typed = places_typed(plans, outcomes, l, f);
    if ((!b && !a) || (b && a && same(*b, *a, false))) return;
    if (!a) {
        f.data.push_back("speed/positions.txt (" + state_text(b) + ") was removed");
        return;
    }
    if (a->type != 'f') {
        f.data.push_back("speed/positions.txt went from " + state_text(b) + " to " + state_text(a));
        return;
    }
    noted_places now;
    std::string why;
    if (!well_formed_positions(a->data, now, why)) {
        f.data.push_back("speed/positions.txt was written so that it does not read as the writer writes it: " + why);
        return;
    }
    if (!writers) {
        // Emptied to its header by a registration or a raw reset; none is made where none was.
        if (!b || !now.lessons.empty() || now.last || now.latest_own || !now.own.empty())
            f.data.push_back("speed/positions.txt went from " + state_text(b) + " to \"" + escaped(a->data, 200) +
                             "\" though no run of continue or start ran");
        return;
    }
    const plan& the_case = *plans[0];
    if (may_empty || typed.untold) return;
    // Where a write can fail, a place may rightly stay unnoted; none may be lost all the same.
    const bool writes_may_fail = l.speed_full || l.installation_full || l.speed_read_only || the_case.quota ||
                                 the_case.late_errors || fault_of(the_case, "speed") != fault::none ||
                                 the_case.positions_state == fault::read_only || the_case.positions_state == fault::directory;
    const bool alone = plans.size() == 1;
    for (const auto& [run, text] : typed.noted) {
        if (writes_may_fail) break;
        const std::string who = "run " + std::to_string(run + 1);
        if (text == typed_own && now.own.empty()) f.data.push_back(who + " reported a block of the own text, and no place of it is noted");
        if (text == typed_own && alone && !now.latest_own)
            f.data.push_back(who + " reported a block of the own text, and the file does not say it came last: \"" + escaped(a->data, 300) + "\"");
        if (text > 0 && !now.lessons.count(text))
            f.data.push_back(who + " reported a block of lesson " + std::to_string(text) + ", and no place of it is noted: \"" +
                             escaped(a->data, 300) + "\"");
        if (text > 0 && alone && (now.last != text || now.latest_own))
            f.data.push_back(who + " reported a block of lesson " + std::to_string(text) + ", and the file names another as the latest: \"" +
                             escaped(a->data, 300) + "\"");
    }
    // The latest place noted names what the last of the runs typed.
    const bool lesson_noted = std::any_of(typed.noted.begin(), typed.noted.end(), [](const auto& n) { return n.second > 0; });
    if (!writes_may_fail && lesson_noted && now.last && !typed.may.count(now.last))
        f.data.push_back("speed/positions.txt says lesson " + std::to_string(now.last) + " was continued last, which no run reported");
    if (now.latest_own && !typed.may.count(typed_own))
        f.data.push_back("speed/positions.txt says the own text came last, and no run typed it");
    if (!the_case.positions_valid || !b || b->type != 'f') return;
    noted_places kept;
    if (!well_formed_positions(b->data, kept, why)) return;
    for (const auto& [lesson, at] : kept.lessons) {
        // A place at or past its lesson's end means its start: it may come back as any such.
        if (at.size() > 15 || std::stoll(at) >= keyquill::lesson_table[lesson - 1].length) continue;
        if (!typed.may.count(lesson) && (!now.lessons.count(lesson) || now.lessons[lesson] != at))
            f.data.push_back("the place of lesson " + std::to_string(lesson) + " (" + at + "), which no run typed, was lost");
    }
    if (!kept.own.empty() && !typed.may.count(typed_own) && now.own != kept.own)
        f.data.push_back("the place of the own text (\"" + kept.own + "\"), which no run typed, became \"" + now.own + "\"");
}

// ---- a first registration ----------------------------------------------------------------------

// With no user yet there is no history to empty: the log keeps its rows (merged from another
// machine, say), whichever of start and mkuser registers.
void check_first_registration(const std::vector<const plan*>& plans, const case_facts& c, const entry* history,
                              const entry* log_before, const entry* log_after, findings& f) {
    if (!history || history->type != 'f' || !history->data.empty() || (c.raw_reset && c.y)) return;
    std::size_t registering = 0, mkusers = 0;
    for (const plan* p : plans) {
        registering += is_keyquill(*p, "start") || is_keyquill(*p, "mkuser");
        mkusers += is_keyquill(*p, "mkuser");
    }
    // A second registration would find the first one's user, and may empty the log.
    if (registering == 0 || mkusers > 1 || (mkusers == 1 && registering > 1)) return;
    if (!log_before || !log_after || log_before->type != 'f' || log_after->type != 'f') return;
    const std::vector<std::string> rows = lines_after_header(log_before->data);
    if (rows.empty()) return;
    std::multiset<std::string> now;
    for (const std::string& row : lines_after_header(log_after->data)) now.insert(row);
    std::size_t lost = 0;
    for (const std::string& row : rows) {
        auto found = now.find(row);
        if (found == now.end()) ++lost;
        else now.erase(found);
    }
    if (lost > 0)
        f.data.push_back("a first registration, with no user and no history yet, took " + std::to_string(lost) + " of the block log's " +
                         std::to_string(rows.size()) + " rows");
}

// ---- merge -------------------------------------------------------------------------------------

bool is_merge(const plan& p) { return p.program == program_kind::coach && coach_command(p) == "merge"; }

// A row's block, whatever zone it was written in and whatever its keys say: its moment and the
// eleven fields from lesson to accuracy.
std::string block_identity(const std::string& row) {
    keyquill::logged_block block;
    std::string_view keys, key_ms;
    if (!keyquill::parse_block_row(row, block, keys, key_ms)) return std::string();
    std::size_t from = row.find('\t');
    std::size_t to = from;
    for (int i = 0; i < 11 && to != std::string::npos; ++i) to = row.find('\t', to + 1);
    if (to == std::string::npos) return std::string();
    return std::to_string(block.when) + row.substr(from, to - from);
}

// The figures a history record gives a row, at its moment or the second after.
bool holds_record(const std::multimap<std::int64_t, std::string>& by_time, const merged_record& record) {
    const block_figures figures = figures_of(record.seconds, record.errors, static_cast<float>(record.keystrokes));
    const std::string errors = std::to_string(record.errors), seconds = std::to_string(record.seconds), gross = figures.gross_wpm_text();
    for (std::int64_t when = record.when; when <= record.when + 1; ++when) {
        const auto range = by_time.equal_range(when);
        for (auto it = range.first; it != range.second; ++it) {
            std::vector<std::string> fields;
            for (std::size_t at = 0;;) {
                const std::size_t tab = it->second.find('\t', at);
                fields.push_back(it->second.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
                if (tab == std::string::npos) break;
                at = tab + 1;
            }
            if (fields.size() > 8 && fields[5] == errors && fields[7] == seconds && fields[8] == gross) return true;
        }
    }
    return false;
}

std::size_t columns_of(const std::string& line) { return static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1; }

// The log a merge replaces as a whole: every row it had stays (in time order now, so anywhere),
// every new row is whole, keyquill's rows appended meanwhile stay, a merge that says it is done
// brought in every block of its files, and a dry run brought in none.
void check_merged_log(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes, bool may_empty, long records_added, bool disk_short, const entry* b, const entry* a, findings& f) {
    if (!b && !a) return;
    // A keyquill run before the merge makes the log it finds missing; what the merge then does
    // with it is not told by the case's first look.
    const bool typed_first = std::any_of(plans.begin(), plans.end(), [](const plan* p) { return p->program == program_kind::keyquill; });
    if (!b && a && typed_first) return;
    if (!b || !a || b->type != 'f' || a->type != 'f') {
        if ((b == nullptr) != (a == nullptr) || (b && a && !same(*b, *a, false)))
            f.data.push_back("the block log went from " + state_text(b) + " to " + state_text(a) + " in a merge");
        return;
    }
    const std::string header = keyquill::block_log_header;
    if (a->data.compare(0, header.size(), header) != 0 && a->data != b->data) {
        f.data.push_back("the merged block log does not start with its header: \"" + escaped(a->data.substr(0, 120), 120) + "\"");
        return;
    }
    if (!a->data.empty() && a->data.back() != '\n' && a->data != b->data) {
        f.data.push_back("the merged block log ends without a line end: \"" + escaped(a->data.substr(a->data.size() - std::min<std::size_t>(a->data.size(), 80)), 80) + "\"");
        return;
    }
    std::multiset<std::string> now;
    for (const std::string& row : lines_after_header(a->data)) now.insert(row);
    if (!may_empty) {
        std::size_t lost = 0;
        std::string first_lost;
        for (const std::string& row : lines_after_header(b->data)) {
            auto found = now.find(row);
            if (found != now.end()) {
                now.erase(found);
                continue;
            }
            if (lost++ == 0) first_lost = row;
        }
        if (lost > 0) {
            f.data.push_back("a merge lost " + std::to_string(lost) + " of the log's rows, the first \"" + escaped(first_lost, 120) + "\"");
            return;
        }
    }
    // A last row without its line end was the log's too: a keyquill run that appends ends it first,
    // and the merge keeps it as it keeps every line.
    const std::size_t last_end = b->data.rfind('\n');
    if (last_end != std::string::npos && last_end + 1 < b->data.size()) {
        auto found = now.find(b->data.substr(last_end + 1));
        if (found != now.end()) now.erase(found);
    }
    const std::size_t columns = columns_of(header.substr(0, header.size() - 1));
    std::set<std::string> from_files(plans[0]->merged_rows.begin(), plans[0]->merged_rows.end());
    for (const plan* p : plans) from_files.insert(p->merged_rows.begin(), p->merged_rows.end());
    std::size_t keyquills = 0, merged = 0;
    for (const std::string& row : now) {
        if (columns_of(row) != columns || row.find_first_of(std::string("\r\0", 2)) != std::string::npos) {
            f.data.push_back("a merge left a row of " + std::to_string(columns_of(row)) + " columns where the header has " +
                             std::to_string(columns) + ": \"" + escaped(row, 120) + "\"");
            return;
        }
        const bool from_record = row.find("\t-\t-\t-\t") != std::string::npos;
        if (from_files.count(row) || from_record) ++merged;
        else ++keyquills;
    }
    // A row keyquill appends while the merge holds the old log goes into the new one (on a disk
    // that is full, keyquill may record a block in the history whose row did not fit).
    if (!may_empty && !disk_short && records_added >= 0 && keyquills < static_cast<std::size_t>(records_added))
        f.data.push_back("keyquill appended " + std::to_string(records_added) + " records to the history while the log was merged, and " +
                         std::to_string(keyquills) + " rows of them are in the log");
    bool only_dry = true;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (!is_merge(*plans[i])) continue;
        if (!dry_run(*plans[i])) only_dry = false;
        if (dry_run(*plans[i]) || !ended_with(outcomes[i], 0) || !outcomes[i].signals_sent.empty()) continue;
        // Every block of its files is in the log now: its row, or the row of the same block.
        std::set<std::string> blocks;
        std::multimap<std::int64_t, std::string> by_time;
        for (const std::string& row : lines_after_header(a->data)) {
            blocks.insert(block_identity(row));
            keyquill::logged_block block;
            std::string_view keys, key_ms;
            if (keyquill::parse_block_row(row, block, keys, key_ms)) by_time.emplace(block.when, row);
        }
        for (const std::string& row : plans[i]->merged_rows)
            if (!blocks.count(block_identity(row))) {
                f.data.push_back("run " + std::to_string(i + 1) + ", a merge that ended with status 0, left out the block \"" + escaped(row, 120) + "\"");
                break;
            }
        for (const merged_record& record : plans[i]->merged_records)
            if (!holds_record(by_time, record)) {
                f.data.push_back("run " + std::to_string(i + 1) + ", a merge that ended with status 0, left out the block of a history record of " +
                                 std::to_string(record.when) + " (" + std::to_string(record.errors) + " errors, " +
                                 std::to_string(record.seconds) + " s)");
                break;
            }
    }
    if (only_dry && merged > 0)
        f.data.push_back("a dry run of merge brought " + std::to_string(merged) + " rows of its files into the log");
}

// The numbers of merge's one line: "merged 2 files: 120 blocks added, 30 already present, ..."
// or "a dry run, nothing written: merging 2 files would add 120 blocks, 30 already present, ...".
bool summary_numbers(const std::string& text, long& added, long& present) {
    std::size_t at = text.find("would add ");
    if (at != std::string::npos) {
        added = std::atol(text.c_str() + at + 10);
    } else {
        at = text.find("merged ");
        if (at != std::string::npos) at = text.find(": ", at);
        if (at == std::string::npos) return false;
        added = std::atol(text.c_str() + at + 2);
    }
    const std::size_t present_at = text.find(" already present", at);
    if (present_at == std::string::npos) return false;
    std::size_t start = present_at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    present = std::atol(text.c_str() + start);
    return true;
}

void check_merge_runs(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes, findings& f) {
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const plan& p = *plans[i];
        if (!is_merge(p) || !ended_with(outcomes[i], 0) || !outcomes[i].signals_sent.empty()) continue;
        const std::string who = plans.size() > 1 ? "run " + std::to_string(i + 1) + ": " : std::string();
        if (p.merge_must_fail)
            f.crash.push_back(who + "merge ended with status 0 though one of its files was a FIFO, a device, a link or missing");
        if (!p.echo_only) continue;
        long added = -1, present = -1;
        if (!summary_numbers(outcomes[i].terminal, added, present)) continue;
        // The installation's own blocks, as copies or as itself: nothing to add, and those of
        // the copies all present.
        if (added != 0 || present < static_cast<long>(p.echo_present))
            f.crash.push_back(who + "merging copies of the installation's own files says " + std::to_string(added) + " added and " +
                              std::to_string(present) + " already present, where " + std::to_string(p.echo_present) +
                              " blocks are in the log already");
    }
}

// A writer killed outright cannot take its temporary away: its leftover, "." and the file's name
// and six characters beside the file, may stay only until the next writer of that same file
// runs, which takes dead leftovers away (or, where the file system can make a file without a
// name, none is ever left). So after a later run that replaced the file, none may be left.
void check_killed_leftovers(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes, const layout& l,
                            const snapshot& before, const snapshot& after, findings& f) {
    const plan& the_case = *plans[0];
    const std::size_t first_after = plans.size() - the_case.after.size();
    bool killed = false;
    for (std::size_t i = 0; i < first_after; ++i) killed = killed || outcomes[i].signals_sent.count(SIGKILL) || outcomes[i].hang;
    if (!killed || l.faulted.empty()) return;
    std::set<std::string> written;
    for (std::size_t i = first_after; i < plans.size(); ++i)
        if (is_merge(*plans[i]) && !dry_run(*plans[i]) && ended_with(outcomes[i], 0)) written.insert(l.faulted + "/speed/blocks.tsv");
    for (const std::string& target : written) {
        const std::string folder = target.substr(0, target.rfind('/') + 1), leftover = folder + "." + target.substr(folder.size()) + ".";
        for (const auto& e : after)
            if (!before.count(e.first) && e.first.rfind(leftover, 0) == 0 && e.first.size() == leftover.size() + 6)
                f.data.push_back("a killed writer's temporary " + e.first + " is still there after the next writer of " + target + " ran");
    }
}

// ---- coach.conf --------------------------------------------------------------------------------

const char* const layout_names[] = {"qwerty", "dvorak", "colemak", "colemak-dh", "workman", "azerty", "qwertz"};

bool is_course_or_layout(const plan& p) {
    const std::string command = coach_command(p);
    return p.program == program_kind::coach && (command == "course" || command == "layout");
}

// Whether a run may write coach.conf: a layout named, or a course's target without --status.
bool writes_settings(const plan& p) {
    const std::string command = coach_command(p);
    if (p.program != program_kind::coach) return false;
    if (command == "layout") return p.args.size() > (has_word(p, "--dir") ? 3u : 1u);
    return command == "course" && has_word(p, "--target") && !has_word(p, "--status");
}

// A line of the user's own in coach.conf: whole, plain text, of no setting the coach knows.
bool users_own_line(const std::string& line) {
    if (line.empty() || line.size() > 200 || line.rfind("layout", 0) == 0 || line.rfind("target", 0) == 0) return false;
    return std::all_of(line.begin(), line.end(), [](char c) { return c >= 32 && c < 127; });
}

void check_coach_conf(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes, const snapshot& before,
                      const snapshot& after, const std::string& path, std::set<std::string>& modelled, findings& f) {
    bool looked = false, wrote = false;
    for (const plan* p : plans) {
        looked = looked || is_course_or_layout(*p);
        wrote = wrote || writes_settings(*p);
    }
    const entry* b = find_entry(before, path);
    const entry* a = find_entry(after, path);
    if (!looked && !b) return;  // the rule for every other file judges it
    modelled.insert(path);
    const bool unchanged = (!b && !a) || (b && a && same(*b, *a, false));
    if (!wrote) {
        if (!unchanged)
            f.data.push_back("coach.conf went from " + state_text(b) + " to " + state_text(a) +
                             " though no command asked to change a setting");
        return;
    }
    // A layout said to be remembered is in the file, whatever was in its place.
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const plan& p = *plans[i];
        if (coach_command(p) != "layout" || !writes_settings(p)) continue;
        const bool named = std::find(std::begin(layout_names), std::end(layout_names), p.args.back()) != std::end(layout_names);
        if (plans.size() == 1 && named && ended_with(outcomes[i], 0) &&
            !(a && a->type == 'f' && a->data.find("layout " + p.args.back() + "\n") != std::string::npos))
            f.crash.push_back("layout " + p.args.back() + " ended with status 0, and coach.conf (" + state_text(a) +
                              ") does not say so");
    }
    if (unchanged) return;
    if (!a || a->type != 'f') {
        f.data.push_back("coach.conf went from " + state_text(b) + " to " + state_text(a));
        return;
    }
    // What the user wrote there stays when the coach writes its settings again: in a file of
    // plain lines, every line of a name the coach does not know.
    const bool plain = b && b->type == 'f' && b->data.size() <= 4096 &&
                       std::all_of(b->data.begin(), b->data.end(), [](char ch) { return ch == '\n' || (ch >= 32 && ch < 127); });
    if (plain) {
        std::vector<std::string> now;
        for (std::size_t at = 0, end; (end = a->data.find('\n', at)) != std::string::npos; at = end + 1) now.push_back(a->data.substr(at, end - at));
        for (std::size_t at = 0, end; (end = b->data.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = b->data.substr(at, end - at);
            if (users_own_line(line) && std::find(now.begin(), now.end(), line) == now.end()) {
                f.data.push_back("coach.conf was written again without the user's line \"" + escaped(line, 80) + "\"");
                break;
            }
        }
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const plan& p = *plans[i];
        if (coach_command(p) != "course" || !writes_settings(p) || !ended_with(outcomes[i], 0) || plans.size() > 1) continue;
        const std::string wanted = "target_wpm " + *(std::find(p.args.begin(), p.args.end(), "--target") + 1);
        if (a->data.find(wanted + "\n") == std::string::npos)
            f.data.push_back("course --target ended with status 0, and the coach.conf it wrote does not say \"" + wanted + "\"");
    }
}

// ---- import --code -----------------------------------------------------------------------------

void check_code_import(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes, const snapshot& before,
                       const snapshot& after, std::set<std::string>& modelled, findings& f) {
    const code_tree& tree = plans[0]->tree;
    if (!tree.present) return;
    // git, asked for its list of files, keeps its own object store and index as it sees fit.
    for (const snapshot* s : {&before, &after})
        for (const auto& e : *s)
            if (e.first.rfind("w/code/.git/objects/", 0) == 0 || e.first == "w/code/.git/index") modelled.insert(e.first);
    for (const auto& e : after)
        if (e.first.rfind("markers/", 0) == 0) {
            f.data.push_back("a command of the repository's configuration ran: " + e.first.substr(8));
            modelled.insert(e.first);
        }
    for (std::size_t i = 0; i < plans.size(); ++i)
        for (const std::string* text : {&outcomes[i].terminal, &outcomes[i].error})
            if (text->find(tree.secret) != std::string::npos) {
                f.data.push_back("run " + std::to_string(i + 1) + " printed what only a file beyond a link of the tree holds (" + tree.secret + ")");
                break;
            }
    for (const auto& e : after)
        if (e.second.type == 'f' && e.first.rfind("outside_code/", 0) != 0 && e.second.data.find(tree.secret) != std::string::npos)
            f.data.push_back(e.first + " holds what only a file beyond a link of the tree holds (" + tree.secret + ")");
}

// ---- the cache ---------------------------------------------------------------------------------

const char* cache_name(cache_kind k) {
    switch (k) {
        case cache_kind::planted: return "random bytes";
        case cache_kind::damaged: return "a whole one with bytes flipped";
        case cache_kind::cut_short: return "a whole one cut short";
        case cache_kind::foreign: return "another installation's";
        case cache_kind::edited_log: return "a whole one whose log was then edited in place";
        case cache_kind::grown_log: return "a whole one whose log then grew";
        case cache_kind::shrunk_log: return "a whole one whose log was then cut short";
        case cache_kind::linked: return "a link to a whole one";
        default: return "none";
    }
}

// Derived data changes no figure: the look printed what the same look prints with no cache.
void check_cache_look(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes, findings& f) {
    const plan& the_case = *plans[0];
    if (!the_case.compare_after || outcomes.size() < 2) return;
    const outcome& with = outcomes[0];
    const outcome& without = outcomes.back();
    if (!with.exited || !without.exited || with.hang || without.hang) return;
    // Past its limit only the newest part of a run's output is kept, cut where its reads fell.
    if (with.terminal.size() >= (4u << 20) || without.terminal.size() >= (4u << 20)) return;
    std::string words;
    for (const std::string& w : the_case.args) words += (words.empty() ? "" : " ") + w;
    if (with.code != without.code) {
        f.data.push_back(std::string("with the cache laid out as ") + cache_name(the_case.cache) + ", `" + words + "` ended with status " +
                         std::to_string(with.code) + ", and with no cache with " + std::to_string(without.code));
        return;
    }
    if (with.terminal == without.terminal) return;
    std::size_t diff = 0;
    while (diff < with.terminal.size() && diff < without.terminal.size() && with.terminal[diff] == without.terminal[diff]) ++diff;
    f.data.push_back(std::string("with the cache laid out as ") + cache_name(the_case.cache) + ", `" + words + "` printed \"" +
                     escaped(with.terminal.substr(diff, 60), 60) + "\" at byte " + std::to_string(diff) + ", and with no cache \"" +
                     escaped(without.terminal.substr(diff, 60), 60) + "\"");
}

// ---- whose files -------------------------------------------------------------------------------

// Root working in a user's installation leaves every file there the user's.
void check_owners(const plan& the_case, const layout& l, const snapshot& after, findings& f) {
    if (!the_case.others_installation) return;
    const std::string home = l.home.substr(l.root.size() + 1);
    std::size_t shown = 0;
    for (const auto& e : after)
        if ((e.first == home || e.first.rfind(home + "/", 0) == 0) && e.second.uid != nobody_uid && shown++ < 3)
            f.data.push_back(e.first + " is root's in an installation that belongs to nobody");
}

// Nothing is written through the speed folder when it is a link out of the installation.
void check_linked_speed(const plan& the_case, const snapshot& before, const snapshot& after, std::set<std::string>& modelled,
                        findings& f) {
    if (!the_case.speed_linked) return;
    const std::string outside = "outside_speed/";
    for (const auto& e : before)
        if (e.first.rfind(outside, 0) == 0 && !find_entry(after, e.first))
            f.data.push_back("removed through the speed folder, a link out of the installation: " + e.first);
    for (const auto& e : after) {
        if (e.first.rfind(outside, 0) != 0) continue;
        const entry* b = find_entry(before, e.first);
        if (!b || !same(*b, e.second, false)) {
            f.data.push_back("written through the speed folder, a link out of the installation: " + e.first +
                             (b ? " changed" : " created"));
            modelled.insert(e.first);
        }
    }
}

// ---- a first start from an install -----------------------------------------------------------

// A name the replace helper gives a temporary: "." and the file's name, then ".kq" and six
// characters (or, as older writers named them, "." and six characters).
bool temporary_name(const std::string& path) {
    const std::string base = path.substr(path.rfind('/') + 1);
    if (base.size() < 9 || base[0] != '.') return false;
    return base[base.size() - 7] == '.' || base.compare(base.size() - 9, 3, ".kq") == 0;
}

// What a first start lays out is the image's, whole once a start has ended well, and it leaves
// no temporary behind: none at all after a signal it handles, and after SIGKILL, none once the
// next start (which lays out again what is not whole) has run.
void check_installed_start(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes, const layout& l,
                           const snapshot& before, const snapshot& after, findings& f) {
    const plan& the_case = *plans[0];
    if (!the_case.installed || l.installation.empty()) return;
    const std::string inst = l.installation;
    const std::size_t first_after = plans.size() - the_case.after.size();
    bool killed = false, next_ran = false, ended_well = false;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (i < first_after) killed = killed || outcomes[i].signals_sent.count(SIGKILL) || outcomes[i].hang;
        // The home is laid out before the banner: a next start that showed it is past that.
        if (i >= first_after && contains(outcomes[i].terminal, "Where programmers type")) next_ran = true;
        ended_well = ended_well || ended_with(outcomes[i], 0);
    }
    for (const auto& e : after) {
        if (e.first.rfind(inst + "/", 0) != 0 || before.count(e.first) || !temporary_name(e.first)) continue;
        if (!killed) f.data.push_back("a first start left the temporary " + e.first);
        else if (next_ran) f.data.push_back("a killed first start's temporary " + e.first + " is still there after the next start ran");
    }
    if (!ended_well) return;
    for (const keyquill::home_file& file : keyquill::home_files) {
        const entry* e = find_entry(after, inst + "/" + file.path);
        if (!e || e->type != 'f') {
            f.data.push_back(std::string("a start ended with status 0, and the home it laid out has ") + file.path + " " + state_text(e));
            continue;
        }
        std::string why;
        const std::string& bytes = image_file(file.path);
        if (file.whose == keyquill::owner::program && e->data != bytes && !cleaned_from(bytes, e->data, false, why))
            f.data.push_back(std::string("the laid out ") + file.path + " is not the image's: " + (why.empty() ? "other bytes" : why));
    }
}

}  // namespace

std::set<std::string> judged_by_newer(const std::vector<const plan*>& plans, const layout& l, const snapshot& before,
                                      const snapshot& after) {
    std::set<std::string> judged;
    if (!plans[0]->installed || l.installation.empty()) return judged;
    for (const snapshot* s : {&before, &after})
        for (const auto& e : *s)
            if (e.first == l.installation || e.first.rfind(l.installation + "/", 0) == 0) judged.insert(e.first);
    return judged;
}

std::string login_of(const plan& p) {
    const passwd* entry = getpwuid(p.as_nobody ? nobody_uid : geteuid());
    return entry && entry->pw_name ? entry->pw_name : "";
}

bool merges(const std::vector<const plan*>& plans) {
    return std::any_of(plans.begin(), plans.end(), [](const plan* p) { return is_merge(*p); });
}

void check_newer(const std::vector<const plan*>& plans, const layout& l, const std::vector<outcome>& outcomes,
                 const case_facts& c, const snapshot& before, const snapshot& after, long records_added, bool may_empty,
                 std::set<std::string>& modelled, findings& f) {
    const plan& the_case = *plans[0];
    check_positions(plans, outcomes, l, c, before, after, modelled, f);
    check_routine_runs(plans, outcomes, l, before, f);
    check_code_import(plans, outcomes, before, after, modelled, f);
    check_cache_look(plans, outcomes, f);
    check_owners(the_case, l, after, f);
    check_linked_speed(the_case, before, after, modelled, f);
    check_merge_runs(plans, outcomes, f);
    check_killed_leftovers(plans, outcomes, l, before, after, f);
    check_installed_start(plans, outcomes, l, before, after, f);
    if (l.installation.empty()) return;
    const std::string inst = l.installation;
    if (!l.faulted.empty()) check_coach_conf(plans, outcomes, before, after, l.faulted + "/coach.conf", modelled, f);
    const entry* log_before = find_entry(before, inst + "/speed/blocks.tsv");
    const entry* log_after = find_entry(after, inst + "/speed/blocks.tsv");
    check_first_registration(plans, c, find_entry(before, inst + "/speed/user_speed.info"), log_before, log_after, f);
    if (merges(plans)) {
        modelled.insert(inst + "/speed/blocks.tsv");
        const bool disk_short = l.speed_full || l.installation_full || l.speed_read_only || the_case.quota || the_case.late_errors;
        check_merged_log(plans, outcomes, may_empty, records_added, disk_short, log_before, log_after, f);
    }
}

}  // namespace kqtest::soak
