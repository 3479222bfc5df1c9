// A case's plan drawn from its seed, and the line that describes it.
#include "plan.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "generator.hpp"
#include "image.hpp"
#include "tests/support/models.hpp"
#include "tests/support/printable.hpp"

namespace kqtest::soak {

namespace {

// Gives a plain number from 1 to 15 in 55 of 100 draws. Of the rest, ten in twelve come from the
// table, one is a run of 3 to 3000 nines and one is random bytes.
std::string number_argument(splitmix64& r) {
    if (r.chance(0.55)) return std::to_string(r.between(1, 15));
    // Values on the edge of being a number: leading zeros, signs, spaces before or after, letters,
    // a byte that is not valid UTF-8, a newline, and a figure too large for a signed 64-bit
    // integer though it fits an unsigned one.
    static const char* const table[] = {
        "0", "16", "50", "51", "99", "100", "007", "05", "7", "12", "-1", "-", "", "1x", "x5",
        "5 ", " 5", "+5", "ab", "\xc3\xa9", "4\xff", "12345678901234567890", "--on", "raw", "3\n",
    };
    switch (r.below(12)) {
        case 0: return std::string(static_cast<std::size_t>(r.between(3, 3000)), '9');
        case 1: return random_bytes(r, 1, 30, false);
        default: return r.pick(table);
    }
}

std::string name_argument(splitmix64& r) {
    static const char* const table[] = {
        "john", "ab", "x", "", "anne-marie", "o'neil", "a|b+c", "Mary Ann", "ZOE", "\xc3\xa9lise",
        "--on", "raw", "select", "x-y", " ", "toto",
    };
    switch (r.below(9)) {
        // The lengths 79, 80 and 81 fall on both sides of 80; the next case starts at 82, so the
        // two never draw the same length.
        case 0: return std::string(static_cast<std::size_t>(r.between(79, 81)), 'k');
        case 1: return std::string(static_cast<std::size_t>(r.between(82, 5000)), 'w');
        case 2: return random_bytes(r, 1, 40, false);
        default: return r.pick(table);
    }
}


}  // namespace

// Changes bytes in place and never the length of a step. Where the plan does not allow a y, each
// small y becomes an n, wherever it stands in the keys and whatever it was meant to answer.
void tidy_steps(plan& p) {
    for (step& s : p.steps) {
        if (!p.allow_y) std::replace(s.bytes.begin(), s.bytes.end(), 'y', 'n');
        // The terminal's stop key would hold the program's output until a start key came: that
        // is the terminal's doing, not the program's, so it never goes in.
        std::replace(s.bytes.begin(), s.bytes.end(), '\x13', 'S');
    }
}

// The words are made to follow a file's name in the case's line, as in "speed missing". The switch
// has no default, so a compiler can warn when a new fault is left out; "?" is for a value outside
// the list.
const char* fault_name(fault f) {
    switch (f) {
        case fault::none: return "present";
        case fault::missing: return "missing";
        case fault::empty: return "empty";
        case fault::read_only: return "read-only";
        case fault::unreadable: return "unreadable";
        case fault::directory: return "a directory";
        case fault::fifo: return "a FIFO";
        case fault::link: return "a link to a file";
        case fault::device: return "a link to a device";
        case fault::outside: return "a link to a file outside the installation";
        case fault::setuid: return "a link to a setuid program";
        case fault::endless: return "a link to /dev/urandom";
        case fault::loop: return "a link to itself";
    }
    return "?";
}

// The map holds only the entries that were given a fault, so a name not found counts as none. It
// is looked up with find, which adds nothing to the plan.
fault fault_of(const plan& p, const std::string& name) {
    auto found = p.faults.find(name);
    return found == p.faults.end() ? fault::none : found->second;
}

// Depends on nothing but its two arguments, so one case can be made again without the others. The
// multiplier is odd, which gives different indexes different starting states under the same run
// seed.
std::uint64_t case_seed(std::uint64_t run_seed, std::uint64_t index) {
    splitmix64 mix(run_seed ^ (index * 0xD1B54A32D192ED03ull));
    mix.next();
    const std::uint64_t seed = mix.next() >> 1;  // below 2^63: the top bit says the kind
    // Drawn apart from the seed, so that every older case keeps its seed and its whole plan, and
    // the older kinds still get most cases. The daily routine's cases came last and take a
    // quarter of the newer seeds: the share grew with them, so that the other newer kinds keep
    // theirs.
    constexpr double newer_share = 0.4;
    splitmix64 kind(run_seed ^ (index * 0x9E3779B97F4A7C15ull) ^ 0x510e527fade682d1ull);
    return kind.chance(newer_share) ? seed | newer_case_bit : seed;
}

// Draws the arguments that follow the program's name. empty_argv is only ever set to true here, so
// the caller must pass it in as false.
std::vector<std::string> command_line(splitmix64& r, bool& empty_argv) {
    static const char* const typo_words[] = {
        "Select", "lss", "myOwn", "", "cch ", "--HELP", "-h", "help", "mkuse", "raw", "--on",
        "--off", "select", "mkuser", "chblk", "sound", "reset\n", "\xff\xfe",
    };
    // The twenty weights add up to 100, so each reads as a percentage: 12 for no argument, 16 for
    // select. Their places match the case numbers below, and a weight put in the middle would
    // shift all the commands after it.
    switch (r.weighted({12, 8, 6, 8, 10, 16, 3, 3, 5, 4, 3, 4, 4, 1, 2, 2, 4, 2, 2, 1})) {
        case 0: return {};
        case 1: return {"myown"};
        case 2: return {"cch"};
        case 3: return {"ls"};
        case 4: return {"mkuser", name_argument(r)};
        case 5: return {"select", number_argument(r)};
        case 6: return {"mkrand"};
        case 7: return {"mkstd"};
        case 8: return {"chblk", number_argument(r)};
        case 9: {
            static const char* const sound[] = {"--on", "--off", "on", "off", "--ON", "", "--on ", "-on"};
            return {"sound", r.chance(0.15) ? random_bytes(r, 1, 20, false) : std::string(r.pick(sound))};
        }
        case 10: return {"atv"};
        case 11: return {"reset"};
        case 12: return {"reset", "raw"};
        // Near misses of the words in the case above: capitals, or a space at the end.
        case 13: return {"reset", r.chance(0.5) ? "RAW" : "raw "};
        case 14: return {"--help"};
        case 15: return {"man"};
        case 16: {
            // Three draws in four take a word from the table; the rest are split evenly between
            // random bytes and a run of 10 to 4000 letters z.
            std::string word = r.chance(0.25) ? (r.chance(0.5) ? random_bytes(r, 1, 30, false) : std::string(static_cast<std::size_t>(r.between(10, 4000)), 'z'))
                                              : std::string(r.pick(typo_words));
            return {word};
        }
        // One argument too many or an unknown word with a number after it, depending on which half
        // is drawn.
        case 17: return {r.chance(0.5) ? std::string("ls") : std::string(r.pick(typo_words)), number_argument(r)};
        case 18: {
            std::vector<std::string> words = {"select", "3"};
            for (int i = r.between(1, 4); i > 0; --i) words.push_back(r.chance(0.5) ? "raw" : number_argument(r));
            return words;
        }
        // Returns no words, just as case 0 does; the flag is what tells a wholly empty argument
        // vector from a plain start without arguments.
        default: empty_argv = true; return {};
    }
}

// Draws from one generator in a fixed order, so the same seed gives the same plan for the same
// user and image. A draw added, removed or moved changes what comes after it for existing seeds,
// and a case noted by its seed would no longer be the same case.
plan make_plan(std::uint64_t seed) {
    splitmix64 r(seed);
    plan p;
    p.seed = seed;
    // The chance stands first so that it is drawn for any user. With the order swapped, a user
    // other than root would skip the draw and get another plan from there on.
    p.as_nobody = r.chance(0.25) && geteuid() == 0;  // only root can hand a case to nobody
    // The index drawn is cast straight to the enum, so the weights have to stay in the order of
    // its values. The same holds for the starting place two lines down.
    p.home = static_cast<home_kind>(r.weighted({85, 7, 8}));
    if (p.home == home_kind::normal) {
        p.where = static_cast<where_kind>(r.weighted({85, 8, 7}));
        p.partial_home_install = p.where != where_kind::home && r.chance(0.5);
    } else {
        p.where = r.chance(0.6) ? where_kind::start_dir : where_kind::nowhere;
        // A HOME that is too long gets the partial installation without a draw, and an unset one
        // gets none.
        p.partial_home_install = p.home == home_kind::long_path;
    }
    p.decoys = r.chance(0.3);
    // Six of the nine entries are xterm, which makes it two draws in three. The empty entry stands
    // for TERM not being set, as describe reports it.
    static const char* const terms[] = {"xterm", "xterm", "xterm", "xterm", "xterm", "xterm", "vt100", "dumb", ""};
    p.term = r.pick(terms);
    if (r.chance(0.9)) {
        p.rows = static_cast<unsigned short>(r.between(24, 60));
        p.cols = static_cast<unsigned short>(r.between(80, 220));
    } else {
        // One window in ten is tiny, from 0 to 5 rows and 0 to 40 columns, with zero for both
        // among the possible sizes.
        p.rows = static_cast<unsigned short>(r.between(0, 5));
        p.cols = static_cast<unsigned short>(r.between(0, 40));
    }
    p.args = command_line(r, p.empty_argv);

    for (const char* name : installation_entries) {
        if (!r.chance(0.045)) continue;
        // Adding 1 leaves out the value 0 and draws the values 1 to 5 of the enum, so a reordering
        // of fault would change which faults the entries get. Each entry is drawn on its own, and
        // several may be faulty in one case.
        fault f = static_cast<fault>(1 + r.below(5));
        // speed is a folder to begin with, so a folder in its place would be no fault at all; an
        // empty state is used instead.
        if (std::strcmp(name, "speed") == 0 && f == fault::directory) f = fault::empty;
        p.faults[name] = f;
    }
    p.conf = settings_bytes(r, p.conf_kind);
    p.own = own_text(r, p.own_kind);
    p.history = history_text(r, p.history_kind);
    // The copy is absent in 70 of 100 cases and holds words in 20. A folder in its place and a
    // read-only older copy share the remaining 10.
    switch (r.weighted({70, 20, 5, 5})) {
        case 0: p.orig_state = fault::missing; break;
        case 1: p.orig_state = fault::none; p.orig = words_text(r, static_cast<std::size_t>(r.between(0, 400)), 0.2, true); break;
        case 2: p.orig_state = fault::directory; break;
        default: p.orig_state = fault::read_only; p.orig = "an older copy\n"; break;
    }
    p.tmp_in_the_way = r.chance(0.02);
    p.lesson_kind = static_cast<int>(r.weighted({90, 4, 6}));
    const std::size_t lesson_size = image_file("vemlorlessons.txt").size();
    if (p.lesson_kind == 1) {
        static const std::size_t cuts[] = {0, 1, 77, 100, 5000, 25510, 30000};
        // Seven draws in ten take one of the fixed lengths, which include 0 and 1; the others cut
        // anywhere below the length of the image's own lesson file.
        p.lesson_cut = r.chance(0.7) ? cuts[r.below(7)] : r.below(lesson_size);
    } else if (p.lesson_kind == 2) {
        for (int i = r.between(1, 20); i > 0; --i) {
            const std::size_t at = r.chance(0.5) ? r.below(60000) : r.below(lesson_size);
            // The new values run from 128 to 255, so none of them is ASCII. An offset may come up
            // twice, and describe then counts it twice.
            p.lesson_spoils.emplace_back(at, static_cast<unsigned char>(r.between(128, 255)));
        }
    }
    p.pipe_input = r.chance(0.2);
    p.allow_y = r.chance(0.6);
    // key_stream is given the plan as filled so far, so what it reads from it must be set above
    // this line. The keys are tidied before the cut below, which can therefore only shorten them.
    p.steps = key_stream(r, p);
    tidy_steps(p);
    if (p.pipe_input && !p.steps.empty() && r.chance(0.3)) {
        // The end of input anywhere: the stream cut at a random byte.
        std::size_t total = 0;
        for (const step& s : p.steps) total += s.bytes.size();
        // Anything from 0 to the whole length: 0 leaves no steps and the full total leaves the
        // stream as it was.
        std::size_t keep = r.below(total + 1);
        std::vector<step> cut;
        for (step& s : p.steps) {
            if (keep == 0) break;
            // Shortening the step first keeps the subtraction below from going under zero. With
            // steps of 3, 4 and 5 bytes and 5 to keep, the first stays whole and leaves 2, the
            // second is cut to 2 and leaves 0, and the third is dropped.
            if (s.bytes.size() > keep) s.bytes.resize(keep);
            keep -= s.bytes.size();
            cut.push_back(std::move(s));
        }
        p.steps = std::move(cut);
    }
    static const int signals[] = {SIGTERM, SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    if (r.chance(0.08)) {
        // A plan without this draw keeps its default, and describe reads a mid_signal of 0 as no
        // signal. The time starts at 0.2 s and spans about 4 s more.
        p.mid_signal = r.pick(signals);
        p.mid_signal_at = 0.2 + 4 * r.real();
    }
    p.end_signal = r.pick(signals);
    p.end_with_eof = r.chance(0.4);
    // These steps get the plan but not r, so a draw added inside them moves none of the draws
    // above. They may change fields already set, so they stay after the basic ones and in this
    // order.
    draw_hazards(p);
    draw_life(p);
    draw_coach(p);
    // Comes last and only for seeds with the bit set, so it works on a plan that is otherwise
    // complete.
    if (seed & newer_case_bit) draw_newer(p);
    return p;
}

// The names also end up in the report's tags, which are separated by spaces, so a new name should
// use hyphens between its words.
const char* newer_name(newer_kind k) {
    switch (k) {
        case newer_kind::continued: return "continue";
        case newer_kind::first_start: return "first-start";
        case newer_kind::installed_start: return "installed-start";
        case newer_kind::merge: return "merge";
        case newer_kind::course: return "course";
        case newer_kind::code_import: return "code-import";
        case newer_kind::cache: return "cache";
        case newer_kind::others_setup: return "others-installation";
        case newer_kind::linked_speed: return "linked-speed";
        case newer_kind::routine: return "routine";
        default: return "none";
    }
}

namespace {

std::string words_text_of(const plan& c) {
    std::string text;
    if (c.program == program_kind::coach) text += " keyquill-coach";
    if (c.empty_argv) text += " (empty argument vector)";
    for (const std::string& a : c.args) text += " '" + escaped(a, 60) + "'";
    return text;
}

// What the newer kinds add to a case's line.
std::string describe_newer(const plan& p) {
    // A case of the older kinds adds nothing here, and its line ends with the companions.
    if (p.newer == newer_kind::none) return std::string();
    std::string text = std::string("; newer kind ") + newer_name(p.newer);
    // For this file, missing is the ordinary state and goes unsaid. A present file shows its first
    // 200 bytes in hex, and another state shows its name instead of the bytes.
    if (p.positions_state != fault::missing)
        text += "; speed/positions.txt " + (p.positions_state == fault::none ? std::string("[") + hex(p.positions.substr(0, 200)) + "]"
                                                                              : std::string(fault_name(p.positions_state))) +
                (p.positions_valid ? " (valid)" : "");
    // A read-only file still has its text, so it shows kind and size as a present one does. The
    // device gets its own wording because build_newer makes a real node where it can and a link to
    // a device where it cannot, while fault_name speaks of a link.
    if (p.newer == newer_kind::routine)
        text += "; speed/practice.txt " + (p.practice_state == fault::none || p.practice_state == fault::read_only
                                                ? p.practice_kind + " (" + std::to_string(p.practice_text.size()) + " bytes" +
                                                      (p.practice_state == fault::read_only ? ", read-only)" : ")")
                                            : p.practice_state == fault::device ? std::string("a device")
                                                                                 : std::string(fault_name(p.practice_state)));
    if (p.coach_conf_state != fault::missing)
        text += "; coach.conf " + (p.coach_conf_state == fault::none ? "\"" + escaped(p.coach_conf, 120) + "\""
                                                                       : std::string(fault_name(p.coach_conf_state)));
    for (const laid_file& f : p.extra_files)
        text += "; " + f.path + (f.state == fault::none ? " (" + std::to_string(f.bytes.size()) + " bytes)" : std::string(" ") + fault_name(f.state));
    if (p.tree.present) {
        text += "; a tree of code (" + std::to_string(p.tree.files.size()) + " files";
        if (p.tree.git) text += ", a git work tree" + std::string(p.tree.sparse_missing_tree ? " with a sparse index lacking a tree object" : "") +
                                ", remote kind " + std::to_string(p.tree.remote);
        if (p.tree.others) text += ", nobody's";
        // A state other than link, FIFO or device falls through to the words about a folder, so a
        // new hostile kind needs its own branch here.
        for (const laid_file& h : p.tree.hostile)
            text += "; " + escaped(h.path, 40) +
                    (h.state == fault::link       ? " a link to " + h.bytes
                     : h.state == fault::fifo     ? std::string(" a FIFO")
                     : h.state == fault::device   ? std::string(" a device node")
                                                  : std::string(" a folder none may read"));
        text += ")";
    }
    // Indexed by the value of cache_kind, so the order and number of entries must follow that
    // enum. The first entry only holds the place of none, which the condition below keeps from
    // being printed.
    static const char* const caches[] = {"none", "random bytes", "flipped bytes", "cut short", "another installation's",
                                         "whole, its log then edited in place", "whole, its log then grown",
                                         "whole, its log then cut short", "a link to a whole one"};
    if (p.cache != cache_kind::none) text += std::string("; speed/blocks.cache ") + caches[static_cast<int>(p.cache)];
    if (p.speed_linked) text += "; speed/ a link to a folder outside the installation";
    if (p.others_installation) text += "; the installation and HOME belong to nobody, the run is root's";
    if (p.installed) text += "; keyquill installed with its image, HOME without an installation";
    for (const plan& a : p.after) text += "; afterwards:" + words_text_of(a);
    return text;
}

}  // namespace

// Builds the one line that stands for the plan in a report. serialize gives it a single line, so
// arguments such as "reset\n" go through escaped and raw settings through hex. A field that is at
// its ordinary value is mostly left out, which keeps the line to what is special about the case.
std::string describe(const plan& p) {
    std::string text = p.program == program_kind::coach ? "command: keyquill-coach" : "command:";
    if (p.empty_argv) text += " (empty argument vector)";
    for (const std::string& a : p.args) text += " '" + escaped(a, 60) + "'";
    text += "; installation ";
    text += p.where == where_kind::home ? "under HOME" : p.where == where_kind::start_dir ? "in the starting folder" : "nowhere";
    // home_near_limit is looked at after normal and unset have been ruled out; with it false, the
    // HOME is the one longer than 50.
    text += p.home == home_kind::normal      ? ""
            : p.home == home_kind::unset     ? " (HOME unset)"
            : p.home_near_limit              ? " (HOME of 42 to 50 characters)"
                                             : " (HOME longer than 50)";
    if (p.as_nobody) text += "; run as nobody";
    text += p.pipe_input ? "; keys from a pipe" : "; keys from the terminal";
    // The settings, own text and history are given as they were drawn. A fault on one of these
    // files is named further on in the line, so the two have to be read together.
    text += "; settings " + p.conf_kind + " [" + hex(p.conf) + "]";
    text += "; own text " + p.own_kind + " (" + std::to_string(p.own.size()) + " bytes)";
    text += "; history " + p.history_kind + " (" + std::to_string(p.history.size()) + " bytes)";
    for (const auto& f : p.faults) text += "; " + f.first + " " + fault_name(f.second);
    if (p.orig_state != fault::missing) text += std::string("; my_own.txt.orig ") + (p.orig_state == fault::none ? "present" : fault_name(p.orig_state));
    if (p.tmp_in_the_way) text += "; my_own.txt.orig.tmp a directory";
    if (p.lesson_kind == 1) text += "; lesson file cut to " + std::to_string(p.lesson_cut) + " bytes";
    if (p.lesson_kind == 2) text += "; lesson file with " + std::to_string(p.lesson_spoils.size()) + " bytes above 127";
    if (!p.term.empty()) text += "; TERM=" + p.term; else text += "; TERM unset";
    // The time is cut to four characters, not rounded: 2.347 s is shown as 2.34.
    if (p.mid_signal) text += "; signal " + std::to_string(p.mid_signal) + " at " + std::to_string(p.mid_signal_at).substr(0, 4) + " s";
    // A negative count means no such file system, while 0 is a real case with no page free, hence
    // the test against 0 here and for the installation below.
    if (p.speed_free_pages >= 0) text += "; speed/ on a full file system (" + std::to_string(p.speed_free_pages) + " pages free)";
    if (p.installation_free_pages >= 0)
        text += "; the installation on a full file system (" + std::to_string(p.installation_free_pages) + " pages free)";
    if (p.block_log_present) text += "; block log (" + std::to_string(p.block_log.size()) + " bytes)";
    for (const int fd : p.closed_descriptors) text += "; descriptor " + std::to_string(fd) + " closed";
    if (p.stop_before_step >= 0) text += "; stopped and continued before key step " + std::to_string(p.stop_before_step);
    if (p.hang_up_at >= 0) text += "; the terminal hung up at " + std::to_string(p.hang_up_at).substr(0, 4) + " s";
    if (p.resize_at >= 0)
        text += "; the window resized to " + std::to_string(p.resize_rows) + "x" + std::to_string(p.resize_cols) + " at " +
                std::to_string(p.resize_at).substr(0, 4) + " s";
    if (p.rush) text += "; keys typed while the program draws";
    if (p.speed_read_only) text += "; speed/ on a read-only file system";
    if (p.quota) text += "; a block quota nearly used up";
    if (p.late_errors) text += "; fsync and close fail late";
    if (!p.log_kind.empty()) text += "; block log " + p.log_kind;
    if (p.log_state != fault::none) text += std::string("; speed/blocks.tsv ") + fault_name(p.log_state);
    if (p.bak_present) text += "; my_own.txt.bak present (" + std::to_string(p.bak.size()) + " bytes)";
    // A missing import file is normally left unsaid, but when the command is import it is what the
    // case is about, so it is named then.
    if (p.import_state != fault::missing || coach_command(p) == "import")
        text += std::string("; import.txt ") + (p.import_state == fault::none ? std::to_string(p.import_text.size()) + " bytes" : fault_name(p.import_state));
    for (const plan& c : p.companions) {
        // The delay belongs to the main plan, so all the companions show the same one.
        text += "; at the same time (" + std::to_string(p.companion_delay).substr(0, 4) + " s later):";
        text += words_text_of(c);
        text += c.pipe_input ? " with keys from a pipe" : " with keys from the terminal";
        // A companion's signal is told only for the newer kinds; in an older case the line does
        // not mention it even if there is one.
        if (c.mid_signal && p.newer != newer_kind::none)
            text += " (signal " + std::to_string(c.mid_signal) + " at " + std::to_string(c.mid_signal_at).substr(0, 4) + " s)";
    }
    return text + describe_newer(p);
}

}  // namespace kqtest::soak
