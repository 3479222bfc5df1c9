#pragma once
// keyquill-coach course: an adaptive course that brings in one letter at a time.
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
#include <cstdint>
#include <string>
#include <vector>

#include "src/coach/views/screen.hpp"

namespace keyquill::coach {

struct keyboard_layout;

constexpr std::size_t course_first_letters = 6;
constexpr double course_default_target_wpm = 35;
constexpr double course_smoothing = 0.3;
// Fewer real words than this for the letters in play and made-up ones join them.
constexpr std::size_t course_fewest_real_words = 30;

// The letters in the order they come into play: by frequency in English text, each home-row
// letter of the layout moved up to two places sooner (never into the first six from outside).
std::string course_letter_order(const keyboard_layout* layout);

// One block's timed keys, as the key_ms column holds them.
struct block_key_times {
    std::uint32_t timed[26] = {};
    std::uint64_t ms[26] = {};
};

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

// A course text of about size bytes: words of the letters in play, each holding the focus, real
// words of the lessons first and pronounceable made-up ones where those run short; paragraphs
// of one line each, so keyquill shows one sign for a paragraph's end and none inside it.
std::string build_course_text(const course_state& state, std::size_t size, std::uint64_t seed);

// The state as lines no wider than the screen: each letter in play with its confidence as a
// bar, the focus and the next letter.
std::vector<std::string> render_course(const course_state& state, double target_wpm, const screen& s);

}  // namespace keyquill::coach
