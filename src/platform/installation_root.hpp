#pragma once
// Which paths lie inside the installation, and how the folders holding them are reached. A path
// inside the installation is resolved beneath a descriptor of the installation folder with no
// link followed at any part of it: a link planted in place of speed/ would otherwise lead every
// write into the folder it names, and root, laying out or drilling for a user, would hand that
// user files anywhere at all. The installation folder itself may be a link, since the user named
// it; a path outside it (a file the user names, the installation image) is opened as it is named.
#include <string>

struct stat;

namespace keyquill {

// Makes folder the installation: the paths that begin with it and a slash lie inside it, and are
// resolved beneath it. Empty, as when the program starts, the working directory is the
// installation and every relative path lies inside it: keyquill changes into its folder and names
// its files relative to it. Gives back the installation set before.
std::string set_installation_root(const std::string& folder);

// The installation is folder while this lives; then it is the one before again.
class installation_root_scope {
public:
    explicit installation_root_scope(const std::string& folder) : before_(set_installation_root(folder)) {}
    ~installation_root_scope() { set_installation_root(before_); }
    installation_root_scope(const installation_root_scope&) = delete;
    installation_root_scope& operator=(const installation_root_scope&) = delete;

private:
    std::string before_;
};

// The folder that holds a path's last part, open for the *at calls: beneath the installation with
// no link followed when the path lies inside it, as named otherwise.
class path_folder {
public:
    explicit path_folder(const std::string& path);
    ~path_folder();
    path_folder(path_folder&& other) noexcept;
    path_folder& operator=(path_folder&& other) noexcept;
    path_folder(const path_folder&) = delete;
    path_folder& operator=(const path_folder&) = delete;

    bool ok() const { return error_ == 0; }
    // ENOENT for a folder that is not there, ELOOP for a link on the way, EXDEV for a path that
    // leads out of the installation; 0 when the folder is open.
    int error() const { return error_; }
    // The descriptor, AT_FDCWD for the working directory itself, -1 when it could not be opened.
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // Whether the path lies inside the installation, where its last part is not to be followed
    // either.
    bool inside() const { return inside_; }

private:
    void close_folder();
    int fd_ = -1;
    int error_ = 0;
    std::string name_;
    bool inside_ = false;
};

// lstat(2), with the path's folders reached as path_folder reaches them: 0, or -1 with errno.
int stat_no_link(const std::string& path, struct stat& facts);

// Opens a folder itself (for a lock on it, or to read it), following no link at its last part
// when it lies inside the installation: the descriptor, or -1 with errno.
int open_folder(const char* path);

}  // namespace keyquill
