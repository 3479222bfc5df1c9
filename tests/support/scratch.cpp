/*
 * Gives a test its own temporary folder and removes it afterwards, and can move the process into a
 * folder and back. The folder's path stays empty when it cannot be made, which users must check.
 * Removal ignores errors and goes as far as it can.
 */
#include "tests/support/scratch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/files.hpp"
#include "tests/support/read_only.hpp"

namespace kqtest {

void remove_tree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    // An immutable entry can be neither deleted nor given a new mode, so this comes before both.
    set_immutable(path, false);
    if (!S_ISDIR(info.st_mode)) {
        unlink(path.c_str());
        return;
    }
    // The owner needs all three rights on a folder to list and empty it.
    chmod(path.c_str(), 0700);
    for (const std::string& name : names_in(path)) remove_tree(path + "/" + name);
    rmdir(path.c_str());
}

scratch_folder::scratch_folder(const std::string& prefix) : owner_(getpid()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

scratch_folder::~scratch_folder() {
    // A forked child holds a copy of this object; the process check keeps it from deleting the
    // parent's folder.
    if (!path_.empty() && !keep_ && getpid() == owner_) remove_tree(path_);
}

// A descriptor still leads back if the old folder is renamed meanwhile.
inside_folder::inside_folder(const std::string& path) : back_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    ok_ = back_ >= 0 && chdir(path.c_str()) == 0;
}

inside_folder::~inside_folder() {
    if (back_ < 0) return;
    // Nothing sensible is left to do when the way back is gone; the next check will say so.
    [[maybe_unused]] const int back = fchdir(back_);
    close(back_);
}

}  // namespace kqtest
