// A randomized fault and bad-input soak of the whole keyquill program.
//
// Every case builds a random installation in a temporary HOME (settings of every byte value,
// short and empty files, files missing, empty, read-only, unreadable or replaced by a directory,
// binary and huge own texts, histories around the size limit), runs the binary in a
// pseudo-terminal with a random command line and a random key stream (answers, garbage, arrow and
// function keys, NUL and 255, Tab and Esc anywhere, the end of input anywhere), and then checks
// what a user would care about:
//
//   crashes            a sanitizer report, a death by a signal this soak did not send, or an exit
//                      status the program does not give for the path it took
//   hangs              not ended within the case's limit, or CPU time spent at the end of input
//   data-loss          the history, the own text or the settings changed other than the command
//                      allows, the block log lost, mangled or missed a row, or any other file
//                      touched
//   terminal-left-raw  the terminal's attributes differ from those before the run
//
// Usage:
//   soak --binary PATH --image DIR --cases N --seed S [--jobs J] [--replay SEED] [--keep] [--stats]
//
// Cases run in parallel (--jobs, default the number of cores). Each case has a seed of its own,
// derived from --seed; a failing case prints it with the command that replays that case alone.
// A replay prints the case in full (command line, files, keys, output) and keeps nothing unless
// --keep is given, which leaves the case's folder in place for a look at the files. --stats
// counts which endings, messages and file changes the cases reached, to see what a run covered.
// The program's timing (its clock, its shells) is not under the soak's control, so a replay takes
// the same path but a race may need a few replays to show again.
//
// Run as root, a quarter of the cases run the program as nobody, so that file modes count for it;
// read-only then means immutable (chattr +i) for root and a mode for nobody.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/records/block_log.hpp"

namespace {

// ---------------------------------------------------------------------------------------------
// Small helpers

double now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// splitmix64: small, fast, and the same on every machine, so a seed always means the same case.
struct random_source {
    std::uint64_t state;
    explicit random_source(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        // The state moves by a fixed step per call and the result is mixed from a copy, so the
        // sequence hangs on the seed and on the number of calls made before, nothing else.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // An n of 0 gives 0 without taking a draw from the sequence; otherwise one draw is taken and
    // the result lies in 0 to n - 1.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
    // Both ends are included: between(1, 15) has a span of 15 and adds 0 to 14 to the low end.
    // high must not be below low, since the span is turned into an unsigned number.
    int between(int low, int high) { return low + static_cast<int>(below(static_cast<std::uint64_t>(high - low + 1))); }
    // The top 53 bits of a draw, scaled by 2 to the power of -53, give a value from 0 up to but
    // not including 1, so chance(0) is never true and chance(1) is never false.
    double real() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    bool chance(double p) { return real() < p; }
    // An index drawn with the given weights.
    std::size_t weighted(std::initializer_list<int> weights) {
        // The pick walks down the weights: with {80, 6, 3, 2} the total is 91, and a pick of 83 is
        // not below 80, becomes 3, and is below 6, so the index is 1. Weights need not add up to
        // 100.
        int total = 0;
        for (int w : weights) total += w;
        int pick = static_cast<int>(below(static_cast<std::uint64_t>(total)));
        std::size_t index = 0;
        for (int w : weights) {
            if (pick < w) return index;
            pick -= w;
            ++index;
        }
        return 0;
    }
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N]) { return items[below(N)]; }
};

// Seeds of neighbouring cases are spread apart by multiplying the index before mixing, and the
// result depends on the run's seed and the index but not on the number of jobs. Index 0 starts
// from the run's seed itself; the first output is thrown away and the second is used.
std::uint64_t case_seed(std::uint64_t run_seed, std::uint64_t index) {
    random_source mix(run_seed ^ (index * 0xD1B54A32D192ED03ull));
    mix.next();
    return mix.next() >> 1;  // kept below 2^63 so that it prints and parses plainly
}

// Bytes written so that a reader sees control characters: \n, \t, \xHH.
std::string escaped(const std::string& bytes, std::size_t limit = 600) {
    std::string text;
    std::size_t shown = 0;
    for (unsigned char c : bytes) {
        // The limit counts input bytes, not characters written: one byte can become four, as 0
        // becomes \x00. The closing note gives the full size, so a cut text can be told from a
        // whole one.
        if (shown++ >= limit) {
            text += "...(" + std::to_string(bytes.size()) + " bytes)";
            break;
        }
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\\') {
            text += "\\\\";
        } else if (c >= 32 && c < 127) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    return text;
}

// Two digits per byte with blanks between: the bytes 0, 1 and 4 give "00 01 04". Empty input gets
// a word of its own, so that a settings file of no bytes still shows in a message.
std::string hex_bytes(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", c);
        if (!text.empty()) text += ' ';
        text += hex;
    }
    return text.empty() ? std::string("(empty)") : text;
}

bool read_file(const std::string& path, std::string& bytes) {
    // Without O_NONBLOCK, opening a fifo nobody writes to would block. On a failed open, bytes
    // keeps what it held.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bytes.clear();
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of file and a read error both end the loop, so true means that the file was opened;
        // a directory opens too and gives no bytes.
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

bool write_file(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    close(fd);
    return done == bytes.size();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------------------------------------
// The installation image, read once and shared by every case.

const char* const installation_entries[] = {
    "files", "keyquill.conf", "my_own.txt", "help.md", "Readme.txt", "LICENSE.md",
    "vemlorlessons.txt", "speed", "speed/user_speed.info",
};

std::map<std::string, std::string> image_files;

bool load_image(const std::string& dir, std::string& why) {
    for (const char* name : installation_entries) {
        // speed is a folder and has no bytes; its file has an entry of its own, listed after it,
        // which is also the order in which build_installation makes them.
        if (std::strcmp(name, "speed") == 0) continue;
        std::string bytes;
        if (!read_file(dir + "/" + name, bytes)) {
            why = dir + "/" + name + " cannot be read";
            return false;
        }
        image_files[name] = bytes;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// What one case does: the plan, drawn from its seed.

enum class fault { none, missing, empty, read_only, unreadable, directory };

const char* fault_name(fault f) {
    switch (f) {
        case fault::none: return "present";
        case fault::missing: return "missing";
        case fault::empty: return "empty";
        case fault::read_only: return "read-only";
        case fault::unreadable: return "unreadable";
        case fault::directory: return "a directory";
    }
    return "?";
}

struct step {
    std::string bytes;
    double pause = 0;    // seconds to let pass, once the program waits for input, before sending
    bool ahead = false;  // typed ahead: sent at once after the step before it
};

// make_plan casts an index drawn by weight to these enums, so their order is tied to the weights
// there: a home index of 1 means long_path, a where index of 2 means nowhere.
enum class where_kind { home, start_dir, nowhere };
enum class home_kind { normal, long_path, unset };

// The random choices of a case are settled here before a file is made. build_layout turns them
// into files, run_program into keys and signals, and the checks read them again to know what the
// command was allowed to change.
struct plan {
    std::uint64_t seed = 0;
    bool as_nobody = false;
    home_kind home = home_kind::normal;
    where_kind where = where_kind::home;
    bool partial_home_install = false;  // a keyQuill under HOME that the program must leave alone
    bool decoys = false;                // files named like the program's in the starting folder
    std::string term;                   // empty: TERM unset
    unsigned short rows = 24, cols = 80;
    bool empty_argv = false;
    std::vector<std::string> args;
    std::map<std::string, fault> faults;
    std::string conf, own, history, orig;
    std::string conf_kind = "shipped", own_kind = "shipped", history_kind = "shipped";
    fault orig_state = fault::missing;
    bool tmp_in_the_way = false;
    int lesson_kind = 0;  // 0 as built, 1 cut short, 2 with bytes above 127
    std::size_t lesson_cut = 0;
    std::vector<std::pair<std::size_t, unsigned char>> lesson_spoils;
    bool pipe_input = false;
    std::vector<step> steps;
    // 0 when none is sent at a set time; otherwise the signal goes out mid_signal_at seconds after
    // the start, whatever the program is doing then.
    int mid_signal = 0;
    double mid_signal_at = 0;
    int end_signal = SIGTERM;
    bool end_with_eof = false;
    // When false, make_plan turns each 'y' of the keys into 'n'. No question can then be answered
    // with yes, and the checks hold the program to having changed nothing that needs one.
    bool allow_y = true;
    // The block log as the case starts; drawn from a source of its own so that adding it left
    // every other draw of a seed as it was.
    std::string block_log_kind = "missing";
    std::string block_log;
};

fault fault_of(const plan& p, const std::string& name) {
    auto found = p.faults.find(name);
    return found == p.faults.end() ? fault::none : found->second;
}

std::string random_bytes(random_source& r, int low, int high, bool allow_nul) {
    std::string bytes;
    const int count = r.between(low, high);
    for (int i = 0; i < count; ++i) {
        int c = static_cast<int>(r.below(256));
        if (!allow_nul && c == 0) c = 1;
        bytes += static_cast<char>(c);
    }
    return bytes;
}

const char* const plain_words[] = {
    "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "keyboard", "terminal",
    "typing", "practice", "speed", "accuracy", "line", "block", "lesson", "error", "shell", "code",
    "int", "main()", "return", "{", "}", "x", "=", "42;", "printf(\"%d\\n\",", "i);", "for", "while",
    "Douala", "Yaounde", "1960", "3.14", "a", "I", "an", "of", "to", "and", "--help", "|", "+", "-",
};
// Every word here has bytes above 127. Where a digit or a letter from a to f follows an escape,
// the literal is split in two, as the compiler would otherwise read it as part of the hex number.
const char* const accented_words[] = {
    "caf\xc3\xa9", "na\xc3\xafve", "\xe2\x82\xac" "5", "\xe6\x97\xa5\xe6\x9c\xac",
    "\xf0\x9f\x98\x80", "\xc3\x89lise", "stra\xc3\x9f" "e", "\xc2\xa9", "\xe2\x80\x94",
};

std::string words_text(random_source& r, std::size_t size, double accented, bool newlines) {
    std::string text;
    while (text.size() < size) {
        if (r.chance(accented))
            text += r.pick(accented_words);
        else
            text += r.pick(plain_words);
        const std::size_t gap = r.weighted({80, 6, 3, 2});
        if (newlines && r.chance(0.08))
            text += r.chance(0.3) ? "\n\n" : "\n";
        else
            text += std::string(gap + 1, ' ');
    }
    // The last word and gap usually run past the size, so the text is cut to exactly size bytes.
    // The cut may fall inside a multi-byte character and leave part of one at the end.
    text.resize(size);
    return text;
}

// The weights add up to 100, so they read as percentages: 26 in 100 cases keep the shipped text, 1
// has the huge one. kind is for the case's description and does not steer anything later.
std::string own_text(random_source& r, std::string& kind) {
    switch (r.weighted({26, 20, 14, 5, 5, 7, 5, 5, 3, 1, 4, 5})) {
        case 0: kind = "shipped"; return image_files["my_own.txt"];
        case 1: kind = "words"; return words_text(r, static_cast<std::size_t>(r.between(100, 2500)), 0, true);
        case 2: kind = "utf-8"; return words_text(r, static_cast<std::size_t>(r.between(80, 3000)), 0.15, true);
        case 3: kind = "empty"; return std::string();
        case 4: kind = "tiny"; return words_text(r, static_cast<std::size_t>(r.between(1, 20)), 0.1, false);
        case 5: kind = "binary"; return random_bytes(r, 5, 3000, true);
        case 6: {
            kind = "with NUL bytes";
            std::string text = words_text(r, static_cast<std::size_t>(r.between(100, 1500)), 0.05, true);
            for (int i = r.between(1, 12); i > 0; --i) text[r.below(text.size())] = '\0';
            return text;
        }
        case 7: {
            kind = "long line";
            std::string text;
            const int size = r.between(2000, 20000);
            for (int i = 0; i < size; ++i) text += static_cast<char>(r.between(33, 126));
            return text;
        }
        case 8: kind = "100 bytes"; return words_text(r, 100, 0, false);
        case 9: {
            kind = "10 MB";
            std::string chunk = words_text(r, 1 << 16, 0.01, true);
            std::string text;
            text.reserve(10u << 20);
            while (text.size() < (10u << 20)) text += chunk;
            text.resize(10u << 20);
            return text;
        }
        case 10: {
            kind = "one block";
            // One to four lines' worth of 78 bytes, give or take 3, so 75 to 315 bytes: the sizes
            // lie just short of, on and just past a line's end.
            return words_text(r, static_cast<std::size_t>(78 * r.between(1, 4) + r.between(-3, 3)), 0, false);
        }
        default: {
            kind = "high bytes";
            std::string text = words_text(r, static_cast<std::size_t>(r.between(50, 800)), 0, true);
            for (int i = r.between(1, 30); i > 0; --i)
                text[r.below(text.size())] = static_cast<char>(r.between(128, 255));
            return text;
        }
    }
}

std::string date_line_text() { return "Mon Jan  5 10:20:30 2026"; }

// Leading units that are 0 are left out, but later ones are kept, and a unit is plural from 2 on:
// 3725 gives "1hr:2mins:5secs" and 3600 gives "1hr:0min:0sec". hms_seconds relies on this being
// the one way to write a time.
std::string hms_text(long long seconds) {
    const long long hours = seconds / 3600, minutes = (seconds % 3600) / 60, secs = seconds % 60;
    const char* hour_word = hours > 1 ? "hrs" : "hr";
    const char* minute_word = minutes > 1 ? "mins" : "min";
    const char* second_word = secs > 1 ? "secs" : "sec";
    char text[96];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld%s:%lld%s:%lld%s", hours, hour_word, minutes, minute_word, secs, second_word);
    else if (minutes > 0)
        std::snprintf(text, sizeof text, "%lld%s:%lld%s", minutes, minute_word, secs, second_word);
    else
        std::snprintf(text, sizeof text, "%lld%s", secs, second_word);
    return text;
}

// A history record as the program writes it, with its frame.
std::string framed_record(random_source& r) {
    const unsigned elapsed = static_cast<unsigned>(r.between(1, 4000));
    const float keystrokes = static_cast<float>(r.between(1, 3000));
    const int errors = r.between(0, 40) > keystrokes ? 0 : r.between(0, 40);
    const float seconds = static_cast<float>(elapsed);
    // Gross counts all keystrokes per minute, net takes the errors off first: 300 keystrokes with
    // 3 errors in 60 s give 300 and 297, printed as 60.000 WPM, 99.00%, 297.00 CPM and 59.40 WPM.
    // parse_record checks new records by the same relations.
    const float gross = (keystrokes * 60) / seconds;
    const float net = (60 * (keystrokes - static_cast<float>(errors))) / seconds;
    const float accuracy = (net / gross) * 100;
    char text[600];
    std::snprintf(text, sizeof text,
                  "\t+------------------ %s -------------------+\n"
                  "\t|ERROR(s):%u TIME: %s SPEED: ~%.3fWPM Accuracy: %.2f%%\n"
                  "\t|%s%.2fCPM ~= %.2fWPM \n"
                  "%s\n\n",
                  date_line_text().c_str(), static_cast<unsigned>(errors), hms_text(elapsed).c_str(),
                  static_cast<double>(gross / 5), static_cast<double>(accuracy), "AVERAGE SPEED: ",
                  static_cast<double>(net), static_cast<double>(net) / 5.0,
                  "\t+---------------------------------------------------------------+");
    return text;
}

// The blanking of older frames before an append: the last 300 bytes, never the name line.
std::string blank_frames(std::string file) {
    // The name line ends after the first newline. A file without a newline is all name and comes
    // back as it was.
    std::size_t name_end = file.find('\n');
    name_end = name_end == std::string::npos ? file.size() : name_end + 1;
    std::size_t start = file.size() > 300 ? file.size() - 300 : 0;
    if (start < name_end) start = name_end;
    // A file of 1000 bytes with a 6-byte name line is treated from byte 700 on, one of 200 bytes
    // from byte 6. Minus signs inside figures are blanked with the frame, and a second pass over
    // the same bytes changes nothing more.
    for (std::size_t i = start; i < file.size(); ++i)
        if (file[i] == '+' || file[i] == '-' || file[i] == '|') file[i] = ' ';
    return file;
}

std::string with_records(random_source& r, std::string file, std::size_t at_least) {
    // The size is tested after the append, so there is at least one record however small the size
    // asked for. Blanking comes before each append, as it does in the replay in grew_from.
    do file = blank_frames(file) + framed_record(r);
    while (file.size() < at_least);
    return file;
}

const char* const registered_names[] = {
    "JOHN", "ANNE-MARIE", "O'NEIL", "A|B+C", "MARY ANN", "ZO", "\xc3\x89LISE", "--ON", "X-1+2|3",
};

std::string history_text(random_source& r, std::string& kind) {
    const std::string name = r.chance(0.1) ? std::string(static_cast<std::size_t>(r.between(70, 90)), 'Q') : std::string(r.pick(registered_names));
    switch (r.weighted({40, 18, 10, 4, 4, 4, 4, 4, 3, 3, 3})) {
        case 0: kind = "name"; return name + "\n\n";
        case 1: kind = "records"; return with_records(r, name + "\n\n", static_cast<std::size_t>(r.between(1, 3000)));
        case 2: kind = "empty"; return std::string();
        case 3: kind = "newline"; return "\n";
        case 4: kind = "binary"; return random_bytes(r, 1, 2000, true);
        case 5: kind = "no newline"; return name;
        case 6: {
            kind = "99999 bytes";
            std::string file = with_records(r, name + "\n\n", 99999);
            file.resize(99999);
            return file;
        }
        case 7: {
            kind = "100000 bytes";
            std::string file = with_records(r, name + "\n\n", 100000);
            file.resize(100000);
            return file;
        }
        case 8: {
            kind = "just under the limit";
            std::string file = with_records(r, name + "\n\n", 99999);
            file.resize(static_cast<std::size_t>(99999 - r.between(1, 400)));
            return file;
        }
        case 9: {
            kind = "just over the limit";
            // At least 100400 bytes are built so that the cut to 100001 to 100400 bytes shortens
            // the file and never pads it with zero bytes.
            std::string file = with_records(r, name + "\n\n", 100400);
            file.resize(static_cast<std::size_t>(100000 + r.between(1, 400)));
            return file;
        }
        default: {
            kind = "over the limit, binary";
            std::string file = random_bytes(r, 100001, 100600, true);
            return file;
        }
    }
}

// By offset, as check_settings reads them: 0 is the first-run flag, 1 is changed by mkrand and
// mkstd, 2 holds the lines per block, 3 the sound, 4 the source of the text and 5 the value atv
// toggles. The kinds beside sensible are random bytes, a file cut short and one with extra bytes.
std::string settings_bytes(random_source& r, std::string& kind) {
    auto sensible = [&r]() {
        std::string b(6, '\0');
        // The chances are nested: 0 in 30 of 100 cases, 1 in 63 (nine tenths of the remaining 70),
        // and something from 2 to 255 in 7.
        b[0] = static_cast<char>(r.chance(0.3) ? 0 : r.chance(0.9) ? 1 : r.between(2, 255));
        b[1] = static_cast<char>(r.chance(0.45) ? 0 : r.chance(0.9) ? 1 : r.between(2, 255));
        switch (r.weighted({40, 25, 15, 10, 10})) {
            case 0: b[2] = 1; break;
            case 1: b[2] = 2; break;
            case 2: b[2] = static_cast<char>(r.between(3, 4)); break;
            case 3: b[2] = static_cast<char>(r.between(5, 50)); break;
            default: b[2] = static_cast<char>(r.chance(0.3) ? 0 : r.between(51, 255)); break;
        }
        b[3] = static_cast<char>(r.chance(0.5) ? 0 : r.chance(0.9) ? 1 : r.between(2, 255));
        b[4] = static_cast<char>(r.chance(0.55) ? 1 : r.chance(0.9) ? 0 : r.between(2, 255));
        b[5] = static_cast<char>(r.chance(0.5) ? 1 : r.chance(0.85) ? 2 : r.between(0, 255));
        return b;
    };
    switch (r.weighted({72, 12, 10, 6})) {
        case 0: kind = "sensible"; return sensible();
        case 1: kind = "random"; return random_bytes(r, 6, 6, true);
        case 2: {
            kind = "short";
            std::string b = sensible();
            b.resize(r.below(6));
            return b;
        }
        default: {
            kind = "long";
            return sensible() + random_bytes(r, 1, 6, true);
        }
    }
}

std::string number_argument(random_source& r) {
    if (r.chance(0.55)) return std::to_string(r.between(1, 15));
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

std::string name_argument(random_source& r) {
    static const char* const table[] = {
        "john", "ab", "x", "", "anne-marie", "o'neil", "a|b+c", "Mary Ann", "ZOE", "\xc3\xa9lise",
        "--on", "raw", "select", "x-y", " ", "toto",
    };
    switch (r.below(9)) {
        case 0: return std::string(static_cast<std::size_t>(r.between(79, 81)), 'k');
        case 1: return std::string(static_cast<std::size_t>(r.between(82, 5000)), 'w');
        case 2: return random_bytes(r, 1, 40, false);
        default: return r.pick(table);
    }
}

std::vector<std::string> command_line(random_source& r, bool& empty_argv) {
    static const char* const typo_words[] = {
        "Select", "lss", "myOwn", "", "cch ", "--HELP", "-h", "help", "mkuse", "raw", "--on",
        "--off", "select", "mkuser", "chblk", "sound", "reset\n", "\xff\xfe",
    };
    // The weights add up to 100. The words returned leave out the program's name, which
    // run_program puts in front; an empty list is the plain start of the program, unless
    // empty_argv is set as well.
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
        case 13: return {"reset", r.chance(0.5) ? "RAW" : "raw "};
        case 14: return {"--help"};
        case 15: return {"man"};
        case 16: {
            std::string word = r.chance(0.25) ? (r.chance(0.5) ? random_bytes(r, 1, 30, false) : std::string(static_cast<std::size_t>(r.between(10, 4000)), 'z'))
                                              : std::string(r.pick(typo_words));
            return {word};
        }
        case 17: return {r.chance(0.5) ? std::string("ls") : std::string(r.pick(typo_words)), number_argument(r)};
        case 18: {
            std::vector<std::string> words = {"select", "3"};
            for (int i = r.between(1, 4); i > 0; --i) words.push_back(r.chance(0.5) ? "raw" : number_argument(r));
            return words;
        }
        default: empty_argv = true; return {};
    }
}

// --- the keys

char typing_byte(random_source& r) {
    // The bytes 3, 4, 19 and 28 are left out, so typing_byte itself does not interrupt, end or
    // hold the input, and 9, 10 and 27 as well, which as Tab, Enter and Esc would end the line or
    // the lesson early.
    static const unsigned char odd[] = {1, 2, 5, 6, 7, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26, 29, 30, 31};
    switch (r.weighted({92, 5, 3})) {
        case 0: return static_cast<char>(r.between(32, 126));
        case 1: return static_cast<char>(r.between(128, 254));
        default: return static_cast<char>(r.chance(0.2) ? 0 : r.pick(odd));
    }
}

// One practice line: 78 keys and Enter complete a line whatever the keys are.
std::string typed_line(random_source& r) {
    std::string keys;
    const int length = r.chance(0.85) ? 78 : r.between(0, 110);
    for (int i = 0; i < length; ++i) keys += typing_byte(r);
    if (r.chance(0.25)) {
        for (int i = r.between(1, 6); i > 0; --i) {
            const std::size_t at = r.below(keys.size() + 1);
            // A correction: an erase key, DEL or backspace, followed by the key to take the place
            // of the one erased. It goes in at any position, the start of the line included, where
            // there is nothing of this line to erase.
            std::string fix(1, r.chance(0.7) ? '\x7f' : '\b');
            fix += typing_byte(r);
            keys.insert(at, fix);
        }
    }
    if (r.chance(0.1)) keys.insert(r.below(keys.size() + 1), "\n");
    if (r.chance(0.08)) keys += random_bytes(r, 1, 5, false);
    keys += '\n';
    return keys;
}

std::string noise(random_source& r) {
    static const char* const arrows[] = {"\033[A", "\033[B", "\033[C", "\033[D", "\033OA", "\033[1;5C"};
    static const char* const function_keys[] = {"\033OP", "\033OQ", "\033[15~", "\033[24~", "\033[H", "\033[3~", "\033[2~"};
    static const char* const answers[] = {"Y\n", "yes\n", " y\n", "no\n", "N\n", "select\n", "y", "n", "\n\n", "yy\n", "y \n"};
    switch (r.below(15)) {
        case 0: return r.pick(arrows);
        case 1: return r.pick(function_keys);
        case 2: return std::string(1, '\0');
        case 3: return "\xff";
        case 4: return "\t";
        case 5: return "\033";
        case 6: return "\x04";
        case 7: {
            // The random bytes may hold keys the terminal acts on. The stop key 19 is replaced
            // each time, the interrupt and quit keys 3 and 28 in 95 of 100 cases, as they can end
            // the program before the rest of the stream is read.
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

std::string yes_no(random_source& r, double yes) {
    static const char* const wrong[] = {"Y\n", "yes\n", " y\n", "no\n", "\n", "N\n", "yn\n", "maybe\n", "\xff\n", "y\x7fn\n"};
    std::string answer;
    // A wrong answer goes in front of a right one and not in its place, so the keys still fit if
    // the question is asked again.
    if (r.chance(0.12)) answer += r.pick(wrong);
    answer += r.chance(yes) ? "y\n" : "n\n";
    return answer;
}

std::string prompt_answer(random_source& r) {
    if (r.chance(0.75)) return "select " + std::to_string(r.between(1, 15)) + (r.chance(0.1) ? " and more keys" : "") + "\n";
    // These include a lone end-of-file key and an answer without Enter. key_stream follows an
    // answer of unusual shape with a plain one, so that typing can still start.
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

// Foresees which questions the planned files and command lead to and answers them in that order:
// the size of the history, the welcome, the command's own question, the choice of a lesson, then
// the typing. A guess that misses just gives the program keys it did not expect; the checks go by
// the bytes delivered and not by their purpose.
std::vector<step> key_stream(random_source& r, const plan& p) {
    std::vector<step> steps;
    if (r.chance(0.06)) {
        for (int i = r.between(1, 8); i > 0; --i) add(steps, noise(r));
        return steps;
    }
    const bool conf_readable = fault_of(p, "keyquill.conf") == fault::none;
    const std::string& conf = p.conf;
    // welcome and first_run_flag are exact opposites: a readable settings file whose byte 0 is 0
    // brings the welcome, while an unreadable, empty or otherwise set one makes mkuser ask before
    // it registers.
    const bool welcome = conf_readable && !conf.empty() && conf[0] == 0;
    const bool first_run_flag = !conf_readable || conf.empty() || conf[0] != 0;
    const fault history_fault = fault_of(p, "speed/user_speed.info");
    const bool guard = (history_fault == fault::none || history_fault == fault::read_only) && p.history.size() > 99999;
    const int source = conf.size() > 4 ? static_cast<signed char>(conf[4]) : 1;
    // The byte is read as signed and a value outside 1 to 50 is taken as 1: byte 200 becomes -56
    // and then 1. A file too short for it counts as 4 lines.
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
        // A source of 0 is the own text, where there is no lesson to choose; for other values the
        // lesson question comes first.
        prompt = source != 0;
    } else if (a.size() == 1) {
        if (a[0] == "reset") add(steps, yes_no(r, 0.5));
        if (a[0] == "myown") typing = true;
        if (a[0] == "cch" || a[0] == "ls") typing = prompt = true;
    } else if (a.size() == 2) {
        if (a[0] == "reset" && a[1] == "raw") add(steps, yes_no(r, 0.5));
        if (a[0] == "mkuser") {
            if (first_run_flag) add(steps, yes_no(r, 0.75));
            typing = prompt = true;
        }
        if (a[0] == "select") typing = true;
    }
    if (prompt) {
        std::string answer = prompt_answer(r);
        // Plain is judged by shape, not by value: "select 7" with Enter has 9 bytes and passes,
        // while "select 7 and more keys" is longer than 12 and gets a second answer behind it.
        const bool plain = answer.rfind("select ", 0) == 0 && answer.size() <= 12 && answer.back() == '\n';
        add(steps, answer);
        if (!plain) add(steps, "select " + std::to_string(r.between(1, 15)) + "\n");
    }
    if (typing) {
        // Up to two blocks and a line, but at most 10 lines: a block of 1 gives 0 to 3 lines, one
        // of 4 up to 9, one of 50 up to 10.
        const int lines = r.between(0, std::min(2 * block + 1, 10));
        for (int i = 0; i < lines; ++i) {
            std::string line = typed_line(r);
            if (r.chance(0.15) && line.size() > 4) {
                // The cut lies between the first byte and two bytes before the end, so neither
                // part is empty. The program is then seen waiting in the middle of a line, where
                // noise may be put in as well.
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
                for (int i = r.between(1, 20); i > 0; --i) keys += static_cast<char>(r.between(33, 126));
                add(steps, keys);
                // The wait belongs to the quitting key: the keys before it start the block, and
                // 11.5 s later the quit comes, past the ten seconds needed for a record.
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
    // run_program ignores the mark on a step that has a wait and on the first step of all.
    for (step& s : mixed) s.ahead = r.chance(0.1);
    return mixed;
}

// A row as keyquill writes it, for a log the user already has.
std::string old_block_row(random_source& r) {
    std::string keys;
    const int asked = r.between(1, 40), missed = r.between(0, 3);
    // The misses are capped by the count, so the row adds up: 10 asked and 2 missed give the keys
    // field "a:10:2:s*2" with 10 and 2 again in the columns for keystrokes and typos. Without a
    // miss the last part is left out.
    keys = "a:" + std::to_string(asked) + ":" + std::to_string(std::min(asked, missed));
    if (std::min(asked, missed) > 0) keys += ":s*" + std::to_string(std::min(asked, missed));
    const int typos = std::min(asked, missed);
    return "2026-0" + std::to_string(r.between(1, 9)) + "-1" + std::to_string(r.between(0, 9)) + "T08:00:00+01:00\t" +
           std::to_string(r.between(1, 15)) + "\tstandard\t4\t" + std::to_string(asked) + "\t0\t" +
           std::to_string(typos) + "\t30\t1.000\t50.00\t10.00\t99.00\t" + keys + "\n";
}

void block_log_plan(std::uint64_t seed, plan& p) {
    // The kinds are plain words that build_installation and check_block_log compare again, so a
    // word changed here has to be changed there too.
    random_source r(seed ^ 0x6b6c6f67ull);
    switch (r.weighted({50, 25, 6, 6, 5, 4, 4})) {
        case 0: p.block_log_kind = "missing"; break;
        case 1: {
            p.block_log_kind = "rows";
            p.block_log = keyquill::block_log_header;
            for (int i = r.between(0, 5); i > 0; --i) p.block_log += old_block_row(r);
            break;
        }
        case 2: p.block_log_kind = "empty"; break;
        case 3: p.block_log_kind = "damaged"; p.block_log = random_bytes(r, 1, 300, true); break;
        case 4: p.block_log_kind = "fifo"; break;
        case 5: p.block_log_kind = "directory"; break;
        default: {
            p.block_log_kind = "read-only";
            p.block_log = std::string(keyquill::block_log_header) + old_block_row(r);
            break;
        }
    }
}

plan make_plan(std::uint64_t seed) {
    // The seed fixes the sequence of draws, not the choices: a draw added, dropped or moved here
    // or in a function called with r changes the choices after it, and seeds printed earlier then
    // replay other cases.
    random_source r(seed);
    plan p;
    p.seed = seed;
    // The draw comes before the test for root, so it is spent either way and the rest of the plan
    // is the same for root and for other users.
    p.as_nobody = r.chance(0.25) && geteuid() == 0;  // only root can hand a case to nobody
    p.home = static_cast<home_kind>(r.weighted({85, 7, 8}));
    // Only with a normal HOME can the installation in use lie under it. Otherwise it is in the
    // starting folder or nowhere; a HOME that is too long gets an installation of its own, which
    // the program cannot reach.
    if (p.home == home_kind::normal) {
        p.where = static_cast<where_kind>(r.weighted({85, 8, 7}));
        p.partial_home_install = p.where != where_kind::home && r.chance(0.5);
    } else {
        p.where = r.chance(0.6) ? where_kind::start_dir : where_kind::nowhere;
        p.partial_home_install = p.home == home_kind::long_path;
    }
    p.decoys = r.chance(0.3);
    static const char* const terms[] = {"xterm", "xterm", "xterm", "xterm", "xterm", "xterm", "vt100", "dumb", ""};
    p.term = r.pick(terms);
    if (r.chance(0.9)) {
        p.rows = static_cast<unsigned short>(r.between(24, 60));
        p.cols = static_cast<unsigned short>(r.between(80, 220));
    } else {
        p.rows = static_cast<unsigned short>(r.between(0, 5));
        p.cols = static_cast<unsigned short>(r.between(0, 40));
    }
    p.args = command_line(r, p.empty_argv);

    for (const char* name : installation_entries) {
        if (!r.chance(0.045)) continue;
        // 1 plus 0 to 4 skips fault::none and reaches missing to directory, which ties this line
        // to the order of the enum.
        fault f = static_cast<fault>(1 + r.below(5));
        // speed is a folder to begin with, so the directory fault would change nothing; it becomes
        // empty, which build_installation makes a plain file in the folder's place.
        if (std::strcmp(name, "speed") == 0 && f == fault::directory) f = fault::empty;
        p.faults[name] = f;
    }
    p.conf = settings_bytes(r, p.conf_kind);
    p.own = own_text(r, p.own_kind);
    p.history = history_text(r, p.history_kind);
    switch (r.weighted({70, 20, 5, 5})) {
        case 0: p.orig_state = fault::missing; break;
        case 1: p.orig_state = fault::none; p.orig = words_text(r, static_cast<std::size_t>(r.between(0, 400)), 0.2, true); break;
        case 2: p.orig_state = fault::directory; break;
        default: p.orig_state = fault::read_only; p.orig = "an older copy\n"; break;
    }
    p.tmp_in_the_way = r.chance(0.02);
    p.lesson_kind = static_cast<int>(r.weighted({90, 4, 6}));
    const std::size_t lesson_size = image_files["vemlorlessons.txt"].size();
    if (p.lesson_kind == 1) {
        static const std::size_t cuts[] = {0, 1, 77, 100, 5000, 25510, 30000};
        p.lesson_cut = r.chance(0.7) ? cuts[r.below(7)] : r.below(lesson_size);
    } else if (p.lesson_kind == 2) {
        for (int i = r.between(1, 20); i > 0; --i) {
            // Half the places are drawn from the first 60000 bytes and half from the whole file.
            // Places past the end are dropped by lesson_bytes.
            const std::size_t at = r.chance(0.5) ? r.below(60000) : r.below(lesson_size);
            p.lesson_spoils.emplace_back(at, static_cast<unsigned char>(r.between(128, 255)));
        }
    }
    p.pipe_input = r.chance(0.2);
    p.allow_y = r.chance(0.6);
    // Has to come after the arguments, the faults, the settings and the history, which key_stream
    // reads to foresee the questions.
    p.steps = key_stream(r, p);
    for (step& s : p.steps) {
        if (!p.allow_y) std::replace(s.bytes.begin(), s.bytes.end(), 'y', 'n');
        // The terminal's stop key would hold the program's output until a start key came: that
        // is the terminal's doing, not the program's, so it never goes in.
        std::replace(s.bytes.begin(), s.bytes.end(), '\x13', 'S');
    }
    if (p.pipe_input && !p.steps.empty() && r.chance(0.3)) {
        // The end of input anywhere: the stream cut at a random byte.
        std::size_t total = 0;
        for (const step& s : p.steps) total += s.bytes.size();
        // Steps of 5, 3 and 4 bytes make 12; with 6 to keep, the first stays whole, the second is
        // cut to 1 byte and the third is dropped. 0 leaves no keys, the total leaves them all.
        std::size_t keep = r.below(total + 1);
        std::vector<step> cut;
        for (step& s : p.steps) {
            if (keep == 0) break;
            if (s.bytes.size() > keep) s.bytes.resize(keep);
            keep -= s.bytes.size();
            cut.push_back(std::move(s));
        }
        p.steps = std::move(cut);
    }
    static const int signals[] = {SIGTERM, SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    if (r.chance(0.08)) {
        p.mid_signal = r.pick(signals);
        p.mid_signal_at = 0.2 + 4 * r.real();
    }
    p.end_signal = r.pick(signals);
    p.end_with_eof = r.chance(0.4);
    block_log_plan(seed, p);
    return p;
}

std::string describe(const plan& p) {
    // The text stays on one line: serialize writes the description as a single line and
    // parse_report reads it back as one. That is why arguments are escaped and the larger contents
    // are given by kind and size.
    std::string text = "command:";
    if (p.empty_argv) text += " (empty argument vector)";
    for (const std::string& a : p.args) text += " '" + escaped(a, 60) + "'";
    text += "; installation ";
    text += p.where == where_kind::home ? "under HOME" : p.where == where_kind::start_dir ? "in the starting folder" : "nowhere";
    text += p.home == home_kind::normal ? "" : p.home == home_kind::long_path ? " (HOME longer than 50)" : " (HOME unset)";
    if (p.as_nobody) text += "; run as nobody";
    text += p.pipe_input ? "; keys from a pipe" : "; keys from the terminal";
    text += "; settings " + p.conf_kind + " [" + hex_bytes(p.conf) + "]";
    text += "; own text " + p.own_kind + " (" + std::to_string(p.own.size()) + " bytes)";
    text += "; history " + p.history_kind + " (" + std::to_string(p.history.size()) + " bytes)";
    text += "; block log " + p.block_log_kind;
    for (const auto& f : p.faults) text += "; " + f.first + " " + fault_name(f.second);
    if (p.orig_state != fault::missing) text += std::string("; my_own.txt.orig ") + (p.orig_state == fault::none ? "present" : fault_name(p.orig_state));
    if (p.tmp_in_the_way) text += "; my_own.txt.orig.tmp a directory";
    if (p.lesson_kind == 1) text += "; lesson file cut to " + std::to_string(p.lesson_cut) + " bytes";
    if (p.lesson_kind == 2) text += "; lesson file with " + std::to_string(p.lesson_spoils.size()) + " bytes above 127";
    if (!p.term.empty()) text += "; TERM=" + p.term; else text += "; TERM unset";
    if (p.mid_signal) text += "; signal " + std::to_string(p.mid_signal) + " at " + std::to_string(p.mid_signal_at).substr(0, 4) + " s";
    return text;
}

// ---------------------------------------------------------------------------------------------
// The case's folder: HOME, the starting folder, the installation.

constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

// The paths of one case. root holds everything the case makes, so one snapshot of it shows what
// the program changed there and one removal cleans up.
struct layout {
    std::string root, home, start_dir;
    std::string installation;  // the folder the program will work in, relative to root; empty: none
    // The paths on which the flag was really set. remove_layout has to clear them first, since
    // even root cannot delete an immutable file.
    std::vector<std::string> immutable;
};

bool set_immutable(const std::string& path, bool on) {
    // O_NOFOLLOW makes the open fail on a symbolic link, so the flag is not set on a file
    // elsewhere that it points to.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The flags are read, changed in one bit and written back, so others the file has stay. A
        // filesystem without such flags, or a user without the right to set this one, gives false.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

// A file that cannot be opened or whose flags cannot be read counts as not immutable.
bool is_immutable(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    const bool got = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    return got && (flags & FS_IMMUTABLE_FL) != 0;
}

void chown_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (lchown(path.c_str(), nobody_uid, nobody_gid) != 0) return;
    if (!S_ISDIR(st.st_mode)) return;
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        chown_tree(path + "/" + e->d_name);
    }
    closedir(dir);
}

void remove_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // A folder may have been left without the modes to list or empty it. Immutable flags are
        // not handled here: they have to be cleared before.
        chmod(path.c_str(), 0700);
        if (DIR* dir = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            closedir(dir);
            for (const std::string& n : names) remove_tree(path + "/" + n);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// A mode change put off until the installation is complete: a folder made read-only at once could
// not take the files still to come.
struct pending_mode {
    std::string path;
    fault how;
    bool directory;
};

std::string lesson_bytes(const plan& p) {
    std::string bytes = image_files["vemlorlessons.txt"];
    if (p.lesson_kind == 1) bytes.resize(std::min(p.lesson_cut, bytes.size()));
    if (p.lesson_kind == 2)
        for (const auto& spoil : p.lesson_spoils)
            if (spoil.first < bytes.size()) bytes[spoil.first] = static_cast<char>(spoil.second);
    return bytes;
}

// Lays out one installation in dir; the faults of the plan apply when with_faults is set.
void build_installation(const plan& p, const std::string& dir, bool with_faults, bool with_marker,
                        std::vector<pending_mode>& modes) {
    mkdir(dir.c_str(), 0755);
    for (const char* name_text : installation_entries) {
        const std::string name = name_text;
        const std::string path = dir + "/" + name;
        const fault f = with_faults ? fault_of(p, name) : fault::none;
        // The file named files is the marker by which predict_installation recognizes an
        // installation; without it the folder is one the program has to leave alone.
        if (name == "files" && !with_marker) continue;
        if (name == "speed") {
            if (f == fault::missing) continue;
            // A plain file where the folder belongs. The history and the block log are then left
            // out further down, as there is no folder to put them in.
            if (f == fault::empty) {
                write_file(path, "");
                continue;
            }
            mkdir(path.c_str(), 0755);
            if (f != fault::none) modes.push_back({path, f, true});
            continue;
        }
        std::string content;
        if (name == "keyquill.conf") content = p.conf;
        else if (name == "my_own.txt") content = p.own;
        else if (name == "speed/user_speed.info") content = p.history;
        else if (name == "vemlorlessons.txt") content = lesson_bytes(p);
        else content = image_files[name];
        struct stat st;
        if (name == "speed/user_speed.info" && (stat((dir + "/speed").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) continue;
        switch (f) {
            case fault::missing: break;
            case fault::empty: write_file(path, ""); break;
            case fault::directory:
                mkdir(path.c_str(), 0755);
                write_file(path + "/inside", "x");
                break;
            default:
                // Read-only and unreadable files get their full content now and their mode later,
                // in apply_modes.
                write_file(path, content);
                if (f != fault::none) modes.push_back({path, f, false});
                break;
        }
    }
    struct stat speed_folder;
    // Goes by what was really made: with speed missing or a plain file there is no log, whatever
    // kind the plan names.
    if (with_faults && stat((dir + "/speed").c_str(), &speed_folder) == 0 && S_ISDIR(speed_folder.st_mode)) {
        const std::string log = dir + "/speed/blocks.tsv";
        if (p.block_log_kind == "fifo") mkfifo(log.c_str(), 0644);
        else if (p.block_log_kind == "directory") mkdir(log.c_str(), 0755);
        else if (p.block_log_kind != "missing") write_file(log, p.block_log);
        if (p.block_log_kind == "read-only") modes.push_back({log, fault::read_only, false});
    }
    if (with_faults) {
        const std::string orig = dir + "/my_own.txt.orig";
        if (p.orig_state == fault::none || p.orig_state == fault::read_only) write_file(orig, p.orig);
        if (p.orig_state == fault::read_only) modes.push_back({orig, fault::read_only, false});
        if (p.orig_state == fault::directory) mkdir(orig.c_str(), 0755);
        if (p.tmp_in_the_way) mkdir((dir + "/my_own.txt.orig.tmp").c_str(), 0755);
    }
}

// Read-only and unreadable mean what they mean to the user the program runs as: for root, whom
// file modes do not stop, an immutable file and a link that loops; for anyone else, the modes.
void apply_modes(const plan& p, std::vector<pending_mode>& modes, layout& l) {
    // Immutable flags go last: nothing can be changed inside an immutable folder afterwards.
    std::vector<std::string> freeze;
    const bool modes_count = p.as_nobody || geteuid() != 0;
    for (const pending_mode& m : modes) {
        if (m.how == fault::read_only) {
            if (modes_count)
                chmod(m.path.c_str(), m.directory ? 0555 : 0444);
            else
                freeze.push_back(m.path);
        } else if (m.how == fault::unreadable) {
            if (modes_count) {
                chmod(m.path.c_str(), 0000);
            } else {
                // The file is replaced by a link to its own name: opening it fails for root as
                // well, because following the link never comes to an end.
                remove_tree(m.path);
                // Without the link the entry is simply missing, which is a fault as well.
                const std::string self = m.path.substr(m.path.rfind('/') + 1);
                const int linked = symlink(self.c_str(), m.path.c_str());
                (void)linked;
            }
        }
    }
    // Longest path first, which puts what is inside a folder before the folder:
    // speed/user_speed.info comes before speed.
    std::sort(freeze.begin(), freeze.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& path : freeze)
        if (set_immutable(path, true)) l.immutable.push_back(path);
}

// Where the program will work: it looks for the marker under the first 50 characters of HOME and
// changes there; without the marker it stays in the folder it was started from. The probe runs as
// the program's user, so that modes count as they will for the program.
std::string predict_installation(const plan& p, const layout& l) {
    if (p.home == home_kind::unset) return "w";
    // HOME is cut to 50 characters for the folder, and the folder's path is cut to 50 again for
    // the marker. A HOME of 45 characters gives a folder path of 54, whose marker is looked for
    // under its first 50.
    const std::string effective = l.home.substr(0, 50) + "/keyQuill";
    const std::string marker = effective.substr(0, 50) + "/files";
    pid_t probe = fork();
    // The exit status carries the answer: 0 no marker, 1 marker found and folder entered, 2 folder
    // closed to this user, 3 no change of user. A child is needed because the change of user could
    // not be undone in the worker.
    if (probe == 0) {
        if (p.as_nobody && (setgroups(0, nullptr) != 0 || setgid(nobody_gid) != 0 || setuid(nobody_uid) != 0)) _exit(3);
        FILE* f = std::fopen(marker.c_str(), "r");
        if (!f) _exit(0);
        std::fclose(f);
        _exit(chdir(effective.c_str()) == 0 ? 1 : 2);
    }
    int status = 0;
    waitpid(probe, &status, 0);
    const int verdict = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
    if (verdict == 0) return "w";
    // Turned into a path relative to root, the form snapshots use for their keys. A folder outside
    // root gives the empty string.
    if (verdict == 1 && effective.rfind(l.root + "/", 0) == 0) return effective.substr(l.root.size() + 1);
    return std::string();  // the program stops at once: it cannot change into the folder it found
}

layout build_layout(const plan& p, const std::string& run_dir) {
    layout l;
    char name[32];
    std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(p.seed));
    l.root = run_dir + name;
    mkdir(l.root.c_str(), 0755);
    // The run folder's name has 18 characters and the case's 17, so the normal HOME has 37 and its
    // installation 46, both within the 50 that predict_installation keeps. The long one has at
    // least 76; cut to 50 it names a folder that does not exist, and the program stays where it
    // was started.
    if (p.home == home_kind::long_path)
        l.home = l.root + "/" + std::string(40 + p.seed % 30, 'h');
    else
        l.home = l.root + "/h";
    l.start_dir = l.root + "/w";
    mkdir(l.home.c_str(), 0755);
    mkdir(l.start_dir.c_str(), 0755);
    // These three files are there to be left alone: they have no rules of their own in
    // check_files, so a change to one of them, even a rewrite with the same bytes, is a finding.
    write_file(l.root + "/outside.txt", "a file of the user's, outside the installation\n");
    write_file(l.home + "/.profile", "# the user's own\n");
    write_file(l.start_dir + "/notes.txt", "the user's notes\n");

    std::vector<pending_mode> modes;
    const std::string home_install = l.home + "/keyQuill";
    if (p.where == where_kind::home) {
        build_installation(p, home_install, true, true, modes);
    } else {
        // The copy under HOME gets no faults. With a HOME of normal length it lacks the marker, so
        // the program must pass it by; with a long one it is complete and out of reach.
        if (p.partial_home_install)
            build_installation(p, home_install, false, p.home == home_kind::long_path, modes);
        if (p.where == where_kind::start_dir) build_installation(p, l.start_dir, true, true, modes);
    }
    // Not when the installation itself is in the starting folder, whose files these would
    // overwrite. The length is given with the settings bytes because the first one is 0 and would
    // end the string.
    if (p.decoys && p.where != where_kind::start_dir) {
        write_file(l.start_dir + "/keyquill.conf", std::string("\0\1\4\0\1\1", 6));
        mkdir((l.start_dir + "/speed").c_str(), 0755);
        write_file(l.start_dir + "/speed/user_speed.info", "DECOY\n\n");
        write_file(l.start_dir + "/my_own.txt", "decoy caf\xc3\xa9 text\n");
    }
    // Ownership before modes: an immutable file can no longer change hands. The prediction comes
    // last, as its probe has to meet the final owners, modes and links.
    if (p.as_nobody) chown_tree(l.root);
    apply_modes(p, modes, l);
    l.installation = predict_installation(p, l);
    return l;
}

void remove_layout(const layout& l, bool keep) {
    // The flags are cleared for a kept folder too; otherwise it could not simply be deleted by
    // hand later.
    for (const std::string& path : l.immutable) set_immutable(path, false);
    if (!keep) remove_tree(l.root);
}

// ---------------------------------------------------------------------------------------------
// Snapshots of the case's folder, before and after the run.

struct entry {
    char type = '?';  // f file, d directory, l link, o other
    unsigned mode = 0;
    long long mtime = 0;
    bool immutable = false;
    std::string data;  // a file's bytes, a link's target
};

using snapshot = std::map<std::string, entry>;

// The content counts together with type, mode and flag. take_snapshot gives a time to regular
// files alone, so with_time makes no difference for folders and links.
bool same(const entry& a, const entry& b, bool with_time) {
    return a.type == b.type && a.mode == b.mode && a.immutable == b.immutable && a.data == b.data &&
           (!with_time || a.mtime == b.mtime);
}

void take_snapshot(const std::string& root, const std::string& relative, snapshot& out) {
    const std::string dir_path = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(dir_path.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(dir);
    for (const std::string& n : names) {
        const std::string rel = relative.empty() ? n : relative + "/" + n;
        const std::string path = root + "/" + rel;
        struct stat st;
        // lstat looks at a link itself, so a link that loops or leads out of the case is recorded
        // and not followed.
        if (lstat(path.c_str(), &st) != 0) continue;
        entry e;
        e.mode = st.st_mode & 07777;
        if (S_ISREG(st.st_mode)) {
            e.type = 'f';
            e.mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
            e.immutable = is_immutable(path);
            read_file(path, e.data);
        } else if (S_ISDIR(st.st_mode)) {
            e.type = 'd';
            e.immutable = is_immutable(path);
        } else if (S_ISLNK(st.st_mode)) {
            e.type = 'l';
            char target[4096];
            const ssize_t got = readlink(path.c_str(), target, sizeof target);
            if (got > 0) e.data.assign(target, static_cast<std::size_t>(got));
        } else {
            // A fifo ends up here and is not opened, so it cannot hold the snapshot up.
            e.type = 'o';
        }
        out[rel] = e;
        if (e.type == 'd') take_snapshot(root, rel, out);
    }
}

// ---------------------------------------------------------------------------------------------
// Running the program in a pseudo-terminal.

struct outcome {
    // Stays false when the pipes or the fork failed; check_exit then reports that and looks at
    // nothing else.
    bool started = false;
    bool exited = false, signaled = false;
    int code = -1, signal = 0;
    bool hang = false, spun = false;
    std::string hang_note, spin_note;
    termios before{}, after{};
    // False when a process still held the terminal after the wait at the end, since the attributes
    // could then change again.
    bool after_known = false;
    // delivered holds the bytes the terminal or the pipe really took, not the ones planned; the
    // checks judge from it whether a 'y' can have been read.
    std::string terminal, error, delivered;
    // Also holds the signals that the terminal makes of typed keys and the SIGKILL at the
    // deadline, so that dying by one of them does not count as a crash.
    std::set<int> signals_sent;
    double seconds = 0;
    double cpu_after_end = 0;
};

// On Linux this file shows the system call a process is blocked in, with the arguments in hex. On
// x86-64 number 0 is read, so "0 0x0 " is a read from descriptor 0. If the file cannot be read the
// answer is no, and run_program then gives no keys.
bool blocked_reading(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(pid));
    std::string line;
    if (!read_file(path, line)) return false;
    return line.rfind("0 0x0 ", 0) == 0;
}

std::string current_syscall(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(pid));
    std::string line;
    read_file(path, line);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line.substr(0, 40);
}

// Seconds of CPU the process and the children it has waited for have used.
double cpu_seconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::string text;
    if (!read_file(path, text)) return -1;
    // The program's name stands in parentheses and may itself hold blanks or a ')', so the fields
    // are counted from the last one.
    const std::size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::vector<std::string> fields;
    std::size_t at = close_paren + 2;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 15) return -1;
    double ticks = 0;
    // Counting from 0 at the state field behind the name, 11 and 12 are the user and system time
    // of the process, 13 and 14 those of its children already waited for, in clock ticks.
    for (int i = 11; i <= 14; ++i) ticks += std::strtod(fields[static_cast<std::size_t>(i)].c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool canonical_mode(int master) {
    termios t;
    return tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) != 0;
}

void pump(int master, int error_fd, int milliseconds, outcome& o, double& last_output) {
    pollfd fds[2] = {{master, POLLIN, 0}, {error_fd, POLLIN, 0}};
    if (poll(fds, 2, milliseconds) <= 0) return;
    char buffer[16384];
    if (fds[0].revents & POLLIN) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            o.terminal.append(buffer, static_cast<std::size_t>(got));
            last_output = now();
        }
    }
    if (fds[1].revents & POLLIN) {
        const ssize_t got = read(error_fd, buffer, sizeof buffer);
        // Reading goes on beyond 4 MiB though nothing more is kept, so a program that floods
        // stderr does not block on a full pipe.
        if (got > 0 && o.error.size() < (4u << 20)) o.error.append(buffer, static_cast<std::size_t>(got));
    }
    // The opposite choice for the terminal: past 8 MiB the front is dropped and the last 4 MiB
    // stay, because the end of the output is what a replay shows.
    if (o.terminal.size() > (8u << 20)) o.terminal.erase(0, o.terminal.size() - (4u << 20));
}

double case_limit(const plan& p) {
    // A stream of 800 bytes with one wait of 11.5 s gets 45 + 24 + 11.5 = 80.5 s. The 30 s on top
    // are for an own text above 1 MiB, such as the 10 MB kind.
    double limit = 45;
    for (const step& s : p.steps) limit += s.pause + 0.03 * static_cast<double>(s.bytes.size());
    if (p.own.size() > (1u << 20)) limit += 30;
    return limit;
}

volatile sig_atomic_t stop_requested = 0;

// Starts the program on a terminal of its own, feeds it the steps whenever it waits for input,
// ends its input after the last one, and then collects the rest of its output and the state of the
// terminal. Up to three pipes serve it: one for stderr, one to hold the child back at the start
// and, for some plans, one for the keys.
outcome run_program(const plan& p, const layout& l, const std::string& binary) {
    outcome o;
    int error_pipe[2], go_pipe[2], input_pipe[2] = {-1, -1};
    if (pipe2(error_pipe, O_CLOEXEC) != 0 || pipe2(go_pipe, O_CLOEXEC) != 0) return o;
    if (p.pipe_input && pipe2(input_pipe, O_CLOEXEC) != 0) return o;

    // Everything the child needs is made before the fork: after it, only plain system calls.
    std::vector<std::string> env_text = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                         "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:disable_coredump=1:print_stacktrace=1",
                                         "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"};
    if (p.home != home_kind::unset) env_text.push_back("HOME=" + l.home);
    if (!p.term.empty()) env_text.push_back("TERM=" + p.term);
    std::vector<char*> envp, argv;
    // The pointers lead into the strings of env_text, which must not grow or go away after this;
    // the same holds for args_text and argv.
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args_text;
    if (!p.empty_argv) {
        args_text.push_back(binary);
        for (const std::string& a : p.args) args_text.push_back(a);
    }
    for (std::string& a : args_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string start_dir = l.start_dir;

    winsize size{};
    size.ws_row = p.rows;
    size.ws_col = p.cols;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return o;
    if (pid == 0) {
        // The child waits until the parent has read the terminal's attributes, so that before
        // shows them as they are when the program starts. The end of the pipe lets it go on too.
        char go;
        while (read(go_pipe[0], &go, 1) < 0 && errno == EINTR) {
        }
        // stderr gets a pipe of its own, as check_exit looks for messages there and must not meet
        // the text of the screen.
        dup2(error_pipe[1], 2);
        if (p.pipe_input) dup2(input_pipe[0], 0);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // Ignored signals stay ignored across execve, and the soak ignores SIGPIPE and in its
        // workers SIGINT. Without the reset the program would not react to them as it does for a
        // user.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(start_dir.c_str()) != 0) _exit(126);
        // Groups and group id first, then the user id, because after setuid the right to change
        // the others is gone. The change of folder is done before that, with the rights of the
        // soak.
        if (p.as_nobody && (setgroups(0, nullptr) != 0 || setgid(nobody_gid) != 0 || setuid(nobody_uid) != 0)) _exit(126);
        execve(binary.c_str(), argv.data(), envp.data());
        // check_exit counts 126 and 127 as statuses the program never gives, so a failed start
        // shows up as a finding.
        _exit(127);
    }
    o.started = true;
    close(error_pipe[1]);
    close(go_pipe[0]);
    int input_fd = master, probe_fd = -1;
    if (p.pipe_input) {
        input_fd = input_pipe[1];
        probe_fd = input_pipe[0];  // kept to see what the program has not read yet
    }
    tcgetattr(master, &o.before);
    const double start = now();
    const ssize_t go_written = write(go_pipe[1], "g", 1);
    (void)go_written;  // had the child gone, the wait below sees it
    close(go_pipe[1]);
    // Neither side may block the loop: writes to a terminal whose line buffer is full and reads
    // from an empty stream return at once.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(error_pipe[0], F_SETFL, fcntl(error_pipe[0], F_GETFL) | O_NONBLOCK);
    if (p.pipe_input) fcntl(input_fd, F_SETFL, fcntl(input_fd, F_GETFL) | O_NONBLOCK);

    const double deadline = start + case_limit(p);
    const double settle = 0.03;
    double last_output = start, last_write = start, blocked_since = -1, pause_started = -1, pause_cpu = 0;
    double stuck_since = -1;
    std::size_t next_step = 0;
    std::string pending;
    bool mid_sent = false, ending = false, end_signal_sent = false;
    int eofs_sent = 0;
    double cpu_at_end = 0;
    int status = 0;
    rusage usage{};

    // Noting the signal together with the kill is what lets check_exit accept a death by it and
    // facts_of allow for half-done file changes.
    auto send_signal = [&](int sig) {
        kill(pid, sig);
        o.signals_sent.insert(sig);
    };
    auto deliver = [&](const std::string& bytes) {
        o.delivered += bytes;
        // In a pipe these bytes are plain data. For the terminal they are noted whether or not the
        // program has its signal keys turned on.
        if (!p.pipe_input)
            for (char c : bytes) {
                // The terminal turns these keys into signals of its own.
                if (c == 3) o.signals_sent.insert(SIGINT);
                if (c == 28) o.signals_sent.insert(SIGQUIT);
            }
    };

    // Each turn passes a row of gates: the end of the program, the deadline, the timed signal,
    // bytes not yet written, whether the program is blocked in a read, and whether it has been
    // quiet. The next step is taken after all of them, so keys do not arrive while the program is
    // still working, unless a step is marked ahead.
    for (;;) {
        pump(master, error_pipe[0], 3, o, last_output);
        // wait4 also gives the CPU time used, which is needed after the loop, when /proc no longer
        // has the process.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        const double t = now();
        // A request to stop ends the case the same way as the deadline but is not counted as a
        // hang.
        if (t > deadline || stop_requested) {
            o.hang = !stop_requested;
            o.hang_note = "still running after " + std::to_string(static_cast<int>(t - start)) + " s (system call: " +
                          current_syscall(pid) + ", CPU " + std::to_string(cpu_seconds(pid)).substr(0, 5) + " s, " +
                          std::to_string(next_step) + " of " + std::to_string(p.steps.size()) + " key steps sent" +
                          (ending ? ", input ended" : "") + ")";
            o.signals_sent.insert(SIGKILL);
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        if (p.mid_signal && !mid_sent && t - start >= p.mid_signal_at) {
            send_signal(p.mid_signal);
            mid_sent = true;
        }
        if (!pending.empty()) {
            // The terminal may take a part of the bytes. That part is logged and removed, and the
            // rest is tried again on the next turn.
            const ssize_t wrote = write(input_fd, pending.data(), pending.size());
            if (wrote > 0) {
                deliver(pending.substr(0, static_cast<std::size_t>(wrote)));
                pending.erase(0, static_cast<std::size_t>(wrote));
                last_write = t;
                stuck_since = -1;
            } else if (blocked_reading(pid)) {
                // The terminal takes no more (a full line buffer): what is left is dropped.
                if (stuck_since < 0) stuck_since = t;
                // One second has to pass while the program waits in a read and nothing can be
                // written. A program that reads makes room again, and a successful write restarts
                // the clock.
                if (t - stuck_since > 1.0) pending.clear();
            }
            continue;
        }
        if (!blocked_reading(pid)) {
            blocked_since = -1;
            continue;
        }
        if (blocked_since < 0) blocked_since = t;
        // Three clocks have to show 30 ms of quiet: the read, the last output and the last write.
        // A program between two short reads, or one still drawing, is thereby not taken for one
        // that waits.
        if (t - blocked_since < settle || t - last_output < settle || t - last_write < settle) continue;
        // Bytes still in the pipe mean that the read is about to return, although the process
        // still looks blocked.
        if (probe_fd >= 0) {
            int unread = 0;
            if (ioctl(probe_fd, FIONREAD, &unread) == 0 && unread > 0) continue;
        }
        // The program waits for input and has everything sent so far.
        if (next_step < p.steps.size()) {
            const step& s = p.steps[next_step];
            if (s.pause > 0) {
                if (pause_started < 0) {
                    pause_started = t;
                    pause_cpu = cpu_seconds(pid);
                }
                if (t - pause_started < s.pause) continue;
                // A program that waits properly uses next to no CPU; a second or more during the
                // wait means that it polls in a loop. The case goes on, and the first such note is
                // kept.
                const double used = cpu_seconds(pid) - pause_cpu;
                if (used >= 1.0 && !o.spun) {
                    o.spun = true;
                    o.spin_note = "used " + std::to_string(used).substr(0, 5) + " s of CPU while waiting for a key";
                }
                pause_started = -1;
            }
            pending = s.bytes;
            ++next_step;
            // Steps marked ahead are joined to this one and written together, so their bytes lie
            // in the buffer before the program asks for them. A step without the mark or with a
            // wait ends the run of them.
            while (next_step < p.steps.size() && p.steps[next_step].ahead && p.steps[next_step].pause == 0)
                pending += p.steps[next_step++].bytes;
            blocked_since = -1;
            continue;
        }
        // Every key has been given and the program waits for more: its input ends now.
        if (!ending) {
            ending = true;
            cpu_at_end = cpu_seconds(pid);
            // Closing the write end is what the program sees as the end of its input. The read end
            // goes too, and with probe_fd at -1 the test for unread bytes is skipped.
            if (p.pipe_input) {
                close(input_fd);
                close(probe_fd);
                input_fd = probe_fd = -1;
            } else if (p.end_with_eof && canonical_mode(master)) {
                // The end-of-file key means something in line mode only; a program that reads key
                // by key would get a byte 4, so it is sent a signal below.
                pending = "\x04";
                ++eofs_sent;
            } else {
                send_signal(p.end_signal);
                end_signal_sent = true;
            }
            blocked_since = -1;
            continue;
        }
        // It waits again after its input ended; a line read needs a second end-of-file key when
        // the first only ended a partial line.
        if (!p.pipe_input && eofs_sent > 0 && eofs_sent < 3 && !end_signal_sent && canonical_mode(master)) {
            // Three end-of-file keys at most, counting the first. After that, or when line mode is
            // off, the signal has to do.
            pending = "\x04";
            ++eofs_sent;
        } else if (!end_signal_sent) {
            // Sent once. If the program goes on waiting, nothing more is tried and the deadline
            // makes it a hang.
            send_signal(p.end_signal);
            end_signal_sent = true;
        }
        blocked_since = -1;
    }
    o.seconds = now() - start;
    if (WIFEXITED(status)) {
        o.exited = true;
        o.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        o.signaled = true;
        o.signal = WTERMSIG(status);
    }
    const double cpu_total = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (ending && cpu_at_end >= 0) {
        o.cpu_after_end = cpu_total - cpu_at_end;
        if (o.cpu_after_end >= 1.0 && !o.spun) {
            o.spun = true;
            o.spin_note = "used " + std::to_string(o.cpu_after_end).substr(0, 5) + " s of CPU after its input ended";
        }
    }

    // The terminal is judged once nothing holds it any more: a shell the program started may
    // still be changing it.
    const double drain_until = now() + 3;
    bool slave_closed = false;
    // Reading the master fails with EIO once the last process has closed its side, which is the
    // sign waited for, up to 3 s. What is still in the buffer is collected on the way.
    while (now() < drain_until) {
        pollfd fd = {master, POLLIN, 0};
        poll(&fd, 1, 20);
        char buffer[16384];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            o.terminal.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EIO) {
            slave_closed = true;
            break;
        }
    }
    if (!slave_closed) kill(-pid, SIGKILL);  // what is left of the program's own process group
    o.after_known = tcgetattr(master, &o.after) == 0 && slave_closed;
    // The worker is set up to inherit orphans, so processes the program left behind that have
    // ended by now are reaped here.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    for (;;) {
        pollfd fd = {error_pipe[0], POLLIN, 0};
        if (poll(&fd, 1, slave_closed ? 200 : 20) <= 0) break;
        char buffer[16384];
        const ssize_t got = read(error_pipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        if (o.error.size() < (4u << 20)) o.error.append(buffer, static_cast<std::size_t>(got));
    }
    close(error_pipe[0]);
    close(master);
    // For keys from the terminal input_fd is the master, which is closed already; closing it twice
    // could hit a descriptor opened since.
    if (input_fd >= 0 && input_fd != master) close(input_fd);
    if (probe_fd >= 0) close(probe_fd);
    return o;
}

// ---------------------------------------------------------------------------------------------
// The checks.

struct findings {
    std::vector<std::string> crash, hang, data, raw;
};

// Could the program have read a line holding just "y"? Every yes/no question starts reading at
// the start of the input or just after a newline, and line editing can turn a lot into "y", so
// this errs on the side of yes: some 'y' followed later by a line end.
bool y_possible(const std::string& input) {
    // The first 'y' is enough to look at: a line end after a later one also comes after it. "n"
    // Enter "y" Enter passes, a final "y" without a line end does not.
    const std::size_t y = input.find('y');
    return y != std::string::npos && input.find_first_of("\n\r", y + 1) != std::string::npos;
}

// The value the program takes from a number argument, or -1 when it refuses it.
int number_value(const std::string& text) {
    // Characters that are not digits count as 0: "05" gives 5, "1x" gives 10 and "x5" gives 5.
    // "007" fails by its length, "51" by its range, and an empty text adds up to 0, which is out
    // of range too.
    if (!text.empty() && text[0] == '-') return -1;
    if (text.size() > 2) return -1;
    int value = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] >= '0' && text[i] <= '9') value += (text[i] - '0') * (text.size() == 2 && i == 0 ? 10 : 1);
    return value >= 1 && value <= 50 ? value : -1;
}

// Searched for in stderr as plain parts of the text, so a wording changed in the program has to be
// changed here, or a status of 1 counts as a crash without a message.
const char* const failure_messages[] = {
    "Invalid number of arguments to keyquill",
    "Fatal Error, Some files are missing",
    "Fatal Error, Unable to close some files",
    "Fatal Error: Null argument",
    "Fatal error: Negative argument",
    "Fatal Error: Argument not in range <1-50> OR invalid",
    "Lesson number does not exist",
    "Error changing directory to $HOME/keyQuill",
    "Unable to read configuration file",
    "Could not reset, some files are missing",
    "Fatal Error, lesson file corrupted or does not exist",
    "Unable to close lesson file",
    "Closed unexpectedly, <possibly a corrupt keyquill file OR you haven't placed any text in myown.txt>",
    "Closed unexpectedly, <an unexpected character keyed in>",
    "Closed unexpectedly, <no lesson selected>",
    " too short, cannot be a user name",
    " too long, cannot be a user name",
    "No user exists yet, use <command mkuser \"username\"> to add new user",
    "unable to reset speed.info file, alternatively run 'keyquill rest raw to fix this'",
    "Fatal Error, lines per block must be 1 to 50, use <keyquill chblk number> or <keyquill reset>",
    "Fatal Error, Unable to save a copy of my_own.txt",
};
// A message that is in both lists is accepted with status 1 and with status 2.
const char* const status_two_messages[] = {
    "Fatal Error, license file is corrupted",
    "Fatal Error, Unable to close some files",
};

std::string first_failure_message(const std::string& error) {
    for (const char* m : failure_messages)
        if (contains(error, m)) return m;
    for (const char* m : status_two_messages)
        if (contains(error, m)) return m;
    return std::string();
}

// Goes from the plainest failure to the finest: no start, a sanitizer report, death by a signal,
// then the exit status against the messages and the number of words. The first three end the
// check, because there is no status worth judging after them.
void check_exit(const plan& p, const outcome& o, findings& f) {
    if (!o.started) {
        f.crash.push_back("the program could not be started");
        return;
    }
    for (const char* marker : {"Sanitizer", "runtime error:"}) {
        const std::size_t at = o.error.find(marker);
        if (at != std::string::npos) {
            const std::size_t from = o.error.rfind('\n', at) == std::string::npos ? 0 : o.error.rfind('\n', at) + 1;
            f.crash.push_back("sanitizer report: " + escaped(o.error.substr(from, 900), 900));
            return;
        }
    }
    if (o.signaled) {
        if (!o.signals_sent.count(o.signal))
            f.crash.push_back("died by signal " + std::to_string(o.signal) + " (" + strsignal(o.signal) + "), which the soak did not send");
        return;
    }
    if (!o.exited) {
        f.crash.push_back("ended neither by exit nor by a signal");
        return;
    }
    const std::string message = first_failure_message(o.error);
    bool has_two = false;
    for (const char* m : status_two_messages) has_two = has_two || contains(o.error, m);
    // mkuser may end with 1 and no message once its warning has been shown: the answer was no.
    const bool declined_warning = !p.args.empty() && p.args[0] == "mkuser" && contains(o.terminal, "Do you want to continue: [y/n]:");
    switch (o.code) {
        case 0:
            if (!message.empty()) f.crash.push_back("exit status 0 after the failure message \"" + message + "\"");
            break;
        case 1:
            if (message.empty() && !declined_warning)
                f.crash.push_back("exit status 1 without a failure message (stderr: \"" + escaped(o.error, 300) + "\")");
            break;
        case 2:
            if (!has_two) f.crash.push_back("exit status 2 without a message that has it (stderr: \"" + escaped(o.error, 300) + "\")");
            break;
        default:
            f.crash.push_back("exit status " + std::to_string(o.code) + ", which the program never gives");
            return;
    }
    // The two tests mirror each other: more than two words have to be refused, and two or fewer
    // must not be. An empty argument vector is left out of the second.
    if (p.args.size() > 2 && o.code != 1)
        f.crash.push_back("more than two words ended with status " + std::to_string(o.code) + " instead of 1");
    if (p.args.size() <= 2 && !p.empty_argv && contains(o.error, "Invalid number of arguments"))
        f.crash.push_back("\"Invalid number of arguments\" for a command line of " + std::to_string(p.args.size()) + " words");
}

std::string describe_termios_difference(const termios& a, const termios& b) {
    std::string text;
    struct flag {
        tcflag_t bit;
        const char* name;
    };
    static const flag local_flags[] = {{ECHO, "ECHO"}, {ICANON, "ICANON"}, {ISIG, "ISIG"}, {IEXTEN, "IEXTEN"},
                                       {ECHOE, "ECHOE"}, {ECHOK, "ECHOK"}, {ECHONL, "ECHONL"}, {ECHOCTL, "ECHOCTL"},
                                       {ECHOKE, "ECHOKE"}, {NOFLSH, "NOFLSH"}, {TOSTOP, "TOSTOP"}};
    // The local flags go by name, as they include the ones raw input changes; a terminal left raw
    // reads " ECHO now off; ICANON now off;". The other groups are given as numbers.
    for (const flag& fl : local_flags)
        if ((a.c_lflag & fl.bit) != (b.c_lflag & fl.bit))
            text += std::string(" ") + fl.name + ((b.c_lflag & fl.bit) ? " now on" : " now off") + ";";
    if (a.c_iflag != b.c_iflag) text += " input flags " + std::to_string(a.c_iflag) + " -> " + std::to_string(b.c_iflag) + ";";
    if (a.c_oflag != b.c_oflag) text += " output flags " + std::to_string(a.c_oflag) + " -> " + std::to_string(b.c_oflag) + ";";
    if (a.c_cflag != b.c_cflag) text += " control flags " + std::to_string(a.c_cflag) + " -> " + std::to_string(b.c_cflag) + ";";
    for (int i = 0; i < NCCS; ++i)
        if (a.c_cc[i] != b.c_cc[i]) text += " control character " + std::to_string(i) + " changed;";
    return text;
}

void check_terminal(const outcome& o, findings& f) {
    if (!o.started || o.hang) return;  // a program killed for hanging cannot give anything back
    if (!o.after_known) {
        f.raw.push_back("the terminal was still held by the program's processes 3 s after it ended");
        return;
    }
    const termios& a = o.before;
    const termios& b = o.after;
    // Compared field by field, since the structure as a whole may hold padding. Local flags
    // outside the table of names still count here, even though the message cannot name them.
    const bool equal = a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
                       std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
                       cfgetospeed(&a) == cfgetospeed(&b);
    if (!equal) {
        std::string how = o.signaled ? "after death by signal " + std::to_string(o.signal) : "after exit status " + std::to_string(o.code);
        f.raw.push_back("terminal attributes differ " + how + ":" + describe_termios_difference(a, b));
    }
}

// --- the history file

struct record_cursor {
    // Reads new records from s and keeps the place in p. framed collects what was read with
    // blanked frame characters put back, which gives the record as it was when appended. After the
    // first failure ok stays false and what the calls return is worthless.
    const std::string& s;
    std::size_t p;
    std::string framed;
    bool ok = true;
    std::string why;

    void fail(const std::string& what) {
        // The first reason is the one kept. The text is cut out just while ok holds, when p is
        // still inside s; after a date that failed p may lie beyond the end.
        if (ok) why = what + " at byte " + std::to_string(p) + " of the new records: \"" + escaped(s.substr(p, 40), 40) + "\"";
        ok = false;
    }
    void frame(char c, int count = 1) {
        for (int i = 0; i < count && ok; ++i) {
            // A blank passes as well, because a later append blanks the frames of the records
            // before it.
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
        if (!ok) return 0;
        bool negative = false;
        // A blank right before a digit, "inf" or "nan" is read as a minus sign that was blanked;
        // the figures follow their label directly, so a blank has no other meaning there.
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
        // Exactly the given number of decimals is taken: figure(2) on "59.40WPM" stops at the W,
        // and a third digit would fail the literal that follows.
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

// Checks the shape and the names of day and month, not whether the numbers make a real date. A day
// of one digit has a blank before it, as in date_line_text.
bool date_text_ok(const std::string& d) {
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

// The seconds a time text stands for, or -1 when the program could not have written it.
long long hms_seconds(const std::string& text) {
    long long parts[3];
    int count = 0;
    std::size_t at = 0;
    while (at < text.size() && count < 3) {
        const std::size_t begin = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        if (at == begin || at - begin > 12) return -1;
        parts[count++] = std::atoll(text.substr(begin, at - begin).c_str());
        while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
        if (at < text.size()) {
            if (text[at] != ':') return -1;
            ++at;
        }
    }
    if (count == 0 || at != text.size()) return -1;
    long long total = 0;
    if (count == 3) total = parts[0] * 3600 + parts[1] * 60 + parts[2];
    if (count == 2) total = parts[0] * 60 + parts[1];
    if (count == 1) total = parts[0];
    // Writing the total back and comparing settles the details: "2mins:5secs" gives 125 and comes
    // back the same, while "2min:5secs" gives 125 too but is refused.
    return hms_text(total) == text ? total : -1;
}

// Parses one record at cur.p, rebuilding its framed form; false with a reason when it is not one.
bool parse_record(record_cursor& c) {
    // Follows the format in framed_record piece by piece. The calls need no tests in between,
    // since after a failure they cannot change the verdict; steps that use a value look at ok
    // first.
    c.literal("\t");
    c.frame('+');
    c.frame('-', 18);
    c.literal(" ");
    if (c.ok) {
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
    const long long seconds = c.ok ? hms_seconds(time_text) : 0;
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
    // A time of 0 seconds gives figures that are infinite or not a number, which cannot be checked
    // against one another.
    if (seconds > 0 && std::isfinite(gross_wpm) && std::isfinite(net) && std::isfinite(net_wpm)) {
        // Errors come off the gross speed: 60.000 WPM is 300 CPM, and 3 errors in 60 s take off 3,
        // which gives 297. The tolerance covers the rounding to 2 and 3 decimals and a part that
        // grows with the speed.
        const double expected_net = gross_wpm * 5 - 60 * errors / static_cast<double>(seconds);
        if (std::fabs(net - expected_net) > 0.02 + 1e-5 * std::fabs(net) || std::fabs(net_wpm - net / 5) > 0.008 || net < -0.005) {
            c.why = "figures that do not agree (errors " + errors_text + ", time " + time_text + ", gross " +
                    std::to_string(gross_wpm) + " WPM, net " + std::to_string(net) + " CPM, " + std::to_string(net_wpm) + " WPM)";
            return false;
        }
        if (gross_wpm >= 1 && net >= 1 && std::isfinite(accuracy)) {
            const double expected = net / (gross_wpm * 5) * 100;
            // The accuracy is worked out from figures already rounded, so the tolerance grows as
            // they get small. At a net of 297 and a gross of 300 CPM, 99% is expected and about
            // 0.024 is allowed; with a speed below 1 the comparison is not made at all.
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
bool grew_from(const std::string& base, const std::string& now, bool interrupted, std::string& why) {
    if (now.size() <= base.size()) {
        // The frames are blanked before the record is appended. A signal between the two leaves
        // the old size with blanked frames, which is accepted.
        if (interrupted && now.size() == base.size() && blank_frames(base) == now) return true;
        why = "not a growth of " + std::to_string(base.size()) + " bytes";
        return false;
    }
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
    // Replays the appends on the old content and asks for the same bytes. Since parsing has put
    // the blanked frames back, the replay also shows that each append blanked just what it should,
    // in the old part of the file as well.
    for (const std::string& r : records) file = blank_frames(file) + r;
    if (file == now || (interrupted && blank_frames(file) == now)) return true;
    std::size_t diff = 0;
    while (diff < file.size() && diff < now.size() && file[diff] == now[diff]) ++diff;
    why = std::to_string(records.size()) + " well-formed records, but byte " + std::to_string(diff) + " is \"" +
          escaped(now.substr(diff, 30), 30) + "\" where the program's way of appending gives \"" + escaped(file.substr(diff, 30), 30) + "\"";
    return false;
}

std::string upper_case(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

struct case_facts {
    bool typing = false;       // a command that may run lessons and append records
    bool y = false;            // a "y" answer may have been read
    bool interrupted = false;  // the soak sent a signal: the program may have stopped anywhere
    bool raw_reset = false;
    bool soft_reset = false;
    bool mkuser = false;
    std::string mkuser_name;
};

case_facts facts_of(const plan& p, const outcome& o) {
    case_facts c;
    const std::vector<std::string>& a = p.args;
    c.y = y_possible(o.delivered);
    // Includes the signal that ends the input and those made of typed keys, so it is also true for
    // cases that ran to their last step.
    c.interrupted = !o.signals_sent.empty();
    // An empty argument vector reaches the program as one empty program name: no words.
    c.typing = a.empty() || (a.size() == 1 && (a[0] == "myown" || a[0] == "cch" || a[0] == "ls")) ||
               (a.size() == 2 && (a[0] == "mkuser" || a[0] == "select"));
    c.raw_reset = a.size() == 2 && a[0] == "reset" && a[1] == "raw";
    c.soft_reset = a.size() == 1 && a[0] == "reset";
    c.mkuser = a.size() == 2 && a[0] == "mkuser";
    if (c.mkuser) c.mkuser_name = a[1];
    return c;
}

const entry* find_entry(const snapshot& s, const std::string& path) {
    auto found = s.find(path);
    return found == s.end() ? nullptr : &found->second;
}

std::string state_text(const entry* e) {
    if (!e) return "missing";
    if (e->type == 'f') return std::to_string(e->data.size()) + " bytes";
    if (e->type == 'd') return "a directory";
    if (e->type == 'l') return "a link";
    return "something else";
}

void check_settings(const plan& p, const case_facts& c, const entry* before, const entry* after, findings& f) {
    if (!before || !after || before->type != 'f' || after->type != 'f') {
        if ((before == nullptr) != (after == nullptr) || (before && after && !same(*before, *after, false)))
            f.data.push_back("the settings file went from " + state_text(before) + " to " + state_text(after));
        return;
    }
    std::vector<std::pair<std::size_t, char>> writes;
    const std::vector<std::string>& a = p.args;
    if (a.size() == 1) {
        if (a[0] == "mkrand") writes = {{1, 0}};
        if (a[0] == "mkstd") writes = {{1, 1}};
        if (a[0] == "myown") writes = {{4, 0}};
        if (a[0] == "cch") writes = {{4, 1}};
        // Toggles 1 and 2, as 3 minus the value; with another value there the command may write
        // nothing.
        if (a[0] == "atv" && before->data.size() > 5 && (before->data[5] == 1 || before->data[5] == 2))
            writes = {{5, static_cast<char>(3 - before->data[5])}};
    }
    const std::vector<std::pair<std::size_t, char>> defaults = {{4, 1}, {1, 1}, {2, 4}, {3, 0}, {0, 0}};
    if (c.soft_reset && c.y) writes = defaults;
    if (c.raw_reset) writes = defaults;
    if (a.size() == 2) {
        if (a[0] == "sound" && a[1] == "--on") writes = {{3, 1}};
        if (a[0] == "sound" && a[1] == "--off") writes = {{3, 0}};
        if (a[0] == "chblk" && number_value(a[1]) > 0) writes = {{2, static_cast<char>(number_value(a[1]))}};
        if (a[0] == "mkuser") writes = {{0, 1}};
    }
    std::string state = before->data;
    if (after->data == state) return;
    // Each state on the way is accepted, since a run may stop between two writes. A write past the
    // end fills the gap with zeros: on an empty file the first default, offset 4 with value 1,
    // gives 00 00 00 00 01.
    for (const auto& w : writes) {
        if (w.first >= state.size()) state.resize(w.first + 1, '\0');
        state[w.first] = w.second;
        if (after->data == state) return;
    }
    f.data.push_back("the settings file changed from [" + hex_bytes(before->data) + "] to [" + hex_bytes(after->data) +
                     "], which the command does not ask for");
}

void check_history(const case_facts& c, const entry* conf, const entry* before, const entry* after, findings& f) {
    if (!before || !after || before->type != 'f' || after->type != 'f') {
        if ((before == nullptr) != (after == nullptr) || (before && after && !same(*before, *after, false)))
            f.data.push_back("the history file went from " + state_text(before) + " to " + state_text(after));
        return;
    }
    const std::string& old = before->data;
    const std::string& now = after->data;
    if (now == old) return;
    // The contents the new file may have started from. The old history is one; an answered
    // question or a registration adds another.
    std::vector<std::pair<std::string, std::string>> bases = {{"the history as it was", old}};
    if (old.size() > 99999 && c.y) {
        std::string name = old.substr(0, std::min(old.find('\n'), std::min<std::size_t>(old.size(), 80)));
        name = name.substr(0, std::min(name.size(), std::strlen(name.c_str())));
        bases.push_back({"the history cleared to its name line", name + "\n"});
    }
    // Registration warns, and needs a 'y', unless the first-run flag is 0; an empty settings file
    // reads as a set flag.
    const bool first_run_flag = !(conf && conf->type == 'f' && !conf->data.empty() && conf->data[0] == 0);
    // Names of 2 to 80 bytes can be registered; they are stored in capitals and followed by an
    // empty line.
    if (c.mkuser && c.mkuser_name.size() >= 2 && c.mkuser_name.size() <= 80 && (!first_run_flag || c.y))
        bases.push_back({"a new registration", upper_case(c.mkuser_name) + "\n\n"});
    // A file found empty is right after a raw reset with a 'y'. It is also accepted when a signal
    // came and the file had a reason to be rewritten, as it may be empty for a moment before the
    // new content goes in.
    const bool emptied_allowed = (c.raw_reset && c.y) || (c.interrupted && bases.size() > 1);
    if (now.empty()) {
        if (emptied_allowed) return;
        f.data.push_back("the history file (" + std::to_string(old.size()) + " bytes) was emptied " +
                         (c.y ? std::string("though no question asked for it") : std::string("without a 'y' answer")));
        return;
    }
    std::string reasons;
    for (const auto& base : bases) {
        if (now == base.second) return;
        if (!c.typing && !c.interrupted) continue;
        std::string why;
        if (c.typing && grew_from(base.second, now, c.interrupted, why)) return;
        if (!c.typing && now.size() == base.second.size() && blank_frames(base.second) == now) return;
        reasons += "; from " + base.first + ": " + why;
    }
    f.data.push_back("the history file changed from " + std::to_string(old.size()) + " to " + std::to_string(now.size()) +
                     " bytes in a way the program never writes it" + reasons);
}

// --- the block log

// The figures of every record in a history, in order: gross, net and net words per minute and
// accuracy, with blanked frame characters (a '-' of -nan among them) read alike.
std::vector<std::string> record_figures(const std::string& history) {
    std::vector<std::string> figures;
    for (std::size_t at = 0; (at = history.find("ERROR(s):", at)) != std::string::npos;) {
        // A record cut short in the file as it was must not borrow figures from the next one.
        const std::size_t next_record = history.find("ERROR(s):", at + 1);
        const std::string record = history.substr(at, next_record == std::string::npos ? std::string::npos : next_record - at);
        std::size_t from = 0;
        // Reads the text between head and tail and moves from to its end, so the labels have to be
        // asked for in the order of the record. A missing label gives "?", which does not look
        // like a figure.
        auto after = [&](const char* head, const char* tail) {
            const std::size_t start = record.find(head, from);
            if (start == std::string::npos) return std::string("?");
            const std::size_t begin = start + std::strlen(head);
            const std::size_t end = std::min(record.find(tail, begin), record.size());
            from = end;
            return record.substr(begin, end - begin);
        };
        const std::string gross = after("SPEED: ~", "WPM");
        const std::string accuracy = after("Accuracy: ", "%");
        const std::string net = after("AVERAGE SPEED: ", "CPM");
        // In the order of the block log's columns.
        std::string one = gross + "/" + net + "/" + after("~= ", "WPM") + "/" + accuracy;
        // A record of 60.000 WPM gross, 297.00 CPM, 59.40 WPM and 99.00% becomes
        // "60.000/297.00/59.40/99.00", the form check_block_log builds from a row.
        std::replace(one.begin(), one.end(), '-', ' ');
        figures.push_back(one);
        at = next_record;
    }
    return figures;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // part must not be empty, as the search would then not move on.
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

// Every row written must be whole and carry the figures of the record appended with it; a row is
// missing only when the soak's signal came between the record and the row.
void check_block_log(const plan& p, const case_facts& c, const entry* history_before, const entry* history_after,
                     const entry* before, const entry* after, findings& f) {
    const std::string header = keyquill::block_log_header;
    if (!before || before->type != 'f') {
        // A log that was missing may be created by a command that can run lessons. In other cases
        // what was no plain file before has to be as it was.
        if (!before && after && after->type == 'f' && c.typing) {
            // A new log: the header, then rows; checked below as the growth of an empty one.
        } else {
            if ((before == nullptr) != (after == nullptr) || (before && after && !same(*before, *after, false)))
                f.data.push_back("the block log went from " + state_text(before) + " to " + state_text(after));
            return;
        }
    }
    if (!after || after->type != 'f') {
        f.data.push_back("the block log went from " + state_text(before) + " to " + state_text(after));
        return;
    }
    const std::string old = before ? before->data : std::string();
    const std::string& now = after->data;
    const bool emptied = (c.raw_reset && c.y) || c.mkuser;
    std::string base = old;
    // If the old content is still at the front, the rows added start behind it. If not, the file
    // has to begin with the header, and the rows start behind that; this is allowed for an old log
    // that was empty or may be emptied.
    if (now.compare(0, old.size(), old) != 0 || (old.empty() && !now.empty())) {
        if (now.compare(0, header.size(), header) == 0 && (emptied || old.empty()))
            base = header;
        else {
            f.data.push_back("the block log changed from " + std::to_string(old.size()) + " bytes to " +
                             std::to_string(now.size()) + " without keeping what it held (" + p.block_log_kind + ")");
            return;
        }
    }
    if (p.block_log_kind == "read-only" && now != old) {
        f.data.push_back("the read-only block log changed");
        return;
    }
    if (base == header && !old.empty() && old != header && !emptied) {
        f.data.push_back("the block log was emptied though nothing asked for it");
        return;
    }
    // The rows added, each whole and well formed.
    std::vector<std::string> added;
    for (std::size_t at = base.size(); at < now.size();) {
        // A row counts from its newline: text after the last one was cut off while it was written.
        const std::size_t end = now.find('\n', at);
        if (end == std::string::npos) {
            f.data.push_back("the block log ends in a cut row: \"" + escaped(now.substr(at), 80) + "\"");
            return;
        }
        const std::string row = now.substr(at, end - at);
        keyquill::logged_block block;
        std::string_view keys;
        keyquill::logged_keys parsed;
        // The program's own parsers are used. The keys field is checked against the keystrokes and
        // typos of the same row.
        if (!keyquill::parse_block_row(row, block, keys) ||
            !keyquill::parse_keys_field(keys, block.keystrokes, block.typos, parsed)) {
            f.data.push_back("the block log holds a mangled row: \"" + escaped(row, 200) + "\"");
            return;
        }
        std::string figures;
        std::size_t field_start = 0;
        // Of the tab-separated fields, counted from 0, numbers 8 to 11 are the figures; they are
        // joined with '/' as record_figures does.
        for (int i = 0; i < 12; ++i) {
            const std::size_t tab = row.find('\t', field_start);
            if (i >= 8) figures += (figures.empty() ? "" : "/") + row.substr(field_start, tab - field_start);
            field_start = tab + 1;
        }
        std::replace(figures.begin(), figures.end(), '-', ' ');
        added.push_back(figures);
        at = end + 1;
    }
    const std::string old_history = history_before && history_before->type == 'f' ? history_before->data : std::string();
    const std::string new_history = history_after && history_after->type == 'f' ? history_after->data : std::string();
    const std::vector<std::string> records = record_figures(new_history);
    // Records appended in this run: all of them when the history was started afresh.
    const bool kept = new_history.size() >= old_history.size() &&
                      blank_frames(new_history.substr(0, old_history.size())) == blank_frames(old_history);
    // A history of 3 records that now has 5 has gained 2. kept compares both sides blanked,
    // because the append has changed frames in the old part; when the old part is gone, each
    // record found counts as new.
    const std::size_t fresh = kept ? records.size() - std::min(records.size(), count_of(old_history, "ERROR(s):")) : records.size();
    // A log that cannot be written, itself or its folder being read-only, may lack rows without a
    // finding.
    const bool unwritable = p.block_log_kind == "read-only" || fault_of(p, "speed") == fault::read_only;
    // With 2 new records there have to be 2 rows, or at least 1 after an interruption; more rows
    // than records are wrong in any case.
    if (added.size() > fresh || (!unwritable && added.size() + (c.interrupted ? 1 : 0) < fresh)) {
        f.data.push_back("the block log gained " + std::to_string(added.size()) + " rows for " + std::to_string(fresh) +
                         " new history records");
        return;
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
        // The new records are the last ones: of 5 records with 2 new, row 0 belongs to record 3
        // and row 1 to record 4.
        const std::string& record = records[records.size() - fresh + i];
        if (added[i] != record)
            f.data.push_back("block log row " + std::to_string(i + 1) + " of the run has the figures " + added[i] +
                             " where its history record has " + record);
    }
}

// Each byte above 127 has to become a character from ! (33) to / (47) and the rest has to stay, so
// the size cannot change. After an interruption a part of the high bytes may still be there.
bool cleaned_from(const std::string& before, const std::string& after, bool interrupted, std::string& why) {
    if (before.size() != after.size()) {
        why = "its size changed from " + std::to_string(before.size()) + " to " + std::to_string(after.size()) + " bytes";
        return false;
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(before[i]), a = static_cast<unsigned char>(after[i]);
        if (b < 128 && a != b) {
            why = "byte " + std::to_string(i) + " (" + std::to_string(b) + ", below 128) became " + std::to_string(a);
            return false;
        }
        if (b >= 128 && !(a >= 33 && a <= 47) && !(interrupted && a == b)) {
            why = "byte " + std::to_string(i) + " (" + std::to_string(b) + ") became " + std::to_string(a) + ", not a character from ! to /";
            return false;
        }
    }
    return true;
}

void check_own_text(const case_facts& c, const entry* before, const entry* after, const entry* copy_before, const entry* copy_after,
                    const entry* temp_before, const entry* temp_after, findings& f) {
    // Missing before and after counts as unchanged; so does a rewrite with the same bytes, as the
    // time is not compared.
    auto unchanged = [](const entry* a, const entry* b) { return (a == nullptr && b == nullptr) || (a && b && same(*a, *b, false)); };
    const bool own_same = unchanged(before, after);
    // A temporary file left behind is accepted if a signal came and there was nothing under that
    // name before.
    bool temp_ok = unchanged(temp_before, temp_after) || (c.interrupted && temp_before == nullptr);
    if (!temp_ok) f.data.push_back("my_own.txt.orig.tmp went from " + state_text(temp_before) + " to " + state_text(temp_after));
    if (own_same) {
        const bool copy_same = unchanged(copy_before, copy_after);
        // After a signal a full copy beside an unchanged text is fine: the run stopped between
        // making the copy and cleaning the text.
        const bool copy_of_own = c.interrupted && copy_after && copy_after->type == 'f' && before && before->type == 'f' &&
                                 copy_after->data == before->data;
        if (!copy_same && !copy_of_own)
            f.data.push_back("my_own.txt.orig went from " + state_text(copy_before) + " to " + state_text(copy_after) +
                             " while the own text did not change");
        return;
    }
    // A raw reset empties the own text and leaves the copy alone. It may also create the text
    // where it was missing.
    if (after && after->type == 'f' && after->data.empty() && c.raw_reset && c.y && (before == nullptr || before->type == 'f')) {
        if (!unchanged(copy_before, copy_after)) f.data.push_back("my_own.txt.orig changed in a raw reset");
        return;
    }
    if (!before || !after || before->type != 'f' || after->type != 'f') {
        f.data.push_back("the own text went from " + state_text(before) + " to " + state_text(after));
        return;
    }
    std::string why;
    if (!cleaned_from(before->data, after->data, c.interrupted, why)) {
        f.data.push_back("the own text changed beyond its bytes above 127: " + why);
        return;
    }
    // Cleaning loses the original characters, so the copy has to hold the old text byte for byte.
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
        f.data.push_back("the lesson file changed beyond its bytes above 127: " + why);
}

// Splits the paths in two. The program's working files in the installation have checks of their
// own that know what the command may write; each other path, inside or outside, has to be as it
// was. With no installation to work in, everything falls under the second rule.
void check_files(const plan& p, const layout& l, const outcome& o, const snapshot& before, const snapshot& after, findings& f) {
    const case_facts c = facts_of(p, o);
    const std::string inst = l.installation;
    std::set<std::string> modelled;  // the files with rules of their own, checked here
    if (!inst.empty()) {
        for (const char* name : {"keyquill.conf", "speed/user_speed.info", "speed/blocks.tsv", "my_own.txt", "my_own.txt.orig", "my_own.txt.orig.tmp", "vemlorlessons.txt"})
            modelled.insert(inst + "/" + name);
        auto e = [&](const snapshot& s, const char* name) { return find_entry(s, inst + "/" + name); };
        check_settings(p, c, e(before, "keyquill.conf"), e(after, "keyquill.conf"), f);
        check_history(c, e(before, "keyquill.conf"), e(before, "speed/user_speed.info"), e(after, "speed/user_speed.info"), f);
        check_own_text(c, e(before, "my_own.txt"), e(after, "my_own.txt"), e(before, "my_own.txt.orig"), e(after, "my_own.txt.orig"),
                       e(before, "my_own.txt.orig.tmp"), e(after, "my_own.txt.orig.tmp"), f);
        check_lesson_file(c, e(before, "vemlorlessons.txt"), e(after, "vemlorlessons.txt"), f);
        check_block_log(p, c, e(before, "speed/user_speed.info"), e(after, "speed/user_speed.info"),
                        e(before, "speed/blocks.tsv"), e(after, "speed/blocks.tsv"), f);
    }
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

// ---------------------------------------------------------------------------------------------
// One case, start to end.

struct case_report {
    // What a worker sends to the parent. Its fields have to survive serialize and parse_report, so
    // a new one has to be added to both.
    std::uint64_t seed = 0;
    bool crash = false, hang = false, data = false, raw = false;
    std::vector<std::string> notes;
    std::string description;
    std::string tags;  // what the case reached, for --stats
};

// Words that say which paths a case reached: how it ended, its message, what became of the files.
std::string tags_of(const plan& p, const layout& l, const outcome& o, const snapshot& before, const snapshot& after) {
    std::string tags = o.signaled ? "signal-" + std::to_string(o.signal) : o.exited ? "exit-" + std::to_string(o.code) : "no-end";
    const std::string message = first_failure_message(o.error);
    std::string word = message.empty() ? std::string("no-message") : message.substr(0, 40);
    // Tags are divided by blanks when they are counted, so blanks in the message turn into
    // underscores and it stays one word.
    std::replace(word.begin(), word.end(), ' ', '_');
    tags += " msg:" + word;
    tags += p.pipe_input ? " pipe" : " terminal";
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
    state("speed/blocks.tsv", "blocks");
    state("my_own.txt", "own");
    state("my_own.txt.orig", "copy");
    state("vemlorlessons.txt", "lessons");
    if (contains(o.terminal, "SESSION SPEED")) tags += " report-shown";
    if (contains(o.error, "Speed not recorded")) tags += " quit-unrecorded";
    return tags;
}

// Plan, folder, first snapshot, run, second snapshot, checks, removal: the first snapshot needs
// the finished folder with its modes, and the folder has to last until the second one is taken.
// What remains is the report, a list of notes with a prefix for the kind of failure.
case_report run_case(std::uint64_t seed, const std::string& binary, const std::string& run_dir, bool verbose, bool keep) {
    case_report report;
    report.seed = seed;
    const plan p = make_plan(seed);
    report.description = describe(p);
    layout l = build_layout(p, run_dir);
    snapshot before, after;
    take_snapshot(l.root, "", before);
    const outcome o = run_program(p, l, binary);
    take_snapshot(l.root, "", after);

    findings f;
    check_exit(p, o, f);
    if (o.hang) f.hang.push_back(o.hang_note);
    if (o.spun) f.hang.push_back(o.spin_note);
    check_terminal(o, f);
    check_files(p, l, o, before, after, f);
    report.tags = tags_of(p, l, o, before, after);
    report.crash = !f.crash.empty();
    report.hang = !f.hang.empty();
    report.data = !f.data.empty();
    report.raw = !f.raw.empty();
    for (const std::string& n : f.crash) report.notes.push_back("crash: " + n);
    for (const std::string& n : f.hang) report.notes.push_back("hang: " + n);
    for (const std::string& n : f.data) report.notes.push_back("data-loss: " + n);
    for (const std::string& n : f.raw) report.notes.push_back("terminal-left-raw: " + n);
    if (!report.notes.empty() || verbose) {
        std::string end = o.signaled ? "death by signal " + std::to_string(o.signal)
                                     : o.exited ? "exit status " + std::to_string(o.code) : std::string("no end");
        std::string sent;
        for (int s : o.signals_sent) sent += " " + std::to_string(s);
        report.notes.push_back("ended: " + end + " after " + std::to_string(o.seconds).substr(0, 5) + " s; signals sent:" +
                               (sent.empty() ? std::string(" none") : sent) + "; installation used: " +
                               (l.installation.empty() ? std::string("none") : l.installation));
        report.notes.push_back("keys given: \"" + escaped(o.delivered, verbose ? 4000 : 400) + "\"");
        report.notes.push_back("stderr: \"" + escaped(o.error, verbose ? 6000 : 600) + "\"");
    }
    if (verbose) {
        std::string steps;
        for (const step& s : p.steps) steps += std::string(s.pause > 0 ? " [wait " + std::to_string(s.pause).substr(0, 4) + " s]" : "") +
                                              (s.ahead ? " [ahead]" : "") + " \"" + escaped(s.bytes, 200) + "\"";
        report.notes.push_back("key steps:" + steps);
        const std::size_t tail = o.terminal.size() > 3000 ? o.terminal.size() - 3000 : 0;
        report.notes.push_back("terminal (last 3000 bytes): \"" + escaped(o.terminal.substr(tail), 3000) + "\"");
        if (keep) report.notes.push_back("case folder kept: " + l.root);
    }
    remove_layout(l, keep);
    return report;
}

// The first line holds the seed and four digits for crash, hang, data-loss and raw terminal, so
// "42 0010" is case 42 with a data-loss finding. The description, the tags and then one note per
// line follow.
std::string serialize(const case_report& r) {
    std::string text = std::to_string(r.seed) + " " + (r.crash ? "1" : "0") + (r.hang ? "1" : "0") + (r.data ? "1" : "0") + (r.raw ? "1" : "0") + "\n";
    text += r.description + "\n";
    text += r.tags + "\n";
    for (const std::string& n : r.notes) {
        std::string line = n;
        // A newline inside a note would come back as a second note.
        std::replace(line.begin(), line.end(), '\n', ' ');
        text += line + "\n";
    }
    return text;
}

// False when the text ends before the line of tags is complete, as after a worker that died; the
// caller reports that instead of counting the case as passed.
bool parse_report(const std::string& text, case_report& r) {
    std::size_t end = text.find('\n');
    if (end == std::string::npos) return false;
    const std::string head = text.substr(0, end);
    const std::size_t space = head.find(' ');
    if (space == std::string::npos || head.size() < space + 5) return false;
    r.seed = std::strtoull(head.substr(0, space).c_str(), nullptr, 10);
    r.crash = head[space + 1] == '1';
    r.hang = head[space + 2] == '1';
    r.data = head[space + 3] == '1';
    r.raw = head[space + 4] == '1';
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
        if (end == std::string::npos) end = text.size();
        r.notes.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The run: cases in parallel, a line per failing case, one summary line.

struct settings_of_run {
    std::string binary, image, self;
    std::uint64_t cases = 0, seed = 0, replay = 0;
    bool replaying = false, keep = false, stats = false;
    int jobs = 0;
};

// Status 2 marks a wrong call, to keep it apart from 1, which means that cases failed.
[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "soak: %s\nusage: soak --binary PATH --image DIR --cases N --seed S [--jobs J] [--replay SEED] [--keep] [--stats]\n", why);
    std::exit(2);
}

// The case's seed is enough to repeat it; neither the run's seed nor the number of the case is
// needed.
std::string replay_command(const settings_of_run& s, std::uint64_t seed) {
    return s.self + " --binary " + s.binary + " --image " + s.image + " --replay " + std::to_string(seed);
}

void print_failure(const settings_of_run& s, const case_report& r) {
    std::string kinds;
    if (r.crash) kinds += " crash";
    if (r.hang) kinds += " hang";
    if (r.data) kinds += " data-loss";
    if (r.raw) kinds += " terminal-left-raw";
    std::printf("soak: case %llu failed:%s\n", static_cast<unsigned long long>(r.seed), kinds.c_str());
    std::printf("  replay: %s\n", replay_command(s, r.seed).c_str());
    std::printf("  case: %s\n", r.description.c_str());
    for (const std::string& n : r.notes) std::printf("  %s\n", n.c_str());
    std::fflush(stdout);
}

void on_stop(int) { stop_requested = 1; }

// The child changes to the case's folder before it starts the program, so a relative path would no
// longer lead there. A path that cannot be resolved is returned as given.
std::string absolute(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

// Checks the options and loads the image, then either replays one case in this process or keeps up
// to jobs workers busy, one process per case, each sending its report through a pipe. At the end
// the temporary folder goes, unless it is kept, and the counts decide the exit status.
int main(int argc, char** argv) {
    settings_of_run s;
    bool have_cases = false, have_seed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        // The number of cases and the seeds are read with base 0, so hex with 0x is understood as
        // well as decimal.
        if (a == "--binary") s.binary = value();
        else if (a == "--image") s.image = value();
        else if (a == "--cases") { s.cases = std::strtoull(value().c_str(), nullptr, 0); have_cases = true; }
        else if (a == "--seed") { s.seed = std::strtoull(value().c_str(), nullptr, 0); have_seed = true; }
        else if (a == "--jobs") s.jobs = std::atoi(value().c_str());
        else if (a == "--replay") { s.replay = std::strtoull(value().c_str(), nullptr, 0); s.replaying = true; }
        else if (a == "--keep") s.keep = true;
        else if (a == "--stats") s.stats = true;
        else usage(("unknown option " + a).c_str());
    }
    if (s.binary.empty() || s.image.empty()) usage("--binary and --image are needed");
    if (!s.replaying && (!have_cases || !have_seed)) usage("--cases and --seed are needed (or --replay)");
    s.binary = absolute(s.binary);
    s.image = absolute(s.image);
    s.self = absolute("/proc/self/exe");
    if (access(s.binary.c_str(), X_OK) != 0) usage(("cannot run " + s.binary).c_str());
    std::string why;
    if (!load_image(s.image, why)) usage(why.c_str());
    if (s.jobs <= 0) s.jobs = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));

    char run_dir_template[] = "/tmp/kqsoak-XXXXXX";
    if (!mkdtemp(run_dir_template)) usage("cannot make a temporary folder");
    const std::string run_dir = run_dir_template;
    chmod(run_dir.c_str(), 0711);  // cases run as nobody reach their folders through it
    signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

    std::uint64_t crashes = 0, hangs = 0, losses = 0, raws = 0, internal = 0, done = 0;
    std::map<std::string, std::uint64_t> reached;
    auto count = [&](const case_report& r) {
        std::size_t at = 0;
        while (at < r.tags.size()) {
            std::size_t end = r.tags.find(' ', at);
            if (end == std::string::npos) end = r.tags.size();
            ++reached[r.tags.substr(at, end - at)];
            at = end + 1;
        }
        crashes += r.crash;
        hangs += r.hang;
        losses += r.data;
        raws += r.raw;
        ++done;
        if (r.crash || r.hang || r.data || r.raw) print_failure(s, r);
    };

    if (s.replaying) {
        // Processes the program leaves behind become children of this one and not of init, so
        // run_program can reap them.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const case_report r = run_case(s.replay, s.binary, run_dir, true, s.keep);
        std::printf("soak: case %llu\n  case: %s\n  reached: %s\n", static_cast<unsigned long long>(r.seed), r.description.c_str(), r.tags.c_str());
        for (const std::string& n : r.notes) std::printf("  %s\n", n.c_str());
        crashes += r.crash;
        hangs += r.hang;
        losses += r.data;
        raws += r.raw;
        done = 1;
    } else {
        struct worker {
            pid_t pid;
            int fd;
            std::uint64_t seed;
            std::string text;
        };
        std::vector<worker> running;
        std::uint64_t next = 0;
        std::uint64_t progress_step = std::max<std::uint64_t>(100, s.cases / 20);
        while ((next < s.cases && !stop_requested) || !running.empty()) {
            while (next < s.cases && !stop_requested && running.size() < static_cast<std::size_t>(s.jobs)) {
                int fds[2];
                if (pipe2(fds, O_CLOEXEC) != 0) break;
                const std::uint64_t seed = case_seed(s.seed, next);
                const pid_t pid = fork();
                if (pid == 0) {
                    close(fds[0]);
                    // Ctrl-C reaches the whole group of processes. The workers ignore it and are
                    // told by the parent with SIGTERM, whose inherited handler sets stop_requested
                    // in the worker and makes run_program end the program.
                    signal(SIGINT, SIG_IGN);
                    prctl(PR_SET_CHILD_SUBREAPER, 1);
                    const std::string text = serialize(run_case(seed, s.binary, run_dir, false, false));
                    std::size_t written = 0;
                    while (written < text.size()) {
                        const ssize_t w = write(fds[1], text.data() + written, text.size() - written);
                        if (w <= 0) break;
                        written += static_cast<std::size_t>(w);
                    }
                    // _exit leaves out the flushing of stdio, so output the parent had in its
                    // buffers at the fork is not printed twice.
                    _exit(0);
                }
                // If the parent kept a write end of its own, it would not see the end of the
                // report.
                close(fds[1]);
                if (pid < 0) {
                    close(fds[0]);
                    break;
                }
                running.push_back({pid, fds[0], seed, std::string()});
                ++next;
            }
            std::vector<pollfd> fds;
            // fds[i] belongs to running[i]; both vectors are shortened together further down to
            // keep it so.
            for (const worker& w : running) fds.push_back({w.fd, POLLIN, 0});
            // The time limit of 200 ms lets a request to stop be noticed when no worker reports.
            if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
            if (stop_requested)
                for (const worker& w : running) kill(w.pid, SIGTERM);
            for (std::size_t i = 0; i < running.size();) {
                worker& w = running[i];
                if (!(fds[i].revents & (POLLIN | POLLHUP))) {
                    ++i;
                    continue;
                }
                char buffer[8192];
                const ssize_t got = read(w.fd, buffer, sizeof buffer);
                if (got > 0) {
                    w.text.append(buffer, static_cast<std::size_t>(got));
                    ++i;
                    continue;
                }
                // No more bytes means that the worker has closed its end, which it does by
                // exiting, so the wait is short and the text is all there will be.
                close(w.fd);
                int status = 0;
                waitpid(w.pid, &status, 0);
                case_report r;
                if (parse_report(w.text, r)) {
                    count(r);
                } else if (!stop_requested) {
                    ++internal;
                    std::printf("soak: internal error: the worker of case %llu ended without a report (status %d)\n  replay: %s\n",
                                static_cast<unsigned long long>(w.seed), status, replay_command(s, w.seed).c_str());
                }
                if (done % progress_step == 0 && done > 0)
                    std::fprintf(stderr, "soak: %llu of %llu cases done\n", static_cast<unsigned long long>(done),
                                 static_cast<unsigned long long>(s.cases));
                fds.erase(fds.begin() + static_cast<long>(i));
                running.erase(running.begin() + static_cast<long>(i));
            }
        }
    }
    if (!s.keep) remove_tree(run_dir);
    if (s.stats)
        for (const auto& t : reached) std::printf("soak: reached %-50s %llu\n", t.first.c_str(), static_cast<unsigned long long>(t.second));
    std::printf("soak: %llu cases, %llu crashes, %llu hangs, %llu data-loss, %llu terminal-left-raw\n",
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(crashes), static_cast<unsigned long long>(hangs),
                static_cast<unsigned long long>(losses), static_cast<unsigned long long>(raws));
    if (internal) std::printf("soak: %llu cases could not be judged\n", static_cast<unsigned long long>(internal));
    // 130 is 128 plus 2, the number of SIGINT, as shells report an interrupted command; it stands
    // for SIGTERM here too.
    if (stop_requested) return 130;
    return (crashes || hangs || losses || raws || internal) ? 1 : 0;
}
