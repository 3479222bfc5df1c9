#pragma once
// A git index file made from a list of entries, written from the format's description
// (gitformat-index) apart from the coach's reader, so that the reader is checked against another
// hand than its own: the unit tests make damaged and unusual indexes with it, and the index fuzz
// target writes again what it read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kqtest {

struct index_row {
    std::string path;
    std::uint32_t mode = 0100644;
    int stage = 0;
    bool skip_worktree = false;  // needs version 3 or 4
};

struct index_extension {
    std::string signature;  // four bytes
    std::string data;
};

inline void put_big_endian(std::string& out, std::uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// git's variable-length number, highest group first, each group but the last one less.
inline std::string index_number(std::size_t value) {
    std::string groups(1, static_cast<char>(value & 127));
    while ((value >>= 7) != 0) groups.insert(groups.begin(), static_cast<char>(128 | (--value & 127)));
    return groups;
}

// The index with the rows in the order given and a checksum of zeros (as index.skipHash writes).
inline std::string git_index_file(int version, std::size_t id_size, const std::vector<index_row>& rows,
                                  const std::vector<index_extension>& extensions = {}) {
    std::string out = "DIRC";
    put_big_endian(out, static_cast<std::uint32_t>(version), 4);
    put_big_endian(out, static_cast<std::uint32_t>(rows.size()), 4);
    std::string previous;
    for (const index_row& row : rows) {
        const std::size_t start = out.size();
        for (int field = 0; field < 10; ++field) put_big_endian(out, field == 6 ? row.mode : 0, 4);
        out.append(id_size, '\x11');
        const bool extended = row.skip_worktree;
        const std::uint32_t length = row.path.size() < 0xFFF ? static_cast<std::uint32_t>(row.path.size()) : 0xFFF;
        put_big_endian(out, (extended ? 0x4000u : 0u) | static_cast<std::uint32_t>(row.stage) << 12 | length, 2);
        if (extended) put_big_endian(out, 0x4000, 2);
        if (version == 4) {
            std::size_t common = 0;
            while (common < previous.size() && common < row.path.size() && previous[common] == row.path[common]) ++common;
            out += index_number(previous.size() - common);
            out += row.path.substr(common);
            out += '\0';
            previous = row.path;
        } else {
            out += row.path;
            do out += '\0';
            while ((out.size() - start) % 8 != 0);
        }
    }
    for (const index_extension& extension : extensions) {
        out += extension.signature;
        put_big_endian(out, static_cast<std::uint32_t>(extension.data.size()), 4);
        out += extension.data;
    }
    out.append(id_size, '\0');
    return out;
}

}  // namespace kqtest
