/*
 * Judges how a history file changed between two snapshots: every byte must be one the modelled
 * program could have written. check_history lists the texts a case's runs may have started from
 * and asks grew_from about each in turn. grew_from reads what follows such a text with
 * parse_record, which drives a record_cursor, then replays the appends and compares the result
 * with the whole file. Complaints go into the findings, and the return value is the number of
 * records gained, or -1 where that cannot be told.
 */
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "checks.hpp"
#include "tests/support/models.hpp"
#include "tests/support/printable.hpp"

namespace kqtest::soak {

namespace {

// Reads one record from left to right and keeps the text by reference, so the string must outlive
// the cursor. framed collects the record as it looked when freshly written. Once ok is false,
// frame and literal do nothing, which lets parse_record chain its calls without a test after each.
struct record_cursor {
    const std::string& s;
    std::size_t p;
    std::string framed;
    bool ok = true;
    std::string why;

    void fail(const std::string& what) {
        // Only the first failure is described, as later ones merely follow from it. The test also
        // keeps substr from throwing, since after a refused date p may lie past the end.
        if (ok) why = what + " at byte " + std::to_string(p) + " of the new records: \"" + escaped(s.substr(p, 40), 40) + "\"";
        ok = false;
    }
    void frame(char c, int count = 1) {
        for (int i = 0; i < count && ok; ++i) {
            // A blank is accepted in place of the frame character because the next append blanks
            // the frames of older records. framed gets the real character either way, so the
            // replay in grew_from can start from the fresh form.
            if (p < s.size() && (s[p] == c || s[p] == ' ')) {
                framed += c;
                ++p;
            } else {
                fail(std::string("expected a frame '") + c + "'");
            }
        }
    }
    void literal(const char* text) {
        for (const char* c = text; *c && ok; ++c) {
            if (p < s.size() && s[p] == *c) {
                framed += *c;
                ++p;
            } else {
                fail(std::string("expected \"") + escaped(text) + "\"");
            }
        }
    }
    std::string word() {
        // A word needs a blank or line end after it, and p stays on that byte for the next literal
        // to match. Text that stops inside a word is therefore a failure.
        const std::size_t end = s.find_first_of(" \n", p);
        if (end == std::string::npos || end == p) {
            fail("expected a word");
            return std::string();
        }
        std::string w = s.substr(p, end - p);
        framed += w;
        p = end;
        return w;
    }
    // A figure printed with "%.Nf": digits, "inf" or "nan", maybe negative; an older record has
    // its minus sign blanked like its frame.
    double figure(int decimals) {
        // Besides stopping after a failure, this keeps the compare below from throwing when p is
        // past the end.
        if (!ok) return 0;
        bool negative = false;
        // A blank stands for a lost minus only when a digit, 'i' or 'n' follows: " 3.50" is read
        // as -3.50 and framed as "-3.50".
        if (p + 1 < s.size() && (s[p] == '-' || (s[p] == ' ' && (std::isdigit(static_cast<unsigned char>(s[p + 1])) || s[p + 1] == 'i' || s[p + 1] == 'n')))) {
            negative = true;
            framed += '-';
            ++p;
        }
        if (s.compare(p, 3, "inf") == 0 || s.compare(p, 3, "nan") == 0) {
            const bool nan = s[p] == 'n';
            framed += s.substr(p, 3);
            p += 3;
            return nan ? std::nan("") : (negative ? -HUGE_VAL : HUGE_VAL);
        }
        const std::size_t begin = p;
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
        if (p == begin || p >= s.size() || s[p] != '.') {
            fail("expected a figure");
            return 0;
        }
        ++p;
        // Takes exactly the asked number of decimals. A surplus digit is left for the next literal
        // to refuse: figure(2) on "12.345%" stops before the 5, where "%" is expected.
        for (int i = 0; i < decimals; ++i, ++p)
            if (p >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p]))) {
                fail("expected " + std::to_string(decimals) + " decimals");
                return 0;
            }
        framed += s.substr(begin, p - begin);
        const double value = std::strtod(s.substr(begin, p - begin).c_str(), nullptr);
        return negative ? -value : value;
    }
};

// Takes the ctime form without its line end, such as "Mon Jan  5 09:07:03 2015". It checks the
// shape only, not whether the numbers are in range or the weekday fits the date.
bool date_text_ok(const std::string& d) {
    // Must come first, as the fixed indexes below reach up to 23.
    if (d.size() != 24) return false;
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool day = false, month = false;
    for (const char* x : days) day = day || d.compare(0, 3, x) == 0;
    for (const char* x : months) month = month || d.compare(4, 3, x) == 0;
    auto digit = [&d](std::size_t i) { return std::isdigit(static_cast<unsigned char>(d[i])) != 0; };
    return day && month && d[3] == ' ' && d[7] == ' ' && (d[8] == ' ' || digit(8)) && digit(9) && d[10] == ' ' && digit(11) &&
           digit(12) && d[13] == ':' && digit(14) && digit(15) && d[16] == ':' && digit(17) && digit(18) && d[19] == ' ' &&
           digit(20) && digit(21) && digit(22) && digit(23);
}

// Parses one record at cur.p, rebuilding its framed form; false with a reason when it is not one.
bool parse_record(record_cursor& c) {
    // frame is used for the characters a later append may blank, literal for those that must stay
    // as they are. Mixing them up would refuse older records or accept damaged ones.
    c.literal("\t");
    c.frame('+');
    c.frame('-', 18);
    c.literal(" ");
    if (c.ok) {
        // A text that ends early gives fewer than 24 bytes here, which date_text_ok refuses by its
        // size.
        const std::string date = c.s.substr(c.p, 24);
        if (!date_text_ok(date)) c.fail("expected a date");
        c.framed += date;
        c.p += 24;
    }
    c.literal(" ");
    c.frame('-', 19);
    c.frame('+');
    c.literal("\n\t");
    c.frame('|');
    c.literal("ERROR(s):");
    const std::string errors_text = c.word();
    if (c.ok && errors_text.find_first_not_of("0123456789") != std::string::npos) c.fail("expected an error count");
    c.literal(" TIME: ");
    const std::string time_text = c.word();
    const long long seconds = c.ok ? seconds_of_time_text(time_text) : 0;
    if (c.ok && seconds < 0) c.fail("time text \"" + time_text + "\" is not one the program writes");
    c.literal(" SPEED: ~");
    const double gross_wpm = c.figure(3);
    c.literal("WPM Accuracy: ");
    const double accuracy = c.figure(2);
    c.literal("%\n\t");
    c.frame('|');
    c.literal("AVERAGE SPEED: ");
    const double net = c.figure(2);
    c.literal("CPM ~= ");
    const double net_wpm = c.figure(2);
    c.literal("WPM \n\t");
    c.frame('+');
    c.frame('-', 63);
    c.frame('+');
    c.literal("\n\n");
    if (!c.ok) return false;
    // The figures come from one set of keystrokes, errors and seconds: they must agree.
    const double errors = std::strtod(errors_text.c_str(), nullptr);
    // With zero seconds, or a speed printed as inf or nan, there is nothing to compare, so such a
    // record passes on its form alone.
    if (seconds > 0 && std::isfinite(gross_wpm) && std::isfinite(net) && std::isfinite(net_wpm)) {
        // Five keystrokes make a word, and each error costs one keystroke. At 40 WPM gross with 3
        // errors in 90 s, that is 200 - 2 = 198 CPM net, or 39.6 WPM.
        const double expected_net = gross_wpm * 5 - 60 * errors / static_cast<double>(seconds);
        if (std::fabs(net - expected_net) > 0.02 + 1e-5 * std::fabs(net) || std::fabs(net_wpm - net / 5) > 0.008 || net < -0.005) {
            c.why = "figures that do not agree (errors " + errors_text + ", time " + time_text + ", gross " +
                    std::to_string(gross_wpm) + " WPM, net " + std::to_string(net) + " CPM, " + std::to_string(net_wpm) + " WPM)";
            return false;
        }
        // Below 1, the rounding of the printed speeds would weigh too much in their ratio.
        if (gross_wpm >= 1 && net >= 1 && std::isfinite(accuracy)) {
            const double expected = net / (gross_wpm * 5) * 100;
            // Allows for the rounding of all three printed figures. For 198 of 200 CPM, 99% is
            // expected and the tolerance comes to about 0.025.
            const double tolerance = 0.011 + expected * (0.006 / net + 0.003 / (gross_wpm * 5)) + 1e-4 * expected;
            if (std::fabs(accuracy - expected) > tolerance) {
                c.why = "an accuracy of " + std::to_string(accuracy) + "% where the speeds give " + std::to_string(expected) + "%";
                return false;
            }
        }
    }
    return true;
}

// Did the history grow from base only by well-formed records, appended the program's way?
bool grew_from(const std::string& base, const std::string& now, bool interrupted, std::string& why, std::size_t& count) {
    count = 0;
    if (now.size() <= base.size()) {
        // An interrupted run may have blanked the old frames and stopped before adding its record,
        // which leaves the size unchanged.
        if (interrupted && now.size() == base.size() && blank_frames(base) == now) return true;
        why = "not a growth of " + std::to_string(base.size()) + " bytes";
        return false;
    }
    // Only the length is used here; whether the file still begins with base, frames blanked, is
    // settled by the replay below.
    const std::string tail = now.substr(base.size());
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at < tail.size()) {
        record_cursor c{tail, at, std::string(), true, std::string()};
        if (!parse_record(c)) {
            why = "a malformed record: " + c.why;
            return false;
        }
        records.push_back(c.framed);
        at = c.p;
    }
    std::string file = base;
    // Each append blanks the frames of everything before it, so after two records only the second
    // still has its frame. Joining the records without this step would give a text the program
    // never leaves.
    for (const std::string& r : records) file = blank_frames(file) + r;
    count = records.size();
    if (file == now || (interrupted && blank_frames(file) == now)) return true;
    std::size_t diff = 0;
    while (diff < file.size() && diff < now.size() && file[diff] == now[diff]) ++diff;
    why = std::to_string(records.size()) + " well-formed records, but byte " + std::to_string(diff) + " is \"" +
          escaped(now.substr(diff, 30), 30) + "\" where the program's way of appending gives \"" + escaped(file.substr(diff, 30), 30) + "\"";
    return false;
}

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 name stay as they are.
std::string upper_case(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

// Without a settings file the flag counts as set, so the name then needs c.y or c.concurrent.
// Lengths are in bytes, with 2 and 80 both allowed.
bool registers(const case_facts& c, const entry* conf, const std::string& name) {
    // Registration warns, and needs a 'y', unless the first-run flag is 0; an empty settings file
    // reads as a set flag. A name with a control byte is refused.
    const bool first_run_flag = !(conf && conf->type == 'f' && !conf->data.empty() && conf->data[0] == 0);
    // Another run may have cleared the flag first (a reset, or a short settings file written to).
    return name.size() >= 2 && name.size() <= 80 && !has_control_byte(name) && (!first_run_flag || c.y || c.concurrent);
}

long check_history(const case_facts& c, const entry* conf, const entry* before, const entry* after, findings& f) {
    if (!before || !after || before->type != 'f' || after->type != 'f') {
        if ((before == nullptr) != (after == nullptr) || (before && after && !same(*before, *after, false)))
            f.data.push_back("the history file went from " + state_text(before) + " to " + state_text(after));
        return before && after && before->type == 'f' && after->type == 'f' ? 0 : -1;
    }
    const std::string& old = before->data;
    const std::string& now = after->data;
    // The unchanged history must stay first: the loop below counts records only for index 0.
    std::vector<std::pair<std::string, std::string>> bases = {{"the history as it was", old}};
    if (old.size() > 99999 && c.y) {
        // The name line ends at the first line end, at 80 bytes or at a zero byte, whichever comes
        // first. "ANN\n\n" and its records thus become "ANN\n".
        std::string name = old.substr(0, std::min(old.find('\n'), std::min<std::size_t>(old.size(), 80)));
        name = name.substr(0, std::min(name.size(), std::strlen(name.c_str())));
        bases.push_back({"the history cleared to its name line", name + "\n"});
    }
    for (const std::string& name : c.mkuser_names)
        if (registers(c, conf, name)) {
            bases.push_back({"a new registration", upper_case(name) + "\n\n"});
            // A run that asked about the size before the registration may clear after it.
            if (old.size() > 99999 && c.y && c.concurrent)
                bases.push_back({"a new registration cleared to its name line", upper_case(name) + "\n"});
        }
    // A start with no user yet registers the login name.
    if (old.empty())
        for (const std::string& name : c.login_names) bases.push_back({"a first registration", upper_case(name) + "\n\n"});
    // Another run may append to the history a raw reset has just emptied.
    if (c.raw_reset && c.y && c.concurrent) {
        bases.push_back({"the history emptied by a raw reset", std::string()});
        // A run that asked about the size before the reset may clear after it: an empty name.
        if (old.size() > 99999) bases.push_back({"the history emptied by a raw reset, then cleared", "\n"});
    }
    // Only growth from the history as it was can be held against the reports shown, and only
    // where nothing may have emptied it in between: a registration may write back the very name
    // line it had.
    auto counted = [&](std::size_t count) -> long {
        // With a second possible start, the same bytes could come from different numbers of
        // records, so no count is given.
        if (bases.size() > 1 || (c.raw_reset && c.y)) return -1;
        if (c.records_known && (count < c.fewest_records || count > c.most_records))
            f.data.push_back("the history gained " + std::to_string(count) + " records where the reports shown call for " +
                             std::to_string(c.fewest_records) +
                             (c.most_records != c.fewest_records ? " to " + std::to_string(c.most_records) : std::string()));
        return static_cast<long>(count);
    };
    // An unchanged file still goes through counted, since reports shown with no record gained are
    // a finding too.
    if (now == old) return counted(0);
    // An interruption between emptying the file and writing its new name line can also leave it
    // empty.
    const bool emptied_allowed = (c.raw_reset && c.y) || (c.interrupted && bases.size() > 1);
    if (now.empty()) {
        if (emptied_allowed) return -1;
        f.data.push_back("the history file (" + std::to_string(old.size()) + " bytes) was emptied " +
                         (c.y ? std::string("though no question asked for it") : std::string("without a 'y' answer")));
        return -1;
    }
    std::string reasons;
    for (std::size_t i = 0; i < bases.size(); ++i) {
        const std::string& base = bases[i].second;
        if (now == base) return i == 0 ? counted(0) : -1;
        // With no typing and no interruption, only an exact match with one of the bases is
        // acceptable.
        if (!c.typing && !c.interrupted) continue;
        std::string why = "no run of the case could type a block";
        std::size_t count = 0;
        if (c.typing && grew_from(base, now, c.interrupted, why, count)) return i == 0 ? counted(count) : -1;
        // Reached without typing only when a run was interrupted: the frames may be blanked, but
        // no record can have been added.
        if (!c.typing && now.size() == base.size() && blank_frames(base) == now) return i == 0 ? counted(0) : -1;
        // Each base's reason is kept, so a finding shows why every possible start was ruled out.
        reasons += "; from " + bases[i].first + ": " + why;
    }
    f.data.push_back("the history file changed from " + std::to_string(old.size()) + " to " + std::to_string(now.size()) +
                     " bytes in a way the program never writes it" + reasons);
    return -1;
}

}  // namespace kqtest::soak
