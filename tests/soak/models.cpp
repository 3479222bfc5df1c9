/*
 * Supplies the pieces that the cases build on: clock and random draws, printable bytes, whole-file
 * reads and writes, and the text the program is expected to write. The text models are pure
 * functions, so a check can compute an expected file and compare it byte for byte. The file
 * helpers report failure by return value and never throw on a system call's error. Several of them
 * open paths without blocking, because a case may have put something other than a regular file
 * there.
 */
#include "models.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace soak {

// Only differences between two results mean anything, since the clock's starting point is
// arbitrary; setting the wall clock does not disturb them.
double now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Draws below the sum of the weights, then walks the list subtracting each weight until the draw
// falls inside one. With weights {3, 1} a draw of 2 gives index 0, and a draw of 3 leaves 0 after
// the first step and gives index 1. A weight of 0 is never chosen while another is positive.
std::size_t random_source::weighted(std::initializer_list<int> weights) {
    int total = 0;
    for (int w : weights) total += w;
    int pick = static_cast<int>(below(static_cast<std::uint64_t>(total)));
    std::size_t index = 0;
    for (int w : weights) {
        if (pick < w) return index;
        pick -= w;
        ++index;
    }
    // Reached when the weights sum to zero, an empty list included.
    return 0;
}

// The limit counts input bytes, not the characters written for them, so the result can be longer
// than the limit. A string of exactly limit bytes is shown whole, without the cut mark.
std::string escaped(const std::string& bytes, std::size_t limit) {
    std::string text;
    std::size_t shown = 0;
    // Unsigned, so that byte 255 prints as \xff instead of being sign-extended to a negative int.
    for (unsigned char c : bytes) {
        if (shown++ >= limit) {
            text += "...(" + std::to_string(bytes.size()) + " bytes)";
            break;
        }
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\\') {
            // Doubled, so that a literal backslash followed by n cannot be mistaken for an escaped
            // newline.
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

// False means the file could not be opened, and bytes is then left as it was. A read error ends
// the loop like the end of the file does, keeping what had arrived.
bool read_file(const std::string& path, std::string& bytes) {
    // Non-blocking, so that a fifo or a device a case left behind cannot stall the soak.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bytes.clear();
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

// True only when every byte was written; a write cut short, by a full disk for instance, leaves
// the partial file behind. The mode counts only when the file is created.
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

// Larger units are dropped while zero, but smaller ones always follow: 3600 gives "1hr:0min:0sec",
// 300 gives "5mins:0sec". Zero takes the singular word, as one does.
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

std::string history_record(const std::string& date, float keystrokes, int errors, unsigned elapsed) {
    // Single precision throughout, in the program's order of operations, so that the printed
    // figures round the same way.
    const float seconds = static_cast<float>(elapsed);
    // For 300 keystrokes, 10 errors and 60 seconds, gross is 300, net 290 and accuracy 96.67%; the
    // record then shows 60.000WPM, 290.00CPM and 58.00WPM.
    const float gross = (keystrokes * 60) / seconds;
    const float net = (60 * (keystrokes - static_cast<float>(errors))) / seconds;
    const float accuracy = (net / gross) * 100;
    char text[600];
    // Gross is divided by 5 in single precision and then widened, while net is widened first and
    // divided in double.
    std::snprintf(text, sizeof text,
                  "\t+------------------ %s -------------------+\n"
                  "\t|ERROR(s):%u TIME: %s SPEED: ~%.3fWPM Accuracy: %.2f%%\n"
                  "\t|%s%.2fCPM ~= %.2fWPM \n"
                  "%s\n\n",
                  date.c_str(), static_cast<unsigned>(errors), hms_text(elapsed).c_str(),
                  static_cast<double>(gross / 5), static_cast<double>(accuracy), "AVERAGE SPEED: ",
                  static_cast<double>(net), static_cast<double>(net) / 5.0,
                  "\t+---------------------------------------------------------------+");
    return text;
}

// Replaces characters one for one, so the file's length stays the same. A file without a newline
// is all name line and comes back unchanged.
std::string blank_frames(std::string file) {
    std::size_t name_end = file.find('\n');
    name_end = name_end == std::string::npos ? file.size() : name_end + 1;
    // With a 20-byte first line, a file of 1000 bytes is blanked from offset 700 and one of 200
    // bytes from offset 20.
    std::size_t start = file.size() > 300 ? file.size() - 300 : 0;
    if (start < name_end) start = name_end;
    for (std::size_t i = start; i < file.size(); ++i)
        if (file[i] == '+' || file[i] == '-' || file[i] == '|') file[i] = ' ';
    return file;
}

bool set_immutable(const std::string& path, bool on) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Changes this one bit of the flags just read, so the file's other attributes survive.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

// False also when the flags cannot be read, as on a filesystem without them.
bool is_immutable(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    const bool got = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    return got && (flags & FS_IMMUTABLE_FL) != 0;
}

std::string make_scratch_folder(const std::string& name_template) {
    // mkdtemp writes the chosen name over the template, so it needs a writable, terminated copy.
    std::vector<char> name(name_template.begin(), name_template.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

// Uses lstat, so a symbolic link is itself unlinked and its target is left alone.
void remove_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR* dir = opendir(path.c_str())) {
            // The names are gathered and the folder closed before descending, so removal does not
            // disturb the listing and deep trees do not hold a descriptor per level.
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

// The kernel's line starts with the call's number and its arguments in hex. The blank after 0x0
// ends the descriptor, so the whole argument has to be zero. A process that is running, or whose
// entry cannot be read, gives false.
bool blocked_reading(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(pid));
    std::string line;
    if (!read_file(path, line)) return false;
    // System call 0 (read) on descriptor 0.
    return line.rfind("0 0x0 ", 0) == 0;
}

}  // namespace soak
