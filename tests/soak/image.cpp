/*
 * Reads the installation's files into one process-wide map and hands them out by reference.
 * Loading has to come first, since a lookup before it yields the shared empty string for each
 * name.
 */
#include "image.hpp"

#include <cstring>
#include <map>

#include "tests/support/files.hpp"

namespace kqtest::soak {

const char* const installation_entries[9] = {
    "files", "keyquill.conf", "my_own.txt", "help.md", "Readme.txt", "LICENSE.md",
    "vemlorlessons.txt", "speed", "speed/user_speed.info",
};

namespace {
std::map<std::string, std::string> loaded;
}

const std::string& image_file(const std::string& name) {
    static const std::string none;
    const auto found = loaded.find(name);
    return found == loaded.end() ? none : found->second;
}

bool load_image(const std::string& dir, std::string& why) {
    for (const char* name : installation_entries) {
        // This entry is a folder with no bytes to read; the file inside it has its own entry.
        if (std::strcmp(name, "speed") == 0) continue;
        std::string bytes;
        if (!read_file(dir + "/" + name, bytes)) {
            why = dir + "/" + name + " cannot be read";
            return false;
        }
        loaded[name] = bytes;
    }
    // Only an image that ships the block log has one to lay out.
    std::string log;
    if (read_file(dir + "/speed/blocks.tsv", log)) loaded["speed/blocks.tsv"] = log;
    return true;
}

}  // namespace kqtest::soak
