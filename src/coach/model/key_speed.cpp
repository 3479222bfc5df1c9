/*
 * Turns summed per-byte key counts into two ranked lists: keys by mean time, slowest first, and
 * wrong-key pairs by count. Nothing is kept between calls. Both lists are gathered in byte order
 * and sorted stably, so ties keep that order.
 */
#include "src/coach/model/key_speed.hpp"

#include <algorithm>

#include "src/coach/model/key_totals.hpp"

namespace keyquill::coach {

speed_ranking rank_key_speeds(const key_totals& times, std::uint64_t fewest) {
    speed_ranking ranking;
    for (int c = 0; c < 256; ++c) {
        // The zero test still matters when fewest is 0: without it an untimed key would divide 0
        // by 0.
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
    // Means of 100, 200, 300 and 500 ms give middle 2 and a median of 250. An empty list has
    // returned already, so middle - 1 is in range.
    ranking.median_ms = all.size() % 2 ? all[middle] : (all[middle - 1] + all[middle]) / 2;
    for (key_speed& k : ranking.rated) k.vs_median = ranking.median_ms > 0 ? k.ms / ranking.median_ms : 0;
    std::stable_sort(ranking.rated.begin(), ranking.rated.end(),
                     [](const key_speed& a, const key_speed& b) { return a.ms > b.ms; });
    return ranking;
}

std::vector<confusion> top_confusions(const key_totals& keys, std::size_t shown) {
    std::vector<confusion> all;
    for (int a = 0; a < 256; ++a) {
        if (keys.missed[a] == 0) continue;
        for (int t = 0; t < 256; ++t)
            if (keys.instead[a][t] > 0)
                all.push_back({static_cast<unsigned char>(a), static_cast<unsigned char>(t), keys.instead[a][t]});
    }
    std::stable_sort(all.begin(), all.end(), [](const confusion& x, const confusion& y) { return x.times > y.times; });
    if (all.size() > shown) all.resize(shown);
    return all;
}

}  // namespace keyquill::coach
