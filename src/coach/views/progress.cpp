/*
 * Builds the progress report: lines of figures from a summary worked out beforehand, then bar
 * charts of speed and accuracy over the same columns. For the charts, the groupings are tried from
 * the finest to the coarsest, fits counts the columns each would make, and columns_by averages the
 * blocks of the one chosen. Both passes share grouping_keys and skip unrated blocks, so they agree
 * on where a column starts. The text lines are wrapped to the screen, while the charts are sized
 * to it from the start.
 */
#include "src/coach/views/progress.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "src/coach/base/wording.hpp"

namespace keyquill::coach {

namespace {

// In UTF-8 each row has eighths, so the speed chart has 64 steps of height and the accuracy chart
// 40.
constexpr int wpm_rows = 8;
constexpr int accuracy_rows = 5;
// The label column: a figure of up to six characters and the axis.
constexpr int label_width = 7;

const char* const green = "\033[32m";
const char* const cyan = "\033[36m";
const char* const bold = "\033[1m";
const char* const plain = "\033[0m";

// Zero gets a plus as well; a negative figure brings its own minus.
std::string signed_figure(double value) { return printed(value >= 0 ? "+%.1f" : "%.1f", value); }

// Gives at most two units and drops the rest: 3725 seconds are "1 h 2 min".
std::string duration_text(std::uint64_t seconds) {
    const std::uint64_t hours = seconds / 3600, minutes = seconds % 3600 / 60;
    if (hours > 0) return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
    if (minutes > 0) return std::to_string(minutes) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds) + " s";
}

// Four digits of year whatever the year, as the log writes it.
std::string day_text(std::int64_t day) {
    const civil_date date = civil_from_days(day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(date.year),
                  static_cast<long long>(date.month), static_cast<long long>(date.day));
    return text;
}

// A column of the chart: the mean figures of the blocks it stands for.
struct column {
    // While columns_by fills a column these hold sums; they become means when the column is
    // closed.
    double wpm = 0, accuracy = 0;
    std::int64_t first_day = 0, last_day = 0;
};

// A way to gather blocks into columns: neighbouring blocks with the same key share one.
struct grouping {
    const char* name;
    std::int64_t (*key)(std::int64_t index, const block&);
};

std::int64_t by_block(std::int64_t index, const block&) { return index; }
std::int64_t by_day(std::int64_t, const block& b) { return b.local_day(); }
// Weeks begin on Monday; 1970-01-01 was a Thursday.
std::int64_t by_week(std::int64_t, const block& b) {
    // Shifted by three so that a multiple of seven falls on a Monday: Thursday, day 0, becomes 3,
    // and Monday, day 4, becomes 7, the start of week 1.
    const std::int64_t day = b.local_day() + 3;
    // Division in C++ rounds towards zero, which would put the days on both sides of 0 into one
    // week. Taking 6 off first rounds down: -1 gives week -1, and so does -7, while -8 gives -2.
    return day >= 0 ? day / 7 : (day - 6) / 7;
}
std::int64_t by_month(std::int64_t, const block& b) {
    const civil_date date = civil_from_days(b.local_day());
    // Numbers the months without a gap across years: December 2023 is 24287 and January 2024 is
    // 24288.
    return date.year * 12 + date.month - 1;
}

// From the finest to the coarsest, as render_chart takes the first that fits. The month must stay
// last, because it is taken without a check.
const grouping groupings[] = {{"block", by_block}, {"day", by_day}, {"week", by_week}, {"month", by_month}};

// A grouping's key for each block in turn: blocks of one day share a day's, week's and month's
// key, so it is worked out once a day, not once a block of a long log.
class grouping_keys {
public:
    explicit grouping_keys(const grouping& g) : g_(g) {}
    std::int64_t of(std::size_t index, const block& b) { return of(index, b, b.local_day()); }
    // For a caller that already has the block's local day, which must be the day passed in.
    std::int64_t of(std::size_t index, const block& b, std::int64_t day) {
        // By block, the key changes within a day, so the remembered key must not be used.
        if (g_.key == by_block) return static_cast<std::int64_t>(index);
        if (day != day_) day_ = day, key_ = g_.key(static_cast<std::int64_t>(index), b);
        return key_;
    }

private:
    // Only a reference is kept, so the grouping must outlive this object; those in groupings are
    // static.
    const grouping& g_;
    // The starting day stands for none seen yet, so that the first block has its key worked out.
    std::int64_t day_ = INT64_MIN, key_ = 0;
};

// Counts the columns a grouping makes, up to one more than there is room for.
bool fits(const block_rows& blocks, const grouping& g, std::size_t room) {
    std::size_t count = 0, i = 0;
    std::int64_t current = 0;
    grouping_keys keys(g);
    return blocks.for_each_while([&](const block& b) {
        // Counted before unrated blocks are skipped, just as in columns_by, so that a block has
        // the same index in both.
        const std::size_t index = i++;
        if (!rated(b)) return true;
        const std::int64_t key = keys.of(index, b);
        // The test for a count of zero is needed because the first key may itself be 0, the value
        // current starts with.
        if (count == 0 || key != current) ++count, current = key;
        return count <= room;
    });
}

// Makes a column of each run of neighbouring blocks with the same key. A key that came back after
// another one would start a second column, so the blocks should be in order of time.
std::vector<column> columns_by(const block_rows& blocks, const grouping& g) {
    std::vector<column> columns;
    std::int64_t current = 0;
    std::size_t count = 0, i = 0;
    grouping_keys keys(g);
    blocks.for_each([&](const block& b) {
        const std::size_t index = i++;
        if (!rated(b)) return;
        const std::int64_t day = b.local_day();
        const std::int64_t key = keys.of(index, b, day);
        if (columns.empty() || key != current) {
            // A new key closes the column before it: its sums are divided by its number of blocks
            // before count starts again.
            if (!columns.empty()) columns.back().wpm /= static_cast<double>(count), columns.back().accuracy /= static_cast<double>(count);
            columns.push_back({0, 0, day, day});
            current = key;
            count = 0;
        }
        columns.back().wpm += b.net_wpm;
        columns.back().accuracy += b.accuracy;
        columns.back().last_day = day;
        ++count;
    });
    // No further key comes to close the last column, so it is done here.
    if (!columns.empty()) columns.back().wpm /= static_cast<double>(count), columns.back().accuracy /= static_cast<double>(count);
    return columns;
}

// Rows of bars from the bottom value to the top one, the top row first.
std::vector<std::string> bars(const std::vector<double>& values, double bottom, double top, int rows,
                              const char* colour, const screen& s) {
    // The index is the number of eighths filled, from 0 to 8.
    static const char* const eighths[] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    std::vector<std::string> lines;
    // With top and bottom equal, a span of 1 avoids a division by zero.
    const double span = top > bottom ? top - bottom : 1;
    for (int row = rows - 1; row >= 0; --row) {
        const double row_value = row == rows - 1 ? top : bottom + span * row / (rows - 1);
        // Only the top and bottom rows carry a figure; the others get six blanks, so that the axis
        // stays in one column.
        std::string line = row == rows - 1 || row == 0 ? printed("%6.1f", row_value) : std::string(6, ' ');
        line += s.utf8 ? "│" : "|";
        if (s.colour) line += colour;
        for (double value : values) {
            // The height in eighths of a row, at least a sliver for anything above the bottom.
            double height = std::clamp((value - bottom) / span, 0.0, 1.0) * rows * 8;
            // Just above the bottom would round to nothing: 90.03 % on an axis from 90 drew an
            // empty chart. ASCII marks only half a row or more, so its sliver is half a row.
            const double sliver = s.utf8 ? 1 : 4;
            if (value > bottom && height < sliver) height = sliver;
            // What is left of the height above the rows below this one. On 8 rows from 30 to 50, a
            // value of 41 is 35 eighths high: rows 0 to 3 are full, row 4 gets 3 eighths, and the
            // rows above come out negative and are clamped to empty.
            int cell = static_cast<int>(std::lround(height)) - row * 8;
            cell = std::clamp(cell, 0, 8);
            if (s.utf8) line += eighths[cell];
            else line += cell >= 4 ? "#" : " ";
        }
        if (s.colour) line += plain;
        while (!s.colour && !line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Both charts start at the ten below their lowest column, so that a change of a few words a
// minute still shows and the lowest column is never empty.
double floor_below(double lowest) {
    // A lowest value of 43.2 gives 40, but exactly 40 gives 30, as a bar starting at its own value
    // would have no height. The floor is never below 0.
    const double tens = std::floor(lowest / 10) * 10;
    return std::max(0.0, tens == lowest ? tens - 10 : tens);
}

std::string axis(std::size_t length, const screen& s) {
    std::string line(6, ' ');
    line += s.utf8 ? "└" : "+";
    for (std::size_t i = 0; i < length; ++i) line += s.utf8 ? "─" : "-";
    return line;
}

// The first and the last date under the ends of the columns.
std::string dates_under(const std::vector<column>& columns) {
    std::string line(label_width, ' ');
    const std::string first = day_text(columns.front().first_day);
    const std::string last = day_text(columns.back().last_day);
    // Two dates of ten characters and a blank between them need 21 columns; on fewer, or when both
    // are the same day, the first date stands alone. There must be at least one column.
    if (columns.size() < first.size() + last.size() + 1 || first == last) return line + first;
    return line + first + std::string(columns.size() - first.size() - last.size(), ' ') + last;
}

}  // namespace

std::string forecast_time_text(double days) {
    // Below 1.5 the count would round to 1 or 0, and both are told as one day; from 1.5 on it
    // rounds to at least 2, so the plural holds.
    if (days < 1.5) return "1 day";
    if (days < 14) return std::to_string(std::lround(days)) + " days";
    return std::to_string(std::lround(days / 7)) + " weeks";
}

std::vector<std::string> render_chart(const block_rows& blocks, const screen& s) {
    // The label column and one spare column at the edge are taken off: a width of 80 leaves room
    // for 72 columns. At least one is kept, however narrow the screen.
    const std::size_t room = static_cast<std::size_t>(std::max(1, s.width - label_width - 1));
    std::vector<column> columns;
    const char* per = "block";
    for (const grouping& g : groupings) {
        per = g.name;
        // Months are taken even when there are too many of them, as nothing coarser follows; the
        // oldest are then cut off below.
        if (g.key != by_month && !fits(blocks, g, room)) continue;
        columns = columns_by(blocks, g);
        break;
    }
    std::string note;
    if (columns.size() > room) {
        note = ", the latest " + std::to_string(room);
        // Drops columns from the front, so the latest stay, and the note in both titles says how
        // many.
        columns.erase(columns.begin(), columns.end() - static_cast<std::ptrdiff_t>(room));
    }
    std::vector<std::string> lines;
    if (columns.empty()) return lines;
    std::vector<double> wpm, accuracy;
    for (const column& c : columns) wpm.push_back(c.wpm), accuracy.push_back(c.accuracy);
    // At least 1, so that the axis has some height even when every speed is 0.
    const double top_wpm = std::max(1.0, std::ceil(*std::max_element(wpm.begin(), wpm.end())));
    const double bottom_wpm = floor_below(*std::min_element(wpm.begin(), wpm.end()));
    const double bottom_accuracy = floor_below(*std::min_element(accuracy.begin(), accuracy.end()));
    // The axis goes up to 100 whatever the best accuracy is, so that full marks always stand at
    // the same height.
    const double top_accuracy = std::max(100.0, std::ceil(*std::max_element(accuracy.begin(), accuracy.end())));

    const std::string per_text = std::string(", per ") + per + note;
    lines.push_back(std::string(s.colour ? bold : "") + "net WPM" + per_text + (s.colour ? plain : ""));
    for (std::string& line : bars(wpm, bottom_wpm, top_wpm, wpm_rows, green, s)) lines.push_back(line);
    lines.push_back(axis(columns.size(), s));
    lines.push_back(dates_under(columns));
    lines.push_back(std::string(s.colour ? bold : "") + "accuracy %" + per_text + (s.colour ? plain : ""));
    for (std::string& line : bars(accuracy, bottom_accuracy, top_accuracy, accuracy_rows, cyan, s)) lines.push_back(line);
    lines.push_back(axis(columns.size(), s));
    lines.push_back(dates_under(columns));
    return lines;
}

std::vector<std::string> render_first_steps() {
    return {"Once there are blocks, this shows how many and how long you",
            "practised; the best, median and latest net WPM and accuracy;",
            "the trend of the last 30 days, how steady the speed is and",
            "when the next 10 WPM may come; and a chart of both.",
            "To begin:",
            "  keyquill start      type a few blocks (Tab ends the run)",
            "  keyquill-coach      then come back here"};
}

// Takes the summary to belong to the same blocks as the set, since the counts come from one and
// the dates from the other. The dates are those of the first and last row, so the rows must be in
// order of time.
std::vector<std::string> render_progress(const block_set& set, const progress_summary& summary, const screen& s) {
    std::vector<std::string> lines;
    const block_rows& blocks = set.blocks;
    if (blocks.empty()) {
        lines.push_back("No blocks yet: type a few in keyquill, then come back.");
    } else {
        lines.push_back(plural(summary.blocks, "block", "blocks") + ", " + duration_text(summary.seconds) +
                        " practised, " + day_text(blocks.front().local_day()) + " to " +
                        day_text(blocks.back().local_day()));
        // When no block could be rated there is no best, median or latest to show.
        if (summary.rated > 0) {
            lines.push_back("  net WPM    best " + printed("%.1f", summary.best_wpm) + "   median " +
                            printed("%.1f", summary.median_wpm) + "   latest " + printed("%.1f", summary.latest_wpm));
            lines.push_back("  accuracy   best " + printed("%.1f", summary.best_accuracy) + " %   median " +
                            printed("%.1f", summary.median_accuracy) + " %   latest " +
                            printed("%.1f", summary.latest_accuracy) + " %");
        }
        if (summary.has_trend)
            lines.push_back("  last 30 days  " + signed_figure(summary.wpm_per_week) + " WPM and " +
                            signed_figure(summary.accuracy_per_week) + " accuracy points a week, over " +
                            plural(summary.recent, "block", "blocks"));
        else
            lines.push_back("  last 30 days  " + plural(summary.recent, "block", "blocks") +
                            (summary.recent < 2 ? ": too few for a trend" : ", all within a day: no trend yet"));
        if (summary.consistency)
            lines.push_back("  consistency  " + std::to_string(summary.consistency->score) + " of 100 (net WPM varies " +
                            printed("%.0f", 100 * summary.consistency->variation) + " % over " +
                            plural(summary.consistency->blocks, "block", "blocks") + ")");
        if (summary.forecast)
            lines.push_back("  at this pace, " + printed("%.0f", summary.forecast->goal_wpm) + " WPM in about " +
                            forecast_time_text(summary.forecast->days));
        if (summary.rated < summary.blocks)
            lines.push_back("  " + plural(summary.blocks - summary.rated, "block", "blocks") +
                            " of no seconds left out of the figures");
    }
    // Outside the branches above, so that damage is told even when no block could be read.
    if (set.damaged_rows + set.damaged_records > 0)
        lines.push_back("  " + damage_text(set.damaged_rows, set.damaged_records));
    // The summary's longer lines break at a blank on a screen narrower than them, the rest
    // indented; never below 60 columns, which every view fits.
    const std::size_t edge = static_cast<std::size_t>(std::max(s.width, 60));
    std::vector<std::string> fitted;
    for (std::string line : lines) {
        while (line.size() > edge) {
            // Looks for the last blank up to the edge itself: a blank just at the edge may be
            // used, as it is dropped at the break.
            std::size_t cut = line.rfind(' ', edge);
            // A rest starts with six blanks. Breaking inside them would put the same line together
            // again and never end, so a line without a later blank stays too long.
            if (cut == std::string::npos || cut <= 6) break;
            // Taken before cut moves back over a run of blanks, so the rest starts after the run
            // while the first part ends at its last word.
            const std::size_t rest = cut + 1;
            while (cut > 0 && line[cut - 1] == ' ') --cut;
            fitted.push_back(line.substr(0, cut));
            line = "      " + line.substr(rest);
        }
        fitted.push_back(line);
    }
    // The chart is added after the wrapping, which counts bytes and would cut through its escape
    // codes and UTF-8 blocks; render_chart keeps to the width by itself.
    if (!blocks.empty()) {
        fitted.push_back("");
        for (std::string& line : render_chart(blocks, s)) fitted.push_back(line);
    }
    return fitted;
}

}  // namespace keyquill::coach
