// Preloaded into keyquill by a test: the wall clock, set off by as many seconds as the file named
// in KQTEST_CLOCK_OFFSET_FILE holds when it is read, so that a test can step the clock back in
// the middle of a block without touching the machine's clock.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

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
