#pragma once
// The adaptive course's state: which letters are in play, how sure of each the typist is, and
// which comes next. It brings in one letter at a time.
//
// It starts with the six most frequent letters of English. A letter's confidence is the target
// time of a key (60000 ms / (target WPM * 5 characters)) over the typist's smoothed time for it:
// the mean time of its timed keys in each block, smoothed block by block from the oldest
// (s += course_smoothing * (mean - s); the first block with the letter sets s). When every letter
// in play has a confidence of 1 or more after a block, the next letter in order comes into play,
// one a block at most. The focus is the least confident letter in play; every word of a course
// text holds it.
//
// The state is derived from the block log's key times alone, replayed in time order, so it
// survives a reinstall and travels with the log; nothing of it is stored.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/records/block_log.hpp"

namespace keyquill::coach {

struct keyboard_layout;

constexpr std::size_t course_first_letters = 6;
constexpr double course_default_target_wpm = 35;
constexpr double course_smoothing = 0.3;

// The key times of the block log's newest course_blocks_read blocks by time are what the course
// replays: enough for any letter to settle, few enough that a ten-year log costs no more.
constexpr std::size_t course_blocks_read = 20000;

// The letters in the order they come into play: by frequency in English text, each home-row
// letter of the layout moved up to two places sooner (never into the first six from outside).
std::string course_letter_order(const keyboard_layout* layout);

// One block's timed keys, as the key_ms column holds them.
struct block_key_times {
    std::uint32_t timed[26] = {};
    std::uint64_t ms[26] = {};
};

// The letters a to z of a row's key times.
block_key_times key_times_of(const std::vector<logged_key_time>& times);

struct course_letter {
    char letter = 0;
    bool timed = false;     // any timed key yet
    double smoothed_ms = 0;
    double confidence = 0;  // 0 before any timed key
};

struct course_state {
    std::vector<course_letter> in_play;  // in the order they came into play
    char focus = 0;                      // the least confident in play
    char next = 0;                       // the next to come into play; 0 when all have
    double target_ms = 0;
};

// Replays the blocks, oldest first, at the target speed.
course_state derive_course(const std::vector<block_key_times>& blocks, double target_wpm, const std::string& order);

// The newest course_blocks_read of the rows offered, by time and by line among equal times, each
// with what the caller keeps of it: a bounded heap, so that a long log is never held whole, and a
// clock stepped back (rows out of time order in the file) changes nothing.
template <typename Kept>
class newest_course_rows {
public:
    struct row {
        std::int64_t when, line;
        Kept kept;
    };

    // Whether a row of that time and line would be kept now: the caller need not make what it
    // keeps of one that would not.
    bool wanted(std::int64_t when, std::int64_t line) const {
        return rows_.size() < course_blocks_read || newer({when, line, {}}, rows_.front());
    }
    void offer(std::int64_t when, std::int64_t line, Kept kept) {
        if (!wanted(when, line)) return;
        if (rows_.size() == course_blocks_read) {
            std::pop_heap(rows_.begin(), rows_.end(), newer);
            rows_.pop_back();
        }
        rows_.push_back({when, line, std::move(kept)});
        std::push_heap(rows_.begin(), rows_.end(), newer);
    }
    // The rows kept, oldest first; what is left holds none.
    std::vector<row> oldest_first() {
        std::sort(rows_.begin(), rows_.end(), [](const row& a, const row& b) { return newer(b, a); });
        return std::move(rows_);
    }

private:
    // The heap keeps the oldest of the kept on top, the first to give way.
    static bool newer(const row& a, const row& b) { return a.when != b.when ? a.when > b.when : a.line > b.line; }
    std::vector<row> rows_;
};

}  // namespace keyquill::coach
