#pragma once
// keyquill as a package or an install for every user leaves it: the binary in a prefix's bin/, the
// installation image in its share/keyquill, and a HOME beside them that holds nothing yet. Taken
// apart piece by piece, it is also a binary that has no image beside it.
#include <string>

#include "tests/support/scratch.hpp"
#include "tests/support/session.hpp"

namespace kqtest {

class installed_prefix {
public:
    // Throws when the copies cannot be made.
    installed_prefix();

    const std::string& root() const { return scratch_.path(); }
    std::string prefix() const { return root() + "/prefix"; }
    std::string binary() const { return prefix() + "/bin/keyquill"; }
    std::string image() const { return prefix() + "/share/keyquill"; }
    std::string home() const { return root() + "/home"; }
    std::string dir() const { return home() + "/keyQuill"; }
    std::string path(const std::string& relative) const { return dir() + "/" + relative; }
    std::string read(const std::string& relative) const;
    void write(const std::string& relative, const std::string& bytes) const;

    // The installed keyquill, started in the scratch folder with HOME the fresh home.
    run_options options() const;

private:
    scratch_folder scratch_{"keyquill-prefix"};
};

// The line keyquill shows below the banner when it has laid out a home from an image.
std::string set_up_line(const std::string& dir, const std::string& image);

}  // namespace kqtest
