#pragma once
// The one way the coach writes a file of the user's: the current file is first kept as FILE.bak
// (replacing an older copy), and each of the two is written to a temporary file in the same
// folder, synced and renamed into place. A crash or a full disk at any moment leaves either
// the old file or the new one whole, and a copy that cannot be made stops everything.
#include <functional>
#include <string>
#include <string_view>

namespace keyquill::coach {

// Writes to a descriptor as it is given, and keeps the first failure instead of going on.
class file_writer {
public:
    explicit file_writer(int fd) : fd_(fd) {}
    void write(std::string_view bytes);
    bool ok() const { return error_ == 0; }
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

// Writes the new contents; returns an empty string, or the line that says why the file is to
// stay as it is after all.
using file_producer = std::function<std::string(file_writer&)>;

// Replaces the file at path by what produce writes. The new file and the copy get the old one's
// permission bits, and its owner when root writes them. Returns an empty string when done,
// otherwise one line saying why nothing was replaced.
std::string replace_user_file(const std::string& path, const file_producer& produce);

// The name of the copy that replace_user_file keeps.
inline std::string backup_name(const std::string& path) { return path + ".bak"; }

}  // namespace keyquill::coach
