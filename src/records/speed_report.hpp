#pragma once
// The speed figures of a block and the report screen that shows them.
#include <cstdint>
#include <string>

namespace keyquill {

// All in single precision and in this order, as the history records have always been written.
struct speed_figures {
    float gross;     // characters per minute, right and wrong keys together
    float net;       // characters per minute, errors taken off
    float accuracy;  // net / gross, per cent
    float net_wpm;   // net / 5: a word counts as five characters
};

speed_figures compute_figures(std::uint32_t elapsed, std::int32_t errors, float keystrokes);

// Elapsed time as text such as "1min:59secs" or "2hrs:0min:0sec"; buffer of at least 25 bytes.
void seconds_to_hms(std::int64_t seconds, char* text);

// The local date as ctime gives it, without its line end.
std::string date_text();

// Clears the screen and draws the report. The driver has already written the name line's text
// without a line end; this ends it.
void session_style(std::uint32_t elapsed, std::int32_t errors, float keystrokes);

}  // namespace keyquill
