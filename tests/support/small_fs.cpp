#include "tests/support/small_fs.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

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

bool small_file_system::fill() const {
    const int fd = open(path("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<char> block(1 << 16, 'f');
    // Large writes first for speed, then single bytes for what a partial page still holds.
    for (std::size_t size : {block.size(), std::size_t{1}})
        while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    close(fd);
    return true;
}

}  // namespace kqtest
