#pragma once
// A stdio stream with one owner. Most of the program's files are opened, used for one short job
// and closed again; this keeps each of those jobs to an open line and, where a failed close
// matters, a close line, each carrying the message and status the user sees.
#include <cstdio>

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

// Opens the file, ending the process with the message and status when it cannot be opened.
owned_file open_or_die(const char* path, const char* mode, const char* message, int status);

}  // namespace keyquill
