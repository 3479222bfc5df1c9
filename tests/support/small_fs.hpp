#pragma once
// A file system that fills up: a small tmpfs mounted on a scratch folder while this lives. Only
// a process allowed to mount gets one; elsewhere ok() is false and why() says so, for the test to
// skip with.
#include <cstddef>
#include <string>

#include "tests/support/scratch.hpp"

namespace kqtest {

class small_file_system {
public:
    explicit small_file_system(std::size_t bytes);
    ~small_file_system();
    small_file_system(const small_file_system&) = delete;
    small_file_system& operator=(const small_file_system&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return folder_.path(); }
    std::string path(const std::string& relative) const { return folder_.path(relative); }

    // Takes every byte still free but about `leave` with a filler file, so that a write needing
    // more fails part way; false when the filler could not be made.
    bool fill(std::size_t leave = 0) const;

private:
    scratch_folder folder_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace kqtest
