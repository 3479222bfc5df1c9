// What a keyquill run of a case types, told from its command line and the files it starts from,
// for the checks of the places it notes, the lines it shows and the rows it logs.
#include <string>
#include <vector>

#include "checks.hpp"
#include "src/records/block_log.hpp"
#include "src/settings/settings_file.hpp"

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

}  // namespace kqtest::soak
