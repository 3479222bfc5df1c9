// The keys of a case: answers where questions come, practice lines, quits and noise anywhere.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "generator.hpp"
#include "plan.hpp"

namespace kqtest::soak {

namespace {

// Gives one byte for a practice line: 92 in 100 printable, 5 from 128 to 254, 3 a control byte.
// The odd table leaves out 3, 4, 8, 9, 10, 19, 27 and 28, the bytes that may erase, end the line,
// quit, interrupt or hold back output; the callers add such keys on purpose, so that a line mostly
// reaches its end. A zero comes through the 0.2 chance.
char typing_byte(splitmix64& r) {
    static const unsigned char odd[] = {1, 2, 5, 6, 7, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26, 29, 30, 31};
    switch (r.weighted({92, 5, 3})) {
        case 0: return static_cast<char>(r.between(32, 126));
        case 1: return static_cast<char>(r.between(128, 254));
        default: return static_cast<char>(r.chance(0.2) ? 0 : r.pick(odd));
    }
}

// One practice line: 78 keys and Enter complete a line whatever the keys are.
std::string typed_line(splitmix64& r) {
    std::string keys;
    const int length = r.chance(0.85) ? 78 : r.between(0, 110);
    for (int i = 0; i < length; ++i) keys += typing_byte(r);
    if (r.chance(0.25)) {
        for (int i = r.between(1, 6); i > 0; --i) {
            // The + 1 allows the end of the line as a place, and keeps the bound above zero when
            // the length drawn was 0. Each fix is an erase key and a new byte, so where there is a
            // key to erase the line keeps its length.
            const std::size_t at = r.below(keys.size() + 1);
            std::string fix(1, r.chance(0.7) ? '\x7f' : '\b');
            fix += typing_byte(r);
            keys.insert(at, fix);
        }
    }
    // An Enter in the middle, so that a line may be sent before all its keys are there.
    if (r.chance(0.1)) keys.insert(r.below(keys.size() + 1), "\n");
    if (r.chance(0.08)) keys += random_bytes(r, 1, 5, false);
    keys += '\n';
    return keys;
}

std::string noise(splitmix64& r) {
    static const char* const arrows[] = {"\033[A", "\033[B", "\033[C", "\033[D", "\033OA", "\033[1;5C"};
    static const char* const function_keys[] = {"\033OP", "\033OQ", "\033[15~", "\033[24~", "\033[H", "\033[3~", "\033[2~"};
    static const char* const answers[] = {"Y\n", "yes\n", " y\n", "no\n", "N\n", "select\n", "y", "n", "\n\n", "yy\n", "y \n"};
    switch (r.below(15)) {
        case 0: return r.pick(arrows);
        case 1: return r.pick(function_keys);
        // Built with a count because a zero byte in a plain literal would end the string and send
        // nothing.
        case 2: return std::string(1, '\0');
        case 3: return "\xff";
        case 4: return "\t";
        case 5: return "\033";
        case 6: return "\x04";
        // Byte 19 is replaced every time: on a terminal with flow control it stops the output, and
        // the run would look hung. Bytes 3 and 28 get through one time in twenty.
        case 7: {
            std::string bytes = random_bytes(r, 1, 40, true);
            for (char& c : bytes)
                if (c == 19 || ((c == 3 || c == 28) && !r.chance(0.05))) c = 'q';  // the interrupt keys stay rare
            return bytes;
        }
        case 8: {
            std::string line;
            for (int i = r.between(300, 3000); i > 0; --i) line += static_cast<char>(r.between(32, 126));
            return line + "\n";
        }
        case 9: return std::string(static_cast<std::size_t>(r.between(1, 5)), '\n');
        case 10: return std::string(static_cast<std::size_t>(r.between(1, 6)), r.chance(0.5) ? '\x7f' : '\b');
        // An interrupt key comes in 3 of 10 draws here, about 2 in 100 of all noise; the rest send
        // byte 26.
        case 11: return r.chance(0.3) ? (r.chance(0.5) ? "\x03" : "\x1c") : "\x1a";
        case 12: {
            std::string bytes;
            for (int i = r.between(1, 10); i > 0; --i) bytes += static_cast<char>(r.between(128, 255));
            return bytes;
        }
        case 13: return r.pick(answers);
        default: return typed_line(r);
    }
}

// The chance yes is for the last answer alone. One time in eight or so a wrong answer goes before
// it in the same step, so a question that is asked again still finds a proper y or n waiting.
std::string yes_no(splitmix64& r, double yes) {
    static const char* const wrong[] = {"Y\n", "yes\n", " y\n", "no\n", "\n", "N\n", "yn\n", "maybe\n", "\xff\n", "y\x7fn\n"};
    std::string answer;
    if (r.chance(0.12)) answer += r.pick(wrong);
    answer += r.chance(yes) ? "y\n" : "n\n";
    return answer;
}

std::string prompt_answer(splitmix64& r) {
    if (r.chance(0.75)) return "select " + std::to_string(r.between(1, 15)) + (r.chance(0.1) ? " and more keys" : "") + "\n";
    // Two of these, the lone byte 4 and the last select 15, have no line end, so the bytes of the
    // next step join them on the same line.
    static const char* const odd[] = {
        "selection 4\n", "select\n7\n", "sel 3\n", "se 2\n", "Select 3\n", "select 16\n",
        "select 0\n", "select -2\n", "select abc\n", "  \n", "hello\n", "select 99999999999999\n",
        "select +4\n", "selects 99\n", "select 3\t\n", "\x04", "sel\n", "select 15",
    };
    switch (r.below(6)) {
        case 0: return std::string(static_cast<std::size_t>(r.between(64, 3000)), 's') + " 3\n";
        case 1: return "select" + std::string(static_cast<std::size_t>(r.between(60, 200)), 'x') + " 5\n";
        default: return r.pick(odd);
    }
}

void add(std::vector<step>& steps, std::string bytes, double pause = 0) {
    step s;
    s.bytes = std::move(bytes);
    s.pause = pause;
    steps.push_back(std::move(s));
}

// A practice line typed to its end: 78 keys, right or wrong, then Enter.
std::string whole_line(splitmix64& r) {
    std::string keys;
    // Printable bytes only, so nothing here can end or erase the line early. Enter is not in the
    // string: whole_lines_keys sends it as a step of its own, which lets that step carry the
    // together mark.
    for (int i = 0; i < 78; ++i) keys += static_cast<char>(r.chance(0.93) ? r.between(33, 126) : ' ');
    return keys;
}

}  // namespace

// Keys for a run that should complete the given number of lines, without the noise and typing
// slips of key_stream.
std::vector<step> whole_lines_keys(splitmix64& r, const plan& p, int lines, bool together) {
    std::vector<step> steps;
    const std::string& conf = p.conf;
    // Only a conf whose first byte is 0 brings the four welcome answers; an empty conf counts as
    // nonzero.
    const bool first_run_flag = conf.empty() || conf[0] != 0;
    if (!first_run_flag) {
        add(steps, yes_no(r, 0.2));
        add(steps, "\n");
        add(steps, yes_no(r, 0.2));
        add(steps, "\n");
    }
    if (!p.args.empty() && p.args[0] == "mkuser") {
        if (first_run_flag) add(steps, yes_no(r, 0.8));
        add(steps, "select " + std::to_string(r.between(1, 15)) + "\n");
    }
    // With conf[2] at 3 the mark falls on the Enter of the third line, where i is 2. A value of 0
    // counts as 1, and when the value is greater than lines no step is marked.
    for (int i = 0; i < lines; ++i) {
        add(steps, whole_line(r));
        add(steps, "\n");
        // The first block's end, where its record and its row are written and its place noted.
        if (together && i + 1 == std::max(1, conf.size() > 2 ? static_cast<int>(conf[2]) : 1)) steps.back().together = true;
    }
    switch (r.weighted({40, 25, 35})) {
        case 0: add(steps, r.chance(0.5) ? "\t" : "\033"); break;
        case 1: add(steps, whole_line(r).substr(0, static_cast<std::size_t>(r.between(1, 40)))); break;
        default: break;  // the end of input, or a signal, ends it
    }
    return steps;
}

// Works out from the plan what the program will ask and adds the answers in that order: the
// history question, the welcome, the command's own question, the selection, then the lines. Noise
// is mixed in last. Every draw moves the generator on, so a draw added or removed here changes the
// keys an old seed replays.
std::vector<step> key_stream(splitmix64& r, const plan& p) {
    std::vector<step> steps;
    if (r.chance(0.06)) {
        for (int i = r.between(1, 8); i > 0; --i) add(steps, noise(r));
        return steps;
    }
    const bool conf_readable = fault_of(p, "keyquill.conf") == fault::none;
    const std::string& conf = p.conf;
    const bool welcome = conf_readable && !conf.empty() && conf[0] == 0;
    const bool first_run_flag = !conf_readable || conf.empty() || conf[0] != 0;
    const fault history_fault = fault_of(p, "speed/user_speed.info");
    // The question is expected from 100000 bytes of history on, and only when the file can be
    // read; read-only still counts as readable.
    const bool guard = (history_fault == fault::none || history_fault == fault::read_only) && p.history.size() > 99999;
    const int source = conf.size() > 4 ? static_cast<signed char>(conf[4]) : 1;
    // The byte is taken as signed, so 200 becomes -56 and, like anything outside 1 to 50, falls
    // back to 1.
    int block = conf.size() > 2 ? static_cast<signed char>(conf[2]) : 4;
    if (block < 1 || block > 50) block = 1;

    if (guard) add(steps, yes_no(r, 0.5));
    if (welcome) {
        add(steps, yes_no(r, 0.25));
        add(steps, r.chance(0.8) ? "\n" : "some words before Enter\n");
        add(steps, yes_no(r, 0.25));
        add(steps, r.chance(0.8) ? "\n" : "x\n");
    }
    const std::vector<std::string>& a = p.args;
    bool typing = false, prompt = false;
    if (a.empty()) {
        typing = true;
        prompt = source != 0;
    } else if (a.size() == 1) {
        if (a[0] == "reset") add(steps, yes_no(r, 0.5));
        if (a[0] == "myown") typing = true;
        if (a[0] == "cch" || a[0] == "ls") typing = prompt = true;
        // The daily routine's runs ask nothing before their lines.
        if (a[0] == "practice" || a[0] == "continue" || a[0] == "start") typing = true;
    } else if (a.size() == 2) {
        if (a[0] == "continue") typing = true;
        if (a[0] == "reset" && a[1] == "raw") add(steps, yes_no(r, 0.5));
        if (a[0] == "mkuser") {
            if (first_run_flag) add(steps, yes_no(r, 0.75));
            typing = prompt = true;
        }
        if (a[0] == "select") typing = true;
    }
    if (prompt) {
        std::string answer = prompt_answer(r);
        // Goes by form, not by number: select 7 with its extra words is 23 bytes long, so a
        // second, well-formed answer follows it.
        const bool plain = answer.rfind("select ", 0) == 0 && answer.size() <= 12 && answer.back() == '\n';
        add(steps, answer);
        if (!plain) add(steps, "select " + std::to_string(r.between(1, 15)) + "\n");
    }
    if (typing) {
        // Enough for two blocks and a line more, at most ten lines: a block of 4 gives 0 to 9.
        const int lines = r.between(0, std::min(2 * block + 1, 10));
        for (int i = 0; i < lines; ++i) {
            std::string line = typed_line(r);
            if (r.chance(0.15) && line.size() > 4) {
                // For a full line of 79 bytes the cut lies from 1 to 77, so neither half is empty
                // and the second has at least one byte before the line end.
                const std::size_t cut = 1 + r.below(line.size() - 2);
                add(steps, line.substr(0, cut));
                add(steps, line.substr(cut));
            } else {
                add(steps, line);
            }
        }
        switch (r.weighted({30, 4, 66})) {
            case 0: add(steps, r.chance(0.4) ? "\t" : r.chance(0.6) ? "\033" : "\033[B"); break;
            case 1: {
                // A block begun and quit after more than ten seconds is recorded.
                std::string keys;
                // No Enter follows these keys, so the block is still open when the quit key comes
                // after its pause.
                for (int i = r.between(1, 20); i > 0; --i) keys += static_cast<char>(r.between(33, 126));
                add(steps, keys);
                add(steps, r.chance(0.5) ? "\t" : "\033", 11.5);
                break;
            }
            default: break;
        }
    }
    std::vector<step> mixed;
    for (step& s : steps) {
        // No noise right before a wait: the wait is there to let a begun block pass ten seconds.
        while (s.pause == 0 && r.chance(0.1)) add(mixed, noise(r));
        mixed.push_back(std::move(s));
    }
    while (r.chance(0.15)) add(mixed, noise(r));
    // Drawn after the mixing, so noise steps can be sent ahead too.
    for (step& s : mixed) s.ahead = r.chance(0.1);
    return mixed;
}

}  // namespace kqtest::soak
