// The consistency figure and the speed forecast on blocks made to a known curve.
#include "src/coach/model/trends.hpp"
#include "src/coach/views/progress.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using keyquill::coach::timed_block;

constexpr std::int64_t day = 86400;
constexpr std::int64_t start = 1790000000;

std::vector<timed_block> blocks_at(const std::vector<double>& speeds) {
    std::vector<timed_block> blocks;
    for (std::size_t i = 0; i < speeds.size(); ++i)
        blocks.push_back({start + static_cast<std::int64_t>(i) * 60, start / day, 60, speeds[i]});
    return blocks;
}

TEST(consistency, steady_speeds_score_high_scattered_ones_low_and_few_blocks_none) {
    const struct {
        std::vector<double> speeds;
        int score;  // -1: no figure
    } rows[] = {
        {{40, 40, 40, 40, 40}, 100},
        {{36, 44, 36, 44, 36, 44}, 90},  // the mean 40, every block 4 from it: cv 0.1
        {{10, 70, 10, 70, 10, 70}, 25},  // cv 0.75
        {{1, 100, 1, 100, 1, 100}, 2},
        {{0, 200, 0, 200, 0}, 0},        // cv above 1 floors at 0
        {{40, 40, 40, 40}, -1},
        {{0, 0, 0, 0, 0}, -1},
    };
    for (const auto& row : rows) {
        const auto figure = keyquill::coach::consistency(blocks_at(row.speeds));
        ASSERT_EQ(figure.has_value(), row.score >= 0) << row.score;
        if (figure) {
            EXPECT_EQ(figure->score, row.score);
        }
    }
    // Unrated blocks are passed over; only the newest twenty count.
    std::vector<double> speeds(30, 10.0);
    for (int i = 0; i < 20; ++i) speeds.push_back(50);
    speeds.push_back(std::numeric_limits<double>::infinity());
    const auto recent = keyquill::coach::consistency(blocks_at(speeds));
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->score, 100);
    EXPECT_EQ(recent->blocks, 20u);
}

// Ten minutes a day for the given days, each block on the curve 10 * t^0.2 (t in seconds).
std::vector<timed_block> on_the_curve(int days, double noise) {
    std::vector<timed_block> blocks;
    double practice = 0;
    for (int d = 0; d < days; ++d)
        for (int i = 0; i < 10; ++i) {
            practice += 60;
            const double wiggle = (i % 2 == 0 ? 1 : -1) * noise;
            blocks.push_back({start + d * day + i * 60, start / day + d, 60, 10 * std::pow(practice, 0.2) + wiggle});
        }
    return blocks;
}

TEST(forecast, a_good_curve_over_thirty_days_names_the_next_ten_and_when) {
    const std::vector<timed_block> blocks = on_the_curve(40, 0.5);
    const auto f = keyquill::coach::forecast(blocks, blocks.back().when);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->exponent, 0.2, 0.01);
    // 24000 s of practice gives 75.2 WPM; 80 needs 10 * t^0.2 = 80, t = 8^5 = 32768 s, 8768 s
    // more at 600 s a day.
    EXPECT_EQ(f->goal_wpm, 80);
    EXPECT_NEAR(f->days, 8768.0 / 600, 0.5);
    EXPECT_EQ(keyquill::coach::forecast_time_text(f->days), "2 weeks");
}

TEST(forecast, is_withheld_before_thirty_days_on_a_poor_fit_or_a_falling_curve) {
    const std::vector<timed_block> short_run = on_the_curve(29, 0);
    EXPECT_FALSE(keyquill::coach::forecast(short_run, short_run.back().when));
    std::vector<timed_block> scattered = on_the_curve(40, 0);
    for (std::size_t i = 0; i < scattered.size(); ++i) scattered[i].net_wpm = i % 2 ? 20 : 80;
    EXPECT_FALSE(keyquill::coach::forecast(scattered, scattered.back().when));
    std::vector<timed_block> falling = on_the_curve(40, 0);
    for (std::size_t i = 0; i < falling.size(); ++i) falling[i].net_wpm = 100 - static_cast<double>(i) / 10;
    EXPECT_FALSE(keyquill::coach::forecast(falling, falling.back().when));
}

TEST(forecast, its_time_is_said_in_days_then_weeks) {
    EXPECT_EQ(keyquill::coach::forecast_time_text(0.3), "1 day");
    EXPECT_EQ(keyquill::coach::forecast_time_text(9.6), "10 days");
    EXPECT_EQ(keyquill::coach::forecast_time_text(35), "5 weeks");
}

}  // namespace
