#pragma once
// Temporary folders that go away with everything in them, whatever a test did to their contents.
#include <sys/types.h>

#include <string>

namespace kqtest {

// Removes a whole tree: immutable flags are taken off and folder modes opened first, since tests
// make files unwritable and folders unreadable on purpose. Links are removed, never followed.
void remove_tree(const std::string& path);

// A fresh folder under $TMPDIR (else /tmp), removed with its contents at the end of this. A child
// forked off the owner leaves it alone, so that a child ending through exit() cannot take the
// parent's folder with it.
class scratch_folder {
public:
    explicit scratch_folder(const std::string& prefix = "keyquill-test");
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }
    std::string path(const std::string& relative) const { return path_ + "/" + relative; }
    // Leaves the folder in place, for a look at a failing case's files.
    void keep() { keep_ = true; }

private:
    std::string path_;
    pid_t owner_;
    bool keep_ = false;
};

// Works in the folder while this lives, then goes back to where the process was.
class inside_folder {
public:
    explicit inside_folder(const std::string& path);
    ~inside_folder();
    inside_folder(const inside_folder&) = delete;
    inside_folder& operator=(const inside_folder&) = delete;
    bool ok() const { return ok_; }

private:
    int back_;
    bool ok_ = false;
};

}  // namespace kqtest
