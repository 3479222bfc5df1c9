#pragma once
// Which keys are slow, and what is typed in place of which: from the key times and the
// typed-instead counts the block log holds.
//
// A key's time is the mean of its timed keys (those typed right at the first try, no longer
// than a pause after the key before). It is rated once it was timed at least as often as a key
// must be tried to have a miss rate; it is slow when its time is above the typist's own median
// over the rated keys, and the view says how far above that median and how it stands against the
// target speed's time a key (60000 ms / (WPM * 5)).
#include <cstdint>
#include <vector>

namespace keyquill::coach {

struct key_totals;

struct key_speed {
    unsigned char key = 0;
    std::uint64_t timed = 0;
    double ms = 0;         // the mean time of its timed keys
    double vs_median = 0;  // ms / the median's ms
};

struct speed_ranking {
    std::vector<key_speed> rated;  // the slowest first
    double median_ms = 0;          // 0 when no key is rated
};

// From the key times summed in the totals (key_totals::timed and timed_ms).
speed_ranking rank_key_speeds(const key_totals& times, std::uint64_t fewest);

struct confusion {
    unsigned char asked = 0, typed = 0;
    std::uint64_t times = 0;
};

// The most frequent wrong keys, each asked key with each key typed in its place: most first.
std::vector<confusion> top_confusions(const key_totals& keys, std::size_t shown);

}  // namespace keyquill::coach
