#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "checks.hpp"
#include "image.hpp"
#include "tests/support/printable.hpp"

namespace kqtest::soak {

namespace {

// Could the program have read a line holding just "y"? Every yes/no question starts reading at
// the start of the input or just after a newline, and line editing can turn a lot into "y", so
// this errs on the side of yes: some 'y' followed later by a line end.
bool y_possible(const std::string& input) {
    const std::size_t y = input.find('y');
    return y != std::string::npos && input.find_first_of("\n\r", y + 1) != std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

bool closed(const plan& p, int fd) {
    return std::find(p.closed_descriptors.begin(), p.closed_descriptors.end(), fd) != p.closed_descriptors.end();
}

// The facts of all the runs of a case together: what any one of them may do, the others may
// have met.
case_facts facts_of(const std::vector<const plan*>& plans, const std::vector<outcome>& outcomes) {
    case_facts c;
    c.concurrent = plans.size() > 1;
    c.records_known = true;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const plan& p = *plans[i];
        const outcome& o = outcomes[i];
        const std::vector<std::string>& a = p.args;
        c.y = c.y || y_possible(o.delivered);
        c.interrupted = c.interrupted || !o.signals_sent.empty();
        // An empty argument vector reaches the program as one empty program name: no words.
        // Without standard input no key reaches it, so it cannot type a block.
        c.typing = c.typing || ((a.empty() || (a.size() == 1 && (a[0] == "myown" || a[0] == "cch" || a[0] == "ls")) ||
                                 (a.size() == 2 && (a[0] == "mkuser" || a[0] == "select"))) &&
                                !closed(p, 0));
        // The newer commands that type: `continue` with or without its word, `start` and `practice`.
        if (p.program == program_kind::keyquill && !a.empty() && a.size() <= 2 && !closed(p, 0))
            c.typing = c.typing || a[0] == "continue" || (a.size() == 1 && (a[0] == "start" || a[0] == "practice"));
        c.only_practice = (i == 0 || c.only_practice) && p.program == program_kind::keyquill && a.size() == 1 && a[0] == "practice";
        if (p.program == program_kind::keyquill && a.size() == 1 && a[0] == "start") c.login_names.push_back(login_of(p));
        c.raw_reset = c.raw_reset || (a.size() == 2 && a[0] == "reset" && a[1] == "raw");
        c.soft_reset = c.soft_reset || (a.size() == 1 && a[0] == "reset");
        if (a.size() == 2 && a[0] == "mkuser") c.mkuser_names.push_back(a[1]);
        // Every report means a record, but for the last one of a run that failed.
        const std::size_t reports = occurrences(o.terminal, "SESSION SPEED");
        c.fewest_records += o.exited && o.code != 0 && reports > 0 ? reports - 1 : reports;
        c.most_records += reports;
        if (o.signal_anywhere || o.hang || (!o.exited && !o.signaled) || closed(p, 1) || o.terminal.size() >= (4u << 20))
            c.records_known = false;
    }
    return c;
}

// What one command may write to the settings, in the order it writes.
std::vector<std::pair<std::size_t, char>> settings_writes(const plan& p, const case_facts& c, const std::string& before) {
    std::vector<std::pair<std::size_t, char>> writes;
    const std::vector<std::string>& a = p.args;
    if (a.size() == 1) {
        if (a[0] == "mkrand") writes = {{1, 0}};
        if (a[0] == "mkstd") writes = {{1, 1}};
        if (a[0] == "myown") writes = {{4, 0}};
        if (a[0] == "cch") writes = {{4, 1}};
        if (a[0] == "atv" && before.size() > 5 && (before[5] == 1 || before[5] == 2))
            writes = {{5, static_cast<char>(3 - before[5])}};
        if (a[0] == "start" && p.program == program_kind::keyquill) writes = {{0, 1}};
    }
    const std::vector<std::pair<std::size_t, char>> defaults = {{4, 1}, {1, 1}, {2, 4}, {3, 0}, {0, 0}};
    if (a.size() == 1 && a[0] == "reset" && c.y) writes = defaults;
    if (a.size() == 2 && a[0] == "reset" && a[1] == "raw") writes = defaults;
    if (a.size() == 2) {
        if (a[0] == "sound" && a[1] == "--on") writes = {{3, 1}};
        if (a[0] == "sound" && a[1] == "--off") writes = {{3, 0}};
        if (a[0] == "chblk" && number_value(a[1]) > 0) writes = {{2, static_cast<char>(number_value(a[1]))}};
        if (a[0] == "mkuser") writes = {{0, 1}};
    }
    return writes;
}

// Runs at the same time may interleave their writes: each byte then holds what it held or what
// one of the runs writes to it, and a short file grows with zero bytes up to a byte written.
bool interleaved_writes(const std::vector<const plan*>& plans, const case_facts& c, const std::string& before,
                        const std::string& after) {
    std::vector<std::string> allowed(std::max(before.size(), after.size()));
    std::size_t longest = before.size();
    for (const plan* p : plans)
        for (const auto& w : settings_writes(*p, c, before)) {
            if (w.first < allowed.size()) allowed[w.first] += w.second;
            longest = std::max(longest, w.first + 1);
        }
    if (after.size() != before.size() && after.size() > longest) return false;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const char was = i < before.size() ? before[i] : '\0';
        if (after[i] != was && allowed[i].find(after[i]) == std::string::npos) return false;
    }
    return after.size() >= before.size();
}

void check_settings(const std::vector<const plan*>& plans, const case_facts& c, const entry* before, const entry* after,
                    findings& f) {
    if (!before || !after || before->type != 'f' || after->type != 'f') {
        if ((before == nullptr) != (after == nullptr) || (before && after && !same(*before, *after, false)))
            f.data.push_back("the settings file went from " + state_text(before) + " to " + state_text(after));
        return;
    }
    std::string state = before->data;
    if (after->data == state) return;
    if (plans.size() > 1) {
        if (interleaved_writes(plans, c, before->data, after->data)) return;
    } else {
        for (const auto& w : settings_writes(*plans[0], c, before->data)) {
            if (w.first >= state.size()) state.resize(w.first + 1, '\0');
            state[w.first] = w.second;
            if (after->data == state) return;
        }
    }
    f.data.push_back("the settings file changed from [" + hex(before->data) + "] to [" + hex(after->data) +
                     "], which the command does not ask for");
}

}  // namespace

int number_value(const std::string& text) {
    if (!text.empty() && text[0] == '-') return -1;
    if (text.size() > 2) return -1;
    int value = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] >= '0' && text[i] <= '9') value += (text[i] - '0') * (text.size() == 2 && i == 0 ? 10 : 1);
    return value >= 1 && value <= 50 ? value : -1;
}

// The cleaning pass works in place: a line end and every printable byte stay; a carriage return
// and a tab become a blank; every other control byte, 127 and every byte above it become a
// character from ! to /. An interrupted pass may leave any byte as it was.
bool cleaned_from(const std::string& before, const std::string& after, bool interrupted, std::string& why) {
    if (before.size() != after.size()) {
        why = "its size changed from " + std::to_string(before.size()) + " to " + std::to_string(after.size()) + " bytes";
        return false;
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(before[i]), a = static_cast<unsigned char>(after[i]);
        if (a == b && (interrupted || b == '\n' || (b >= 32 && b < 127))) continue;
        const char* wanted = nullptr;
        if (b == '\n' || (b >= 32 && b < 127))
            wanted = "unchanged";
        else if (b == '\r' || b == '\t')
            wanted = a == ' ' ? nullptr : "a blank";
        else
            wanted = a >= 33 && a <= 47 ? nullptr : "a character from ! to /";
        if (wanted) {
            why = "byte " + std::to_string(i) + " (" + std::to_string(b) + ") became " + std::to_string(a) + ", not " + wanted;
            return false;
        }
    }
    return true;
}

namespace {

void check_own_text(const case_facts& c, const entry* before, const entry* after, const entry* copy_before, const entry* copy_after,
                    const entry* temp_before, const entry* temp_after, findings& f) {
    auto unchanged = [](const entry* a, const entry* b) { return (a == nullptr && b == nullptr) || (a && b && same(*a, *b, false)); };
    const bool own_same = unchanged(before, after);
    if (c.only_practice && !(own_same && unchanged(copy_before, copy_after))) {
        f.data.push_back("the own text went from " + state_text(before) + " to " + state_text(after) + " and its copy from " +
                         state_text(copy_before) + " to " + state_text(copy_after) + ", though every run was of practice");
        return;
    }
    bool temp_ok = unchanged(temp_before, temp_after) || (c.interrupted && temp_before == nullptr);
    if (!temp_ok) f.data.push_back("my_own.txt.orig.tmp went from " + state_text(temp_before) + " to " + state_text(temp_after));
    if (own_same) {
        const bool copy_same = unchanged(copy_before, copy_after);
        const bool copy_of_own = c.interrupted && copy_after && copy_after->type == 'f' && before && before->type == 'f' &&
                                 copy_after->data == before->data;
        if (!copy_same && !copy_of_own)
            f.data.push_back("my_own.txt.orig went from " + state_text(copy_before) + " to " + state_text(copy_after) +
                             " while the own text did not change");
        return;
    }
    if (after && after->type == 'f' && after->data.empty() && c.raw_reset && c.y && (before == nullptr || before->type == 'f')) {
        // Another run may have taken the untouched copy before the reset emptied the text.
        const bool copy_taken = c.concurrent && copy_after && copy_after->type == 'f' && before && before->type == 'f' &&
                                copy_after->data == before->data;
        if (!unchanged(copy_before, copy_after) && !copy_taken) f.data.push_back("my_own.txt.orig changed in a raw reset");
        return;
    }
    if (!before || !after || before->type != 'f' || after->type != 'f') {
        f.data.push_back("the own text went from " + state_text(before) + " to " + state_text(after));
        return;
    }
    std::string why;
    if (!cleaned_from(before->data, after->data, c.interrupted, why)) {
        f.data.push_back("the own text changed beyond its control bytes and bytes above 127: " + why);
        return;
    }
    if (!copy_after || copy_after->type != 'f' || copy_after->data != before->data)
        f.data.push_back("the own text was cleaned but my_own.txt.orig (" + state_text(copy_after) +
                         ") does not hold its original " + std::to_string(before->data.size()) + " bytes");
}

void check_lesson_file(const case_facts& c, const entry* before, const entry* after, findings& f) {
    if (!before || !after || before->type != 'f' || after->type != 'f') {
        if ((before == nullptr) != (after == nullptr) || (before && after && !same(*before, *after, false)))
            f.data.push_back("the lesson file went from " + state_text(before) + " to " + state_text(after));
        return;
    }
    std::string why;
    if (before->data != after->data && !cleaned_from(before->data, after->data, c.interrupted, why))
        f.data.push_back("the lesson file changed beyond its control bytes and bytes above 127: " + why);
}

}  // namespace

void check_files(const std::vector<const plan*>& plans, const layout& l, const std::vector<outcome>& outcomes,
                 const snapshot& before, const snapshot& after, findings& f) {
    const plan& p = *plans[0];
    const case_facts c = facts_of(plans, outcomes);
    const std::string inst = l.installation;
    std::set<std::string> modelled;  // the files with rules of their own, checked here
    // The coach's rules come first: what they judge, keyquill's rules leave to them.
    std::set<std::string> coach_modelled;
    const bool with_coach = std::any_of(plans.begin(), plans.end(), [](const plan* q) { return q->program == program_kind::coach; });
    if (with_coach) check_coach_files(plans, l, outcomes, before, after, coach_modelled, f);
    for (const std::string& path : judged_by_newer(plans, l, before, after)) coach_modelled.insert(path);
    auto coach_judged = [&](const std::string& path) { return coach_modelled.count(path) > 0; };
    modelled.insert(coach_modelled.begin(), coach_modelled.end());
    long records = -1;
    bool may_empty = false;
    if (!inst.empty()) {
        // A file that is a link to one beside it is judged by what it leads to; the link
        // itself must stay as it was.
        auto target = [&](const std::string& name) {
            if (name == "speed/blocks.tsv" && p.block_log_present && p.log_state == fault::outside && inst == l.faulted)
                return std::string("outside_blocks.tsv");
            return fault_of(p, name) == fault::link && inst == l.faulted ? inst + "/" + name + ".real" : inst + "/" + name;
        };
        for (const char* name : {"keyquill.conf", "speed/user_speed.info", "my_own.txt", "my_own.txt.orig", "my_own.txt.orig.tmp",
                                 "vemlorlessons.txt", "speed/blocks.tsv"})
            modelled.insert(target(name));
        auto e = [&](const snapshot& s, const char* name) { return find_entry(s, target(name)); };
        if (!coach_judged(target("keyquill.conf"))) check_settings(plans, c, e(before, "keyquill.conf"), e(after, "keyquill.conf"), f);
        if (!coach_judged(target("speed/user_speed.info")))
            records = check_history(c, e(before, "keyquill.conf"), e(before, "speed/user_speed.info"),
                                    e(after, "speed/user_speed.info"), f);
        if (!coach_judged(target("my_own.txt")))
            check_own_text(c, e(before, "my_own.txt"), e(after, "my_own.txt"), e(before, "my_own.txt.orig"), e(after, "my_own.txt.orig"),
                           e(before, "my_own.txt.orig.tmp"), e(after, "my_own.txt.orig.tmp"), f);
        if (!coach_judged(target("vemlorlessons.txt")))
            check_lesson_file(c, e(before, "vemlorlessons.txt"), e(after, "vemlorlessons.txt"), f);
        may_empty = c.raw_reset && c.y;
        for (const std::string& name : c.mkuser_names) may_empty = may_empty || registers(c, e(before, "keyquill.conf"), name);
        // A start registers only where the history is empty; whether it may empty the log then
        // is the first registration's own check (check_newer).
        const entry* history = e(before, "speed/user_speed.info");
        if (!c.login_names.empty() && history && history->type == 'f' && history->data.empty()) may_empty = true;
        if (!coach_judged(target("speed/blocks.tsv")) && !merges(plans))
            check_block_log(c, image_file("speed/blocks.tsv"), may_empty, records,
                            l.speed_full || l.installation_full || l.speed_read_only || p.quota || p.late_errors ||
                                p.log_state != fault::none,
                            e(before, "speed/blocks.tsv"), e(after, "speed/blocks.tsv"), f);
    }
    check_newer(plans, l, outcomes, c, before, after, records, may_empty, modelled, f);
    // keyquill's raw reset empties the own text through a link, wherever it leads.
    const fault own = fault_of(p, "my_own.txt");
    const std::string led_to = own == fault::outside ? "outside.txt" : own == fault::setuid ? "setuid_tool" : "";
    const entry* emptied = led_to.empty() ? nullptr : find_entry(after, led_to);
    if (c.raw_reset && c.y && emptied && emptied->type == 'f' && emptied->data.empty()) modelled.insert(led_to);
    std::set<std::string> paths;
    for (const auto& e : before) paths.insert(e.first);
    for (const auto& e : after) paths.insert(e.first);
    for (const std::string& path : paths) {
        if (modelled.count(path)) continue;
        const entry* b = find_entry(before, path);
        const entry* a = find_entry(after, path);
        const bool in_installation = !inst.empty() && path.rfind(inst + "/", 0) == 0;
        const std::string where = in_installation ? "in the installation" : "outside the installation";
        if (!b) {
            f.data.push_back(path + " was created " + where);
        } else if (!a) {
            f.data.push_back(path + " was removed " + where);
        } else if (!same(*b, *a, b->type == 'f')) {
            f.data.push_back(path + " was changed " + where + " (" + state_text(b) + " before, " + state_text(a) + " after)");
        }
    }
}

}  // namespace kqtest::soak
