#include "src/coach/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace keyquill::coach {

void file_writer::write(std::string_view bytes) {
    while (error_ == 0 && !bytes.empty()) {
        const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
        if (done < 0) {
            if (errno != EINTR) error_ = errno;
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
}

namespace {

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file made here and nowhere else: O_EXCL refuses a name that exists, O_NOFOLLOW a link
// planted under it, so no other file is ever written through it.
struct temporary_file {
    std::string path;
    int fd = -1;

    temporary_file(const std::string& folder, const std::string& name, mode_t mode) {
        static std::mt19937_64 draw{std::random_device{}()};
        for (int attempt = 0; attempt < 100; ++attempt) {
            path = folder + "/." + name + "." + std::to_string(getpid()) + "." +
                   std::to_string(draw() % 1000000000);
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0 || errno != EEXIST) break;
        }
        if (fd < 0) path.clear();
    }
    ~temporary_file() {
        if (fd >= 0) close(fd);
        if (!path.empty()) unlink(path.c_str());
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    // Syncs, sets the owner and mode of the old file, closes and renames onto target; 0 or the
    // errno of the first failure.
    int commit(const std::string& target, const struct stat* old) {
        int error = 0;
        if (fsync(fd) != 0) error = errno;
        // Root importing for a user must leave the user's file the user's; anyone else can
        // only keep their own, so a refusal changes nothing.
        if (error == 0 && old && geteuid() == 0) (void)!fchown(fd, old->st_uid, old->st_gid);
        if (error == 0 && old && fchmod(fd, old->st_mode & 07777) != 0) error = errno;
        if (close(fd) != 0 && error == 0) error = errno;
        fd = -1;
        if (error == 0 && rename(path.c_str(), target.c_str()) != 0) error = errno;
        if (error == 0) path.clear();
        return error;
    }
};

// The renames are durable only once the folder itself is synced; a failure here loses nothing
// that is already in place, so it is not reported.
void sync_folder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Copies the open file to path.bak; 0 or the errno of the first failure.
int keep_copy(int source, const std::string& path, const struct stat& old) {
    temporary_file copy(folder_of(path), name_of(backup_name(path)), S_IRUSR | S_IWUSR);
    if (copy.fd < 0) return errno;
    file_writer out(copy.fd);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        out.write(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (!out.ok()) return out.error();
    }
    const int error = copy.commit(backup_name(path), &old);
    // The copy must be on disk before the file it copies can be replaced.
    if (error == 0) sync_folder(folder_of(path));
    return error;
}

}  // namespace

std::string replace_user_file(const std::string& path, const file_producer& produce) {
    const std::string folder = folder_of(path);
    struct stat old;
    bool had_file = false;

    const int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0 && errno != ENOENT)
        return "Cannot read " + path + " to keep a copy of it: " + std::strerror(errno) +
               "; nothing was replaced";
    if (source >= 0) {
        int error = fstat(source, &old) == 0 ? 0 : errno;
        if (error == 0) {
            had_file = true;
            error = keep_copy(source, path, old);
        }
        close(source);
        if (error != 0)
            return "Cannot keep a copy of " + path + " as " + backup_name(path) + ": " +
                   std::strerror(error) + "; nothing was replaced";
    }

    // Without an old file the new one gets the usual mode for a new file, the umask's.
    temporary_file fresh(folder, name_of(path), had_file ? S_IRUSR | S_IWUSR : 0666);
    if (fresh.fd < 0)
        return "Cannot write a new " + path + ": " + std::strerror(errno) +
               "; the text there is unchanged";
    file_writer out(fresh.fd);
    const std::string refused = produce(out);
    if (!refused.empty()) return refused;
    int error = out.error();
    if (error == 0) error = fresh.commit(path, had_file ? &old : nullptr);
    if (error != 0)
        return "Cannot write a new " + path + ": " + std::strerror(error) +
               "; the text there is unchanged";
    sync_folder(folder);
    return {};
}

}  // namespace keyquill::coach
