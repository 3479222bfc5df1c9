#include "src/platform/replace_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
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

// "kq" and six characters of [A-Za-z0-9], for a name nobody else is using. The mark keeps a
// user's own ".my_own.txt.backup" from ever passing for a dead writer's temporary.
constexpr char temporary_mark[] = "kq";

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
    std::string end = temporary_mark;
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

// Keeps the signals that remove the live temporaries waiting while this lives: no such signal
// may end the process between a name's making and the note of it, or the name would outlive it.
class cleaned_signals_held {
public:
    cleaned_signals_held() {
        sigset_t cleaned;
        sigemptyset(&cleaned);
        for (int sig : cleaned_signals) sigaddset(&cleaned, sig);
        sigprocmask(SIG_BLOCK, &cleaned, &previous_);
    }
    ~cleaned_signals_held() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    cleaned_signals_held(const cleaned_signals_held&) = delete;
    cleaned_signals_held& operator=(const cleaned_signals_held&) = delete;

private:
    sigset_t previous_;
};

void lock(int fd, int how) {
    // A file system without flock leaves the temporary unlocked, and so never taken for a dead
    // writer's either: a sweeping writer cannot lock it.
    while (flock(fd, how) != 0 && errno == EINTR) {
    }
}

// Where a file of no name can be linked from.
std::string linkable_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name in folder is still the file open at fd.
bool still_named(int folder, const std::string& name, int fd) {
    struct stat there {}, held {};
    return fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
           same_file(there, held);
}

// A temporary of the target's, as this helper names them: "." + the target's name + ".kq" + six
// characters of [A-Za-z0-9].
bool is_temporary_of(const char* entry, const std::string& name) {
    const std::size_t length = std::strlen(entry);
    if (length != name.size() + 10 || entry[0] != '.' || name.compare(0, name.size(), entry + 1, name.size()) != 0 ||
        entry[name.size() + 1] != '.' || std::strncmp(entry + name.size() + 2, temporary_mark, 2) != 0)
        return false;
    for (const char* c = entry + name.size() + 4; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
    return true;
}

// Removes the temporaries of the target's whose writers are gone: a writer killed where no
// handler runs (SIGKILL, a crash, a power cut on a file system without O_TMPFILE) leaves its
// temporary behind, and every temporary alive holds a lock on itself. A regular file of the
// target's name pattern that can be locked has no writer left; what cannot be read or locked
// stays, as not known to be dead.
void remove_dead_temporaries(int folder, const std::string& name) {
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* entries = fdopendir(listed);
    if (!entries) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        if (!is_temporary_of(entry->d_name, name)) continue;
        struct stat facts {};
        // Never opened unless regular: opening a device may do something of its own.
        if (fstatat(folder, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode)) continue;
        const int fd = openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(folder, entry->d_name, fd)) unlinkat(folder, entry->d_name, 0);
        ::close(fd);
    }
    closedir(entries);
}

// A file of no name in the folder, which the kernel discards with its last descriptor, whatever
// ends the writer; -1 where the file system has none (and the temporary gets a name). It is
// linked into place from /proc/self/fd, so that file must be there to link it.
int anonymous_file(int folder, int& error) {
    const int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Refused by the file system (or, before Linux 3.11, taken for a folder to open).
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) error = errno;
        return -1;
    }
    struct stat seen {}, held {};
    const std::string self = linkable_path(fd);
    if (stat(self.c_str(), &seen) != 0 || fstat(fd, &held) != 0 || !same_file(seen, held)) {
        ::close(fd);
        return -1;
    }
    lock(fd, LOCK_EX);
    return fd;
}

// A temporary of the target's with a name, made and locked; -1 with errno when none can be made.
int named_temporary(int folder, const std::string& target, std::string& name) {
    for (int tries = 0; tries < 100; ++tries) {
        name = "." + target + "." + random_end();
        const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        // A sweeping writer may have taken the name for a dead writer's before the lock was
        // taken: it holds the lock until it has removed the name, and another is made.
        lock(fd, LOCK_EX);
        if (still_named(folder, name, fd)) return fd;
        ::close(fd);
    }
    name.clear();
    return -1;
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

replacement::replacement(const std::string& target) : folder_(target) {
    if (!folder_.ok()) {
        make_error_ = folder_.error();
        return;
    }
    remove_dead_temporaries(folder_.fd(), folder_.name());
    fd_ = anonymous_file(folder_.fd(), make_error_);
    if (fd_ < 0 && make_error_ == 0) {
        const cleaned_signals_held held;
        fd_ = named_temporary(folder_.fd(), folder_.name(), temporary_);
        if (fd_ < 0) make_error_ = errno;
        else slot_ = claim_slot(folder_.fd(), temporary_);
    }
    if (fd_ >= 0) out_ = file_writer(fd_);
}

replacement::~replacement() {
    // The name goes while the lock still says the file is alive.
    if (!temporary_.empty()) unlinkat(folder_.fd(), temporary_.c_str(), 0);
    if (fd_ >= 0) ::close(fd_);
    release_slot(slot_);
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

int replacement::link_anonymous_file() {
    const std::string self = linkable_path(fd_);
    const int folder = folder_.fd();
    const cleaned_signals_held held;
    for (int tries = 0; tries < 100; ++tries) {
        temporary_ = "." + folder_.name() + "." + random_end();
        if (linkat(AT_FDCWD, self.c_str(), folder, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            slot_ = claim_slot(folder, temporary_);
            return 0;
        }
        if (errno != EEXIST) break;
    }
    temporary_.clear();
    return errno;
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
    const int folder = folder_.fd();
    const char* name = folder_.name().c_str();
    bool linked = false;
    if (error == 0 && temporary_.empty()) {
        // A link, unlike a rename, fails when the name is taken: the file of no name goes
        // straight to the target's name, or nowhere. Where nothing has the name yet (a first
        // start laying out its files) that leaves no moment at all in which a writer killed
        // outright could leave a named temporary behind.
        const std::string self = linkable_path(fd_);
        if (linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0) linked = true;
        else if (keep_existing || errno != EEXIST) error = errno;
    }
    if (error == 0 && !linked) {
        // A rename cannot take a file of no name: it gets a temporary's name first.
        if (temporary_.empty()) error = link_anonymous_file();
        const char* temporary = temporary_.c_str();
        if (error == 0 && keep_existing && linkat(folder, temporary, folder, name, 0) != 0) error = errno;
        if (error == 0 && !keep_existing && renameat(folder, temporary, folder, name) != 0) error = errno;
    }
    // After a link the temporary is a second name of the new file; after a rename it is gone.
    if (!temporary_.empty() && (error != 0 || keep_existing)) unlinkat(folder, temporary_.c_str(), 0);
    // Closed only once in place: until then its lock tells a sweeping writer that it is alive.
    // Whether its bytes are safe the sync has said, where that matters.
    ::close(fd_);
    fd_ = -1;
    if (error == 0 && synced_) sync_folder_at(folder, ".");
    temporary_.clear();
    release_slot(slot_);
    slot_ = -1;
    return error;
}

hidden_name::hidden_name(const std::string& path) : folder_(path) {
    if (!folder_.ok()) return;
    const int folder = folder_.fd();
    const std::string& name = folder_.name();
    // Before the lock: a dead writer's hidden name for this very file would pass for alive.
    remove_dead_temporaries(folder, name);
    fd_ = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat facts {};
    if (fd_ < 0 || fstat(fd_, &facts) != 0 || !S_ISREG(facts.st_mode)) return;
    // Shared: two writers may each hold a name for the same file.
    lock(fd_, LOCK_SH);
    const cleaned_signals_held held;
    for (int tries = 0; tries < 100; ++tries) {
        const std::string hidden = "." + name + "." + random_end();
        if (linkat(folder, name.c_str(), folder, hidden.c_str(), 0) == 0) {
            hidden_ = hidden;
            slot_ = claim_slot(folder, hidden_);
            break;
        }
        if (errno != EEXIST) return;
    }
    // The name may have been given to another file between the open and the link.
    if (ok() && !still_named(folder, hidden_, fd_)) {
        unlinkat(folder, hidden_.c_str(), 0);
        hidden_.clear();
    }
}

hidden_name::~hidden_name() {
    if (ok()) unlinkat(folder_.fd(), hidden_.c_str(), 0);
    if (fd_ >= 0) ::close(fd_);
    release_slot(slot_);
}

int hidden_name::restore() {
    if (!ok()) return ENOENT;
    if (renameat(folder_.fd(), hidden_.c_str(), folder_.fd(), folder_.name().c_str()) != 0) return errno;
    hidden_.clear();
    return 0;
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
