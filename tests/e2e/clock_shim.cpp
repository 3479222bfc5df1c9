// Preloaded into keyquill by a test: the wall clock, set off by as many seconds as the file named
// in KQTEST_CLOCK_OFFSET_FILE holds when it is read, so that a test can step the clock back in
// the middle of a block without touching the machine's clock; and, while KQTEST_SLEEP_LOG names
// a file, every sleep noted there instead of slept, so that a test can see a pause without
// timing one.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

long offset_seconds() {
    const char* path = std::getenv("KQTEST_CLOCK_OFFSET_FILE");
    if (!path) return 0;
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return 0;
    char text[32] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    return got > 0 ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

extern "C" time_t time(time_t* out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t shifted = now.tv_sec + offset_seconds();
    if (out) *out = shifted;
    return shifted;
}

// One line per sleep, its seconds.
extern "C" unsigned sleep(unsigned seconds) {
    const char* log = std::getenv("KQTEST_SLEEP_LOG");
    if (!log) {
        using sleep_function = unsigned (*)(unsigned);
        const auto real = reinterpret_cast<sleep_function>(dlsym(RTLD_NEXT, "sleep"));
        return real ? real(seconds) : seconds;
    }
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return seconds;
    char line[16];
    const int length = std::snprintf(line, sizeof line, "%u\n", seconds);
    [[maybe_unused]] const ssize_t written = write(fd, line, static_cast<std::size_t>(length));
    close(fd);
    return 0;
}
