// Slow keys against the typist's own median, and the keys typed in place of others.
#include "src/coach/model/key_speed.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "src/coach/model/key_totals.hpp"
#include "src/coach/views/keys.hpp"

namespace {

TEST(key_speed, keys_are_ranked_slowest_first_against_the_median_once_timed_often_enough) {
    auto owned = std::make_unique<keyquill::coach::key_totals>();
    keyquill::coach::key_totals& times = *owned;
    const struct {
        unsigned char key;
        std::uint64_t timed, ms;
    } rows[] = {{'a', 20, 4000}, {'s', 20, 6000}, {'d', 20, 5000}, {'f', 20, 12000}, {'g', 3, 9000}};
    // The mean is time over count: a 200 ms, s 300, d 250, f 600. At 3000 ms g would be slowest of
    // all, but three timings are fewer than the 20 asked for, so it must stay out of both the
    // ranking and the median.
    for (const auto& row : rows) times.timed[row.key] = row.timed, times.timed_ms[row.key] = row.ms;
    const auto ranking = keyquill::coach::rank_key_speeds(times, 20);
    ASSERT_EQ(ranking.rated.size(), 4u);  // g: timed too seldom
    EXPECT_EQ(ranking.rated[0].key, 'f');
    EXPECT_EQ(ranking.rated[3].key, 'a');
    EXPECT_DOUBLE_EQ(ranking.median_ms, 275);  // 250 and 300 in the middle
    EXPECT_DOUBLE_EQ(ranking.rated[0].vs_median, 600.0 / 275);
    // At five keys a word, 35 WPM is 60000 / 175 = 343 ms a key. So f at 600 ms is 118 % over the
    // median of 275 and 75 % over the goal.
    const auto lines = keyquill::coach::render_slow_keys(ranking, 10, 35, 20);
    ASSERT_EQ(lines.size(), 4u);  // head, columns, f and s: d and a are at or under the median
    EXPECT_EQ(lines[0], "slowest keys (your median 275 ms a key; 35 WPM is 343 ms)");
    EXPECT_EQ(lines[2], "  f          600      +118 %       +75 %      20");
    EXPECT_EQ(lines[3].substr(0, 8), "  s     ");
    // No key here has more than 20 timings, so asking for 21 rates none, and one line stands in
    // for the table.
    EXPECT_EQ(keyquill::coach::render_slow_keys(keyquill::coach::rank_key_speeds(times, 21), 10, 35, 21),
              std::vector<std::string>{"No key timed 21 times or more yet: speeds are not yet known."});
}

TEST(key_speed, the_commonest_confusions_come_first_and_read_right_at_one) {
    auto keys = std::make_unique<keyquill::coach::key_totals>();
    keys->missed['t'] = 13;
    keys->instead['t']['r'] = 12;
    keys->instead['t']['y'] = 1;
    keys->missed[' '] = 4;
    keys->instead[' ']['b'] = 4;
    // Pairs of all keys are ranked together by count: 12, 4, then 1. A limit of 2 cuts off t typed
    // as y, which the limit of 3 below brings back.
    const auto top = keyquill::coach::top_confusions(*keys, 2);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(keyquill::coach::confusion_text(top[0]), "t typed as r, 12 times");
    EXPECT_EQ(keyquill::coach::confusion_text(top[1]), "space typed as b, 4 times");
    EXPECT_EQ(keyquill::coach::confusion_text(keyquill::coach::top_confusions(*keys, 3)[2]), "t typed as y, 1 time");
}

}  // namespace
