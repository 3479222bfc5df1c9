#pragma once
// The one way a file is replaced whole, by keyquill and keyquill-coach alike: the new bytes go to
// a temporary file made in the target's own folder, reached as installation_root.hpp says (so
// never through a link inside the installation), every byte is written and checked, the file is
// synced and given its mode (the 0777 bits only: no set-id or sticky bit is ever carried over),
// and only then renamed onto the target. Until that rename the target is untouched.
//
// The temporary is a file of no name (O_TMPFILE), which the kernel discards however its writer
// ends, SIGKILL and a crash included; it gets a name only for the moment of its rename. Where the
// file system has none, it is named "." + the target's name + ".kq" + six of [A-Za-z0-9], removed
// on every failure and on a signal that ends the process, and locked while its writer lives: the
// next writer of the same target removes those whose writer is gone (regular, of that pattern,
// and lockable), which a SIGKILL or a crash may have left.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "src/platform/installation_root.hpp"

struct stat;

namespace keyquill {

// Writes to a descriptor as it is given, and keeps the first failure instead of going on.
class file_writer {
public:
    explicit file_writer(int fd) : fd_(fd) {}
    void write(std::string_view bytes);
    bool ok() const { return error_ == 0; }
    int error() const { return error_; }
    // Marks the writer failed with this errno; a producer that meets its own error says so here.
    void set_error(int error) {
        if (error_ == 0) error_ = error;
    }

private:
    int fd_;
    int error_ = 0;
};

// A temporary file beside the target, committed by rename or removed.
class replacement {
public:
    // Removes what dead writers of the target left, then makes the temporary in the target's
    // folder; ok() is false and error() says why when it cannot be made.
    explicit replacement(const std::string& target);
    ~replacement();
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;

    bool ok() const { return fd_ >= 0 && out_.ok(); }
    int error() const { return fd_ < 0 ? make_error_ : out_.error(); }
    int fd() const { return fd_; }
    file_writer& out() { return out_; }

    // Syncs, sets the mode (mode & 0777) and, when owner is given, root commits and the target's
    // folder is owner's, its owner and group, closes and renames onto the target, then syncs the
    // folder. 0 or the errno of the first failure, after which the target is as it was and the
    // temporary gone.
    int commit(mode_t mode, const struct stat* owner = nullptr);

    // As commit, but the temporary takes the target's name only while no file has it: a file
    // that appeared meanwhile is left as it is and EEXIST returned, the temporary gone.
    int commit_if_absent(mode_t mode, const struct stat* owner = nullptr);

    // For a file made again from others whenever it is found damaged: the commit then neither
    // syncs it nor its folder, since a crash can cost it only the time of a rebuild.
    void derived() { synced_ = false; }

    // Syncs what is written so far, so that the caller may act on the new bytes being safe
    // before the commit; 0 or the errno. A failure also fails the commit.
    int sync();

private:
    int put_in_place(mode_t mode, const struct stat* owner, bool keep_existing);
    // Gives the file of no name a temporary's name in its folder: 0 or the errno.
    int link_anonymous_file();

    path_folder folder_;     // the target's folder: where the temporary is made and renamed
    std::string temporary_;  // the temporary's name in it
    int fd_ = -1;
    int make_error_ = 0;
    file_writer out_{-1};
    int slot_ = -1;
    bool synced_ = true;
};

// A second name for an existing regular file, hidden beside it as a temporary is and removed as a
// temporary is (with this, by a signal, or by the next writer once this process is gone); for a
// writer that renames another file over it and may have to put it back.
class hidden_name {
public:
    // Gives the file at path (not followed) its second name; ok() is false when it cannot.
    explicit hidden_name(const std::string& path);
    ~hidden_name();
    hidden_name(const hidden_name&) = delete;
    hidden_name& operator=(const hidden_name&) = delete;

    bool ok() const { return !hidden_.empty(); }
    // Renames the file back to path, over whatever is there; 0 or the errno.
    int restore();

private:
    path_folder folder_;
    std::string hidden_;
    int fd_ = -1;  // holds a lock, so that no writer takes the name for a dead one's
    int slot_ = -1;
};

// Replaces target by bytes with that mode: 0 or the errno of the first failure.
int replace_file(const std::string& target, std::string_view bytes, mode_t mode);

// The mode a file made afresh gets: 0666 less the umask, as open(2) would give it.
mode_t new_file_mode();

// The folder part of a path ("." for a bare name) and the name part.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

// Syncs a folder so that the renames in it are durable; a failure is not reported, since what is
// already in place stays so.
void sync_folder(const std::string& folder);

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that remove every temporary still
// open and then end the process by the same signal. A signal the caller's shell ignores stays
// ignored. For programs that have no handlers of their own for these signals.
void remove_temporaries_on_signal();

// Removes every temporary still open; async-signal-safe, for a program's own signal handlers.
void remove_live_temporaries();

}  // namespace keyquill
