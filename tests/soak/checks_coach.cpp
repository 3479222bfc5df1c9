// What keyquill-coach must do whatever it meets: end with 0, 1 or 2, say why in one line of its
// own whenever it fails, never call a failure a success (output it could not write, a log it
// could not read, a text it could not replace), stay within its memory, write no file through a
// link or into a FIFO or device, keep the user's last text as my_own.txt or my_own.txt.bak, and
// leave no temporary file behind.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "checks.hpp"
#include "image.hpp"
#include "tests/support/printable.hpp"

namespace kqtest::soak {

long coach_memory_kib = 64 * 1024;

namespace {

bool closed(const plan& p, int fd) {
    return std::find(p.closed_descriptors.begin(), p.closed_descriptors.end(), fd) != p.closed_descriptors.end();
}

bool has_word(const plan& p, const std::string& word) { return std::find(p.args.begin(), p.args.end(), word) != p.args.end(); }

// The installation the coach works in, relative to the case's folder: the one it is given, or
// the one under HOME.
std::string coach_dir(const plan& p, const layout& l) {
    if (has_word(p, "--dir")) return l.faulted;
    const std::string home = l.home.substr(l.root.size() + 1);
    return home + "/keyQuill";
}

bool irregular(fault f) {
    return f == fault::fifo || f == fault::link || f == fault::device || f == fault::outside || f == fault::setuid ||
           f == fault::endless || f == fault::loop;
}

// The fault of an entry in the coach's installation: the plan's faults apply only in the
// installation laid out with them.
fault fault_in(const plan& p, const layout& l, const std::string& name) {
    return coach_dir(p, l) == l.faulted ? fault_of(p, name) : fault::none;
}

bool reads_log(const std::string& command) {
    return command == "progress" || command == "keys" || command == "export" || command == "drill";
}

// A cell a spreadsheet takes as it reads: a figure, or anything that does not start with = + - @.
bool harmless_cell(const std::string& cell) {
    if (cell.empty() || std::string("=+-@").find(cell[0]) == std::string::npos) return true;
    char* end = nullptr;
    std::strtod(cell.c_str(), &end);
    return end && *end == '\0';
}

// The cells of one CSV line, quotes undone; false when a quote is left open.
bool csv_cells(const std::string& line, std::vector<std::string>& cells) {
    cells.assign(1, std::string());
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') cells.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else cells.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return !quoted;
}

void check_csv(const std::string& terminal, findings& f) {
    std::string text;
    for (std::size_t i = 0; i < terminal.size(); ++i)
        if (!(terminal[i] == '\r' && i + 1 < terminal.size() && terminal[i + 1] == '\n')) text += terminal[i];
    std::size_t at = 0, columns = 0, line_number = 0;
    std::vector<std::string> cells;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++line_number;
        if (!csv_cells(line, cells)) {
            f.data.push_back("export: line " + std::to_string(line_number) + " leaves a quote open: \"" + escaped(line, 160) + "\"");
            return;
        }
        if (line_number == 1) {
            columns = cells.size();
            continue;
        }
        if (cells.size() != columns) {
            f.data.push_back("export: line " + std::to_string(line_number) + " has " + std::to_string(cells.size()) +
                             " cells where the header has " + std::to_string(columns) + ": \"" + escaped(line, 160) + "\"");
            return;
        }
        for (const std::string& cell : cells)
            if (!harmless_cell(cell)) {
                f.data.push_back("export: a cell a spreadsheet runs as a formula: \"" + escaped(cell, 120) + "\"");
                return;
            }
    }
}

bool ended_well(const outcome& o) { return o.started && o.exited && !o.hang && o.code == 0; }

// A command whose work was done but whose closing words could not be written (standard output
// closed, or on a full device) fails by that alone: its text may well have been replaced.
bool done_but_unsaid(const plan& p, const outcome& o) {
    if (!o.started || !o.exited || o.code != 1) return false;
    return closed(p, 1) || o.error.find("keyquill-coach: cannot write to standard output") != std::string::npos;
}

}  // namespace

void check_coach_run(const plan& p, const layout& l, const outcome& o, findings& f) {
    // How it started and how it died are keyquill's checks too (check_exit).
    if (!o.started || !o.start_error.empty() || o.hang || !o.exited) return;
    if (contains(o.error, "Sanitizer") || contains(o.error, "runtime error:")) return;
    const std::string command = coach_command(p);
    if (o.max_rss_kib > coach_memory_kib)
        f.memory.push_back(command + " held " + std::to_string(o.max_rss_kib / 1024) + " MiB at its peak, more than " +
                           std::to_string(coach_memory_kib / 1024) + " MiB");
    if (o.code < 0 || o.code > 2) {
        f.crash.push_back("exit status " + std::to_string(o.code) + ", which keyquill-coach never gives");
        return;
    }
    if (closed(p, 1) && o.code == 0) {
        f.crash.push_back(command + " ended with status 0 though standard output was closed and nothing it wrote arrived");
        return;
    }
    if (!closed(p, 2)) {
        if (o.code != 0 && !contains(o.error, "keyquill-coach"))
            f.crash.push_back("exit status " + std::to_string(o.code) + " without a message (stderr: \"" + escaped(o.error, 300) + "\")");
        // A notice may come with a success (the drill says which keys it chose), a failure not.
        for (const char* failure : {"annot ", "nable to", "failed", "error"})
            if (o.code == 0 && contains(o.error, failure)) {
                f.crash.push_back("exit status 0 after the message \"" + escaped(o.error, 300) + "\"");
                break;
            }
        if (o.code != 0 && o.error.rfind("keyquill-coach", 0) != 0 && !o.error.empty())
            f.crash.push_back("a failure message that does not start with \"keyquill-coach\": \"" + escaped(o.error, 300) + "\"");
    }
    if (o.code != 0) return;
    // Status 0 where the command could not have done what it says.
    if (reads_log(command) && fault_in(p, l, "speed/blocks.tsv") == fault::none && p.block_log_present &&
        p.log_state == fault::unreadable && coach_dir(p, l) == l.faulted)
        f.crash.push_back(command + " ended with status 0 though the block log could not be read");
    const fault own = fault_in(p, l, "my_own.txt");
    if ((command == "import" || (command == "drill" && has_word(p, "--write"))) && irregular(own))
        f.crash.push_back(command + " ended with status 0 though my_own.txt was " + fault_name(own));
    if (command == "import" && has_word(p, "@START@/import.txt") && p.import_state != fault::none)
        f.crash.push_back(std::string("import ended with status 0 though import.txt was ") + fault_name(p.import_state));
    if (command == "setup" && !has_word(p, "--dir") && l.home.size() + std::string("/keyQuill").size() > 50)
        f.crash.push_back("setup ended with status 0 for a HOME of " + std::to_string(l.home.size()) +
                          " characters, under which keyquill cannot find its folder");
    if (command == "export" && has_word(p, "csv") && !closed(p, 1) && o.terminal.size() < (4u << 20)) check_csv(o.terminal, f);
}

namespace {

// What the coach's writers did in one installation.
struct writers_in {
    bool setup_ran = false, setup_done = false, stopped = false;
    std::size_t done = 0, imports_done = 0;
};

void check_one_installation(const std::string& inst, const writers_in& w, bool raw_reset, const snapshot& before,
                            const snapshot& after, std::set<std::string>& modelled, findings& f) {
    // After a setup that says it is done, keyquill finds every file of the user's as one.
    if (w.setup_done)
        for (const char* name : {"keyquill.conf", "my_own.txt", "speed/user_speed.info", "speed/blocks.tsv"}) {
            const entry* e = find_entry(after, inst + "/" + name);
            if (e && e->type != 'f')
                f.data.push_back(std::string("setup ended with status 0 but left ") + name + " " + state_text(e) +
                                 ", which keyquill cannot use");
        }
    const std::string own = inst + "/my_own.txt", bak = inst + "/my_own.txt.bak", orig = inst + "/my_own.txt.orig";
    // A copy, and the coach's note of the texts it wrote, may come with a text replaced.
    modelled.insert(bak);
    for (const auto& e : after)
        if (!before.count(e.first) && e.first.rfind(inst + "/speed/", 0) == 0 && e.second.type == 'f' &&
            e.first.find('/', inst.size() + 7) == std::string::npos)
            modelled.insert(e.first);
    if (w.setup_ran) {
        // setup lays out what is missing and writes the program's files again; a user file that
        // is no regular file it may move aside.
        for (const auto& e : after) {
            const entry* b = find_entry(before, e.first);
            if (e.first.rfind(inst + "/", 0) != 0) continue;
            const std::string name = e.first.substr(inst.size() + 1);
            const bool program_file = name == "files" || name == "help.md" || name == "Readme.txt" || name == "LICENSE.md" ||
                                      name == "vemlorlessons.txt";
            if (!b || (program_file && e.second.type == 'f' && e.second.data == image_file(name))) modelled.insert(e.first);
        }
        for (const auto& e : before)
            if (e.first.rfind(inst + "/", 0) == 0 && e.second.type != 'f' && e.second.type != 'd' && !find_entry(after, e.first))
                modelled.insert(e.first);
    }
    const entry* own_before = find_entry(before, own);
    // A text the coach writes where there was none is the user's first; a writer stopped by a
    // signal may have put its whole text in place just before.
    if (!own_before && (w.done > 0 || w.stopped)) modelled.insert(own);
    if (!own_before || own_before->type != 'f') return;  // a link, FIFO or device is keyquill's check
    modelled.insert(own);
    const entry* bak_before = find_entry(before, bak);
    const entry* candidates[] = {find_entry(after, own), find_entry(after, bak), find_entry(after, orig)};
    const std::string& text = own_before->data;
    bool kept = false;
    std::string why;
    for (const entry* c : candidates)
        kept = kept || (c && c->type == 'f' && (c->data == text || cleaned_from(text, c->data, true, why)));
    // After an import, the text before it may rightly have given way to the imported one.
    if (!kept && w.imports_done == 0 && !raw_reset && !text.empty())
        f.data.push_back("the user's text (" + std::to_string(text.size()) + " bytes) is in neither my_own.txt (" +
                         state_text(candidates[0]) + ") nor my_own.txt.bak (" + state_text(candidates[1]) + ") any more");
    if (w.done == 0) {
        // Refused or stopped: the older copy stays, or holds the text a stopped command had
        // just copied.
        const entry* bak_after = candidates[1];
        const bool same_bak = (!bak_before && !bak_after) || (bak_before && bak_after && same(*bak_before, *bak_after, false));
        const bool copy_of_text = w.stopped && bak_after && bak_after->type == 'f' && bak_after->data == text;
        if (!same_bak && !copy_of_text)
            f.data.push_back("my_own.txt.bak went from " + state_text(bak_before) + " to " + state_text(bak_after) +
                             " though no command replaced the text");
    }
}

}  // namespace

void check_coach_files(const std::vector<const plan*>& plans, const layout& l, const std::vector<outcome>& outcomes,
                       const snapshot& before, const snapshot& after, std::set<std::string>& modelled, findings& f) {
    bool killed = false, raw_reset = false;
    std::map<std::string, writers_in> writers;  // by the installation they wrote in
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const plan& p = *plans[i];
        const outcome& o = outcomes[i];
        killed = killed || o.hang || o.signals_sent.count(SIGKILL) > 0;
        if (p.program == program_kind::keyquill) {
            raw_reset = raw_reset || (p.args.size() == 2 && p.args[0] == "reset");
            continue;
        }
        // Every view may leave its cache of the log beside it: derived data, rebuilt when it does
        // not match, and no file of the user's.
        modelled.insert(coach_dir(p, l) + "/speed/blocks.cache");
        if (!coach_writer(p)) continue;
        writers_in& w = writers[coach_dir(p, l)];
        const std::string command = coach_command(p);
        if (command == "setup") w.setup_ran = true;
        if (command == "setup" && ended_well(o)) w.setup_done = true;
        if (o.signaled || !o.exited) w.stopped = true;
        if (ended_well(o) || done_but_unsaid(p, o)) {
            ++w.done;
            if (command == "import") ++w.imports_done;
        }
    }
    // Temporaries: whatever a command was stopped by, but for SIGKILL, it leaves none.
    for (const auto& e : after) {
        if (before.count(e.first)) continue;
        const std::string base = e.first.substr(e.first.rfind('/') + 1);
        const bool temporary = base[0] == '.' || base.find(".tmp") != std::string::npos;
        if (temporary && !killed && base != "my_own.txt.orig.tmp")
            f.data.push_back("a temporary file was left: " + e.first + " (" + state_text(&e.second) + ")");
        if (temporary) modelled.insert(e.first);
    }
    // No mode bit beyond 0777 comes with a file the coach wrote.
    for (const auto& e : after) {
        const entry* b = find_entry(before, e.first);
        if (e.second.type == 'f' && (e.second.mode & 07000) && !(b && (b->mode & 07000))) {
            char octal[16];
            std::snprintf(octal, sizeof octal, "%o", e.second.mode);
            f.data.push_back(e.first + " now has mode " + octal);
        }
    }
    for (const auto& w : writers) check_one_installation(w.first, w.second, raw_reset, before, after, modelled, f);
}

}  // namespace kqtest::soak
