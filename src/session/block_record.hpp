#pragma once
// The block log's row for a block the history has just recorded.
#include <cstdint>

#include "src/session/keystroke_judge.hpp"

namespace keyquill {

// Appends the row from the tally and the run's settings; the own text is logged as "own"
// whatever lesson number the command line gave, the coach's text (practice_lesson) as "practice".
void record_block_row(std::uint32_t elapsed, const block_tally& tally, int lesson);

}  // namespace keyquill
