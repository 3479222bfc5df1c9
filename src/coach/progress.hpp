#pragma once
// keyquill-coach progress: the summary of the blocks and a chart of speed and accuracy.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/coach/blocks.hpp"
#include "src/coach/commands/options.hpp"
#include "src/coach/views/screen.hpp"
#include "src/coach/trends.hpp"

namespace CLI {
class App;
}

namespace keyquill::coach {

struct progress_summary {
    std::size_t blocks = 0;
    std::uint64_t seconds = 0;
    std::size_t rated = 0;  // blocks with finite figures: a block of no seconds has none
    double best_wpm = 0, median_wpm = 0, latest_wpm = 0;
    double best_accuracy = 0, median_accuracy = 0, latest_accuracy = 0;
    std::size_t recent = 0;  // blocks in the last 30 days
    bool has_trend = false;
    double wpm_per_week = 0, accuracy_per_week = 0;
    std::optional<consistency_figure> consistency;  // see trends.hpp
    std::optional<speed_forecast> forecast;
};

progress_summary summarise(const block_rows& blocks, std::int64_t now);

// What the view will show once blocks are typed, and the two commands to get there: for an
// installation with no blocks at all.
std::vector<std::string> render_first_steps();

// The summary lines, then the chart; every line fits the screen's width.
std::vector<std::string> render_progress(const block_set& set, const progress_summary& summary, const screen& s);

// The chart alone: net WPM over time, then accuracy.
std::vector<std::string> render_chart(const block_rows& blocks, const screen& s);

// Registers "progress".
void add_progress_command(CLI::App& app, const common_options& options);

// Runs progress with its defaults, for a command line without a subcommand.
int run_default_progress(const common_options& options);

}  // namespace keyquill::coach
