#pragma once
// What a merge says it did, or would do.
#include <string>

#include "src/coach/model/merge.hpp"

namespace keyquill::coach {

// The one line that says what a merge did, or would do.
std::string merge_summary(const merge_counts& counts, bool dry_run);

}  // namespace keyquill::coach
