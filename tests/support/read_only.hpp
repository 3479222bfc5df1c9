#pragma once
// Files the program must find unwritable. File modes do not stop root, so for root the file is
// made immutable instead; for anyone else its mode is cleared of every write bit.
#include <sys/types.h>

#include <string>

namespace kqtest {

// Sets or clears the immutable flag (root only); false when the file system has no such flag.
bool set_immutable(const std::string& path, bool on);
bool is_immutable(const std::string& path);

// Makes the file or folder unwritable for the caller while this lives, and writable again however
// the test ends. Whether that worked is checked by trying to open it for writing, not assumed:
// a file system without the immutable flag, or a root without the right to set it, cannot do it,
// and ok() is then false with the reason in why(), for the test to skip with.
class read_only_file {
public:
    explicit read_only_file(const std::string& path);
    ~read_only_file();
    read_only_file(const read_only_file&) = delete;
    read_only_file& operator=(const read_only_file&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

private:
    std::string path_;
    bool ok_ = false;
    bool immutable_ = false;
    mode_t mode_ = 0;
    std::string why_;
};

}  // namespace kqtest
