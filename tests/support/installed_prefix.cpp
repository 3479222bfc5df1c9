/*
 * Builds a private installation in a scratch folder and hands out run options that point at it.
 * The constructor does the work in order: folders, binary, image; a failure at a step throws, and
 * the scratch member then cleans up. read() and write() work inside dir(), which the constructor
 * does not make.
 */
#include "tests/support/installed_prefix.hpp"

#include <filesystem>
#include <stdexcept>

#include "tests/support/files.hpp"

namespace fs = std::filesystem;

namespace kqtest {

installed_prefix::installed_prefix() {
    // An empty root would turn prefix() into "/prefix", outside the scratch folder.
    if (root().empty()) throw std::runtime_error("no scratch folder for the prefix");
    fs::create_directories(prefix() + "/bin");
    // The recursive copy below makes the last folder of image() but not its parent.
    fs::create_directories(prefix() + "/share");
    fs::create_directories(home());
    if (runnable_copy(KEYQUILL_BINARY, prefix() + "/bin").empty()) throw std::runtime_error("cannot copy keyquill");
    fs::copy(KEYQUILL_IMAGE_DIR, image(), fs::copy_options::recursive);
}

std::string installed_prefix::read(const std::string& relative) const { return read_file(path(relative)); }

void installed_prefix::write(const std::string& relative, const std::string& bytes) const {
    if (!write_file(path(relative), bytes)) throw std::runtime_error("cannot write " + relative);
}

run_options installed_prefix::options() const {
    run_options options;
    options.home = home();
    options.working_dir = root();
    options.program = binary();
    return options;
}

std::string set_up_line(const std::string& dir, const std::string& image) {
    return "keyquill: set up " + dir + " from " + image + "\n";
}

}  // namespace kqtest
