#pragma once
// Per-character sums of the keys fields over many blocks, the one rating of a key made from them,
// and a lesson's sums as the cache keeps them.
#include <cstdint>
#include <vector>

#include "src/records/block_log.hpp"

namespace keyquill::coach {

// Per-character totals of the keys field over many blocks.
struct key_totals {
    std::uint64_t asked[256] = {};
    std::uint64_t missed[256] = {};
    std::uint64_t instead[256][256] = {};
    std::uint64_t timed[256] = {};     // keys timed (key_ms), and their milliseconds
    std::uint64_t timed_ms[256] = {};
    std::uint64_t blocks = 0;
};

// How often one or more characters were asked for and missed over the chosen blocks: the one
// rating of a key, shared by the keys view and the drill.
struct key_rate {
    std::uint64_t tries = 0, misses = 0;
    // Below fewest tries a rate says more about luck than about the typist.
    bool rated(std::uint64_t fewest) const { return tries > 0 && tries >= fewest; }
    double miss_rate() const { return tries == 0 ? 0 : static_cast<double>(misses) / static_cast<double>(tries); }
    double percent() const { return tries == 0 ? 0 : 100.0 * static_cast<double>(misses) / static_cast<double>(tries); }
};

inline key_rate rate_of(const key_totals& totals, unsigned char c) { return {totals.asked[c], totals.missed[c]}; }

// Below this many tries a key's rate says more about luck than about the typist.
constexpr std::uint64_t default_fewest_tries = 20;

// A lesson's keys summed over some rows.
struct key_group {
    struct key_entry {
        unsigned char key;
        std::uint64_t asked, missed, timed, ms;
    };
    struct pair_entry {
        unsigned char key, typed;
        std::uint64_t times;
    };
    int lesson = 0;
    std::uint64_t rows = 0;
    std::vector<key_entry> keys;
    std::vector<pair_entry> pairs;
};

// Adds one row's parsed keys and key times to the totals.
void add_row_keys(const logged_keys& keys, const std::vector<logged_key_time>& times, key_totals& totals);

// Adds totals summed elsewhere (another thread's) into these.
void add_totals(const key_totals& from, key_totals& into);

// Adds a lesson's sums.
void add_group(const key_group& group, key_totals& totals);

// Takes part's sums out of from, as when a chunk is to be read again; false when they are not
// there to take, which only a cache that lies about them could make so.
bool subtract_groups(std::vector<key_group>& from, const std::vector<key_group>& part);

}  // namespace keyquill::coach
