/*
 * Draws two figures from blocks in time order: how even the latest speeds are, and when the next
 * multiple of ten WPM may be reached. The forecast fits a power law, a straight line through ln
 * speed against ln of the practice seconds so far, and turns the practice still needed into days
 * at the recent pace. Both give nullopt when the blocks cannot bear a figure, and neither keeps
 * state between calls.
 */
#include "src/coach/trends.hpp"

#include <cmath>
#include <algorithm>
#include <climits>
#include <cstdint>

namespace keyquill::coach {

std::optional<consistency_figure> consistency(const std::vector<timed_block>& blocks) {
    std::vector<double> speeds;
    // Goes back from the newest block; one without a finite speed is passed over and does not use
    // up a place.
    for (auto it = blocks.rbegin(); it != blocks.rend() && speeds.size() < consistency_blocks; ++it)
        if (std::isfinite(it->net_wpm)) speeds.push_back(it->net_wpm);
    if (speeds.size() < consistency_fewest) return std::nullopt;
    double mean = 0;
    for (double v : speeds) mean += v;
    mean /= static_cast<double>(speeds.size());
    if (!(mean > 0)) return std::nullopt;
    double spread = 0;
    for (double v : speeds) spread += (v - mean) * (v - mean);
    const double deviation = std::sqrt(spread / static_cast<double>(speeds.size()));
    consistency_figure figure;
    // A mean of 50 with a deviation of 10 gives a variation of 0.2 and a score of 80; a deviation
    // above the mean would go below 0, hence the floor.
    figure.variation = deviation / mean;
    figure.score = static_cast<int>(std::lround(100 * (1 - figure.variation)));
    if (figure.score < 0) figure.score = 0;
    figure.blocks = speeds.size();
    return figure;
}

std::optional<speed_forecast> forecast(const std::vector<timed_block>& blocks, std::int64_t now,
                                       std::size_t practice_days) {
    // A ten-year log is fitted on every n-th block, so that the view stays instant.
    const std::size_t stride = blocks.size() / forecast_points + 1;
    std::size_t days = 0;
    std::int64_t last_day = INT64_MIN;
    std::vector<std::pair<double, double>> points;  // (ln t, ln wpm)
    points.reserve(std::min(blocks.size(), forecast_points + 1));
    double practice = 0, recent_practice = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const timed_block& b = blocks[i];
        // Time is added before the block can be skipped, since practice counts even where the
        // speed is unusable.
        practice += b.seconds;
        if (b.when > now - 30 * 86400) recent_practice += b.seconds;
        if (!std::isfinite(b.net_wpm) || b.net_wpm <= 0 || practice <= 0) continue;
        // The blocks come in time order, so a later day is a new one.
        if (b.day > last_day) ++days, last_day = b.day;
        if (i % stride == 0 || i + 1 == blocks.size()) points.emplace_back(std::log(practice), std::log(b.net_wpm));
    }
    if (practice_days > 0) days = practice_days;
    if (days < forecast_days || points.size() < 3 || recent_practice <= 0) return std::nullopt;
    double mean_x = 0, mean_y = 0;
    for (const auto& p : points) mean_x += p.first, mean_y += p.second;
    mean_x /= static_cast<double>(points.size());
    mean_y /= static_cast<double>(points.size());
    double sxy = 0, sxx = 0, syy = 0;
    for (const auto& p : points) {
        sxy += (p.first - mean_x) * (p.second - mean_y);
        sxx += (p.first - mean_x) * (p.first - mean_x);
        syy += (p.second - mean_y) * (p.second - mean_y);
    }
    // With no spread in practice or in speed, the divisions below would be by zero.
    if (sxx <= 0 || syy <= 0) return std::nullopt;
    speed_forecast result;
    result.exponent = sxy / sxx;
    result.fit = sxy * sxy / (sxx * syy);
    if (result.exponent <= 0 || result.fit < forecast_fit) return std::nullopt;
    const double log_a = mean_y - result.exponent * mean_x;
    const double speed_now = std::exp(log_a + result.exponent * std::log(practice));
    // The goal is strictly above the fitted speed: 47.3 gives 50, and exactly 50 gives 60.
    result.goal_wpm = (std::floor(speed_now / 10) + 1) * 10;
    // The fit solved for practice: with exponent 0.5, going from 40 to 50 WPM takes 1.25 squared,
    // about 1.56 times the practice so far.
    const double needed = std::exp((std::log(result.goal_wpm) - log_a) / result.exponent);
    const double per_day = recent_practice / 30;
    result.days = (needed - practice) / per_day;
    if (!std::isfinite(result.days) || result.days > forecast_horizon_days) return std::nullopt;
    return result;
}

std::string forecast_time_text(double days) {
    if (days < 1.5) return "1 day";
    // From 1.5 up the rounding gives at least 2, so the plural holds; 18 days become 3 weeks.
    if (days < 14) return std::to_string(std::lround(days)) + " days";
    return std::to_string(std::lround(days / 7)) + " weeks";
}

}  // namespace keyquill::coach
