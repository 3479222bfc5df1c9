// What the coach draws: the progress summary and chart, the keyboard and the weakest keys, and
// the export lines, at fixed widths, with and without colour, as text.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/coach/texts/drill.hpp"
#include "src/coach/views/export_formats.hpp"
#include "src/coach/views/keys.hpp"
#include "src/coach/views/progress.hpp"
#include "tests/coach/coach_support.hpp"
#include "tests/support/logged_rows.hpp"

namespace {

using keyquill::coach::block;
using keyquill::coach::block_set;
using keyquill::coach::key_totals;
using keyquill::coach::screen;

constexpr std::int64_t day = 86400;
// Midnight UTC, so adding a multiple of day lands on a known date, and the expected dates, weeks
// and trends can be worked out by hand.
constexpr std::int64_t dec_1 = 1796083200;  // 2026-12-01 00:00 UTC

// Sets only the four fields that the figures and charts need; all others keep the defaults of
// block. Passing 0 for seconds makes a block that is counted but not rated.
block typed_block(std::int64_t when, float net_wpm, float accuracy, std::uint32_t seconds = 60) {
    block b;
    b.when = when;
    b.net_wpm = net_wpm;
    b.accuracy = accuracy;
    b.seconds = seconds;
    return b;
}

// The US board, which the keys view draws unless told another.
const keyquill::coach::keyboard_layout& qwerty() { return *keyquill::coach::find_layout("qwerty"); }

// Each line gets a newline, the last one too, so expected texts end in "\n" and an empty list
// gives an empty string. Searches can use that newline to tie a match to the end of a line.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Columns a line takes on screen: escape sequences take none, a UTF-8 character one.
std::size_t columns_of(const std::string& line) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Handles only sequences that end in 'm', the colour ones. The inner loop stops on the 'm'
        // and the outer ++i steps past it; if no 'm' follows, i reaches the end and both loops
        // stop.
        if (line[i] == '\033') {
            while (i < line.size() && line[i] != 'm') ++i;
            continue;
        }
        // UTF-8 continuation bytes have the form 10xxxxxx and are passed over, so only the first
        // byte of a character counts. The three bytes of "█" add one column.
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++count;
    }
    return count;
}

TEST(progress_summary, figures_leave_out_blocks_of_no_seconds_and_the_trend_is_per_week) {
    // Thirty days back from here is ten days before dec_1, so the three December blocks that have
    // seconds fall in the trend and the one from 40 days before dec_1 falls out.
    const std::int64_t now = dec_1 + 20 * day;
    const std::vector<block> blocks = {
        typed_block(dec_1 - 40 * day, 5, 80),  // older than 30 days: in the figures, not the trend
        typed_block(dec_1, 30, 90),
        typed_block(dec_1 + 7 * day, 32, 92),
        typed_block(dec_1 + 8 * day, INFINITY, NAN, 0),
        typed_block(dec_1 + 14 * day, 34, 94),
    };
    // The block of no seconds has an infinite speed and a NaN accuracy, which would spoil the best
    // figures and the slope if it were rated. Without it there are four blocks of 60 s, hence 240,
    // and the median of 5, 30, 32 and 34 is (30 + 32) / 2 = 31.
    const keyquill::coach::progress_summary s = keyquill::coach::summarise(blocks, now);
    EXPECT_EQ(s.blocks, 5u);
    EXPECT_EQ(s.rated, 4u);
    EXPECT_EQ(s.seconds, 240u);
    EXPECT_DOUBLE_EQ(s.best_wpm, 34);
    EXPECT_DOUBLE_EQ(s.median_wpm, 31);
    EXPECT_DOUBLE_EQ(s.latest_wpm, 34);
    EXPECT_DOUBLE_EQ(s.best_accuracy, 94);
    EXPECT_EQ(s.recent, 3u);
    ASSERT_TRUE(s.has_trend);
    // Speeds of 30, 32 and 34 at days 0, 7 and 14 lie on a line that rises 2 a week, and so do the
    // accuracies 90, 92 and 94. The tolerance allows for rounding in the fit.
    EXPECT_NEAR(s.wpm_per_week, 2, 1e-9);
    EXPECT_NEAR(s.accuracy_per_week, 2, 1e-9);
    // A slope needs at least two points in time, so a single recent block must give no trend.
    EXPECT_FALSE(keyquill::coach::summarise({typed_block(now, 30, 90)}, now).has_trend);
}

// The medians are found by counting the figures' bits, not by sorting them: whatever the
// figures, they are the sorted figures' middle ones.
TEST(progress_summary, the_medians_are_the_middle_of_the_sorted_figures) {
    // The fixed seed gives the same figures on each run, so a failure can be repeated. The draws
    // are reduced by hand with % because the standard fixes the engine's output but not that of
    // its distributions.
    std::mt19937 draw(7);
    // Each kind strains a bit count differently: negative numbers order backwards by their bits,
    // the two zeros differ in bits yet compare equal, the ldexp kind spreads over many exponents,
    // and 55.25 and 55.5 differ in few bits.
    const std::vector<std::function<float()>> kinds = {
        [&] { return static_cast<float>(draw() % 10000) / 100; },           // two decimals, as logged
        [&] { return 42.5f; },                                               // all the same
        [&] { return draw() % 2 ? 0.0f : -0.0f; },                           // both zeros
        [&] { return static_cast<float>(static_cast<int>(draw() % 2001) - 1000) / 7; },  // signs
        [&] { return std::ldexp(static_cast<float>(draw() % 1000), static_cast<int>(draw() % 60) - 30); },
        [&] { return draw() % 3 ? 55.25f : 55.5f; },                         // two values, close
    };
    for (std::size_t kind = 0; kind < kinds.size(); ++kind)
        for (std::size_t count : {1u, 2u, 3u, 10u, 999u, 5000u}) {
            std::vector<block> blocks;
            std::vector<float> wpm, accuracy;
            for (std::size_t i = 0; i < count; ++i) {
                wpm.push_back(kinds[kind]());
                // Accuracy draws from the next kind, wrapping at the end, so the two medians of
                // one run come from different sorts of figures and a mix-up between them would
                // show.
                accuracy.push_back(kinds[(kind + 1) % kinds.size()]());
                blocks.push_back(typed_block(dec_1 + static_cast<std::int64_t>(i), wpm.back(), accuracy.back()));
            }
            const auto middle = [](std::vector<float> v) {
                std::sort(v.begin(), v.end());
                const std::size_t m = v.size() / 2;
                // An even count averages the two middle values in double, as a float sum could
                // round. With 4 values m is 2, so v[1] and v[2] are averaged; with 3 values m is 1
                // and v[1] is taken as it is.
                return v.size() % 2 ? static_cast<double>(v[m]) : (static_cast<double>(v[m - 1]) + v[m]) / 2;
            };
            const auto s = keyquill::coach::summarise(blocks, dec_1);
            // Compared exactly, not nearly, since the median must be one of the figures or the
            // mean of two. A zero of either sign passes, because 0.0 == -0.0.
            EXPECT_EQ(s.median_wpm, middle(wpm)) << "kind " << kind << ", " << count << " blocks";
            EXPECT_EQ(s.median_accuracy, middle(accuracy)) << "kind " << kind << ", " << count << " blocks";
        }
}

TEST(progress_view, a_few_blocks_are_charted_one_column_each_in_ascii) {
    // The expected text holds calendar dates, so the zone is pinned and the result does not hang
    // on the machine's own setting.
    const coach_test::zone_guard utc("UTC0");
    block_set set;
    const float wpm[] = {20, 25, 30, 35, 40};
    const float accuracy[] = {90, 95, 100, 92.5, 97.5};
    for (int i = 0; i < 5; ++i) set.blocks.push_back(typed_block(dec_1 + i * day, wpm[i], accuracy[i]));
    set.damaged_rows = 1;
    const auto summary = keyquill::coach::summarise(set.blocks, dec_1 + 5 * day);
    const screen s{40, false, false};
    // The speeds rise 5 a day, or 35 a week; the accuracy slope is 12.5 / 10 = 1.25 a day, or 8.75
    // a week, shown as 8.8. The population deviation of the speeds is 7.07, which is 24 % of their
    // mean 30 and leaves a consistency of 76. The speed bars span 10 to 40 over 8 rows, rounded:
    // 20 gives 2.67, so 3 rows, and 35 gives 6.67, so 7.
    EXPECT_EQ(joined(keyquill::coach::render_progress(set, summary, s)),
              "5 blocks, 5 min 0 s practised, 2026-12-01 to 2026-12-05\n"
              "  net WPM    best 40.0   median 30.0   latest 40.0\n"
              "  accuracy   best 100.0 %   median 95.0 %   latest 97.5 %\n"
              "  last 30 days  +35.0 WPM and +8.8 accuracy points a week,\n"
              "      over 5 blocks\n"
              "  consistency  76 of 100 (net WPM varies 24 % over 5 blocks)\n"
              "  skipped as damaged: 1 log row, 0 history records\n"
              "\n"
              "net WPM, per block\n"
              "  40.0|    #\n"
              "      |   ##\n"
              "      |   ##\n"
              "      |  ###\n"
              "      | ####\n"
              "      |#####\n"
              "      |#####\n"
              "  10.0|#####\n"
              "      +-----\n"
              "       2026-12-01\n"
              "accuracy %, per block\n"
              " 100.0|  #\n"
              "      | ## #\n"
              "      |#####\n"
              "      |#####\n"
              "  80.0|#####\n"
              "      +-----\n"
              "       2026-12-01\n");
}

TEST(progress_view, a_column_just_above_the_bottom_of_its_chart_still_shows) {
    const coach_test::zone_guard utc("UTC0");
    block_set set;
    // An accuracy of 90.03 is so near the chart's bottom label of 90.0 that its height would round
    // to nothing; the column must still get its smallest mark, or the block would seem to be
    // missing.
    set.blocks.push_back(typed_block(dec_1, 144.5f, 90.03f));
    const auto summary = keyquill::coach::summarise(set.blocks, dec_1 + day);
    struct mode_case {
        bool utf8;
        const char* bottom_row;  // of the accuracy chart
    };
    for (const mode_case row : {mode_case{false, "  90.0|#"}, mode_case{true, "  90.0│▁"}}) {
        SCOPED_TRACE(row.utf8 ? "UTF-8" : "ASCII");
        const std::vector<std::string> lines =
            keyquill::coach::render_progress(set, summary, screen{40, false, row.utf8});
        const std::string text = joined(lines);
        // The newline added to the searched text ties the match to the end of the row, so nothing
        // may follow the single mark.
        EXPECT_NE(text.find(std::string(row.bottom_row) + "\n"), std::string::npos) << text;
    }
}

TEST(progress_view, many_blocks_are_grouped_by_day_then_week_and_every_line_fits) {
    // Each row states the grouping that must be chosen for a number of blocks, their spacing and
    // the width. Finer groups are used while they fit: 4000 days make over 570 weeks, too many
    // even for 240 columns, so both rows of 4000 blocks go by month.
    const struct {
        int blocks;
        std::int64_t spacing;
        int width;
        const char* per;
    } rows[] = {
        {70, 3600, 80, "per block"},       // 70 columns fit in 72
        {200, 3 * 3600, 80, "per day"},    // 25 days
        {400, day, 80, "per week"},        // 58 weeks
        {4000, day, 80, "per month"},      // 132 months are too many even so
        {4000, day, 240, "per month"},
        {40, 12 * 3600, 40, "per day"},   // 20 days, where 40 blocks would not fit
    };
    for (const auto& row : rows) {
        std::vector<block> blocks;
        for (int i = 0; i < row.blocks; ++i)
            blocks.push_back(typed_block(dec_1 + i * row.spacing, 20 + i % 17, 90 + i % 9));
        for (bool colour : {false, true}) {
            for (bool utf8 : {false, true}) {
                const auto lines = keyquill::coach::render_chart(blocks, screen{row.width, colour, utf8});
                const std::string text = joined(lines);
                const std::string trace = std::to_string(row.blocks) + " blocks at width " + std::to_string(row.width) +
                                          (colour ? " colour" : "") + (utf8 ? " utf8" : "");
                EXPECT_NE(text.find(row.per), std::string::npos) << trace << "\n" << text;
                // Compared with the flag itself, so the check works both ways: escapes must be
                // there with colour and must be absent without it. The next check treats the full
                // block character and utf8 alike.
                EXPECT_EQ(text.find('\033') != std::string::npos, colour) << trace;
                EXPECT_EQ(text.find("█") != std::string::npos, utf8) << trace;
                // Measured in columns, because escapes and multi-byte characters make a line's
                // byte length greater than the width it takes.
                for (const std::string& line : lines)
                    EXPECT_LE(columns_of(line), static_cast<std::size_t>(row.width)) << trace << ": " << line;
            }
        }
    }
}

TEST(progress_view, a_steady_curve_over_a_month_gives_a_forecast_and_first_steps_fit_60_columns) {
    block_set set;
    double practice = 0;
    for (int d = 0; d < 40; ++d)
        for (int i = 0; i < 10; ++i) {
            // The time is added before the speed is worked out, so the first block is rated at 60
            // s of practice, about 22.7 WPM, and not at zero.
            practice += 60;
            block b;
            b.when = 1790000000 + d * 86400 + i * 60;
            b.seconds = 60;
            // Speed follows practice time to the power 0.2. After 400 blocks that is 24000 s and
            // about 75 WPM. Reaching 80 needs 8 to the fifth power, 32768 s, so 8768 s more; at
            // 600 s a day that is about 14.6 days, the 2 weeks expected below.
            b.net_wpm = static_cast<float>(10 * std::pow(practice, 0.2));
            b.accuracy = 95;
            set.blocks.push_back(b);
        }
    // The last block's own time serves as now, so the forecast is judged at the end of the
    // practice with no idle gap after it.
    const auto summary = keyquill::coach::summarise(set.blocks, set.blocks.back().when);
    const std::string text = joined(keyquill::coach::render_progress(set, summary, screen{60, false, false}));
    EXPECT_NE(text.find("\n  at this pace, 80 WPM in about 2 weeks\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  consistency  "), std::string::npos) << text;
    // Byte length equals columns here, since this screen has neither colour nor UTF-8.
    for (const std::string& line : keyquill::coach::render_progress(set, summary, screen{60, false, false}))
        EXPECT_LE(line.size(), 60u) << line;
    for (const std::string& line : keyquill::coach::render_first_steps()) EXPECT_LE(line.size(), 60u) << line;
}

TEST(progress_view, no_blocks_says_so_and_draws_no_chart) {
    const block_set none;
    // The whole text is compared, so a heading, an axis or a zero figure drawn for an empty set
    // would fail too.
    EXPECT_EQ(joined(keyquill::coach::render_progress(none, keyquill::coach::summarise({}, 0), screen{80, false, false})),
              "No blocks yet: type a few in keyquill, then come back.\n");
}

// Keys: 'e' 40 tries, 8 missed (as 'w' 5 and 'r' 3); 'E' 10 tries, 2 missed; 's' 60 tries, 1
// missed; ' ' 100 tries, none; '(' 3 tries, 1 missed.
std::unique_ptr<key_totals> some_keys() {
    auto keys = std::make_unique<key_totals>();
    auto add = [&](unsigned char k, std::uint64_t asked, std::vector<std::pair<unsigned char, std::uint64_t>> instead) {
        keys->asked[k] = asked;
        // The misses are summed from the characters typed instead, so the two tables agree. asked
        // is assigned while missed is added to, so call add once for each key.
        for (auto [t, n] : instead) keys->missed[k] += n, keys->instead[k][t] = n;
    };
    add('e', 40, {{'w', 5}, {'r', 3}});
    add('E', 10, {{'W', 2}});
    add('s', 60, {{'a', 1}});
    add(' ', 100, {});
    add('(', 3, {{'*', 1}});
    return keys;
}

TEST(keys_view, the_weakest_keys_are_ranked_and_the_seldom_asked_are_not) {
    const auto keys = some_keys();
    // The list rates characters, not keys: 'e' has 8 / 40 = 20 % on its own and 'E', with 10
    // tries, stands among the unknown. The space was tried 100 times but has no miss, so it
    // appears in neither place. Unknown keys come in byte order, '(' before 'E'.
    EXPECT_EQ(joined(keyquill::coach::render_weak_keys(*keys, 20, 10, 80)),
              "weakest keys (tried 20 times or more)\n"
              "  key     miss rate  misses   tries  typed instead\n"
              "  e          20.0 %       8      40  w 5, r 3\n"
              "  s           1.7 %       1      60  a 1\n"
              "not yet known (fewer than 20 tries): ( E\n");
    // With a minimum of one try '(' is rated at 1 / 3 and leads, and the limit of one row cuts off
    // the rest. The closing line goes, because no key that was tried is below the minimum; keys
    // never asked for are not listed.
    EXPECT_EQ(joined(keyquill::coach::render_weak_keys(*keys, 1, 1, 80)),
              "weakest keys (tried 1 time or more)\n"
              "  key     miss rate  misses   tries  typed instead\n"
              "  (          33.3 %       1       3  * 1\n");
}

TEST(keys_view, the_keyboard_marks_each_key_by_both_its_characters_without_colour) {
    const auto keys = some_keys();
    const auto lines = keyquill::coach::render_keyboard(*keys, 20, qwerty(), screen{80, false, false});
    // e and E together: 10 of 50 is 20 %, the top band; s is 1.7 %, the lowest; ( and 9 share
    // a key tried only 3 times.
    EXPECT_EQ(lines[0], " ~   !   @   #   $   %   ^   &   *   (   )   _   +");
    EXPECT_EQ(lines[1], " `?  1?  2?  3?  4?  5?  6?  7?  8?  9?  0?  -?  =?");
    EXPECT_EQ(lines[2], "   Q   W   E   R   T   Y   U   I   O   P   {   }   |");
    EXPECT_EQ(lines[3], "   q?  w?  e#  r?  t?  y?  u?  i?  o?  p?  [?  ]?  \\?");
    EXPECT_EQ(lines[5], "    a?  s   d?  f?  g?  h?  j?  k?  l?  ;?  '?");
    // The space bar was tried 100 times without a miss, so it falls in the lowest band, whose mark
    // is a blank.
    EXPECT_EQ(lines[8], "                space");
    EXPECT_EQ(lines[10], "miss rate:  ' ' under 2 %  '.' 2 to 5 %");
    EXPECT_EQ(lines[11], "            '*' 5 to 10 %  '#' 10 % or more");
    EXPECT_EQ(lines[12], "           '?' tried fewer than 20 times");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find('\033'), std::string::npos) << line;
        // The screen allows 80 columns, yet the board must stay within 60. Bytes can stand for
        // columns because the drawing is plain ASCII here.
        EXPECT_LE(line.size(), 60u) << "wider than a terminal of 60 columns: " << line;
    }
}

TEST(keys_view, with_colour_the_keys_are_painted_instead_of_marked) {
    const auto keys = some_keys();
    const auto lines = keyquill::coach::render_keyboard(*keys, 20, qwerty(), screen{80, true, true});
    // The three cells checked are the top band, bright white on magenta, the lowest band, black on
    // green, and a key tried too seldom, dimmed. Each cell closes with a reset, so its paint does
    // not run into the next.
    EXPECT_NE(lines[3].find("\033[97;45m e \033[0m"), std::string::npos) << lines[3];
    EXPECT_NE(lines[5].find("\033[30;42m s \033[0m"), std::string::npos) << lines[5];
    EXPECT_NE(lines[1].find("\033[2m 9 \033[0m"), std::string::npos) << lines[1];
    // '#' is the top band's mark, and no key cap on this row shows one, so finding it would mean
    // that the key was both painted and marked.
    EXPECT_EQ(lines[3].find('#'), std::string::npos);
}

TEST(keys_view, every_layout_is_drawn_whole_in_60_columns_with_its_own_keys) {
    const auto keys = some_keys();
    // The same totals are used for every layout. Marks follow the character and not the position:
    // 'e' keeps its '#' where Colemak puts it on the home row, and 's' keeps its blank.
    const struct {
        const char* name;
        std::size_t row;
        const char* line;
    } rows[] = {
        {"qwerty", 5, "    a?  s   d?  f?  g?  h?  j?  k?  l?  ;?  '?"},
        {"dvorak", 3, "   '?  ,?  .?  p?  y?  f?  g?  c?  r?  l?  /?  =?  \\?"},
        {"colemak", 5, "    a?  r?  s   t?  d?  h?  n?  e#  i?  o?  '?"},
        {"colemak-dh", 7, "      z?  x?  c?  d?  v?  k?  h?  ,?  .?  /?"},
        {"workman", 3, "   q?  d?  r?  w?  b?  j?  f?  u?  p?  ;?  [?  ]?  \\?"},
        {"azerty", 1, " \xc2\xb2?  &?  \xc3\xa9?  \"?  '?  (?  -?  \xc3\xa8?  _?  \xc3\xa7?  \xc3\xa0?  )?  =?"},
        {"qwertz", 4, "    A   S   D   F   G   H   J   K   L   \xc3\x96   \xc3\x84   '"},
    };
    for (const auto& row : rows) {
        const auto* layout = keyquill::coach::find_layout(row.name);
        ASSERT_NE(layout, nullptr) << row.name;
        const auto lines = keyquill::coach::render_keyboard(*keys, 20, *layout, screen{60, false, true});
        // Asserted, not expected, because the next line indexes the row and would read past the
        // end of a shorter drawing.
        ASSERT_GT(lines.size(), row.row) << row.name;
        EXPECT_EQ(lines[row.row], row.line) << row.name;
        for (const std::string& line : lines) {
            // Columns, not bytes: a key cap outside ASCII is one column wide.
            std::size_t columns = 0;
            for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
            EXPECT_LE(columns, 60u) << row.name << ": " << line;
        }
    }
}

TEST(keys_view, the_speed_map_marks_keys_against_the_typists_median) {
    auto keys = std::make_unique<key_totals>();
    const struct {
        unsigned char c;
        std::uint64_t ms;
    } times[] = {{'a', 200}, {'s', 250}, {'d', 250}, {'f', 300}, {'j', 400}, {'k', 260}};
    // Each key has exactly 20 timed tries, the fewest that count, and timed_ms holds their sum, so
    // 'a' gets 4000 ms and averages 200.
    for (const auto& t : times) keys->timed[t.c] = 20, keys->timed_ms[t.c] = 20 * t.ms;
    const auto ranking = keyquill::coach::rank_key_speeds(*keys, 20);
    // The averages in order are 200, 250, 250, 260, 300 and 400, and the middle two give (250 +
    // 260) / 2 = 255.
    EXPECT_DOUBLE_EQ(ranking.median_ms, 255);
    const auto lines = keyquill::coach::render_speed_keyboard(*keys, ranking, 20, *keyquill::coach::find_layout("qwerty"),
                                                              screen{60, false, false});
    // a is faster than 0.9 of the median, s d k about it, f 18 % slower, j 57 %.
    EXPECT_EQ(lines[5], "    a   s.  d.  f*  g?  h?  j#  k.  l?  ;?  '?");
    EXPECT_EQ(lines[10], "speed:  ' ' faster  '.' about the median");
    // From a median of 255 these bands begin at 280.5 and 331.5 ms, so 'f' at 300 takes '*' and
    // 'j' at 400 takes '#'.
    EXPECT_EQ(lines[11], "        '*' 10 to 30 % slower  '#' 30 % slower or more");
    EXPECT_EQ(lines[12], "       '?' timed fewer than 20 times");
}

TEST(keys_view, the_keys_not_yet_known_wrap_at_the_width) {
    key_totals keys;
    // These are the 94 visible ASCII characters, each tried once and so below the 20 asked for. At
    // two columns a name they need 188, more than the widest case, so the list must break at every
    // width tested.
    for (int c = 33; c < 127; ++c) keys.asked[c] = 1;
    for (int width : {40, 80, 120}) {
        const auto lines = keyquill::coach::render_weak_keys(keys, 20, 10, width);
        ASSERT_GE(lines.size(), 3u) << width;
        std::string names;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_LE(lines[i].size(), static_cast<std::size_t>(width)) << lines[i];
            // The first line of names is cut after its label's colon. That is the first colon on
            // the line, so the ':' among the keys does no harm. Later lines lose two columns of
            // indent, which leaves one space before each name, as in the expected text.
            names += lines[i].substr(i == 1 ? lines[i].find(':') + 1 : 2);
        }
        // Every key once, in byte order, none lost at a break.
        std::string expected;
        for (int c = 33; c < 127; ++c) expected += std::string(" ") + static_cast<char>(c);
        EXPECT_EQ(names, expected) << width;
    }
}

// A block's CSV line and JSON object, its keys field read as the export reads it.
std::string csv_of(const block& b, std::string_view keys) {
    keyquill::logged_keys parsed;
    // A keys field that does not read becomes a null pointer, which the CSV shows as an empty cell
    // and the JSON as null. parsed is a local, so the pointer is good only during this call.
    return keyquill::coach::csv_line(b, keys, keyquill::coach::keys_read(b, keys, parsed) ? &parsed : nullptr);
}
std::string json_of(const block& b, std::string_view keys) {
    keyquill::logged_keys parsed;
    return keyquill::coach::json_object(b, keyquill::coach::keys_read(b, keys, parsed) ? &parsed : nullptr);
}

// The block of a row as keyquill writes it.
block logged(const std::string& row_text) {
    keyquill::logged_block row;
    std::string_view keys;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(keyquill::parse_block_row(row_text, row, keys)) << row_text;
    return keyquill::coach::from_row(row);
}

TEST(export_lines, a_log_row_and_a_history_record_as_csv) {
    const block b = logged(kqtest::block_row("2026-12-22T07:05:09+01:00").lesson("12").random().seconds(30).errors(1).keys(
        "%20:2:1:x*1,a:2:0,s:3:2:a*1+d*1"));
    // The tries 2 + 2 + 3 make 7 keystrokes and the misses 1 + 0 + 2 make 3 typos, beside 1 error.
    // In half a minute 7 / 5 words give 2.8 gross WPM, the 6 keystrokes without error give 12 a
    // minute and 2.4 net WPM, and 6 / 7 is 85.71 %. The keys cell is quoted because it contains
    // commas.
    EXPECT_EQ(csv_of(b, "%20:2:1:x*1,a:2:0,s:3:2:a*1+d*1"),
              "2026-12-22T07:05:09+01:00,12,random,4,7,1,3,30,2.800,12.00,2.40,85.71,\"%20:2:1:x*1,a:2:0,s:3:2:a*1+d*1\",log\n");
    block old = typed_block(1797923109, INFINITY, NAN, 0);
    old.gross_wpm = INFINITY;
    old.net_cpm = INFINITY;
    old.from_history = true;
    old.utc_offset = -5 * 3600;
    // The moment is 07:05:09 UTC, shown in the block's own offset of five hours behind. What a
    // history record does not know stays empty, while errors and seconds are written as 0; CSV
    // spells the figures that are not finite as inf and nan.
    EXPECT_EQ(csv_of(old, ""), "2026-12-22T02:05:09-05:00,,,,,0,,0,inf,inf,inf,nan,,history\n");
}

TEST(export_lines, json_objects_read_back_with_nulls_for_what_is_unknown_or_not_finite) {
    const char* keys = "%20:2:1:x*1,a:2:0,s:3:2:a*1+%C8*1";
    // A block of no seconds: its speeds are infinite, its accuracy no number.
    const block b = logged(kqtest::block_row("2026-12-22T07:05:09+01:00").lesson("own").seconds(0).errors(1).keys(keys));
    // parse throws on malformed JSON and on invalid UTF-8, so this line alone already checks that
    // the text is well formed, including the byte written as %C8 in the keys field.
    const nlohmann::json o = nlohmann::json::parse(json_of(b, keys));
    EXPECT_EQ(o["time"], "2026-12-22T07:05:09+01:00");
    EXPECT_EQ(o["lesson"], "own");
    EXPECT_EQ(o["keystrokes"], 7);
    // JSON has no way to write infinity or NaN, so such figures must come out as null.
    EXPECT_TRUE(o["gross_wpm"].is_null());
    EXPECT_TRUE(o["accuracy"].is_null());
    EXPECT_EQ(o["source"], "log");
    ASSERT_EQ(o["keys"].size(), 3u);
    EXPECT_EQ(o["keys"][0]["key"], " ");
    EXPECT_EQ(o["keys"][2]["key"], "s");
    EXPECT_EQ(o["keys"][2]["missed"], 2);
    EXPECT_EQ(o["keys"][2]["instead"]["a"], 1);
    EXPECT_EQ(o["keys"][2]["instead"]["\u00c8"], 1) << "a byte above 127 stays valid text";

    block old = typed_block(1797923109, 12.5f, 95.25f, 30);
    old.from_history = true;
    const nlohmann::json h = nlohmann::json::parse(json_of(old, ""));
    EXPECT_TRUE(h["lesson"].is_null());
    EXPECT_TRUE(h["keys"].is_null());
    // 12.5 and 95.25 are exact in binary, so they survive the way from float to text and back and
    // can be compared for equality.
    EXPECT_EQ(h["net_wpm"], 12.5);
    EXPECT_EQ(h["accuracy"], 95.25);
    EXPECT_EQ(h["source"], "history");
}

// Splits a CSV line as a spreadsheet does: commas outside quotes, doubled quotes inside them.
std::vector<std::string> csv_cells(const std::string& line) {
    // Starts with one open cell, so a line always gives one cell more than its unquoted commas,
    // and an empty line gives one empty cell.
    std::vector<std::string> cells(1);
    bool quoted = false;
    // Stops at the first newline, even inside quotes. A line break let through from a field would
    // therefore cut the row short and show as a wrong number of cells.
    for (std::size_t i = 0; i < line.size() && line[i] != '\n'; ++i) {
        const char c = line[i];
        // Must come before the test for a single quote, or a doubled one would close and reopen
        // the cell and be lost. The ++i takes the second quote, so "a""b" in quotes reads as a"b.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') cells.back() += line[++i];
        else if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) cells.emplace_back();
        else cells.back() += c;
    }
    return cells;
}

TEST(export_lines, a_keys_field_that_does_not_read_is_left_empty_and_no_cell_is_a_formula) {
    const std::string figures = kqtest::block_row("2026-12-22T07:05:09+01:00").lesson("3").seconds(30).errors(1).keys("a:7:3:s*3");
    // Some of these are no keys field at all, some only begin or end wrongly, and "a:7:3:s*2" has
    // the right shape but accounts for 2 of its 3 misses. The block's own figures stay good, so
    // only the keys cell may change.
    const std::string hostile[] = {"=HYPERLINK(\"http://x\"&A1,\"click\")", "a\",evil,\"", "+a:7:3:s*3", "-1", "@SUM(A1)",
                                   "a:7:3:s*2", "a:7:3:s*3\r\nx"};
    for (const std::string& keys : hostile) {
        const block b = logged(figures);
        const std::string line = csv_of(b, keys);
        const std::vector<std::string> cells = csv_cells(line);
        // Fourteen cells mean that no comma, quote or line break from the field got out of its
        // cell. Asserted, since cell 12 is read next.
        ASSERT_EQ(cells.size(), 14u) << line;
        EXPECT_EQ(cells[12], "") << line;
        for (const std::string& cell : cells) {
            if (!cell.empty()) {
                // Spreadsheets take a cell that begins with one of these characters as a formula,
                // so no cell of the row may start with one.
                EXPECT_EQ(std::string("=+-@").find(cell[0]), std::string::npos) << line;
            }
        }
        const nlohmann::json o = nlohmann::json::parse(json_of(b, keys));
        EXPECT_TRUE(o["keys"].is_null()) << keys;
    }
    const block fine = logged(figures);
    // The matching field comes through unchanged, which shows that the empty cells above are due
    // to the refusal and not to the column being left out.
    EXPECT_EQ(csv_cells(csv_of(fine, "a:7:3:s*3"))[12], "a:7:3:s*3");
}

TEST(export_lines, the_time_keeps_a_four_digit_year_and_an_offset_past_a_day) {
    block b = typed_block(keyquill::days_from_civil(0, 1, 1) * 86400 + 3600, 1, 1, 1);
    b.utc_offset = 0;
    // 26 characters are the 25 of the time and the comma after it, so a year or offset of another
    // length would shift the comma and fail.
    EXPECT_EQ(csv_of(b, "").substr(0, 26), "0000-01-01T01:00:00+00:00,");
    b.when = keyquill::days_from_civil(2026, 12, 22) * 86400;
    // The offset is added to the moment before the date is taken: midnight on the 22nd plus 24:30
    // is 00:30 on the 23rd. Below, minus 24:59 gives 23:01 on the 20th.
    b.utc_offset = 24 * 3600 + 30 * 60;
    EXPECT_EQ(csv_of(b, "").substr(0, 26), "2026-12-23T00:30:00+24:30,");
    b.utc_offset = -(24 * 3600 + 59 * 60);
    EXPECT_EQ(csv_of(b, "").substr(0, 26), "2026-12-20T23:01:00-24:59,");
    b.lines = 65535;
    // These counts are above 2147483647, the largest signed 32-bit value, but fit an unsigned one,
    // so a signed conversion on the way would print them negative. errors has its column before
    // typos, though it is set after it here.
    b.keystrokes = 3000000000;
    b.typos = 2500000000;
    b.errors = 2400000000;
    const std::vector<std::string> cells = csv_cells(csv_of(b, ""));
    EXPECT_EQ(cells[3], "65535");
    EXPECT_EQ(cells[4], "3000000000");
    EXPECT_EQ(cells[5], "2400000000");
    EXPECT_EQ(cells[6], "2500000000");
}

// The keys view and the drill rate a key alike: from the given number of tries on, never below.
TEST(key_rating, a_key_is_rated_from_the_fewest_tries_on_in_the_view_and_the_drill_alike) {
    constexpr std::uint64_t fewest = 20;
    // Tries one below, at and one above the limit, so taking "more than" for "at least" would fail
    // in the middle case. The misses stay at 5, which leaves the number of tries as the only thing
    // that decides.
    for (const std::uint64_t tries : {fewest - 1, fewest, fewest + 1}) {
        auto totals = std::make_unique<key_totals>();
        totals->asked['q'] = tries;
        totals->missed['q'] = 5;
        totals->instead['q']['w'] = 5;
        const bool rated = tries >= fewest;
        EXPECT_EQ(keyquill::coach::rate_of(*totals, 'q').rated(fewest), rated) << tries;
        const std::string view = joined(keyquill::coach::render_weak_keys(*totals, fewest, 10, 80));
        EXPECT_EQ(view.find("weakest keys") != std::string::npos, rated) << tries << "\n" << view;
        // The key must appear on exactly one side, ranked or not yet known, so the two searches
        // expect opposite answers.
        EXPECT_EQ(view.find("not yet known") != std::string::npos, !rated) << tries << "\n" << view;
        const keyquill::coach::key_choice drill = keyquill::coach::choose_weak_keys(*totals, 1, fewest, 7);
        EXPECT_EQ(drill.rated, rated ? 1u : 0u) << tries;
    }
    auto none = std::make_unique<key_totals>();
    // With a minimum of 0 a plain comparison would accept a key of 0 tries, whose miss rate would
    // be 0 / 0.
    EXPECT_FALSE(keyquill::coach::rate_of(*none, 'q').rated(0)) << "a key never asked for is never rated";
}

TEST(progress_view, a_block_of_year_0_is_dated_with_four_digits) {
    block_set set;
    // Year 0 lies before 1970, so this is a large negative number of seconds, and a year printed
    // without padding would show as a single 0.
    set.blocks.push_back(typed_block(keyquill::days_from_civil(0, 1, 1) * 86400 + 3600, 30, 95));
    set.blocks.push_back(typed_block(keyquill::days_from_civil(2026, 12, 22) * 86400, 30, 95));
    const std::vector<std::string> lines =
        keyquill::coach::render_progress(set, keyquill::coach::summarise(set.blocks, 1797900000), screen{});
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("0000-01-01 to 2026-12-22"), std::string::npos) << lines[0];
}

}  // namespace
