#pragma once
// Judges the typing of one practice line key by key.
#include <cstdint>

#include "src/records/block_log.hpp"
#include "src/session/line_builder.hpp"

namespace keyquill {

// Slots 1 to 2999 of the error ledger hold entries; slot 0 is never used.
constexpr int ledger_slots = 3000;
// Written over a cancelled entry: no column takes this value.
constexpr std::uint16_t removal_marker = 0xFF9D;

// The counters of the running block.
struct block_tally {
    std::int64_t keystrokes = 0;  // keys judged at columns 0 to 77, never taken back
    std::int32_t errors = 0;      // wrong keys still standing
    std::uint16_t ledger[ledger_slots] = {};  // slot n holds the column of the n-th live error
    bool timer_started = false;
    std::int32_t start_time = 0;  // monotonic second of the block's first key other than Enter
    key_tally keys;               // per asked byte, for the block log
};

// Runs the keys of one line; true when the user quit with Tab or Esc. The end of input ends the
// process (status 1).
bool type_line(const char* line, block_tally& tally);

// The same for a line that reads as text: only the columns after its indentation are asked, the
// cursor standing after the indentation drawn, and Enter ends it after its last column.
bool type_text_line(const text_line& line, block_tally& tally);

}  // namespace keyquill
