#include "src/cli/installation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "src/platform/installation_root.hpp"
#include "src/platform/owned_file.hpp"
#include "src/platform/replace_file.hpp"

namespace keyquill {

namespace {

constexpr const char folder_name[] = "/keyQuill";
// The file whose presence makes a folder an installation; its content is never read.
constexpr const char marker_name[] = "files";
// The reason below names the longest HOME whose folder's path keyquill reads whole.
static_assert(home_path_limit - (sizeof folder_name - 1) == 41, "the longest HOME is named in words");

}  // namespace

home_installation installation_of_home(const char* home) {
    home_installation place;
    if (!home) {
        place.unreachable = "HOME is not set";
        return place;
    }
    place.folder = std::string(home).substr(0, home_path_limit) + folder_name;
    place.marker = place.folder.substr(0, home_path_limit) + "/" + marker_name;
    if (!*home)
        place.unreachable = "HOME is not set";
    else if (place.folder.size() > home_path_limit)
        place.unreachable = "HOME is longer than 41 characters, and keyquill reads no more than the first 50 "
                            "characters of $HOME/keyQuill";
    return place;
}

std::string running_binary() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

namespace {

bool fail_with(std::string& error, const std::string& reason) {
    error = reason;
    return false;
}

bool fail_with(std::string& error, const std::string& what, int code) {
    return fail_with(error, what + ": " + std::strerror(code));
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name taken by anything at all, even a link to nothing.
bool is_present(const std::string& path) {
    struct stat st;
    return stat_no_link(path, st) == 0;
}

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A descriptor closed on every way out.
struct held_descriptor {
    int fd;
    ~held_descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Root laying out another user's folder makes what it makes that user's, as the user's own first
// start would have: a folder of root's in their home would keep their keyquill from writing.
bool give_away(int folder, const std::string& path, const struct stat& owner, std::string& error) {
    if (geteuid() != 0 || fchownat(folder, "", owner.st_uid, owner.st_gid, AT_EMPTY_PATH) == 0) return true;
    return fail_with(error, path, errno);
}

// The installation folder's missing pieces, and those above it, are made one by one as the user
// named them (a folder there may be a link), so a file where a folder belongs is named. owner
// becomes whose the deepest folder already there is, and so whose everything laid out is to be.
// A folder made here is opened without following: a link swapped into its place leads nowhere.
bool make_folders(const std::string& path, struct stat& owner, std::string& error) {
    held_descriptor at{::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (at.fd < 0 || fstat(at.fd, &owner) != 0) return fail_with(error, path, errno);
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        const std::string folder = path.substr(0, end);
        start = end + 1;
        if (part.empty()) continue;
        const bool made = mkdirat(at.fd, part.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) return fail_with(error, folder, errno);
        held_descriptor next{openat(at.fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (made ? O_NOFOLLOW : 0))};
        if (next.fd < 0) return fail_with(error, folder + ": not a folder");
        if (made && !give_away(next.fd, folder, owner, error)) return false;
        if (!made && fstat(next.fd, &owner) != 0) return fail_with(error, folder, errno);
        std::swap(at.fd, next.fd);
    }
    return true;
}

// A folder inside the installation must be one itself: what lies below a link there would be
// laid out wherever the link leads.
bool is_inner_folder(const std::string& folder, std::string& error) {
    struct stat st;
    if (stat_no_link(folder, st) != 0) return fail_with(error, folder, errno);
    if (S_ISLNK(st.st_mode))
        return fail_with(error, folder + " is a symbolic link, and no link inside an installation is followed: "
                                         "move it away and run setup again");
    if (!S_ISDIR(st.st_mode)) return fail_with(error, folder + ": not a folder");
    return true;
}

// The folders inside the installation that hold its files, those already there checked before
// anything is changed.
bool check_inner_folders(const std::string& dir, std::string& error) {
    for (const home_file& file : home_files) {
        const std::string folder = parent_of(dir + "/" + file.path);
        if (folder != dir && is_present(folder) && !is_inner_folder(folder, error)) return false;
    }
    return true;
}

// One folder inside the installation, made in the folder that holds it as that was reached, and
// owner's when made.
bool make_inner_folder(const std::string& folder, const struct stat& owner, std::string& error) {
    const path_folder holder(folder);
    if (!holder.ok()) return fail_with(error, folder, holder.error());
    const char* name = holder.name().c_str();
    const bool made = mkdirat(holder.fd(), name, 0777) == 0;
    if (!made && errno != EEXIST) return fail_with(error, folder, errno);
    if (!is_inner_folder(folder, error)) return false;
    const held_descriptor fresh{made ? openat(holder.fd(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1};
    if (made && fresh.fd < 0) return fail_with(error, folder, errno);
    return !made || give_away(fresh.fd, folder, owner, error);
}

bool read_whole(const std::string& path, std::string& bytes, std::string& error) {
    const int fd = open_regular(path.c_str(), O_RDONLY);
    if (fd < 0) return fail_with(error, path, errno == 0 ? ENOENT : errno);
    bytes.clear();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int code = errno;
            ::close(fd);
            return fail_with(error, path, code);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

// Only a regular file itself serves: anything else would pass for kept and then make keyquill's
// start fail, and keyquill-coach follows no link at the user's files, so a link even to a
// regular file would make every coach command that reads or replaces it fail.
const char* broken_user_file(const std::string& dir) {
    for (const home_file& file : home_files) {
        if (file.whose != owner::user) continue;
        const std::string target = dir + "/" + file.path;
        struct stat st;
        if (stat_no_link(target, st) == 0 && !S_ISREG(st.st_mode)) return file.path;
    }
    return nullptr;
}

// The first file of an installation the folder lacks, or nullptr when it has them all.
const char* missing_file(const std::string& folder) {
    for (const home_file& file : home_files)
        if (!is_regular_file(folder + "/" + file.path)) return file.path;
    return nullptr;
}

// The order files are put in place: the marker last, since keyquill takes a folder with a marker
// for a whole installation.
std::vector<const home_file*> placing_order() {
    std::vector<const home_file*> order;
    const home_file* marker = nullptr;
    for (const home_file& file : home_files) {
        if (std::strcmp(file.path, marker_name) == 0)
            marker = &file;
        else
            order.push_back(&file);
    }
    if (marker) order.push_back(marker);
    return order;
}

}  // namespace

std::string installed_image(const std::string& binary) {
    if (binary.empty()) return "";
    const std::string candidate = parent_of(binary) + "/" + image_from_binary;
    if (missing_file(candidate)) return "";
    // The binary's folder is already free of links, so "bin/.." can be read as the prefix.
    return std::filesystem::path(candidate).lexically_normal().string();
}

bool find_image(const std::string& from, const std::string& binary, std::string& image, std::string& error) {
    if (!from.empty()) {
        if (const char* missing = missing_file(from))
            return fail_with(error, from + " is not a keyquill installation image: " + missing + " is missing");
        image = from;
        return true;
    }
    image = installed_image(binary);
    if (!image.empty()) return true;
    const std::string folder = parent_of(binary);
    const std::string in_build_tree = folder + "/image";
    if (!binary.empty() && !missing_file(in_build_tree)) {
        image = in_build_tree;
        return true;
    }
    return fail_with(error, "no installation image in " + folder + "/" + image_from_binary + " or " + in_build_tree +
                                ": give its folder with --from DIR");
}

bool lay_out_home(const std::string& image, const std::string& dir, std::vector<setup_step>& steps,
                  std::string& error, const before_placing& hook) {
    // Everything below dir is reached beneath it, no link followed; dir itself as it was named.
    const installation_root_scope inside(dir);
    if (!check_inner_folders(dir, error)) return false;
    if (const char* broken = broken_user_file(dir))
        return fail_with(error, dir + "/" + broken +
                                    " is not a regular file (a link, a FIFO, a device or a folder): "
                                    "move it away and run setup again");
    struct stat whose {};
    if (!make_folders(dir, whose, error)) return false;
    for (const home_file* placed : placing_order()) {
        const home_file& file = *placed;
        const std::string target = dir + "/" + file.path;
        const std::string folder = parent_of(target);
        if (folder != dir && !make_inner_folder(folder, whose, error)) return false;
        if (file.whose == owner::user && is_present(target)) {
            steps.push_back({file.path, setup_action::kept});
            continue;
        }
        std::string bytes;
        if (!read_whole(image + "/" + file.path, bytes, error)) return false;
        const bool was_there = is_present(target);
        replacement fresh(target);
        fresh.out().write(bytes);
        if (!fresh.ok()) return fail_with(error, target, fresh.error());
        if (hook) hook(file);
        if (file.whose == owner::program) {
            if (const int code = fresh.commit(new_file_mode(), &whose)) return fail_with(error, target, code);
            steps.push_back({file.path, was_there ? setup_action::refreshed : setup_action::installed});
            continue;
        }
        // A file the user made while setup ran stays theirs.
        const int code = fresh.commit_if_absent(new_file_mode(), &whose);
        if (code != 0 && code != EEXIST) return fail_with(error, target, code);
        steps.push_back({file.path, code == 0 ? setup_action::installed : setup_action::kept});
    }
    return true;
}

}  // namespace keyquill
