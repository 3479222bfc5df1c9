#pragma once
// How the output may look: decided once, at the top, and handed to the pure renderers.
#include <cstddef>
#include <string>

namespace keyquill::coach {

struct screen {
    int width = 80;
    bool colour = false;  // only on a terminal, never with NO_COLOR set
    bool utf8 = false;    // block characters instead of ASCII
};

// Looks at standard output, NO_COLOR, COLUMNS and the locale.
screen detect_screen();

// Writes out what standard output still holds; throws coach_error (status 1) when any of what
// the command wrote there could not be written.
void check_standard_output();

}  // namespace keyquill::coach
