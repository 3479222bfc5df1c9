/*
 * Turns a seed into a verdict on the programs run for it. run_case draws the plan, lays out its
 * files, takes a snapshot, runs the programs, takes a second snapshot and hands the outcomes and
 * both snapshots to the checks. What the checks find becomes five flags and a list of notes in the
 * report, and tags_of adds words on what the case reached. The plans and the outcomes are parallel
 * lists held together by index, so whatever extends one must extend the other. serialize writes a
 * report as lines of text and parse_report reads them back, so a change to the form has to be made
 * in both.
 */
#include "one_case.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "checks.hpp"
#include "installation.hpp"
#include "tests/support/printable.hpp"
#include "plan.hpp"
#include "snapshot.hpp"

namespace kqtest::soak {

namespace {

// Words that say which paths a case reached: how it ended, its message, what became of the files.
std::string tags_of(const plan& p, const layout& l, const outcome& o, const snapshot& before, const snapshot& after) {
    // A signal is looked at before an exit, and an outcome with neither is tagged "no-end". The
    // signal or exit number is part of the word, as in "exit-1".
    std::string tags = o.signaled ? "signal-" + std::to_string(o.signal) : o.exited ? "exit-" + std::to_string(o.code) : "no-end";
    const std::string message = first_failure_message(o.error);
    // Tags are separated by spaces, so the first 40 bytes of the message get underscores for their
    // spaces and stay one tag.
    std::string word = message.empty() ? std::string("no-message") : message.substr(0, 40);
    std::replace(word.begin(), word.end(), ' ', '_');
    tags += " msg:" + word;
    tags += p.pipe_input ? " pipe" : " terminal";
    // Compares one file of the installation in the two snapshots. A file that is there on one side
    // only, or whose data differs, is "changed"; a regular file left with no data is "emptied"
    // instead, and one going from 10 bytes to 12 "grew". A file that shrank but kept some bytes,
    // or that vanished, stays "changed", and one absent both times is "same".
    auto state = [&](const char* name, const char* label) {
        if (l.installation.empty()) return;
        const entry* b = find_entry(before, l.installation + "/" + name);
        const entry* a = find_entry(after, l.installation + "/" + name);
        std::string what = "same";
        if ((b == nullptr) != (a == nullptr) || (b && a && b->data != a->data)) {
            what = "changed";
            if (a && a->type == 'f' && a->data.empty()) what = "emptied";
            else if (a && b && a->data.size() > b->data.size()) what = "grew";
        }
        tags += std::string(" ") + label + ":" + what;
    };
    state("keyquill.conf", "settings");
    state("speed/user_speed.info", "history");
    state("my_own.txt", "own");
    state("my_own.txt.orig", "copy");
    state("vemlorlessons.txt", "lessons");
    if (contains(o.terminal, "SESSION SPEED")) tags += " report-shown";
    if (contains(o.error, "Speed not recorded")) tags += " quit-unrecorded";
    return tags;
}

}  // namespace

case_report run_case(std::uint64_t seed, const program_file& program, const std::string& run_dir, bool verbose, bool keep) {
    case_report report;
    report.seed = seed;
    const plan p = make_plan(seed);
    report.description = describe(p);
    layout l = build_layout(p, run_dir);
    if (p.speed_free_pages >= 0 && !l.speed_full) report.description += " (speed/ not mounted: no right to mount)";
    if (p.installation_free_pages >= 0 && !l.installation_full) report.description += " (installation not mounted: no right to mount)";
    // The list holds pointers into p, its companions and its later runs, so p must stay alive and
    // unmoved until the report is done. The first entry is the case's own plan, and outcomes[i] is
    // read as the outcome of plans[i].
    std::vector<const plan*> plans = {&p};
    for (const plan& c : p.companions) plans.push_back(&c);
    snapshot before, after;
    // Taken once the layout stands and before anything runs, so that the faults laid out on
    // purpose belong to the starting state and not to the changes.
    take_snapshot(l.root, "", before);
    std::vector<outcome> outcomes = run_programs(plans, p.companion_delay, l, program);
    // The runs that come once the others are over: the same look without the cache it met, the
    // next writer after one that was killed.
    if (p.compare_after && !l.faulted.empty()) unlink((l.root + "/" + l.faulted + "/speed/blocks.cache").c_str());
    // These runs go one at a time, each on the files the earlier ones left. A requested stop
    // leaves the loop before either list grows, so the plans and outcomes keep equal lengths and
    // the checks below stay within both.
    for (const plan& next : p.after) {
        if (stop_requested) break;
        outcomes.push_back(std::move(run_programs({&next}, 0, l, program)[0]));
        plans.push_back(&next);
    }
    // One snapshot serves all the runs, the later ones included, so a difference from the first
    // cannot be put down to a single run from the snapshots alone.
    take_snapshot(l.root, "", after);

    findings f;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const outcome& o = outcomes[i];
        // Each finding says which run it is about when there are several.
        findings of_run;
        check_exit(*plans[i], o, of_run);
        if (o.hang) of_run.hang.push_back(o.hang_note);
        if (o.spun) of_run.hang.push_back(o.spin_note);
        check_terminal(o, of_run);
        if (plans[i]->program == program_kind::coach) check_coach_run(*plans[i], l, o, of_run);
        const std::string who = plans.size() > 1 ? "run " + std::to_string(i + 1) + ": " : std::string();
        for (const std::string& n : of_run.crash) f.crash.push_back(who + n);
        for (const std::string& n : of_run.hang) f.hang.push_back(who + n);
        for (const std::string& n : of_run.raw) f.raw.push_back(who + n);
        for (const std::string& n : of_run.data) f.data.push_back(who + n);
        for (const std::string& n : of_run.memory) f.memory.push_back(who + n);
    }
    // The files are shared by the runs, so they are judged once with all plans and outcomes
    // together, and these findings go in without the run number put before the others.
    check_files(plans, l, outcomes, before, after, f);
    // The ending, message and terminal tags come from the first run alone, while the file tags
    // show the state after the last one.
    const outcome& o = outcomes[0];
    report.tags = tags_of(p, l, o, before, after);
    if (plans.size() > 1) report.tags += " concurrent";
    if (p.hang_up_at >= 0) report.tags += " hung-up";
    if (p.resize_at >= 0) report.tags += " resized";
    if (p.rush) report.tags += " typed-while-drawing";
    if (l.speed_read_only) report.tags += " read-only-fs";
    if (p.quota) report.tags += " quota";
    if (p.late_errors) report.tags += " late-errors";
    for (std::size_t i = 0; i < plans.size(); ++i)
        if (plans[i]->program == program_kind::coach)
            report.tags += " coach:" + coach_command(*plans[i]) + "-" +
                           (outcomes[i].exited ? "exit-" + std::to_string(outcomes[i].code) : std::string("no-exit"));
    if (l.speed_full || l.installation_full) report.tags += " full-disk";
    if (p.newer != newer_kind::none) report.tags += std::string(" newer:") + newer_name(p.newer);
    report.crash = !f.crash.empty();
    report.hang = !f.hang.empty();
    report.data = !f.data.empty();
    report.raw = !f.raw.empty();
    report.memory = !f.memory.empty();
    for (const std::string& n : f.crash) report.notes.push_back("crash: " + n);
    for (const std::string& n : f.hang) report.notes.push_back("hang: " + n);
    for (const std::string& n : f.data) report.notes.push_back("data-loss: " + n);
    for (const std::string& n : f.raw) report.notes.push_back("terminal-left-raw: " + n);
    for (const std::string& n : f.memory) report.notes.push_back("over-memory: " + n);
    // The condition keeps a case without findings silent unless verbose is set. With a single
    // finding in any run, all the runs are described, since the cause may lie in another one.
    for (std::size_t i = 0; i < plans.size() && (!report.notes.empty() || verbose); ++i) {
        const outcome& r = outcomes[i];
        const std::string who = plans.size() > 1 ? "run " + std::to_string(i + 1) + " " : std::string();
        std::string end = r.signaled ? "death by signal " + std::to_string(r.signal)
                                     : r.exited ? "exit status " + std::to_string(r.code) : std::string("no end");
        std::string sent;
        for (int s : r.signals_sent) sent += " " + std::to_string(s);
        // Seconds are cut to five characters, not rounded, and the memory is divided as whole
        // numbers: 2047 KiB is shown as 1 MiB.
        report.notes.push_back(who + "ended: " + end + " after " + std::to_string(r.seconds).substr(0, 5) + " s; signals sent:" +
                               (sent.empty() ? std::string(" none") : sent) + "; peak memory " +
                               std::to_string(r.max_rss_kib / 1024) + " MiB; installation used: " +
                               (l.installation.empty() ? std::string("none") : l.installation));
        report.notes.push_back(who + "keys given: \"" + escaped(r.delivered, verbose ? 4000 : 400) + "\"");
        report.notes.push_back(who + "stderr: \"" + escaped(r.error, verbose ? 6000 : 600) + "\"");
    }
    if (verbose) {
        for (std::size_t i = 0; i < plans.size(); ++i) {
            std::string steps;
            for (const step& s : plans[i]->steps)
                steps += std::string(s.pause > 0 ? " [wait " + std::to_string(s.pause).substr(0, 4) + " s]" : "") +
                         (s.ahead ? " [ahead]" : "") + " \"" + escaped(s.bytes, 200) + "\"";
            const std::string who = plans.size() > 1 ? "run " + std::to_string(i + 1) + " " : std::string();
            report.notes.push_back(who + "key steps:" + steps);
            const std::string& terminal = outcomes[i].terminal;
            // With 5000 bytes of output the tail starts at byte 2000; with 3000 or fewer it starts
            // at 0 and the whole output is shown.
            const std::size_t tail = terminal.size() > 3000 ? terminal.size() - 3000 : 0;
            report.notes.push_back(who + "terminal (last 3000 bytes): \"" + escaped(terminal.substr(tail), 3000) + "\"");
        }
        if (keep) report.notes.push_back("case folder kept: " + l.root);
    }
    remove_layout(l, keep);
    return report;
}

// The first line is the seed, a space and five digits for crash, hang, data, raw and memory: seed
// 42 with a hang and too much memory gives "42 01001". The description, the tags and one line for
// each note follow. Newlines inside a note become spaces; the description and tags are written as
// they are, so they must hold none, or the lines after them would shift.
std::string serialize(const case_report& r) {
    std::string text = std::to_string(r.seed) + " " + (r.crash ? "1" : "0") + (r.hang ? "1" : "0") + (r.data ? "1" : "0") +
                       (r.raw ? "1" : "0") + (r.memory ? "1" : "0") + "\n";
    text += r.description + "\n";
    text += r.tags + "\n";
    for (const std::string& n : r.notes) {
        std::string line = n;
        std::replace(line.begin(), line.end(), '\n', ' ');
        text += line + "\n";
    }
    return text;
}

// Needs the first three lines complete with their newlines and returns false otherwise, by which
// time r may already be partly filled. Notes are appended to what r holds, so it should be a fresh
// report.
bool parse_report(const std::string& text, case_report& r) {
    std::size_t end = text.find('\n');
    if (end == std::string::npos) return false;
    const std::string head = text.substr(0, end);
    const std::size_t space = head.find(' ');
    // Five digits must follow the space: in "42 01001" the space is at 2 and the length is 8,
    // which is just 2 + 6. Anything shorter would be read past its end below.
    if (space == std::string::npos || head.size() < space + 6) return false;
    r.seed = std::strtoull(head.substr(0, space).c_str(), nullptr, 10);
    r.crash = head[space + 1] == '1';
    r.hang = head[space + 2] == '1';
    r.data = head[space + 3] == '1';
    r.raw = head[space + 4] == '1';
    r.memory = head[space + 5] == '1';
    std::size_t at = end + 1;
    end = text.find('\n', at);
    if (end == std::string::npos) return false;
    r.description = text.substr(at, end - at);
    at = end + 1;
    end = text.find('\n', at);
    if (end == std::string::npos) return false;
    r.tags = text.substr(at, end - at);
    at = end + 1;
    while (at < text.size()) {
        end = text.find('\n', at);
        // A last note without its newline is still taken, up to the end of the text.
        if (end == std::string::npos) end = text.size();
        r.notes.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

}  // namespace kqtest::soak
