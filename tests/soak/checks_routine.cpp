// What a keyquill run of a case types, told from its command line and the files it starts from,
// for the checks of the places it notes, the lines it shows and the rows it logs; and the checks
// of the lines continue and practice show, and of what practice says of its text.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "checks.hpp"
#include "image.hpp"
#include "src/lessons/lesson_table.hpp"
#include "src/records/block_log.hpp"
#include "src/settings/settings_file.hpp"
#include "tests/support/printable.hpp"

namespace kqtest::soak {

static_assert(typed_practice == keyquill::practice_lesson, "the block log's number for the coach's text");

namespace {

bool keyquill_words(const plan& p, const char* word, std::size_t words) {
    return p.program == program_kind::keyquill && p.args.size() == words && p.args[0] == word;
}

// A run that may change the lesson source the others read: myown and cch write it, a reset
// writes the shipped settings, and the coach's setup may lay the settings out again.
bool changes_source(const plan& p) {
    if (p.program == program_kind::coach) return coach_command(p) == "setup";
    return keyquill_words(p, "myown", 1) || keyquill_words(p, "cch", 1) || keyquill_words(p, "reset", 1) ||
           keyquill_words(p, "reset", 2);
}

// The lesson source every run of the case reads: typed_own or lesson 1; typed_nothing for a byte
// that stops the run, typed_unknown when another run may change it or the file is not there to read.
int settings_source(const std::vector<const plan*>& plans) {
    const plan& the_case = *plans[0];
    const fault f = fault_of(the_case, "keyquill.conf");
    if (f != fault::none && f != fault::link) return typed_unknown;
    for (const plan* p : plans)
        if (changes_source(*p)) return typed_unknown;
    constexpr std::size_t source_byte = 4;
    // A file cut short reads as the shipped settings from where it ends.
    const int source = the_case.conf.size() > source_byte ? static_cast<signed char>(the_case.conf[source_byte])
                                                           : keyquill::shipped_settings[source_byte];
    return source == 0 ? typed_own : source == 1 ? 1 : typed_nothing;
}

}  // namespace

int typed_text(const plan& run, const std::vector<const plan*>& plans, const layout& l) {
    if (run.program != program_kind::keyquill) return typed_nothing;
    const std::vector<std::string>& a = run.args;
    // The bare run: the menu, or the own text.
    if (a.empty()) return typed_unknown;
    if (a.size() == 1 && a[0] == "practice") return typed_practice;
    if (a.size() == 1 && a[0] == "start") return settings_source(plans);
    if (a[0] == "continue" && a.size() == 2) {
        if (a[1] == "own") return typed_own;
        // Checked as select checks its number, and then above 15 refused.
        const int lesson = number_value(a[1]);
        return lesson >= 1 && lesson <= 15 ? lesson : typed_nothing;
    }
    if (a[0] == "continue" && a.size() == 1) {
        // What the positions file names, which another run may be changing; a file laid out only
        // in an installation the program does not use is none it reads.
        if (plans.size() > 1) return typed_unknown;
        const plan& the_case = *plans[0];
        const bool laid_out = !l.installation.empty() && l.installation == l.faulted;
        if (the_case.positions_valid && !laid_out) return typed_unknown;
        if (the_case.positions_valid && the_case.positions_latest_own) return typed_own;
        if (the_case.positions_valid && the_case.positions_last > 0) return the_case.positions_last;
        return settings_source(plans);
    }
    // The other typing runs (the menu, select, myown) are not modelled here.
    const bool typing = (a.size() == 1 && (a[0] == "myown" || a[0] == "cch" || a[0] == "ls")) ||
                        (a.size() == 2 && (a[0] == "select" || a[0] == "mkuser"));
    return typing ? typed_unknown : typed_nothing;
}

namespace {

// The letters and digits of a text, in order: what of a text's bytes a practice line keeps
// whatever the line builder makes of blanks and line ends, and whatever the cleaning replaced.
std::string letters_and_digits(const std::string& text) {
    std::string kept;
    for (const char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kept += c;
    return kept;
}

// The lines that read as text a run showed, in order: a colour, the line (printable, its
// indentation first, at most 79 columns), and on the row below the same indentation, after
// which the typing starts. What else follows a colour (an echoed key's erase, a report's
// figures) has a control byte in it or no such row below.
std::vector<std::string> text_rows(const std::string& terminal) {
    std::vector<std::pair<std::size_t, std::string>> rows;
    for (const char* colour : {"\033[0m", "\033[34m"}) {
        const std::string mark = colour;
        for (std::size_t at = terminal.find(mark); at != std::string::npos; at = terminal.find(mark, at + 1)) {
            const std::size_t begin = at + mark.size();
            const std::size_t end = terminal.find('\n', begin);
            if (end == std::string::npos) continue;
            std::string line = terminal.substr(begin, end - begin);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t indent = line.find_first_not_of(' ');
            if (line.empty() || line.size() > 79 || indent == std::string::npos ||
                !std::all_of(line.begin(), line.end(), [](char c) { return c >= 32 && c < 127; }))
                continue;
            if (terminal.compare(end + 1, indent, std::string(indent, ' ')) != 0) continue;
            rows.emplace_back(at, line);
        }
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> lines;
    for (auto& row : rows) lines.push_back(std::move(row.second));
    return lines;
}

// The bytes a run types from, as the case laid them out; false when they cannot be told.
bool typed_source(const plan& the_case, const std::vector<const plan*>& plans, int text, std::string& bytes) {
    if (text >= 1 && text <= 15) {
        if (the_case.lesson_kind != 0) return false;
        const std::string& file = image_file("vemlorlessons.txt");
        const keyquill::lesson_region& region = keyquill::lesson_table[text - 1];
        if (static_cast<std::size_t>(region.offset + region.length) > file.size()) return false;
        bytes = file.substr(static_cast<std::size_t>(region.offset), static_cast<std::size_t>(region.length));
        return true;
    }
    if (text == typed_own) {
        // A coach writing the own text, or a raw reset emptying it, may hand a later run another.
        const fault own = fault_of(the_case, "my_own.txt");
        for (const plan* p : plans)
            if (coach_writer(*p) || (p->program == program_kind::keyquill && p->args.size() == 2 && p->args[0] == "reset")) return false;
        bytes = the_case.own;
        return own == fault::none || own == fault::link;
    }
    if (text == typed_practice) {
        bytes = the_case.practice_text;
        return the_case.practice_state == fault::none || the_case.practice_state == fault::read_only;
    }
    return false;
}

std::string text_name(int text) {
    return text == typed_own ? std::string("the own text") : text == typed_practice ? std::string("the coach's text") : "lesson " + std::to_string(text);
}

// Every line a run of continue or practice shows is of the text it types: continue N's of
// lesson N, never from past its end (the next lesson's) and never joining its end and its start;
// the own text's of the own text; and practice's, read once through, are the coach's text from
// its start, in order, none left out and none again.
void check_shown_text(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes, const layout& l, findings& f) {
    const plan& the_case = *plans[0];
    // With no installation to change into (or one whose marker cannot be read), a run types the
    // files of the folder it starts in (the decoys), not the case's own.
    if (the_case.where == where_kind::nowhere || l.installation != l.faulted) return;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const plan& run = *plans[i];
        if (run.program != program_kind::keyquill || run.args.empty() || (run.args[0] != "continue" && run.args[0] != "practice")) continue;
        const int text = typed_text(run, plans, l);
        std::string bytes;
        if (!typed_source(the_case, plans, text, bytes) || outcomes[i].terminal.size() >= (4u << 20)) continue;
        const std::string kept = letters_and_digits(bytes);
        const std::string who = plans.size() > 1 ? "run " + std::to_string(i + 1) + ": " : std::string();
        const std::string what = run.args[0] + " of " + text_name(text);
        std::string read;
        for (const std::string& line : text_rows(outcomes[i].terminal)) {
            const std::string letters = letters_and_digits(line);
            read += letters;
            if (text != typed_practice && kept.find(letters) == std::string::npos) {
                f.data.push_back(who + what + " showed a line that is not of its text: \"" + escaped(line, 80) + "\"");
                break;
            }
        }
        if (text == typed_practice && kept.compare(0, read.size(), read) != 0) {
            std::size_t diff = 0;
            while (diff < read.size() && diff < kept.size() && read[diff] == kept[diff]) ++diff;
            f.data.push_back(who + "practice showed lines whose letters and digits are not the coach's text from its start: at " +
                             std::to_string(diff) + " of them \"" + escaped(read.substr(diff, 30), 30) + "\" where the text has \"" +
                             escaped(kept.substr(diff, 30), 30) + "\"");
        }
        const std::string& terminal = outcomes[i].terminal;
        const std::string end_of = "End of lesson ", own_end = "End of your own text";
        if (text != typed_own && text != typed_practice && contains(terminal, own_end))
            f.data.push_back(who + what + " said \"" + own_end + "\"");
        if (text != typed_own && text != typed_practice) {
            for (std::size_t at = terminal.find(end_of); at != std::string::npos; at = terminal.find(end_of, at + 1)) {
                const std::string named = terminal.substr(at + end_of.size(), 3);
                if (std::atoi(named.c_str()) != text) {
                    f.data.push_back(who + what + " said \"End of lesson " + escaped(named.substr(0, named.find(','))) + "\"");
                    break;
                }
            }
        } else if (contains(terminal, end_of) || (text == typed_practice && contains(terminal, own_end))) {
            f.data.push_back(who + what + " said it went round to the start of " + (contains(terminal, end_of) ? "a lesson" : "the own text"));
        }
    }
}

// A text practice can type: a byte some key types, which every line needs one of.
bool typable(const std::string& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c > 32 && c < 127; });
}

const char* const no_practice_text = "No coach text to practise yet";
const char* const not_regular = "speed/practice.txt is not a regular file";

// What practice makes of the file in speed/practice.txt's place: a text with something to type it
// types, says there is none to practise only where there is none (missing, empty, nothing a key
// types), and refuses by name a link, a FIFO, a folder or a device, of which it types nothing.
// With a word after it, it does nothing.
void check_practice(const plan& run, const outcome& o, const layout& l, const snapshot& before, findings& f) {
    if (run.program != program_kind::keyquill || run.args.empty() || run.args[0] != "practice" || l.installation.empty()) return;
    const bool typed = contains(o.terminal, "SESSION SPEED") || !text_rows(o.terminal).empty();
    if (run.args.size() > 1) {
        if (typed) f.crash.push_back("practice with a word after it typed a text");
        return;
    }
    const entry* speed = find_entry(before, l.installation + "/speed");
    if (!speed || speed->type != 'd') return;
    const entry* e = find_entry(before, l.installation + "/speed/practice.txt");
    const std::string what = e ? state_text(e) : std::string("missing");
    const bool regular = e && e->type == 'f';
    // Root reads whatever the mode; any other user, the owner of every file of the case, by the
    // owner's bits.
    const bool readable = regular && ((geteuid() == 0 && !run.as_nobody) || (e->mode & 0400));
    const bool to_type = readable && typable(e->data);
    if (!to_type && typed) f.crash.push_back("practice typed a text though speed/practice.txt was " + what);
    const bool closed_error = std::find(run.closed_descriptors.begin(), run.closed_descriptors.end(), 2) != run.closed_descriptors.end();
    if (closed_error) return;
    if (contains(o.error, no_practice_text) && (to_type || (e && !regular)))
        f.crash.push_back(std::string("practice said \"") + no_practice_text + "\" though speed/practice.txt was " + what +
                          (to_type ? ", with lines to type" : ", which it must refuse by name"));
    if (contains(o.error, not_regular) && (!e || regular))
        f.crash.push_back(std::string("practice said \"") + not_regular + "\" though it was " + what);
}

}  // namespace

void check_routine_runs(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes, const layout& l,
                        const snapshot& before, findings& f) {
    check_shown_text(plans, outcomes, l, f);
    for (std::size_t i = 0; i < plans.size(); ++i) {
        findings of_run;
        check_practice(*plans[i], outcomes[i], l, before, of_run);
        const std::string who = plans.size() > 1 ? "run " + std::to_string(i + 1) + ": " : std::string();
        for (const std::string& n : of_run.crash) f.crash.push_back(who + n);
    }
}

}  // namespace kqtest::soak
