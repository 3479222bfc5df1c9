#include "src/platform/replace_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// The live temporaries' names, kept where a signal handler can reach them without allocating:
// a fixed table of fixed buffers, a slot claimed and released with an atomic flag.
constexpr int live_slots = 8;
constexpr std::size_t live_name_size = 4096;
char live_names[live_slots][live_name_size];
std::atomic<bool> live_used[live_slots];

int claim_slot(const std::string& name) {
    if (name.size() >= live_name_size) return -1;
    for (int i = 0; i < live_slots; ++i) {
        bool expected = false;
        if (!live_used[i].load() && live_used[i].compare_exchange_strong(expected, true)) {
            std::memcpy(live_names[i], name.c_str(), name.size() + 1);
            return i;
        }
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0) live_used[slot].store(false);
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

void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    ::close(fd);
}

replacement::replacement(const std::string& target) : target_(target) {
    std::string pattern = folder_of(target) + "/." + name_of(target) + ".XXXXXX";
    // No signal may end the process between the file's making and the note of its name, or the
    // temporary would outlive it.
    sigset_t cleaned, previous;
    sigemptyset(&cleaned);
    for (int sig : cleaned_signals) sigaddset(&cleaned, sig);
    sigprocmask(SIG_BLOCK, &cleaned, &previous);
    fd_ = mkostemp(&pattern[0], O_CLOEXEC);
    make_error_ = fd_ < 0 ? errno : 0;
    if (fd_ >= 0) {
        path_ = pattern;
        slot_ = claim_slot(path_);
        out_ = file_writer(fd_);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

replacement::~replacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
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

int replacement::put_in_place(mode_t mode, const struct stat* owner, bool keep_existing) {
    if (fd_ < 0) return make_error_;
    int error = out_.error();
    if (error == 0 && synced_ && fsync(fd_) != 0) error = errno;
    // Root writing for a user must leave the user's file the user's.
    if (error == 0 && owner && geteuid() == 0 && fchown(fd_, owner->st_uid, owner->st_gid) != 0)
        error = errno;
    if (error == 0 && fchmod(fd_, mode & 0777) != 0) error = errno;
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    // A link, unlike a rename, fails when the name is taken.
    if (error == 0 && keep_existing && link(path_.c_str(), target_.c_str()) != 0) error = errno;
    if (error == 0 && !keep_existing && std::rename(path_.c_str(), target_.c_str()) != 0) error = errno;
    // After a link the temporary is a second name of the new file; after a rename it is gone.
    if (error != 0 || keep_existing) unlink(path_.c_str());
    if (error == 0 && synced_) sync_folder(folder_of(target_));
    path_.clear();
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
    for (int i = 0; i < live_slots; ++i)
        if (live_used[i].load()) unlink(live_names[i]);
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
