/*
 * Reads, writes and lists files through plain system calls, so that bytes pass unchanged and
 * failures come back as return values, not exceptions. The one-argument read_file() drops the
 * verdict of the other, so after a read error it still returns the bytes gathered until then.
 * Interrupted reads and writes are tried again.
 */
#include "tests/support/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kqtest {

std::string read_file(const std::string& path) {
    std::string bytes;
    read_file(path, bytes);
    return bytes;
}

bool read_file(const std::string& path, std::string& bytes) {
    bytes.clear();
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char buffer[1 << 16];
    bool whole = true;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) whole = false;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return whole;
}

bool write_file(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // An error or a write of nothing ends the loop with done short of the size, which the
        // return value reports.
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    const bool closed = close(fd) == 0;
    return closed && done == bytes.size();
}

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

}  // namespace kqtest
