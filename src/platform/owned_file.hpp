#pragma once
// A stdio stream with one owner. Most of the program's files are opened, used for one short job
// and closed again; this keeps each of those jobs to an open line and, where a failed close
// matters, a close line, each carrying the message and status the user sees.
#include <cstddef>
#include <cstdio>
#include <string>

namespace keyquill {

class owned_file {
public:
    owned_file() = default;
    explicit owned_file(FILE* stream) : stream_(stream) {}
    owned_file(owned_file&& other) noexcept : stream_(other.release()) {}
    owned_file& operator=(owned_file&& other) noexcept;
    owned_file(const owned_file&) = delete;
    owned_file& operator=(const owned_file&) = delete;
    // A close that nobody checks: only for streams whose failed close could lose nothing.
    ~owned_file();

    FILE* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }

    // Closes the stream; false when the close failed (the stream is gone either way).
    bool close();
    // Closes the stream, ending the process with the message and status when that fails.
    void close_or_die(const char* message, int status);

private:
    FILE* release();
    FILE* stream_ = nullptr;
};

// A descriptor with one owner, closed on every way out, a thrown error's too: for files that are
// only read, whose close can lose nothing.
class owned_fd {
public:
    explicit owned_fd(int fd = -1) : fd_(fd) {}
    owned_fd(owned_fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    owned_fd& operator=(owned_fd&& other) noexcept;
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    ~owned_fd();

    int get() const { return fd_; }

private:
    int fd_;
};

// Opens a regular file for open(2) with these flags (O_CREAT makes it 0666 less the umask);
// anything else there counts as missing. Inside the installation no link is followed at any part
// of the path (see installation_root.hpp); outside it, links are. The descriptor, or -1.
int open_regular(const char* path, int flags);

// Reads size bytes at offset at, short reads and interruptions made up: false on an error or an
// end of file before them.
bool read_exactly(int fd, void* into, std::size_t size, std::uint64_t at);

// What open_regular_no_link gives for a link, a FIFO, a device or a folder.
constexpr int not_a_regular_file = -2;

// Opens an existing regular file for open(2) with these flags, following no final link and never
// waiting on a FIFO: the descriptor, -1 with errno (ENOENT when nothing is there, ELOOP for a
// link on the way inside the installation), or not_a_regular_file. For files replaced whole,
// where a planted link must not be written through.
int open_regular_no_link(const char* path, int flags);

// The first `most` bytes of a small file read as open_regular_no_link opens it; empty when it is
// missing, no regular file or unreadable. For files that are only ever a few lines long, so that a
// huge or endless one in their place costs no more than that.
std::string read_small_file(const char* path, std::size_t most);

// The same with a stdio mode ("r", "r+", "w", "w+", "a", "b" ignored); an empty owner when the
// file is missing or not a regular file. Emptying waits until the file is known to be regular.
owned_file open_regular(const char* path, const char* mode);

// Opens the file as open_regular does, ending the process with the message and status when it
// cannot be opened.
owned_file open_or_die(const char* path, const char* mode, const char* message, int status);

// The same, holding an exclusive flock on the file until the stream is closed; a "w" mode empties
// the file only once the lock is held. Files that several runs may write at once go through this.
owned_file open_locked_or_die(const char* path, const char* mode, const char* message, int status);

}  // namespace keyquill
