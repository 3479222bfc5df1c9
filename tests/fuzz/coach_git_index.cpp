// Fuzz target: the git index the code import reads a work tree's files from, and the config that
// says how long the index's object ids are, over any bytes.
//
// Input: the bytes of an index file (the corpus holds real ones git wrote), read as an index
// with 20-byte and with 32-byte ids, and as a config.
// Checks: each path given is not empty and holds no NUL; no path comes twice in a row; no more
// come than the header counts; the file cut short gives the whole's paths as far as they go,
// and all of them when it still reads; an index read whole gives the same paths and folders
// again when this target writes them anew in versions 3 and 4; a config's value is no longer
// than the config.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/coach/texts/git_index.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/git_index_file.hpp"

const char kqtest::fuzz::target_name[] = "coach_git_index";
using namespace kqtest::fuzz;

namespace {

using keyquill::coach::index_entry;
using keyquill::coach::index_outcome;

struct read_back {
    index_outcome outcome;
    std::vector<std::string> paths;
    std::vector<bool> folders;
};

read_back read(std::string_view bytes, std::size_t id_size) {
    read_back out;
    out.outcome = keyquill::coach::read_git_index(bytes, id_size, [&out](const index_entry& entry) {
        out.paths.emplace_back(entry.path);
        out.folders.push_back(entry.folder);
    });
    return out;
}

void check_paths(const read_back& got, std::string_view bytes) {
    if (bytes.size() >= 12) {
        const std::uint32_t count = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[8])) << 24 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[9])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[10])) << 8 |
                                    static_cast<unsigned char>(bytes[11]);
        check(got.paths.size() <= count, "more paths than the header counts");
    }
    for (std::size_t i = 0; i < got.paths.size(); ++i) {
        check(!got.paths[i].empty(), "an empty path");
        check(got.paths[i].find('\0') == std::string::npos, "a path holding a NUL");
        if (i > 0 && got.paths[i] == got.paths[i - 1]) broken_noting("a path given twice in a row", got.paths[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const std::size_t id_size : {std::size_t{20}, std::size_t{32}}) {
        const read_back whole = read(input, id_size);
        check_paths(whole, input);

        // Cut short, at a spread of places and at every byte near the end.
        const std::size_t step = std::max<std::size_t>(size / 64, 1);
        for (std::size_t cut = 0; cut < size; cut += cut + 48 >= size ? 1 : step) {
            const read_back part = read(input.substr(0, cut), id_size);
            check(part.paths.size() <= whole.paths.size() &&
                      std::equal(part.paths.begin(), part.paths.end(), whole.paths.begin()),
                  "a cut file gives other paths than the whole");
            if (part.outcome == index_outcome::read && whole.outcome == index_outcome::read)
                check(part.paths == whole.paths, "a file cut in its entries reads whole");
        }

        if (whole.outcome != index_outcome::read) continue;
        std::vector<kqtest::index_row> rows;
        for (std::size_t i = 0; i < whole.paths.size(); ++i)
            rows.push_back({whole.paths[i], whole.folders[i] ? 040000u : 0100644u, 0, whole.folders[i]});
        for (const int version : {3, 4}) {
            const std::string again = kqtest::git_index_file(version, id_size, rows);
            const read_back reread = read(again, id_size);
            if (reread.outcome != index_outcome::read || reread.paths != whole.paths || reread.folders != whole.folders)
                broken_noting("the paths written again read otherwise", "version " + std::to_string(version));
        }
    }
    using keyquill::coach::git_config_value;
    check(git_config_value(input, "extensions", "objectformat").size() <= size, "a config value longer than the config");
    check(git_config_value(input, "core", "repositoryformatversion").size() <= size,
          "a config value longer than the config");
    return 0;
}
