#include "src/platform/owned_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/platform/failure.hpp"
#include "src/platform/installation_root.hpp"

namespace keyquill {

owned_file& owned_file::operator=(owned_file&& other) noexcept {
    if (this != &other) {
        close();
        stream_ = other.release();
    }
    return *this;
}

owned_file::~owned_file() { close(); }

bool owned_file::close() {
    FILE* stream = release();
    return stream == nullptr || std::fclose(stream) == 0;
}

void owned_file::close_or_die(const char* message, int status) {
    if (!close()) fail(message, status);
}

FILE* owned_file::release() {
    FILE* stream = stream_;
    stream_ = nullptr;
    return stream;
}

owned_fd& owned_fd::operator=(owned_fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

owned_fd::~owned_fd() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// The open(2) flags of a stdio mode. Emptying is left out: it must wait until the file is known
// to be a regular one.
int flags_of(const char* mode, bool& empties) {
    const bool update = std::strchr(mode, '+') != nullptr;
    empties = mode[0] == 'w';
    switch (mode[0]) {
        case 'r': return update ? O_RDWR : O_RDONLY;
        case 'w': return (update ? O_RDWR : O_WRONLY) | O_CREAT;
        default: return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    }
}

// Opens the path's last part in its folder; a link there is followed only outside the
// installation, where the user named the path. reached: whether the folder itself was opened.
int open_last_part(const char* path, int flags, bool follow_outside, bool& reached) {
    const path_folder folder(path);
    reached = folder.ok();
    if (!reached) {
        errno = folder.error();
        return -1;
    }
    const int no_link = folder.inside() || !follow_outside ? O_NOFOLLOW : 0;
    // Without O_NONBLOCK a FIFO would hold the open until a writer came; with it the open returns
    // at once and the caller's check turns the FIFO away.
    return openat(folder.fd(), folder.name().c_str(), flags | no_link | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
}

}  // namespace

int open_regular(const char* path, int flags) {
    bool reached = false;
    const int fd = open_last_part(path, flags, true, reached);
    if (fd < 0) return -1;
    struct stat facts {};
    // A device such as /dev/zero never ends and a FIFO may never speak: neither can be a file of
    // the program's own. O_NONBLOCK may stay: it changes nothing for a regular file, and the
    // settings are opened at every wrong key and backspace, where two more calls show.
    if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool read_exactly(int fd, void* into, std::size_t size, std::uint64_t at) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

int open_regular_no_link(const char* path, int flags) {
    bool reached = false;
    const int fd = open_last_part(path, flags, false, reached);
    // A link on the way to the file is no file in the wrong place: it stays -1, with ELOOP.
    if (fd < 0) return errno == ELOOP && reached ? not_a_regular_file : -1;
    struct stat facts {};
    if (fstat(fd, &facts) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(facts.st_mode)) {
        ::close(fd);
        return not_a_regular_file;
    }
    return fd;
}

namespace {

owned_file open_stream(const char* path, const char* mode, bool locked) {
    bool empties = false;
    const int fd = open_regular(path, flags_of(mode, empties));
    if (fd < 0) return owned_file();
    int held = 0;
    if (locked) {
        while ((held = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
    }
    FILE* stream = nullptr;
    if (held == 0 && (!empties || ftruncate(fd, 0) == 0)) stream = fdopen(fd, mode);
    if (stream == nullptr) ::close(fd);
    return owned_file(stream);
}

}  // namespace

owned_file open_regular(const char* path, const char* mode) { return open_stream(path, mode, false); }

owned_file open_locked_or_die(const char* path, const char* mode, const char* message, int status) {
    owned_file file = open_stream(path, mode, true);
    if (!file) fail(message, status);
    return file;
}

owned_file open_or_die(const char* path, const char* mode, const char* message, int status) {
    owned_file file = open_regular(path, mode);
    if (!file) fail(message, status);
    return file;
}

std::string read_small_file(const char* path, std::size_t most) {
    const int fd = open_regular_no_link(path, O_RDONLY);
    if (fd < 0) return {};
    std::string bytes(most, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::read(fd, &bytes[have], bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(have);
    return bytes;
}

}  // namespace keyquill
