#include "src/records/block_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "src/platform/owned_file.hpp"
#include "src/records/speed_report.hpp"

namespace keyquill {

namespace {

constexpr bool written_as_itself(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void append_figure(std::string& row, const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    row += text;
    row += '\t';
}

// A field whose value the row's source did not hold.
constexpr std::string_view unknown_value = "-";

// The four float figures, as the history record prints them.
void append_figures(std::string& row, float gross_wpm, float net_cpm, float net_wpm, float accuracy) {
    append_figure(row, "%.3f", static_cast<double>(gross_wpm));
    append_figure(row, "%.2f", static_cast<double>(net_cpm));
    append_figure(row, "%.2f", static_cast<double>(net_wpm));
    append_figure(row, "%.2f", static_cast<double>(accuracy));
}

}  // namespace

void key_tally::clear() {
    for (int k = 0; k < 256; ++k) {
        if (missed[k] != 0) std::memset(instead[k], 0, sizeof instead[k]);
    }
    std::memset(asked, 0, sizeof asked);
    std::memset(missed, 0, sizeof missed);
    std::memset(timed, 0, sizeof timed);
    std::memset(timed_ms, 0, sizeof timed_ms);
    previous_key_ms = -1;
}

bool is_block_log_header(std::string_view row) {
    const std::string_view now(block_log_header, std::strlen(block_log_header) - 1);
    constexpr std::string_view key_ms_column = "\tkey_ms";
    return row == now || row == now.substr(0, now.size() - key_ms_column.size());
}

void append_key_text(std::string& text, unsigned char c) {
    if (written_as_itself(c)) {
        text += static_cast<char>(c);
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    text += '%';
    text += digits[c >> 4];
    text += digits[c & 15];
}

std::string local_time_text(std::int64_t when) {
    const std::time_t moment = static_cast<std::time_t>(when);
    std::tm local{};
    if (!localtime_r(&moment, &local)) return "1970-01-01T00:00:00+00:00";
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    // strftime gives +0100; ISO 8601's extended form, the one with the colons, wants +01:00.
    std::string result(text);
    if (result.size() >= 5) result.insert(result.size() - 2, ":");
    return result;
}

std::string format_block_row(const block_entry& block) {
    std::string row;
    row.reserve(512);
    row += local_time_text(block.when);
    row += '\t';
    row += block.lesson == 0                 ? std::string("own")
           : block.lesson == practice_lesson ? std::string("practice")
                                             : std::to_string(block.lesson);
    row += block.random_mode ? "\trandom\t" : "\tstandard\t";
    std::int64_t typos = 0;
    if (block.keys)
        for (int k = 0; k < 256; ++k) typos += block.keys->missed[k];
    row += std::to_string(block.lines) + '\t' + std::to_string(block.keystrokes) + '\t' +
           std::to_string(block.errors) + '\t' + std::to_string(typos) + '\t' +
           std::to_string(block.seconds) + '\t';
    // The same float figures, converted the same way, as the history record.
    const speed_figures f =
        compute_figures(block.seconds, block.errors, static_cast<float>(block.keystrokes));
    const float gross_wpm = f.gross / 5;
    append_figure(row, "%.3f", static_cast<double>(gross_wpm));
    append_figure(row, "%.2f", static_cast<double>(f.net));
    append_figure(row, "%.2f", static_cast<double>(f.net) / 5.0);
    append_figure(row, "%.2f", static_cast<double>(f.accuracy));
    bool first = true;
    if (block.keys) {
        const key_tally& keys = *block.keys;
        for (int k = 0; k < 256; ++k) {
            if (keys.asked[k] == 0) continue;
            if (!first) row += ',';
            first = false;
            append_key_text(row, static_cast<unsigned char>(k));
            row += ':' + std::to_string(keys.asked[k]) + ':' + std::to_string(keys.missed[k]);
            if (keys.missed[k] == 0) continue;
            char joiner = ':';
            for (int t = 0; t < 256; ++t) {
                if (keys.instead[k][t] == 0) continue;
                row += joiner;
                joiner = '+';
                append_key_text(row, static_cast<unsigned char>(t));
                row += '*' + std::to_string(keys.instead[k][t]);
            }
        }
    }
    row += '\t';
    if (block.keys) {
        const key_tally& keys = *block.keys;
        first = true;
        for (int k = 0; k < 256; ++k) {
            if (keys.timed[k] == 0) continue;
            if (!first) row += ',';
            first = false;
            append_key_text(row, static_cast<unsigned char>(k));
            row += ':' + std::to_string(keys.timed[k]) + ':' + std::to_string(keys.timed_ms[k]);
        }
    }
    row += '\n';
    return row;
}

std::string format_history_row(const logged_block& block) {
    std::string row = local_time_text(block.when);
    row += "\t-\t-\t-\t";
    row += block.keystrokes < 0 ? std::string(unknown_value) : std::to_string(block.keystrokes);
    row += '\t' + std::to_string(block.errors) + "\t-\t" + std::to_string(block.seconds) + '\t';
    append_figures(row, block.gross_wpm, block.net_cpm, block.net_wpm, block.accuracy);
    // The keys and their times, which a record never held.
    row += "\t\n";
    return row;
}

void append_block_row(const block_entry& block) {
    const std::string row = format_block_row(block);
    // Locked while the row goes out, so that a row the disk cannot hold whole can be taken back
    // without taking another run's row with it; read as well as written, since the last byte
    // tells whether the log ends with a line end.
    const int fd = open_locked_log(block_log_path, O_RDWR | O_APPEND | O_CREAT);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        std::string bytes;
        if (st.st_size == 0) bytes = block_log_header;
        // A row left without its line end (an editor, a copy cut short) would swallow this one:
        // the two would read as one damaged row and both blocks be lost to the coach.
        char last = '\n';
        if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') bytes = "\n";
        bytes += row;
        // One write: with O_APPEND the kernel puts it at the end whole, whoever else appends.
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        // Half a row on a full disk would glue the next row onto it for good. Should even the
        // taking back fail, the log stays a convenience: the run goes on without a word.
        if (wrote != static_cast<ssize_t>(bytes.size())) {
            [[maybe_unused]] const int ignored = ftruncate(fd, st.st_size);
        }
    }
    close(fd);
}

namespace {

// Each time the log locked is found replaced, a merge has finished and the new log is taken
// again; merges one after another may do that to a writer many times over, and a bound on the
// tries would then lose its row. Only a log replaced without end for this long is given up on.
constexpr std::int64_t longest_reopening_ns = std::int64_t{30} * 1000 * 1000 * 1000;

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

int open_locked_log(const char* path, int flags) {
    const std::int64_t started = monotonic_ns();
    for (;;) {
        // Never through a planted link: emptying one would empty whatever file it names.
        const int fd = open_regular(path, flags | O_NOFOLLOW);
        if (fd < 0) return -1;
        int locked;
        while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held, there;
        if (locked != 0) {
            close(fd);
            return -1;
        }
        // The file locked must still be the log: a merge renames a new one over it while holding
        // the old one's lock, and what is written to the old one then is written to no file.
        if (fstat(fd, &held) == 0 && lstat(path, &there) == 0 && held.st_dev == there.st_dev &&
            held.st_ino == there.st_ino)
            return fd;
        close(fd);
        if (monotonic_ns() - started > longest_reopening_ns) return -1;
    }
}

void empty_block_log() {
    const int fd = open_locked_log(block_log_path, O_WRONLY);
    if (fd < 0) return;
    if (ftruncate(fd, 0) == 0) {
        const std::size_t size = std::strlen(block_log_header);
        // Half a header (a quota, a full disk) would have the next row glued onto it; an empty
        // log gets its header with the next row instead.
        if (write(fd, block_log_header, size) != static_cast<ssize_t>(size)) {
            [[maybe_unused]] const int ignored = ftruncate(fd, 0);
        }
    }
    close(fd);
}

bool block_log_has_rows() {
    // One byte more than the header: a row after a header line always shows in that much.
    const std::string start = read_small_file(block_log_path, std::strlen(block_log_header) + 1);
    const std::size_t end = start.find('\n');
    if (end == std::string::npos) return !start.empty() && !is_block_log_header(start);
    return !is_block_log_header(std::string_view(start).substr(0, end)) || start.size() > end + 1;
}

// ---- Reading ----

namespace {

// Splits at the next tab; false when there is none.
bool next_field(std::string_view& rest, std::string_view& field) {
    const std::size_t tab = rest.find('\t');
    if (tab == std::string_view::npos) return false;
    field = rest.substr(0, tab);
    rest.remove_prefix(tab + 1);
    return true;
}

template <typename Number>
bool whole_number(std::string_view text, Number& value) {
    if (text.empty() || text.size() > 18) return false;
    std::uint64_t total = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        total = total * 10 + static_cast<unsigned>(c - '0');
    }
    value = static_cast<Number>(total);
    return static_cast<std::uint64_t>(value) == total;
}

bool figure(std::string_view text, float& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

bool digits_at(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// 2026-12-22T07:05:09+01:00
bool time_field(std::string_view text, std::int64_t& when, std::int32_t& offset) {
    if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || (text[19] != '+' && text[19] != '-') || text[22] != ':')
        return false;
    int y, mo, d, h, mi, s, oh, om;
    if (!digits_at(text, 0, 4, y) || !digits_at(text, 5, 2, mo) || !digits_at(text, 8, 2, d) ||
        !digits_at(text, 11, 2, h) || !digits_at(text, 14, 2, mi) || !digits_at(text, 17, 2, s) ||
        !digits_at(text, 20, 2, oh) || !digits_at(text, 23, 2, om))
        return false;
    // A zone may lie up to 24:59 from UTC (TZ=XYZ-24:30 is one keyquill writes as +24:30).
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || oh > 24 || om > 59)
        return false;
    offset = (oh * 3600 + om * 60) * (text[19] == '-' ? -1 : 1);
    when = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset;
    return true;
}

constexpr int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What each byte is in a character's code, looked up: the ranges above, tested byte by byte,
// cost more entry after entry than a table that stays in the nearest cache.
struct code_bytes {
    bool itself[256] = {};
    signed char hex[256] = {};
    constexpr code_bytes() {
        for (int c = 0; c < 256; ++c) {
            itself[c] = written_as_itself(static_cast<unsigned char>(c));
            hex[c] = static_cast<signed char>(hex_digit(static_cast<unsigned char>(c)));
        }
    }
};
constexpr code_bytes code_byte;

// Reads one character code at p. The coach reads millions of these from a long log, so the
// field is walked with a pointer rather than cut into views.
inline bool key_code(const char*& p, const char* end, unsigned char& c) {
    if (p == end) return false;
    c = static_cast<unsigned char>(*p);
    if (code_byte.itself[c]) {
        ++p;
        return true;
    }
    if (c != '%' || end - p < 3) return false;
    const int high = code_byte.hex[static_cast<unsigned char>(p[1])], low = code_byte.hex[static_cast<unsigned char>(p[2])];
    if ((high | low) < 0) return false;
    c = static_cast<unsigned char>(high * 16 + low);
    // One spelling per character, so that two rows of the same keys compare equal.
    if (code_byte.itself[c]) return false;
    p += 3;
    return true;
}

// Reads a count of at most nine digits at p. Where eight bytes lie ahead, they are looked at
// at once: a long log holds tens of millions of counts of varying length, and a loop a digit
// long guesses wrong where each ends.
inline bool count_at(const char*& p, const char* end, std::uint32_t& value) {
    // The first byte must be the word's lowest; elsewhere the loop below serves alone.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t t = word ^ 0x3030303030303030ull;  // a digit's byte is now 0 to 9
        // A byte is no digit when its high half is set, or its low half above 9. A carry out of
        // a byte lands only in those after the first that is no digit, which are not looked at.
        const std::uint64_t other = (t | (t + 0x0606060606060606ull)) & 0xF0F0F0F0F0F0F0F0ull;
        if (other != 0) {
            const int digits = __builtin_ctzll(other) / 8;
            if (digits == 0) return false;
            // The digits moved to the top, zeros before them, then added up in pairs, fours, eights.
            std::uint64_t v = t << (8 * (8 - digits));
            v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
            v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
            v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
            value = static_cast<std::uint32_t>(v);
            p += digits;
            return true;
        }
    }
#endif
    const char* start = p;
    std::uint32_t total = 0;
    while (p < end && static_cast<unsigned>(*p - '0') < 10) {
        if (p - start == 9) return false;
        total = total * 10 + static_cast<std::uint32_t>(*p - '0');
        ++p;
    }
    if (p == start) return false;
    value = total;
    return true;
}

// Counts that are nearly always short are first looked for one or two digits long: when the
// guess is right, the next entry is started before this count's length is worked out, which
// would otherwise hold back every entry of the field behind the one before it.
inline bool digit_at(const char* p) { return static_cast<unsigned>(*p - '0') < 10; }

inline bool one_digit_count_at(const char*& p, const char* end, std::uint32_t& value) {
    if (end - p >= 2 && digit_at(p) && !digit_at(p + 1)) {
        value = static_cast<std::uint32_t>(*p - '0');
        ++p;
        return true;
    }
    return count_at(p, end, value);
}

inline bool small_count_at(const char*& p, const char* end, std::uint32_t& value) {
    if (end - p >= 3 && digit_at(p)) {
        if (!digit_at(p + 1)) {
            value = static_cast<std::uint32_t>(*p - '0');
            ++p;
            return true;
        }
        if (!digit_at(p + 2)) {
            value = static_cast<std::uint32_t>((p[0] - '0') * 10 + (p[1] - '0'));
            p += 2;
            return true;
        }
    }
    return count_at(p, end, value);
}

inline bool take(const char*& p, const char* end, char c) {
    if (p == end || *p != c) return false;
    ++p;
    return true;
}

}  // namespace

std::int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

bool parse_block_row(std::string_view row, logged_block& block, std::string_view& keys) {
    std::string_view key_ms;
    return parse_block_row(row, block, keys, key_ms);
}

bool parse_block_row(std::string_view row, logged_block& block, std::string_view& keys,
                     std::string_view& key_ms) {
    std::string_view rest = row;
    std::string_view field;
    if (!next_field(rest, field) || !time_field(field, block.when, block.utc_offset)) return false;
    if (!next_field(rest, field)) return false;
    block.from_history = field == unknown_value;
    if (block.from_history) {
        block.lesson = -1;
    } else if (field == "own") {
        block.lesson = 0;
    } else if (!whole_number(field, block.lesson) || block.lesson < 1 || block.lesson > 15) {
        return false;
    }
    if (!next_field(rest, field)) return false;
    if (block.from_history && field == unknown_value) block.random_mode = false;
    else if (block.from_history) return false;
    else if (field == "random") block.random_mode = true;
    else if (field == "standard") block.random_mode = false;
    else return false;
    std::string_view f[4];
    for (std::string_view& one : f)
        if (!next_field(rest, one)) return false;
    if (block.from_history) {
        // What a record does not hold is unknown, always; the keystrokes may be given back.
        block.lines = 0;
        block.typos = -1;
        block.keystrokes = -1;
        if (f[0] != unknown_value || f[3] != unknown_value || !whole_number(f[2], block.errors) ||
            (f[1] != unknown_value && !whole_number(f[1], block.keystrokes)))
            return false;
    } else if (!whole_number(f[0], block.lines) || !whole_number(f[1], block.keystrokes) ||
               !whole_number(f[2], block.errors) || !whole_number(f[3], block.typos)) {
        return false;
    }
    if (!next_field(rest, field) || !whole_number(field, block.seconds)) return false;
    float* figures[4] = {&block.gross_wpm, &block.net_cpm, &block.net_wpm, &block.accuracy};
    for (float* value : figures)
        if (!next_field(rest, field) || !figure(field, *value)) return false;
    // The keys, and the key_ms after them in a row written since they were kept.
    const std::size_t tab = rest.find('\t');
    key_ms = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    if (key_ms.find('\t') != std::string_view::npos) return false;
    keys = rest.substr(0, tab);
    if (block.from_history) return keys.empty() && key_ms.empty();
    // Standing errors are some of the typos, and typos some of the keystrokes.
    if (block.errors > block.typos || block.typos > block.keystrokes) return false;
    return true;
}

bool parse_keys_field(std::string_view text, std::int64_t keystrokes, std::int64_t typos,
                      logged_keys& out) {
    out.keys.clear();
    out.instead.clear();
    std::int64_t asked_total = 0, missed_total = 0;
    int previous = -1;
    const char* p = text.data();
    const char* const end = p + text.size();
    // Each entry is read straight into its place: one built aside and copied in would be
    // stored in parts and loaded whole, which stalls the copy at every entry of a long log.
    while (p != end) {
        logged_key& entry = out.keys.emplace_back();
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Most entries are a key written as itself, asked for fewer than a hundred times and
        // never missed, with more after it: K:N:0, or K:NN:0, is looked at whole, eight bytes
        // at once, in place of a step for each of its parts.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            const unsigned char key = static_cast<unsigned char>(word);
            const unsigned tens = static_cast<unsigned>(word >> 16 & 0xFF) - '0';
            const unsigned ones = static_cast<unsigned>(word >> 24 & 0xFF) - '0';
            // ':' at 1 and 3, '0' at 4, ',' at 5; or ':' at 1 and 4, '0' at 5, ',' at 6
            constexpr std::uint64_t one_digit_mask = 0x0000FFFFFF00FF00ull, one_digit = 0x00002C303A003A00ull;
            constexpr std::uint64_t two_digits_mask = 0x00FFFFFF0000FF00ull, two_digits = 0x002C303A00003A00ull;
            if (code_byte.itself[key] && key > previous && tens < 10) {
                std::uint32_t asked = 0, length = 0;
                if ((word & one_digit_mask) == one_digit) {
                    asked = tens;
                    length = 6;
                } else if (ones < 10 && (word & two_digits_mask) == two_digits) {
                    asked = tens * 10 + ones;
                    length = 7;
                }
                if (length > 0) {
                    if (asked == 0) return false;
                    entry.key = key;
                    entry.asked = asked;
                    entry.first = static_cast<std::uint32_t>(out.instead.size());
                    previous = key;
                    asked_total += asked;
                    p += length;
                    continue;
                }
            }
        }
#endif
        if (!key_code(p, end, entry.key) || entry.key <= previous) return false;
        previous = entry.key;
        if (!take(p, end, ':') || !small_count_at(p, end, entry.asked) || entry.asked == 0) return false;
        if (!take(p, end, ':') || !one_digit_count_at(p, end, entry.missed) || entry.missed > entry.asked) return false;
        entry.first = static_cast<std::uint32_t>(out.instead.size());
        if (entry.missed > 0) {
            if (!take(p, end, ':')) return false;
            std::uint64_t instead_total = 0;
            int previous_typed = -1;
            do {
                logged_instead& typed = out.instead.emplace_back();
                if (!key_code(p, end, typed.typed) || typed.typed <= previous_typed || typed.typed == entry.key)
                    return false;
                previous_typed = typed.typed;
                typed.key = entry.key;
                if (!take(p, end, '*') || !one_digit_count_at(p, end, typed.times) || typed.times == 0) return false;
                instead_total += typed.times;
            } while (take(p, end, '+'));
            if (instead_total != entry.missed) return false;
        }
        entry.count = static_cast<std::uint32_t>(out.instead.size()) - entry.first;
        asked_total += entry.asked;
        missed_total += entry.missed;
        if (p == end) break;
        if (!take(p, end, ',') || p == end) return false;
    }
    return asked_total == keystrokes && missed_total == typos;
}

bool parse_key_ms_field(std::string_view text, std::int64_t keystrokes, std::vector<logged_key_time>& out) {
    out.clear();
    std::int64_t timed_total = 0;
    int previous = -1;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        if (!out.empty() && !take(p, end, ',')) return false;
        logged_key_time& entry = out.emplace_back();  // read in place, as the keys are
        std::uint32_t ms = 0;
        if (!key_code(p, end, entry.key) || entry.key <= previous) return false;
        previous = entry.key;
        if (!take(p, end, ':') || !small_count_at(p, end, entry.timed) || entry.timed == 0) return false;
        if (!take(p, end, ':') || !count_at(p, end, ms)) return false;
        entry.ms = ms;
        if (entry.ms > static_cast<std::uint64_t>(entry.timed) * timed_key_limit_ms) return false;
        timed_total += entry.timed;
    }
    return timed_total <= keystrokes;
}

}  // namespace keyquill
