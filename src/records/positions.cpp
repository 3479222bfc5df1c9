#include "src/records/positions.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "src/platform/owned_file.hpp"
#include "src/platform/replace_file.hpp"

namespace keyquill {

namespace {

constexpr const char* speed_folder = "./speed";
constexpr mode_t fresh_positions_mode = 0644;
// Digits of the largest number a line may hold; more could not be told from a damaged one.
constexpr std::size_t most_digits = 18;

// Eight bytes, the first the lowest, on any machine.
std::uint64_t word_at(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// Each step spreads the high bits of the product back down, so that a change anywhere in a word
// reaches every later bit of the state.
std::uint64_t mixed(std::uint64_t state, std::uint64_t word) {
    state = (state ^ word) * 0x9e3779b97f4a7c15;
    return state ^ (state >> 29);
}

}  // namespace

void text_hasher::add(const char* bytes, std::size_t size) {
    if (size == 0) return;  // an empty piece may come without any bytes at all
    size_ += size;
    std::size_t i = 0;
    if (held_size_ > 0) {
        i = std::min(size, sizeof held_ - held_size_);
        std::memcpy(held_ + held_size_, bytes, i);
        held_size_ += i;
        if (held_size_ < sizeof held_) return;
        lanes_[lane_] = mixed(lanes_[lane_], word_at(held_));
        lane_ = (lane_ + 1) % 4;
        held_size_ = 0;
    }
    // Four words at a time, one to each lane: the lanes' steps do not wait on each other, which
    // makes a long own text's hash some four times quicker than one chain of steps. The lanes
    // are held in locals: the compiler must take any store through the object as one that may
    // change the bytes, which are chars, and would reload them after every step.
    // Up to the first lane, so that pieces of any size take the quick way.
    for (; lane_ != 0 && i + 8 <= size; i += 8) {
        lanes_[lane_] = mixed(lanes_[lane_], word_at(bytes + i));
        lane_ = (lane_ + 1) % 4;
    }
    if (lane_ == 0 && size - i >= 32) {
        std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
        for (; i + 32 <= size; i += 32) {
            a = mixed(a, word_at(bytes + i));
            b = mixed(b, word_at(bytes + i + 8));
            c = mixed(c, word_at(bytes + i + 16));
            d = mixed(d, word_at(bytes + i + 24));
        }
        lanes_[0] = a;
        lanes_[1] = b;
        lanes_[2] = c;
        lanes_[3] = d;
    }
    for (; i + 8 <= size; i += 8) {
        lanes_[lane_] = mixed(lanes_[lane_], word_at(bytes + i));
        lane_ = (lane_ + 1) % 4;
    }
    std::memcpy(held_, bytes + i, size - i);
    held_size_ = size - i;
}

std::uint64_t text_hasher::finish() const {
    // The bytes of a last word not whole go in as a word padded with zeros, and the size goes in
    // too: texts that differ only by trailing zero bytes still differ.
    std::uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
    if (held_size_ > 0) {
        char tail[8] = {};
        std::memcpy(tail, held_, held_size_);
        lanes[lane_] = mixed(lanes[lane_], word_at(tail));
    }
    std::uint64_t h = mixed(0x243f6a8885a308d3, size_);
    for (std::uint64_t lane : lanes) h = mixed(h, lane);
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9;
    h = (h ^ (h >> 27)) * 0x94d049bb133111eb;
    return h ^ (h >> 31);
}

std::uint64_t text_hash(std::string_view bytes) {
    text_hasher hasher;
    hasher.add(bytes.data(), bytes.size());
    return hasher.finish();
}

bool identify_text(int fd, text_identity& identity) {
    static char block[1 << 16];
    text_hasher hasher;
    off_t at = 0;
    for (;;) {
        // Whole blocks, short reads made up, so that only the last piece fed is not a multiple
        // of 8.
        std::size_t filled = 0;
        while (filled < sizeof block) {
            const ssize_t got = pread(fd, block + filled, sizeof block - filled, at);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
            at += got;
        }
        hasher.add(block, filled);
        if (filled < sizeof block) break;
    }
    identity.size = static_cast<std::int64_t>(at);
    identity.hash = hasher.finish();
    return true;
}

// ---- The text of the file ----

namespace {

void append_line(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_line(std::string& text, const char* format, ...) {
    char line[128];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    text += line;
}

bool number(std::string_view text, std::int64_t& value) {
    if (text.empty() || text.size() > most_digits) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool hash_field(std::string_view text, std::uint64_t& value) {
    if (text.size() != 16) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return false;
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return true;
}

// Cuts the line into blank-separated fields; false when a field is empty (two blanks, a blank at
// either end) or there are more than fit.
bool split_fields(std::string_view line, std::string_view* fields, std::size_t capacity, std::size_t& count) {
    count = 0;
    for (;;) {
        const std::size_t blank = line.find(' ');
        const std::string_view field = line.substr(0, blank);
        if (field.empty() || count == capacity) return false;
        fields[count++] = field;
        if (blank == std::string_view::npos) return true;
        line.remove_prefix(blank + 1);
    }
}

bool parse_line(std::string_view line, reading_positions& positions) {
    std::string_view f[4];
    std::size_t count = 0;
    if (!split_fields(line, f, 4, count)) return false;
    std::int64_t lesson = 0;
    if (f[0] == "last" && count == 2) {
        if (positions.last_lesson != 0 || !number(f[1], lesson) || lesson < 1 ||
            lesson > positions_lessons)
            return false;
        positions.last_lesson = static_cast<int>(lesson);
        return true;
    }
    if (f[0] == "lesson" && count == 3) {
        std::int64_t at = 0;
        if (!number(f[1], lesson) || lesson < 1 || lesson > positions_lessons || !number(f[2], at))
            return false;
        std::int64_t& slot = positions.lesson_at[lesson - 1];
        if (slot >= 0) return false;
        slot = at;
        return true;
    }
    if (f[0] == "latest" && count == 2 && f[1] == "own") {
        if (positions.latest_own) return false;
        positions.latest_own = true;
        return true;
    }
    if (f[0] == "own" && count == 4) {
        if (positions.own_at >= 0) return false;
        return number(f[1], positions.own_at) && number(f[2], positions.own_text.size) &&
               hash_field(f[3], positions.own_text.hash);
    }
    return false;
}

}  // namespace

std::string format_positions(const reading_positions& positions) {
    std::string text = positions_header;
    if (positions.last_lesson >= 1 && positions.last_lesson <= positions_lessons)
        append_line(text, "last %d\n", positions.last_lesson);
    if (positions.latest_own) text += "latest own\n";
    for (int lesson = 1; lesson <= positions_lessons; ++lesson) {
        const std::int64_t at = positions.lesson_at[lesson - 1];
        if (at >= 0) append_line(text, "lesson %d %lld\n", lesson, static_cast<long long>(at));
    }
    if (positions.own_at >= 0)
        append_line(text, "own %lld %lld %016llx\n", static_cast<long long>(positions.own_at),
                    static_cast<long long>(positions.own_text.size),
                    static_cast<unsigned long long>(positions.own_text.hash));
    return text;
}

bool parse_positions(std::string_view text, reading_positions& positions) {
    positions = reading_positions();
    const std::string_view header = positions_header;
    if (text.substr(0, header.size()) != header) return false;
    text.remove_prefix(header.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A last line without its line end is one the writer never finished.
        if (end == std::string_view::npos || !parse_line(text.substr(0, end), positions)) {
            positions = reading_positions();
            return false;
        }
        text.remove_prefix(end + 1);
    }
    return true;
}

// ---- The file ----

namespace {

// The text of the file, when it is a regular file of a sane size; opened without following a
// link, and without waiting for a FIFO's writer, so that nothing planted there is read or hangs.
bool read_positions_text(std::string& text, struct stat* facts) {
    const int fd = open_regular_no_link(positions_path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && st.st_size <= static_cast<off_t>(positions_size_limit);
    char bytes[positions_size_limit + 1];
    std::size_t filled = 0;
    // Read to the end rather than trusting the size: a file that grows meanwhile is not ours.
    while (ok && filled < sizeof bytes) {
        const ssize_t got = ::read(fd, bytes + filled, sizeof bytes - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (!ok || filled > positions_size_limit) return false;
    text.assign(bytes, filled);
    if (facts) *facts = st;
    return true;
}

// Holds the speed folder's lock, and keeps the signals that would end the process waiting, for
// as long as the file is being replaced: the temporary beside it is then always gone before the
// process is.
class positions_lock {
public:
    positions_lock() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
        sigprocmask(SIG_BLOCK, &ending, &kept_mask_);
        folder_ = open_folder(speed_folder);
        if (folder_ < 0) return;
        int locked;
        while ((locked = flock(folder_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        // A file system that cannot lock a folder still gets its positions: two runs at the
        // very same moment may then lose one of them, which only repeats some text.
    }
    ~positions_lock() {
        if (folder_ >= 0) ::close(folder_);
        sigprocmask(SIG_SETMASK, &kept_mask_, nullptr);
    }
    positions_lock(const positions_lock&) = delete;
    positions_lock& operator=(const positions_lock&) = delete;
    bool folder_found() const { return folder_ >= 0; }

private:
    int folder_ = -1;
    sigset_t kept_mask_;
};

template <typename Change>
void update_positions(Change change) {
    const positions_lock lock;
    if (!lock.folder_found()) return;
    std::string text;
    struct stat facts {};
    reading_positions positions;
    mode_t mode = fresh_positions_mode;
    // A damaged file gives way to one that holds what is known now.
    if (read_positions_text(text, &facts)) {
        mode = facts.st_mode & 0777;
        if (!parse_positions(text, positions)) positions = reading_positions();
    }
    change(positions);
    [[maybe_unused]] const int ignored = replace_file(positions_path, format_positions(positions), mode);
}

}  // namespace

reading_positions read_positions() {
    reading_positions positions;
    std::string text;
    if (read_positions_text(text, nullptr)) parse_positions(text, positions);
    return positions;
}

void record_lesson_position(int lesson, std::int64_t at) {
    if (lesson < 1 || lesson > positions_lessons || at < 0) return;
    update_positions([&](reading_positions& positions) {
        positions.lesson_at[lesson - 1] = at;
        positions.last_lesson = lesson;
        positions.latest_own = false;
    });
}

void record_own_text_position(std::int64_t at, const text_identity& text, bool latest) {
    if (at < 0) return;
    update_positions([&](reading_positions& positions) {
        positions.own_at = at;
        positions.own_text = text;
        if (latest) positions.latest_own = true;
    });
}

void empty_positions() {
    const positions_lock lock;
    struct stat st {};
    // A missing file stays missing; whatever else stands there (a link planted, a damaged file)
    // is replaced, never followed. A folder cannot be, and stays.
    if (!lock.folder_found() || lstat(positions_path, &st) != 0 || S_ISDIR(st.st_mode)) return;
    const mode_t mode = S_ISREG(st.st_mode) ? st.st_mode & 0777 : fresh_positions_mode;
    [[maybe_unused]] const int ignored = replace_file(positions_path, positions_header, mode);
}

}  // namespace keyquill
