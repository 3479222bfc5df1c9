#pragma once
// The resets: the settings back to their defaults, and for the raw reset, after a confirmation,
// every file of the user's records emptied, each by the module that owns it.

namespace keyquill {

// argument_count 3 with word "raw" asks for the raw reset (the history, the block log and the
// own text emptied after a confirmation); any other count is the soft reset.
void reset_default_config(const char* word, int argument_count);

}  // namespace keyquill
