/*
 * Mounts a size-capped tmpfs on a scratch folder so that a test can meet a full disk. The
 * constructor leaves either mounted_ set or a reason in why_, and the destructor unmounts before
 * folder_, a member, is destroyed.
 */
#include "tests/support/small_fs.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kqtest {

small_file_system::small_file_system(std::size_t bytes) : folder_("kq_small_fs") {
    if (folder_.path().empty()) {
        why_ = "no scratch folder for the file system";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_ = std::string("a small tmpfs cannot be mounted here: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

small_file_system::~small_file_system() {
    // Detached, so that a descriptor a failed test left open cannot keep the scratch folder busy.
    if (mounted_) umount2(folder_.path().c_str(), MNT_DETACH);
}

// Needs ok() first: without the mount this would fill whatever file system holds the scratch
// folder.
bool small_file_system::fill(std::size_t leave) const {
    struct statvfs space {};
    if (statvfs(path().c_str(), &space) != 0) return false;
    const std::size_t free_bytes = static_cast<std::size_t>(space.f_bavail) * space.f_frsize;
    std::size_t left = free_bytes > leave ? free_bytes - leave : 0;
    const int fd = open(path("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<char> block(1 << 16, 'f');
    while (left > 0) {
        const std::size_t size = std::min(left, block.size());
        // A short or failed write means the space ran out, so the loop ends early and fill still
        // returns true.
        if (write(fd, block.data(), size) != static_cast<ssize_t>(size)) break;
        left -= size;
    }
    // Single bytes for what a partly used page still holds.
    if (leave == 0)
        while (write(fd, block.data(), 1) == 1) {
        }
    close(fd);
    return true;
}

}  // namespace kqtest
