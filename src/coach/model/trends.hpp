#pragma once
// How steady a typist is and where their speed is heading: two figures the progress view adds
// to the summary, computed from the blocks alone.
//
// Consistency: over the newest consistency_blocks rated blocks (at least consistency_fewest),
// the coefficient of variation of net WPM, cv = standard deviation / mean, turned into a figure
// from 0 to 100 as round(100 * (1 - cv)), floored at 0. Every block at the same speed gives 100;
// blocks that vary by as much as their mean give 0.
//
// Forecast: a learning curve net_wpm = a * t^b fitted by least squares on the logarithms, t the
// practice time in seconds up to the end of each block. It is offered only once the blocks span
// forecast_days days of practice (days with a block) and the fit is good: r^2 at least
// forecast_fit and b > 0. The
// goal is the next multiple of 10 WPM above the curve's value now; the practice time the curve
// needs for it, at the practice time per day of the last 30 days, gives the days until it.
#include <cstdint>
#include <optional>
#include <vector>

#include "src/coach/model/block.hpp"

namespace keyquill::coach {

constexpr std::size_t consistency_blocks = 20;
constexpr std::size_t consistency_fewest = 5;
constexpr std::size_t forecast_days = 30;
constexpr double forecast_fit = 0.5;
// Beyond this a forecast says nothing a typist can plan by.
constexpr double forecast_horizon_days = 365;

// What the two figures need of a block, oldest first.
struct timed_block {
    std::int64_t when = 0;      // seconds since the epoch
    std::int64_t day = 0;       // the local day it was typed on
    std::uint32_t seconds = 0;  // its length
    double net_wpm = 0;         // finite, or the block is not rated
};

struct consistency_figure {
    int score = 0;               // 0 to 100
    double variation = 0;        // the coefficient of variation
    std::size_t blocks = 0;      // how many blocks it speaks of
};

// Empty with fewer than consistency_fewest rated blocks or a mean speed of 0.
std::optional<consistency_figure> consistency(const std::vector<timed_block>& blocks);

struct speed_forecast {
    double goal_wpm = 0;   // a multiple of 10
    double days = 0;       // calendar days until the curve reaches it
    double exponent = 0;   // b
    double fit = 0;        // r^2
};

// A curve of two parameters needs no more than a few thousand points.
constexpr std::size_t forecast_points = 4096;

// Empty unless the blocks allow a forecast as above; now is the time it is made at. A caller
// that hands on only some blocks of a long run (each with the seconds of those left out before
// it) gives the days of practice it counted over all of them.
std::optional<speed_forecast> forecast(const std::vector<timed_block>& blocks, std::int64_t now,
                                       std::size_t practice_days = 0);

// Whether a block has figures to count: a block of no seconds has none.
bool rated(const block& b);

struct progress_summary {
    std::size_t blocks = 0;
    std::uint64_t seconds = 0;
    std::size_t rated = 0;  // blocks with finite figures: a block of no seconds has none
    double best_wpm = 0, median_wpm = 0, latest_wpm = 0;
    double best_accuracy = 0, median_accuracy = 0, latest_accuracy = 0;
    std::size_t recent = 0;  // blocks in the last 30 days
    bool has_trend = false;
    double wpm_per_week = 0, accuracy_per_week = 0;
    std::optional<consistency_figure> consistency;  // see above
    std::optional<speed_forecast> forecast;
};

progress_summary summarise(const block_rows& blocks, std::int64_t now);

}  // namespace keyquill::coach
