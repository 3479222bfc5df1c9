#include "src/platform/installation_root.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace keyquill {

namespace {

// Set by the program's one thread before it opens the installation's files (and for the time of
// a lay-out or a look at the marker); other threads only ever read it.
std::string installation_root;

// Lost trailing slashes change nothing about the folder, and would keep a path from matching.
std::string without_trailing_slashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The part of path below the installation, when it lies inside it.
bool part_inside(const std::string& path, std::string& rest) {
    std::size_t at = 0;
    if (installation_root.empty()) {
        if (path.empty() || path[0] == '/') return false;
    } else {
        const std::string& root = installation_root;
        if (path.compare(0, root.size(), root) != 0) return false;
        at = root.size();
        if (root != "/" && (at == path.size() || path[at] != '/')) return false;
        while (at < path.size() && path[at] == '/') ++at;
        // The installation folder itself is no file inside it.
        if (at == path.size()) return false;
    }
    rest = path.substr(at);
    return true;
}

constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// A kernel before 5.6 has no openat2, and a seccomp filter may refuse it (ENOSYS or EPERM); from
// the first refusal on, the folders are walked one by one instead.
std::atomic<bool> walk_instead{false};

void close_all(const std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
}

// O_DIRECTORY and O_NOFOLLOW together call a link no folder (ENOTDIR); it is a link, and ELOOP
// says so as openat2 does.
int link_says_so(int error, int folder, const char* name) {
    struct stat facts {};
    if (error == ENOTDIR && fstatat(folder, name, &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(facts.st_mode))
        return ELOOP;
    return error;
}

// The walk openat2 would do: one folder at a time, none of them a link, and never above base.
int walk_beneath(int base, const std::string& relative) {
    std::vector<int> walked;
    for (std::size_t at = 0; at <= relative.size();) {
        std::size_t end = relative.find('/', at);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (walked.empty()) {
                errno = EXDEV;
                return -1;
            }
            ::close(walked.back());
            walked.pop_back();
            continue;
        }
        const int from = walked.empty() ? base : walked.back();
        const int next = openat(from, part.c_str(), folder_flags | O_NOFOLLOW);
        if (next < 0) {
            const int error = link_says_so(errno, from, part.c_str());
            close_all(walked);
            errno = error;
            return -1;
        }
        walked.push_back(next);
    }
    if (walked.empty()) return openat(base, ".", folder_flags);
    const int found = walked.back();
    walked.pop_back();
    close_all(walked);
    return found;
}

int open_beneath(int base, const std::string& relative) {
    if (!walk_instead.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = folder_flags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        // A rename anywhere on the machine while ".." is resolved makes the kernel answer EAGAIN
        // rather than risk an escape: asked again it resolves; the walk answers if it keeps on.
        long fd = -1;
        for (int tries = 0; tries < 16; ++tries) {
            fd = syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
            if (fd >= 0 || errno != EAGAIN) break;
        }
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != EAGAIN && errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
        if (errno != EAGAIN) walk_instead.store(true, std::memory_order_relaxed);
    }
    return walk_beneath(base, relative);
}

}  // namespace

std::string set_installation_root(const std::string& folder) {
    std::string before = installation_root;
    installation_root = without_trailing_slashes(folder);
    return before;
}

path_folder::path_folder(const std::string& path) {
    std::string rest;
    inside_ = part_inside(path, rest);
    const std::string& whole = inside_ ? rest : path;
    const std::size_t slash = whole.rfind('/');
    name_ = slash == std::string::npos ? whole : whole.substr(slash + 1);
    if (!inside_) {
        if (slash == std::string::npos) {
            fd_ = AT_FDCWD;
        } else {
            fd_ = ::open(slash == 0 ? "/" : whole.substr(0, slash).c_str(), folder_flags);
            if (fd_ < 0) error_ = errno;
        }
        return;
    }
    int base = AT_FDCWD;
    if (!installation_root.empty()) {
        base = ::open(installation_root.c_str(), folder_flags);
        if (base < 0) {
            error_ = errno;
            return;
        }
    }
    if (slash == std::string::npos) {
        fd_ = base;
        return;
    }
    fd_ = open_beneath(base, whole.substr(0, slash));
    if (fd_ < 0) error_ = errno;
    if (base != AT_FDCWD) ::close(base);
}

path_folder::~path_folder() { close_folder(); }

path_folder::path_folder(path_folder&& other) noexcept
    : fd_(other.fd_), error_(other.error_), name_(std::move(other.name_)), inside_(other.inside_) {
    other.fd_ = -1;
}

path_folder& path_folder::operator=(path_folder&& other) noexcept {
    if (this != &other) {
        close_folder();
        fd_ = other.fd_;
        error_ = other.error_;
        name_ = std::move(other.name_);
        inside_ = other.inside_;
        other.fd_ = -1;
    }
    return *this;
}

void path_folder::close_folder() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int stat_no_link(const std::string& path, struct stat& facts) {
    const path_folder folder(path);
    if (!folder.ok()) {
        errno = folder.error();
        return -1;
    }
    return fstatat(folder.fd(), folder.name().c_str(), &facts, AT_SYMLINK_NOFOLLOW);
}

int open_folder(const char* path) {
    const path_folder folder(path);
    if (!folder.ok()) {
        errno = folder.error();
        return -1;
    }
    const int fd = openat(folder.fd(), folder.name().c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.inside() ? O_NOFOLLOW : 0));
    if (fd < 0) errno = link_says_so(errno, folder.fd(), folder.name().c_str());
    return fd;
}

}  // namespace keyquill
