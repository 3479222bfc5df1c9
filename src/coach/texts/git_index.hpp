#pragma once
// Which files a git work tree tracks, read from the repository's own files without running git.
//
// git would run what the repository configures (a fetch of missing objects through its
// core.sshCommand, an fsmonitor, a pager, filters, hooks): a tree someone else made is data, so
// nothing is run at all, and a repository owned by another user is read like one's own.
//
// Finding the repository: from the folder (its real path, links resolved as git resolves its
// working folder) up to the first folder with a `.git` that is a repository - a folder holding
// HEAD, objects and refs, or a file `gitdir: PATH` (a linked worktree, a submodule) naming one,
// PATH taken from the folder of the file when relative. A linked worktree's `commondir` names
// the folder of its objects and config. The walk stops at a mount point, as git's does.
// The config says the object ids' length: 20 bytes (SHA-1), or 32 when
// `extensions.objectformat = sha256` with `core.repositoryformatversion` at least 1.
//
// The index (`$GIT_DIR/index`; every number big-endian):
//   "DIRC", the version (2, 3 or 4), the number of entries (32 bits each);
//   the entries, sorted by path bytes and then by stage, each:
//     40 bytes of stat data (ctime, mtime, dev, ino, mode, uid, gid, size; mode at byte 24),
//     the object id (20 or 32 bytes),
//     16 bits of flags: assume-valid, extended (only from version 3), a 2-bit stage, a 12-bit
//       path length (0xFFF: this long or longer, the path ends at its NUL),
//     with the extended flag 16 bits more (skip-worktree 0x4000, intent-to-add 0x2000),
//     the path from the top of the work tree, then
//       versions 2 and 3: 1 to 8 NUL bytes, ending the entry at a multiple of 8 bytes;
//       version 4: the path is a number N (7 bits a byte, high bit set on all but the last,
//       each continuation adding one before the shift) and a NUL-ended string S: the previous
//       entry's path less its last N bytes, then S;
//   extensions, each a 4-byte signature, a 32-bit size and that many bytes: one whose
//     signature starts with 'A'..'Z' may be passed by; "sdir" says some entries are folders
//     (mode 040000, skip-worktree, the path ending in '/') whose files are outside a sparse
//     checkout; "link" says most entries are in a shared index (split index mode);
//   the checksum of all before it (as long as an object id), not checked: every length is
//     bounded instead.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace keyquill::coach {

// An index larger than this is not read; it would list millions of files.
constexpr std::size_t largest_git_index = std::size_t{64} << 20;

// The value a git config text gives a key (its last), with quotes and escapes undone; empty
// when it has none. Section and key are given in lower case.
std::string git_config_value(std::string_view config, std::string_view section, std::string_view key);

struct index_entry {
    std::string_view path;  // from the top of the work tree
    bool folder;            // a sparse index's folder outside the checkout
};

enum class index_outcome { read, unknown_version, split, unknown_extension, damaged };

// Gives each path of the index once, in its order (a path in conflict has an entry a stage).
// take may have been called before the index proves damaged.
index_outcome read_git_index(std::string_view bytes, std::size_t id_size,
                             const std::function<void(const index_entry&)>& take);

// Gives each path the index of the folder's work tree tracks below the folder, relative to it,
// in the index's order. False when the folder lies in no work tree, its index cannot be read
// whole or is not understood (a split index, a version to come), or nothing below the folder is
// tracked; take may have been called even then.
bool list_tracked_files(const std::string& folder, const std::function<void(std::string_view)>& take);

}  // namespace keyquill::coach
