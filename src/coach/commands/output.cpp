#include "src/coach/commands/output.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>

#include "src/coach/base/coach_error.hpp"
#include "src/platform/failure.hpp"

namespace keyquill::coach {

namespace {

// Narrower than this, no chart is readable; wider, lines get too long to follow.
constexpr int narrowest = 40;
constexpr int widest = 240;

int terminal_width() {
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int value = std::atoi(columns);
        if (value > 0) return value;
    }
    return 80;
}

}  // namespace

screen detect_screen() {
    screen s;
    int width = terminal_width();
    s.width = width < narrowest ? narrowest : width > widest ? widest : width;
    const char* no_colour = std::getenv("NO_COLOR");
    s.colour = isatty(STDOUT_FILENO) && !(no_colour && *no_colour);
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    s.utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
    return s;
}

void note(const std::string& text) { warn((coach_prefix + text).c_str()); }

void say_own_text_written(const std::string& path, const replaced& result) {
    if (result.kept_copy) std::printf("The previous text is kept as %s\n", backup_name(path).c_str());
    std::printf("Practise it with: keyquill myown\n");
}

progress_line::progress_line() : on_terminal_(isatty(STDERR_FILENO) == 1) {}

void progress_line::show(const std::string& text, bool clear_rest) {
    if (!on_terminal_) return;
    say_error(("\r" + text + (clear_rest ? "\033[K" : "")).c_str());
    drawn_ = true;
}

void progress_line::clear() {
    if (drawn_) say_error("\r\033[K");
    drawn_ = false;
}

void check_standard_output() {
    // A write that failed earlier leaves only the error flag: the flush of what is still held
    // fails again and tells why, and with nothing held the reason is what the failed write left.
    const int earlier = errno;
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    const int reason = errno != 0 ? errno : earlier != 0 ? earlier : EIO;
    throw coach_error(std::string("cannot write to standard output: ") + std::strerror(reason), 1);
}

}  // namespace keyquill::coach
