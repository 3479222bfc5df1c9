/*
 * Records a directory tree as a flat map from relative path to entry, and compares or describes
 * single entries of it. take_snapshot walks down recursively, adding to the one map its caller
 * passes in; find_entry looks a path up there, and its result, nullptr included, can go straight
 * to state_text. The root itself gets no entry.
 */
#include "snapshot.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/read_only.hpp"

namespace kqtest::soak {

// Only regular files get an mtime, so with_time makes no difference between two entries of another
// type.
bool same(const entry& a, const entry& b, bool with_time) {
    return a.type == b.type && a.mode == b.mode && a.immutable == b.immutable && a.data == b.data &&
           (!with_time || a.mtime == b.mtime);
}

// A folder that cannot be opened adds nothing below it. The names are gathered and the folder
// closed before the recursion, so deep trees do not pile up open descriptors.
void take_snapshot(const std::string& root, const std::string& relative, snapshot& out) {
    const std::string dir_path = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(dir_path.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(dir);
    for (const std::string& n : names) {
        const std::string rel = relative.empty() ? n : relative + "/" + n;
        const std::string path = root + "/" + rel;
        struct stat st;
        // lstat keeps a link as a link, so the walk never follows one out of the tree or round in
        // a circle. An entry whose lstat fails is left out.
        if (lstat(path.c_str(), &st) != 0) continue;
        entry e;
        e.mode = st.st_mode & 07777;
        e.uid = st.st_uid;
        if (S_ISREG(st.st_mode)) {
            e.type = 'f';
            // In nanoseconds: 2 s and 5 ns become 2000000005.
            e.mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
            e.immutable = is_immutable(path);
            read_file(path, e.data);
        } else if (S_ISDIR(st.st_mode)) {
            e.type = 'd';
            e.immutable = is_immutable(path);
        } else if (S_ISLNK(st.st_mode)) {
            e.type = 'l';
            char target[4096];
            const ssize_t got = readlink(path.c_str(), target, sizeof target);
            // readlink ends its result with no null byte, so the length has to come from got.
            if (got > 0) e.data.assign(target, static_cast<std::size_t>(got));
        } else {
            e.type = 'o';
        }
        out[rel] = e;
        if (e.type == 'd') take_snapshot(root, rel, out);
    }
}

// The pointer leads into the snapshot itself and holds only as long as that entry does.
const entry* find_entry(const snapshot& s, const std::string& path) {
    auto found = s.find(path);
    return found == s.end() ? nullptr : &found->second;
}

std::string state_text(const entry* e) {
    if (!e) return "missing";
    if (e->type == 'f') return std::to_string(e->data.size()) + " bytes";
    if (e->type == 'd') return "a directory";
    if (e->type == 'l') return "a link";
    return "something else";
}

}  // namespace kqtest::soak
