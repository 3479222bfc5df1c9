/*
 * Turns key totals into a ranking of slow keys and a list of what gets typed in place of what, and
 * words both for the screen. render_slow_keys relies on the order rank_key_speeds leaves, slowest
 * first, and on its median; the confusions need only the miss counts.
 */
#include "src/coach/key_speed.hpp"

#include <algorithm>
#include <cstdio>

#include "src/coach/base/wording.hpp"
#include "src/coach/blocks.hpp"

namespace keyquill::coach {

speed_ranking rank_key_speeds(const key_totals& times, std::uint64_t fewest) {
    speed_ranking ranking;
    for (int c = 0; c < 256; ++c) {
        // The test for 0 stands apart from fewest, so that a fewest of 0 cannot lead to a division
        // by zero.
        if (times.timed[c] == 0 || times.timed[c] < fewest) continue;
        key_speed k;
        k.key = static_cast<unsigned char>(c);
        k.timed = times.timed[c];
        k.ms = static_cast<double>(times.timed_ms[c]) / static_cast<double>(times.timed[c]);
        ranking.rated.push_back(k);
    }
    if (ranking.rated.empty()) return ranking;
    std::vector<double> all;
    for (const key_speed& k : ranking.rated) all.push_back(k.ms);
    std::sort(all.begin(), all.end());
    const std::size_t middle = all.size() / 2;
    // An even count takes the mean of the middle two: 100, 120, 140 and 200 ms give 130.
    ranking.median_ms = all.size() % 2 ? all[middle] : (all[middle - 1] + all[middle]) / 2;
    for (key_speed& k : ranking.rated) k.vs_median = ranking.median_ms > 0 ? k.ms / ranking.median_ms : 0;
    // Stable, so that keys with equal means stay in order of character code.
    std::stable_sort(ranking.rated.begin(), ranking.rated.end(),
                     [](const key_speed& a, const key_speed& b) { return a.ms > b.ms; });
    return ranking;
}

std::vector<std::string> render_slow_keys(const speed_ranking& ranking, std::size_t shown, double target_wpm,
                                          std::uint64_t fewest) {
    std::vector<std::string> lines;
    if (ranking.rated.empty()) {
        lines.push_back("No key timed " + plural(fewest, "time", "times") + " or more yet: speeds are not yet known.");
        return lines;
    }
    // Five characters make a word: 40 WPM is 200 characters a minute, 300 ms each.
    const double target_ms = 60000.0 / (target_wpm * 5);
    char head[160];
    std::snprintf(head, sizeof head, "slowest keys (your median %.0f ms a key; %.0f WPM is %.0f ms)", ranking.median_ms,
                  target_wpm, target_ms);
    lines.push_back(head);
    lines.push_back("  key         ms  vs median  vs target   timed");
    std::size_t listed = 0;
    for (const key_speed& k : ranking.rated) {
        // The slowest come first, so once one key is no slower than the median, none after it is.
        if (listed == shown || k.ms <= ranking.median_ms) break;
        char line[160];
        std::snprintf(line, sizeof line, "  %-6s %7.0f  %+8.0f %%  %+8.0f %%  %6llu", key_name(k.key).c_str(), k.ms,
                      100 * (k.vs_median - 1), 100 * (k.ms / target_ms - 1), static_cast<unsigned long long>(k.timed));
        lines.push_back(line);
        ++listed;
    }
    if (listed == 0) lines.push_back("  every rated key is as fast as your median");
    return lines;
}

std::vector<confusion> top_confusions(const key_totals& keys, std::size_t shown) {
    std::vector<confusion> all;
    for (int a = 0; a < 256; ++a) {
        if (keys.missed[a] == 0) continue;
        for (int t = 0; t < 256; ++t)
            if (keys.instead[a][t] > 0)
                all.push_back({static_cast<unsigned char>(a), static_cast<unsigned char>(t), keys.instead[a][t]});
    }
    // Ties stay in order of asked, then typed character, which also settles which of them the cut
    // below keeps.
    std::stable_sort(all.begin(), all.end(), [](const confusion& x, const confusion& y) { return x.times > y.times; });
    if (all.size() > shown) all.resize(shown);
    return all;
}

std::string confusion_text(const confusion& c) {
    return key_name(c.asked) + " typed as " + key_name(c.typed) + ", " + plural(c.times, "time", "times");
}

}  // namespace keyquill::coach
