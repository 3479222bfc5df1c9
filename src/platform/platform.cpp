#include "src/platform/platform.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "src/platform/colours.hpp"
#include "src/platform/replace_file.hpp"

namespace keyquill {

namespace {

// While a key is awaited the terminal has echo and line editing off; an interrupt then must not
// leave the user's shell without echo. These hold what the handler needs to give it back.
termios kept_attributes;
volatile sig_atomic_t have_kept_attributes = 0;

constexpr int restoring_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int restoring_signal_count = sizeof restoring_signals / sizeof restoring_signals[0];

extern "C" void restore_terminal_and_die(int sig) {
    if (have_kept_attributes) tcsetattr(0, TCSANOW, &kept_attributes);
    // Nothing can be done about a failed write while the process is dying.
    [[maybe_unused]] ssize_t ignored = write(1, colour_reset, sizeof colour_reset - 1);
    remove_live_temporaries();
    // The handler was installed with SA_RESETHAND and SA_NODEFER: this raise takes the
    // default action at once, so the process ends by the same signal as it would have.
    raise(sig);
}

void install_restoring_handlers(struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_die;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int i = 0; i < restoring_signal_count; ++i) {
        sigaction(restoring_signals[i], nullptr, &previous[i]);
        // A signal the user's shell set to be ignored (nohup) stays ignored.
        if (previous[i].sa_handler != SIG_IGN) sigaction(restoring_signals[i], &action, nullptr);
    }
}

void restore_handlers(const struct sigaction* previous) {
    for (int i = 0; i < restoring_signal_count; ++i)
        sigaction(restoring_signals[i], &previous[i], nullptr);
}

// Ctrl-Z while a key is awaited: the shell must get its terminal back with echo while the run is
// stopped, and the run, once continued, must not wait in line mode with the terminal echoing.
termios reduced_attributes;
volatile sig_atomic_t awaiting_key = 0;
struct sigaction stop_action;

extern "C" void reduce_terminal_again(int) {
    const int saved = errno;
    if (awaiting_key) tcsetattr(0, TCSANOW, &reduced_attributes);
    errno = saved;
}

extern "C" void restore_terminal_and_stop(int sig) {
    const int saved = errno;
    if (have_kept_attributes) tcsetattr(0, TCSANOW, &kept_attributes);
    // Installed with SA_RESETHAND and SA_NODEFER: this raise stops the process by the default
    // action, here, until it is continued.
    raise(sig);
    // A process group with no shell left to continue it is not stopped at all; the terminal
    // must then be put back for the read as well.
    reduce_terminal_again(SIGCONT);
    sigaction(sig, &stop_action, nullptr);
    errno = saved;
}

struct stop_handlers {
    struct sigaction stop;
    struct sigaction resume;
};

void install_stop_handlers(stop_handlers& previous) {
    stop_action = {};
    stop_action.sa_handler = restore_terminal_and_stop;
    sigemptyset(&stop_action.sa_mask);
    // The read goes on after a stop and a continue, as it would without the handlers.
    stop_action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_RESTART;
    struct sigaction resume {};
    resume.sa_handler = reduce_terminal_again;
    sigemptyset(&resume.sa_mask);
    resume.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, nullptr, &previous.stop);
    // A shell without job control ignores Ctrl-Z for its children; that stays so.
    if (previous.stop.sa_handler != SIG_IGN) sigaction(SIGTSTP, &stop_action, nullptr);
    sigaction(SIGCONT, &resume, &previous.resume);
}

void restore_stop_handlers(const stop_handlers& previous) {
    sigaction(SIGTSTP, &previous.stop, nullptr);
    sigaction(SIGCONT, &previous.resume, nullptr);
}

}  // namespace

void open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is the closed one; if even /dev/null cannot be opened there
        // is nothing better to put there.
        const int opened = open("/dev/null", O_RDWR);
        if (opened > 2) close(opened);
    }
}

int getche() {
    termios kept;
    bool have = tcgetattr(0, &kept) == 0;
    struct sigaction previous[restoring_signal_count];
    if (have) {
        kept_attributes = kept;
        have_kept_attributes = 1;
    }
    // The handlers and the terminal change together: no signal is taken while only one of the
    // two is in place.
    sigset_t restoring, unblocked;
    sigemptyset(&restoring);
    for (int sig : restoring_signals) sigaddset(&restoring, sig);
    sigaddset(&restoring, SIGTSTP);
    sigaddset(&restoring, SIGCONT);
    sigprocmask(SIG_BLOCK, &restoring, &unblocked);
    install_restoring_handlers(previous);
    stop_handlers previous_stop;
    install_stop_handlers(previous_stop);
    if (have) {
        reduced_attributes = kept;
        reduced_attributes.c_lflag &= ~(ECHO | ICANON);
        tcsetattr(0, TCSANOW, &reduced_attributes);
        awaiting_key = 1;
    }
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    int key = std::getchar();
    sigprocmask(SIG_BLOCK, &restoring, nullptr);
    awaiting_key = 0;
    if (have) tcsetattr(0, TCSANOW, &kept);
    restore_stop_handlers(previous_stop);
    restore_handlers(previous);
    have_kept_attributes = 0;
    // A signal that came while the terminal was being put back now takes its usual course.
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    return key;
}

void letter_clear(int count) {
    for (int i = 1; i <= count; ++i) std::fputs("\b \b", stdout);
}

bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void clear_screen() {
    // In a pipe or a file the clear's escapes would only be noise among the text
    // (`keyquill --help | less`, `keyquill man > file`): there is no screen to clear.
    if (!output_is_terminal()) return;
    // Only the visible screen: a plain "clear" also erases the terminal's scrollback, and with it
    // whatever the user's shell showed before keyquill started (an install's advice, a command's
    // output). The terminal's own sequence still comes from TERM, as clear finds it.
    // A terminal that cannot be cleared only looks untidy.
    [[maybe_unused]] int ignored = std::system("clear -x");
}

std::string login_name() {
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_name ? entry->pw_name : "";
}

int terminal_columns() {
    winsize size{};
    if (ioctl(1, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void sleepf(unsigned seconds) { sleep(seconds); }

std::int64_t clock_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::int64_t monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

std::int64_t monotonic_milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int guess(int range, int base) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return base + std::rand() % range;
}

}  // namespace keyquill
