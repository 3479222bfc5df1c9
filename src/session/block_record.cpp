/*
 * Combines a finished block's tally with the run's shared settings into one time-stamped entry for
 * the block log.
 */
#include "src/session/block_record.hpp"

#include <ctime>

#include "src/lessons/lesson_source.hpp"
#include "src/records/block_log.hpp"
#include "src/shared/run_state.hpp"

namespace keyquill {

void record_block_row(std::uint32_t elapsed, const block_tally& tally, int lesson) {
    block_entry block;
    block.when = static_cast<std::int64_t>(std::time(nullptr));
    // The practice lesson is tested first, so it keeps its number even when reading_own_text() is
    // true; 0 stands for the own text.
    block.lesson = lesson != practice_lesson && reading_own_text() ? 0 : lesson;
    block.random_mode = mode == 0;
    block.lines = block_length;
    block.keystrokes = tally.keystrokes;
    block.errors = tally.errors;
    block.seconds = elapsed;
    block.keys = &tally.keys;
    append_block_row(block);
}

}  // namespace keyquill
