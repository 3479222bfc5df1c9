#include "src/coach/model/trends.hpp"

#include <cmath>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace keyquill::coach {

namespace {

// The trend of the summary is over the last thirty days.
constexpr std::int64_t trend_days = 30;

// A float's bits as a number in the floats' own order.
std::uint32_t order_key(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

float value_of_key(std::uint32_t key) {
    const std::uint32_t bits = key & 0x80000000u ? key & 0x7FFFFFFFu : ~key;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The middle of the figures, found by counting their keys: by the top sixteen bits, then by the
// low sixteen of those that share the middle ones' top bits. Two passes, nothing moved about: a
// long log's figures are many, and few of them differ (an accuracy takes some hundred values).
double median_of(const std::vector<float>& values) {
    if (values.empty()) return 0;
    const std::size_t upper = values.size() / 2, lower = values.size() % 2 ? upper : upper - 1;
    std::vector<std::uint32_t> top(1 << 16), low_of_lower(1 << 16), low_of_upper(1 << 16);
    for (float v : values) ++top[order_key(v) >> 16];
    // The top bits of the two middle figures, and how many figures have smaller ones.
    std::uint32_t lower_top = 0;
    std::size_t below_lower = 0;
    while (below_lower + top[lower_top] <= lower) below_lower += top[lower_top++];
    std::uint32_t upper_top = lower_top;
    std::size_t below_upper = below_lower;
    while (below_upper + top[upper_top] <= upper) below_upper += top[upper_top++];
    for (float v : values) {
        const std::uint32_t key = order_key(v);
        if (key >> 16 == lower_top) ++low_of_lower[key & 0xFFFF];
        if (key >> 16 == upper_top) ++low_of_upper[key & 0xFFFF];
    }
    const auto kth = [](const std::vector<std::uint32_t>& low, std::uint32_t high, std::size_t k) {
        std::uint32_t bits = 0;
        while (k >= low[bits]) k -= low[bits++];
        return static_cast<double>(value_of_key(high << 16 | bits));
    };
    const double middle = kth(low_of_upper, upper_top, upper - below_upper);
    return lower == upper ? middle : (kth(low_of_lower, lower_top, lower - below_lower) + middle) / 2;
}

// Least squares slope of value against days.
double slope(const std::vector<std::pair<double, double>>& points) {
    double mean_x = 0, mean_y = 0;
    for (const auto& p : points) mean_x += p.first, mean_y += p.second;
    mean_x /= static_cast<double>(points.size());
    mean_y /= static_cast<double>(points.size());
    double top = 0, bottom = 0;
    for (const auto& p : points) {
        top += (p.first - mean_x) * (p.second - mean_y);
        bottom += (p.first - mean_x) * (p.first - mean_x);
    }
    return bottom == 0 ? 0 : top / bottom;
}

}  // namespace

bool rated(const block& b) { return std::isfinite(b.net_wpm) && std::isfinite(b.accuracy); }

std::optional<consistency_figure> consistency(const std::vector<timed_block>& blocks) {
    std::vector<double> speeds;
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
    if (sxx <= 0 || syy <= 0) return std::nullopt;
    speed_forecast result;
    result.exponent = sxy / sxx;
    result.fit = sxy * sxy / (sxx * syy);
    if (result.exponent <= 0 || result.fit < forecast_fit) return std::nullopt;
    const double log_a = mean_y - result.exponent * mean_x;
    const double speed_now = std::exp(log_a + result.exponent * std::log(practice));
    result.goal_wpm = (std::floor(speed_now / 10) + 1) * 10;
    const double needed = std::exp((std::log(result.goal_wpm) - log_a) / result.exponent);
    const double per_day = recent_practice / 30;
    result.days = (needed - practice) / per_day;
    if (!std::isfinite(result.days) || result.days > forecast_horizon_days) return std::nullopt;
    return result;
}

progress_summary summarise(const block_rows& blocks, std::int64_t now) {
    progress_summary s;
    s.blocks = blocks.size();
    // The figures as the blocks hold them, in floats: a ten-year log's are many.
    std::vector<float> wpm, accuracy;
    wpm.reserve(blocks.size());
    accuracy.reserve(blocks.size());
    std::vector<std::pair<double, double>> recent_wpm, recent_accuracy;
    // Every n-th block for the forecast, with the seconds of those between, and the days of
    // practice, in the same pass: each pass over a long log's table costs as much as the sums.
    const std::size_t stride = blocks.size() / forecast_points + 1;
    std::vector<timed_block> sampled;
    sampled.reserve(blocks.size() / stride + 1);
    std::size_t practice_days = 0;
    std::int64_t last_day = INT64_MIN;
    std::uint64_t pending = 0;
    std::size_t i = 0;
    blocks.for_each([&](const block& b) {
        const std::size_t index = i++;
        s.seconds += b.seconds;
        pending += b.seconds;
        const bool counts = rated(b) && b.net_wpm > 0;
        const std::int64_t day = b.local_day();
        if (counts && day > last_day) ++practice_days, last_day = day;
        if (index % stride == 0 || index + 1 == blocks.size()) {
            sampled.push_back({b.when, day, static_cast<std::uint32_t>(std::min<std::uint64_t>(pending, UINT32_MAX)),
                               counts ? static_cast<double>(b.net_wpm) : NAN});
            pending = 0;
        }
        if (!rated(b)) return;
        wpm.push_back(b.net_wpm);
        accuracy.push_back(b.accuracy);
        s.latest_wpm = b.net_wpm;
        s.latest_accuracy = b.accuracy;
        if (b.when >= now - trend_days * 86400 && b.when <= now) {
            const double day = static_cast<double>(b.when - now) / 86400;
            recent_wpm.push_back({day, b.net_wpm});
            recent_accuracy.push_back({day, b.accuracy});
        }
    });
    s.rated = wpm.size();
    if (!wpm.empty()) {
        s.best_wpm = *std::max_element(wpm.begin(), wpm.end());
        s.best_accuracy = *std::max_element(accuracy.begin(), accuracy.end());
        s.median_wpm = median_of(wpm);
        s.median_accuracy = median_of(accuracy);
    }
    // The newest blocks for the consistency: with the sampled ones, enough for both figures
    // without a second table of a long log.
    std::vector<timed_block> newest;
    for (std::size_t i = blocks.size(); i-- > 0 && newest.size() < 4 * consistency_blocks;) {
        const block& b = blocks[i];
        newest.push_back({b.when, 0, b.seconds, rated(b) ? static_cast<double>(b.net_wpm) : NAN});
    }
    std::reverse(newest.begin(), newest.end());
    s.consistency = consistency(newest);
    s.forecast = forecast(sampled, now, practice_days);
    s.recent = recent_wpm.size();
    // A trend needs blocks on more than one day to say anything.
    if (recent_wpm.size() >= 2 && recent_wpm.back().first - recent_wpm.front().first >= 1) {
        s.has_trend = true;
        s.wpm_per_week = slope(recent_wpm) * 7;
        s.accuracy_per_week = slope(recent_accuracy) * 7;
    }
    return s;
}

}  // namespace keyquill::coach
