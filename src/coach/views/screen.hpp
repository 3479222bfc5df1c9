#pragma once
// How the output may look: decided once, at the top, and handed to the views, which draw for it
// and print nothing.

namespace keyquill::coach {

struct screen {
    int width = 80;
    bool colour = false;  // only on a terminal, never with NO_COLOR set
    bool utf8 = false;    // block characters instead of ASCII
};

}  // namespace keyquill::coach
