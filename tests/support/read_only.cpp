/*
 * Takes write access to a path away for the life of an object and gives it back afterwards. The
 * constructor notes the mode, applies the immutable flag or chmod, then probes the result; the
 * destructor undoes whichever was used. A step that fails leaves its reason in why_, and ok_ is
 * true only if that stayed empty.
 */
#include "tests/support/read_only.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kqtest {

namespace {

// On success the descriptor stays open for the caller to use and close; -1 leaves nothing open.
int open_flags_of(const std::string& path, int& flags) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A folder cannot be opened for writing at all; making a file in it is what writing means.
bool still_writable(const std::string& path, bool folder) {
    if (folder) {
        const std::string probe = path + "/.kqtest-write-probe";
        // O_EXCL makes sure that the file removed below is the one made here.
        const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        close(fd);
        unlink(probe.c_str());
        return true;
    }
    // Without O_TRUNC the probe leaves the contents alone.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

bool set_immutable(const std::string& path, bool on) {
    int flags = 0;
    const int fd = open_flags_of(path, flags);
    if (fd < 0) return false;
    // The ioctl replaces the whole set of flags, so the others are read first and passed back
    // unchanged.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    const bool done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

bool is_immutable(const std::string& path) {
    int flags = 0;
    const int fd = open_flags_of(path, flags);
    if (fd < 0) return false;
    close(fd);
    return (flags & FS_IMMUTABLE_FL) != 0;
}

read_only_file::read_only_file(const std::string& path) : path_(path) {
    struct stat info;
    if (lstat(path_.c_str(), &info) != 0) {
        why_ = path_ + " does not exist: " + std::strerror(errno);
        return;
    }
    mode_ = info.st_mode & 07777;
    const bool folder = S_ISDIR(info.st_mode);
    if (geteuid() == 0) {
        immutable_ = set_immutable(path_, true);
        if (!immutable_) why_ = "root cannot make " + path_ + " immutable here (chattr +i)";
    } else if (chmod(path_.c_str(), mode_ & ~static_cast<mode_t>(0222)) != 0) {
        why_ = "cannot clear the write bits of " + path_ + ": " + std::strerror(errno);
    }
    if (why_.empty() && still_writable(path_, folder))
        why_ = path_ + " can still be written by this user";
    ok_ = why_.empty();
}

read_only_file::~read_only_file() {
    // immutable_ is set only when the flag was really applied. A mode_ of 0 covers a path that was
    // not found, where nothing is to be restored.
    if (immutable_)
        set_immutable(path_, false);
    else if (mode_ != 0)
        chmod(path_.c_str(), mode_);
}

}  // namespace kqtest
