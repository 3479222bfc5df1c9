#include "src/platform/replace_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace keyquill {

void file_writer::write(std::string_view bytes) {
    while (error_ == 0 && !bytes.empty()) {
        const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
        if (done < 0) {
            if (errno != EINTR) error_ = errno;
            continue;
        }
        if (done == 0) {
            error_ = EIO;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
}

namespace {

// The live temporaries, kept where a signal handler can reach them without allocating: a fixed
// table of each one's folder and name, a slot claimed and released with an atomic flag.
constexpr int live_slots = 8;
constexpr std::size_t live_name_size = NAME_MAX + 1;
struct live_temporary {
    std::atomic<bool> used;
    int folder;
    char name[live_name_size];
};
live_temporary live[live_slots];

int claim_slot(int folder, const std::string& name) {
    if (name.size() >= live_name_size) return -1;
    for (int i = 0; i < live_slots; ++i) {
        bool expected = false;
        if (!live[i].used.load() && live[i].used.compare_exchange_strong(expected, true)) {
            live[i].folder = folder;
            std::memcpy(live[i].name, name.c_str(), name.size() + 1);
            return i;
        }
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0) live[slot].used.store(false);
}

// Six characters of [A-Za-z0-9], as mkostemp makes them, for a name nobody else is using.
std::string random_end() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> counter{0};
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                              (counter.fetch_add(1) * 0x9e3779b97f4a7c15ull);
        for (unsigned char& byte : bytes) {
            mixed = (mixed ^ (mixed >> 31)) * 0xbf58476d1ce4e5b9ull;
            byte = static_cast<unsigned char>(mixed >> 56);
        }
    }
    std::string end;
    for (unsigned char byte : bytes) end += letters[byte % (sizeof letters - 1)];
    return end;
}

bool folder_is_owned_by(int folder, uid_t user) {
    struct stat facts {};
    return fstatat(folder, ".", &facts, 0) == 0 && facts.st_uid == user;
}

// sync_folder for a folder relative to another's descriptor.
void sync_folder_at(int at, const char* folder) {
    const int fd = openat(at, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    ::close(fd);
}

constexpr int cleaned_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_and_reraise(int sig) {
    remove_live_temporaries();
    // Installed with SA_RESETHAND and SA_NODEFER: the raise takes the default action at once.
    raise(sig);
}

}  // namespace

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void sync_folder(const std::string& folder) { sync_folder_at(AT_FDCWD, folder.c_str()); }

replacement::replacement(const std::string& target) : target_(target), folder_(target) {
    if (!folder_.ok()) {
        make_error_ = folder_.error();
        return;
    }
    // No signal may end the process between the file's making and the note of its name, or the
    // temporary would outlive it.
    sigset_t cleaned, previous;
    sigemptyset(&cleaned);
    for (int sig : cleaned_signals) sigaddset(&cleaned, sig);
    sigprocmask(SIG_BLOCK, &cleaned, &previous);
    // Made in the folder as it was opened, never through a link in the target's place.
    for (int tries = 0; fd_ < 0 && tries < 100; ++tries) {
        const std::string name = "." + folder_.name() + "." + random_end();
        fd_ = openat(folder_.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) temporary_ = name;
        else if (errno != EEXIST) break;
    }
    make_error_ = fd_ < 0 ? errno : 0;
    if (fd_ >= 0) {
        slot_ = claim_slot(folder_.fd(), temporary_);
        out_ = file_writer(fd_);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

replacement::~replacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) unlinkat(folder_.fd(), temporary_.c_str(), 0);
    release_slot(slot_);
}

std::string replacement::temporary_path() const {
    return temporary_.empty() ? std::string() : folder_of(target_) + "/" + temporary_;
}

int replacement::sync() {
    if (fd_ < 0) return make_error_;
    if (out_.ok() && fsync(fd_) != 0) out_.set_error(errno);
    return out_.error();
}

int replacement::commit(mode_t mode, const struct stat* owner) { return put_in_place(mode, owner, false); }

int replacement::commit_if_absent(mode_t mode, const struct stat* owner) {
    return put_in_place(mode, owner, true);
}

int replacement::put_in_place(mode_t mode, const struct stat* owner, bool keep_existing) {
    if (fd_ < 0) return make_error_;
    int error = out_.error();
    if (error == 0 && synced_ && fsync(fd_) != 0) error = errno;
    // Root writing for a user must leave the user's file the user's; but only in a folder of that
    // user's, or a folder of root's (reached through a folder the user could swap, or laid out by
    // root) would get a file handed to the user.
    if (error == 0 && owner && geteuid() == 0 && folder_is_owned_by(folder_.fd(), owner->st_uid) &&
        fchown(fd_, owner->st_uid, owner->st_gid) != 0)
        error = errno;
    if (error == 0 && fchmod(fd_, mode & 0777) != 0) error = errno;
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    const int folder = folder_.fd();
    const char* temporary = temporary_.c_str();
    const char* name = folder_.name().c_str();
    // A link, unlike a rename, fails when the name is taken.
    if (error == 0 && keep_existing && linkat(folder, temporary, folder, name, 0) != 0) error = errno;
    if (error == 0 && !keep_existing && renameat(folder, temporary, folder, name) != 0) error = errno;
    // After a link the temporary is a second name of the new file; after a rename it is gone.
    if (error != 0 || keep_existing) unlinkat(folder, temporary, 0);
    if (error == 0 && synced_) sync_folder_at(folder, ".");
    temporary_.clear();
    release_slot(slot_);
    slot_ = -1;
    return error;
}

int replace_file(const std::string& target, std::string_view bytes, mode_t mode) {
    replacement file(target);
    if (!file.ok()) return file.error();
    file.out().write(bytes);
    return file.commit(mode);
}

mode_t new_file_mode() {
    const mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

void remove_live_temporaries() {
    for (live_temporary& temporary : live)
        if (temporary.used.load()) unlinkat(temporary.folder, temporary.name, 0);
}

void remove_temporaries_on_signal() {
    struct sigaction action {};
    action.sa_handler = remove_and_reraise;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int sig : cleaned_signals) {
        struct sigaction previous {};
        sigaction(sig, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
    }
}

}  // namespace keyquill
