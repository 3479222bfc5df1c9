// The installation image the build lays out, read once and shared by every case.
#pragma once

#include <string>

namespace kqtest::soak {

// What an installation holds, folders before the files in them.
extern const char* const installation_entries[9];

// The image's bytes of a file named in installation_entries, or of speed/blocks.tsv; empty for
// one it does not have.
const std::string& image_file(const std::string& name);

bool load_image(const std::string& dir, std::string& why);

}  // namespace kqtest::soak
