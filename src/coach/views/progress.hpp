#pragma once
// What keyquill-coach progress shows: the summary of the blocks and a chart of speed and accuracy.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/coach/model/load_blocks.hpp"
#include "src/coach/model/trends.hpp"
#include "src/coach/views/screen.hpp"

namespace keyquill::coach {

// "5 weeks", "10 days", "1 day": how the forecast's time is said.
std::string forecast_time_text(double days);

// What the view will show once blocks are typed, and the two commands to get there: for an
// installation with no blocks at all.
std::vector<std::string> render_first_steps();

// The summary lines, then the chart; every line fits the screen's width.
std::vector<std::string> render_progress(const block_set& set, const progress_summary& summary, const screen& s);

// The chart alone: net WPM over time, then accuracy.
std::vector<std::string> render_chart(const block_rows& blocks, const screen& s);

}  // namespace keyquill::coach
