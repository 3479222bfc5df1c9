// Preloaded into a soak case's programs: the failures a disk shows only some of the time, for the
// regular files opened for writing under the folder in KQSOAK_UNDER.
//
//   KQSOAK_FAULTS=late   fsync, fdatasync, close and fclose do their work, then fail with EIO,
//                        as a network file system or a failing disk reports a lost write late
//   KQSOAK_FAULTS=quota  write(2) takes KQSOAK_QUOTA bytes in all, then fails with EDQUOT; fsync,
//                        close and fclose fail with EDQUOT once the quota is spent
//
// Built without sanitizers, so that it loads into any build of the programs. What stdio writes
// inside the C library does not pass through here; its fclose does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class mode { none, late, quota };

mode chosen() {
    static const mode m = [] {
        const char* faults = std::getenv("KQSOAK_FAULTS");
        if (!faults) return mode::none;
        if (std::strcmp(faults, "late") == 0) return mode::late;
        if (std::strcmp(faults, "quota") == 0) return mode::quota;
        return mode::none;
    }();
    return m;
}

long long& quota_left() {
    static long long left = [] {
        const char* text = std::getenv("KQSOAK_QUOTA");
        return text ? std::atoll(text) : 0LL;
    }();
    return left;
}

// A regular file open for writing under the folder.
bool watched(int fd) {
    if (chosen() == mode::none || fd < 0) return false;
    const char* under = std::getenv("KQSOAK_UNDER");
    if (!under || !*under) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t got = readlink(link, path, sizeof path - 1);
    if (got <= 0) return false;
    path[got] = '\0';
    return std::strncmp(path, under, std::strlen(under)) == 0;
}

// Whether the end of this file's work is refused, and with what.
bool refused_at_end(int& error) {
    if (chosen() == mode::late) {
        error = EIO;
        return true;
    }
    error = EDQUOT;
    return quota_left() <= 0;
}

// The result of a call that ends a file's work, done for real: refused after all when it is one
// of the watched files.
int at_end(int result, bool mine, int failure) {
    int error = 0;
    if (result == 0 && mine && refused_at_end(error)) {
        errno = error;
        return failure;
    }
    return result;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (chosen() != mode::quota || size == 0 || !watched(fd)) return real(fd, data, size);
    long long& left = quota_left();
    if (left <= 0) {
        errno = EDQUOT;
        return -1;
    }
    const size_t allowed = static_cast<size_t>(left) < size ? static_cast<size_t>(left) : size;
    const ssize_t wrote = real(fd, data, allowed);
    if (wrote > 0) left -= wrote;
    return wrote;
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    const bool mine = watched(fd);
    return at_end(real(fd), mine, -1);
}

int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    const bool mine = watched(fd);
    return at_end(real(fd), mine, -1);
}

int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    const bool mine = watched(fd);
    return at_end(real(fd), mine, -1);
}

int fclose(FILE* stream) {
    static const auto real = next<int (*)(FILE*)>("fclose");
    const bool mine = stream && watched(fileno(stream));
    return at_end(real(stream), mine, EOF);
}

}  // extern "C"
