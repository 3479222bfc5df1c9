// Snapshots of a case's folder before and after the run: every entry with its type, mode, flag,
// time and bytes.
#pragma once

#include <map>
#include <string>

namespace kqtest::soak {

struct entry {
    char type = '?';  // f file, d directory, l link, o other
    unsigned mode = 0;
    long long mtime = 0;
    bool immutable = false;
    std::string data;  // a file's bytes, a link's target
    unsigned uid = 0;  // whose it is; no part of same(): only the ownership check looks at it
};

// Entries by their path relative to the snapshot's root.
using snapshot = std::map<std::string, entry>;

// The modification time counts only when with_time is set: a file rewritten with its own bytes
// is a change only where the program has no business writing at all.
bool same(const entry& a, const entry& b, bool with_time);

void take_snapshot(const std::string& root, const std::string& relative, snapshot& out);

// The entry at path, nullptr when there is none.
const entry* find_entry(const snapshot& s, const std::string& path);

// What an entry is, for a message: "missing", "12 bytes", "a directory", ...
std::string state_text(const entry* e);

}  // namespace kqtest::soak
