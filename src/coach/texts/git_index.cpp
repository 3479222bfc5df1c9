#include "src/coach/texts/git_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace keyquill::coach {

namespace {

// A .git file, commondir or HEAD holds one line; a config longer than this is no repository's.
constexpr std::size_t largest_git_note = 4096;
constexpr std::size_t largest_git_config = std::size_t{1} << 20;

constexpr std::size_t stat_bytes = 40;
constexpr std::size_t mode_at = 24;
constexpr std::uint32_t extended_flag = 0x4000;
constexpr std::uint32_t longest_length_field = 0xFFF;
constexpr std::uint32_t type_bits = 0170000;
constexpr std::uint32_t folder_type = 0040000;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::uint32_t big_endian(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The whole of a regular file of at most `most` bytes, links followed as git follows them. Not
// blocking on a FIFO and never taking a terminal, whatever a repository puts in its place.
bool read_whole(const std::string& path, std::size_t most, std::string& bytes) {
    bytes.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat status;
    bool fine = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<unsigned long long>(status.st_size) <= most;
    if (fine) {
        bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fine = n == 0;
                break;
            }
            got += static_cast<std::size_t>(n);
            // Grown past its size while it was read: no longer the file that was measured.
            if (got == bytes.size()) {
                fine = false;
                break;
            }
        }
        bytes.resize(got);
    }
    close(fd);
    return fine;
}

// The one line of a .git file or a commondir, its line end dropped.
std::optional<std::string> read_note(const std::string& path) {
    std::string bytes;
    if (!read_whole(path, largest_git_note, bytes)) return std::nullopt;
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
    return bytes;
}

std::string joined(const std::string& folder, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return (folder == "/" ? "" : folder) + "/" + path;
}

bool is_kind(const std::string& path, mode_t kind) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == kind;
}

struct work_tree_index {
    std::string index;
    std::size_t id_size = 20;
    std::string prefix;  // the folder below the top of the work tree: empty or ending in '/'
};

// The index of a git folder and the length of its object ids; nothing when it is no repository
// or its object format is unknown.
std::optional<work_tree_index> index_of(const std::string& git_dir) {
    std::string common = git_dir;
    if (const std::optional<std::string> note = read_note(git_dir + "/commondir")) common = joined(git_dir, *note);
    if (!is_kind(git_dir + "/HEAD", S_IFREG) || !is_kind(common + "/objects", S_IFDIR) ||
        !is_kind(common + "/refs", S_IFDIR))
        return std::nullopt;
    work_tree_index tree;
    tree.index = git_dir + "/index";
    std::string config;
    if (read_whole(common + "/config", largest_git_config, config)) {
        const std::string version = git_config_value(config, "core", "repositoryformatversion");
        // Extensions mean something only from version 1 on.
        const std::string format = version.empty() || version == "0"
                                       ? std::string()
                                       : git_config_value(config, "extensions", "objectformat");
        if (same_ignoring_case(format, "sha256"))
            tree.id_size = 32;
        else if (!format.empty() && !same_ignoring_case(format, "sha1"))
            return std::nullopt;
    }
    return tree;
}

std::optional<work_tree_index> find_work_tree_index(const std::string& folder) {
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    const std::string start = real;
    std::free(real);
    struct stat status;
    if (stat(start.c_str(), &status) != 0) return std::nullopt;
    const dev_t device = status.st_dev;
    for (std::string dir = start;;) {
        const std::string dot_git = joined(dir, ".git");
        struct stat found;
        if (stat(dot_git.c_str(), &found) == 0 && (S_ISDIR(found.st_mode) || S_ISREG(found.st_mode))) {
            std::optional<work_tree_index> tree;
            if (S_ISDIR(found.st_mode)) {
                tree = index_of(dot_git);
            } else {
                // A .git file that names no repository ends the search, as it ends git's.
                const std::optional<std::string> note = read_note(dot_git);
                if (!note || note->compare(0, 8, "gitdir: ") != 0) return std::nullopt;
                tree = index_of(joined(dir, note->substr(8)));
                if (!tree) return std::nullopt;
            }
            if (tree) {
                const std::size_t top = dir == "/" ? 1 : dir.size() + 1;
                if (start.size() > dir.size()) tree->prefix = start.substr(top) + "/";
                return tree;
            }
        }
        if (dir == "/") return std::nullopt;
        const std::size_t slash = dir.rfind('/');
        const std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
        if (stat(parent.c_str(), &status) != 0 || status.st_dev != device) return std::nullopt;
        dir = parent;
    }
}

// git's variable-length number of version 4: nothing when it overflows or runs past the end.
std::optional<std::size_t> read_number(std::string_view bytes, std::size_t& at, std::size_t end) {
    if (at >= end) return std::nullopt;
    unsigned char c = static_cast<unsigned char>(bytes[at++]);
    std::uint64_t value = c & 127;
    while ((c & 128) != 0) {
        // Paths are far shorter than this; a longer number is a damaged entry.
        if (at >= end || value >= (std::uint64_t{1} << 40)) return std::nullopt;
        c = static_cast<unsigned char>(bytes[at++]);
        value = ((value + 1) << 7) + (c & 127);
    }
    return static_cast<std::size_t>(value);
}

}  // namespace

std::string git_config_value(std::string_view config, std::string_view section, std::string_view key) {
    std::string value;
    bool in_section = false;
    const std::size_t n = config.size();
    std::size_t i = 0;
    const auto skip_line = [&] {
        while (i < n && config[i] != '\n') ++i;
    };
    while (i < n) {
        const char c = config[i];
        if (c == '\n' || is_space(c)) {
            ++i;
        } else if (c == '#' || c == ';') {
            skip_line();
        } else if (c == '[') {
            const std::size_t start = ++i;
            while (i < n && config[i] != ']' && config[i] != '\n' && !is_space(config[i]) && config[i] != '"') ++i;
            const std::string_view name = config.substr(start, i - start);
            // A subsection ([remote "origin"]) is another section than the bare name.
            const bool bare = i < n && config[i] == ']';
            bool quoted = false;
            while (i < n && config[i] != '\n' && (quoted || config[i] != ']')) {
                if (config[i] == '\\' && quoted && i + 1 < n) ++i;
                else if (config[i] == '"') quoted = !quoted;
                ++i;
            }
            if (i < n && config[i] == ']') ++i;
            in_section = bare && same_ignoring_case(name, section);
        } else if (is_letter(c)) {
            const std::size_t start = i;
            while (i < n && (is_letter(config[i]) || is_digit(config[i]) || config[i] == '-')) ++i;
            const std::string_view name = config.substr(start, i - start);
            while (i < n && is_space(config[i])) ++i;
            std::string found;
            if (i < n && config[i] == '=') {
                ++i;
                while (i < n && is_space(config[i])) ++i;
                bool quoted = false;
                std::size_t kept = 0;  // blanks at the end of a value are not part of it
                while (i < n && config[i] != '\n') {
                    const char v = config[i++];
                    if (!quoted && (v == '#' || v == ';')) {
                        skip_line();
                        break;
                    }
                    if (v == '"') {
                        quoted = !quoted;
                        kept = found.size();
                        continue;
                    }
                    if (v == '\\' && i < n) {
                        const char escaped = config[i++];
                        if (escaped == '\n') continue;
                        found += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'b' ? '\b' : escaped;
                        kept = found.size();
                        continue;
                    }
                    found += v;
                    if (quoted || !is_space(v)) kept = found.size();
                }
                found.resize(kept);
            } else {
                // A key alone is a boolean set to true.
                found = "true";
                skip_line();
            }
            if (in_section && same_ignoring_case(name, key)) value = std::move(found);
        } else {
            skip_line();
        }
    }
    return value;
}

index_outcome read_git_index(std::string_view bytes, std::size_t id_size,
                             const std::function<void(const index_entry&)>& take) {
    if (bytes.size() < 12 + id_size || bytes.substr(0, 4) != "DIRC") return index_outcome::damaged;
    const std::uint32_t version = big_endian(bytes, 4, 4);
    if (version < 2 || version > 4) return index_outcome::unknown_version;
    const std::uint32_t count = big_endian(bytes, 8, 4);
    const std::size_t end = bytes.size() - id_size;  // the checksum follows
    const std::size_t fixed = stat_bytes + id_size + 2;
    std::string path;  // the entry's path, which version 4 builds from the one before
    std::string previous_taken;
    bool taken_any = false;
    std::size_t at = 12;
    for (std::uint32_t entry = 0; entry < count; ++entry) {
        if (end - at < fixed) return index_outcome::damaged;
        const std::uint32_t mode = big_endian(bytes, at + mode_at, 4);
        const std::uint32_t flags = big_endian(bytes, at + stat_bytes + id_size, 2);
        std::size_t name_at = at + fixed;
        if ((flags & extended_flag) != 0) {
            if (version < 3 || end - name_at < 2) return index_outcome::damaged;
            name_at += 2;
        }
        const std::size_t length_field = flags & longest_length_field;
        if (version == 4) {
            std::size_t cursor = name_at;
            const std::optional<std::size_t> strip = read_number(bytes, cursor, end);
            if (!strip || *strip > path.size()) return index_outcome::damaged;
            const std::size_t nul = bytes.find('\0', cursor);
            if (nul == std::string_view::npos || nul >= end) return index_outcome::damaged;
            path.resize(path.size() - *strip);
            path.append(bytes.substr(cursor, nul - cursor));
            if (length_field < longest_length_field ? path.size() != length_field : path.size() < length_field)
                return index_outcome::damaged;
            at = nul + 1;
        } else {
            std::size_t length = length_field;
            if (length == longest_length_field) {
                const std::size_t nul = bytes.find('\0', name_at);
                if (nul == std::string_view::npos || nul >= end) return index_outcome::damaged;
                length = nul - name_at;
            }
            if (end - name_at < length) return index_outcome::damaged;
            const std::string_view name = bytes.substr(name_at, length);
            if (name.find('\0') != std::string_view::npos) return index_outcome::damaged;
            path.assign(name);
            // The padding: at least one NUL, up to the next multiple of 8 from the entry's start.
            const std::size_t size = (name_at - at + length + 8) & ~std::size_t{7};
            if (end - at < size) return index_outcome::damaged;
            at += size;
        }
        if (path.empty()) return index_outcome::damaged;
        // A path in conflict has one entry a stage, one after the other.
        if (taken_any && path == previous_taken) continue;
        previous_taken = path;
        taken_any = true;
        take({path, (mode & type_bits) == folder_type});
    }
    while (at < end) {
        if (end - at < 8) return index_outcome::damaged;
        const std::string_view signature = bytes.substr(at, 4);
        const std::uint32_t size = big_endian(bytes, at + 4, 4);
        if (end - at - 8 < size) return index_outcome::damaged;
        if (signature == "link") return index_outcome::split;
        // Only an extension named in capitals may be passed by without being understood.
        if (!(signature[0] >= 'A' && signature[0] <= 'Z') && signature != "sdir") return index_outcome::unknown_extension;
        at += 8 + size;
    }
    return index_outcome::read;
}

bool list_tracked_files(const std::string& folder, const std::function<void(std::string_view)>& take) {
    const std::optional<work_tree_index> tree = find_work_tree_index(folder);
    if (!tree) return false;
    std::string index;
    if (!read_whole(tree->index, largest_git_index, index)) return false;
    const std::string_view prefix = tree->prefix;
    bool tracks_any = false;
    const index_outcome outcome = read_git_index(index, tree->id_size, [&](const index_entry& entry) {
        const bool below = entry.path.size() > prefix.size() && entry.path.compare(0, prefix.size(), prefix) == 0;
        // A folder left out of a sparse checkout has none of its files in the work tree, the
        // named folder's among them when it lies inside.
        if (entry.folder) {
            tracks_any = tracks_any || below || prefix.compare(0, entry.path.size(), entry.path) == 0;
        } else if (below) {
            tracks_any = true;
            take(entry.path.substr(prefix.size()));
        }
    });
    return outcome == index_outcome::read && tracks_any;
}

}  // namespace keyquill::coach
