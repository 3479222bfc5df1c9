/*
 * Turns rows of key times into arrays by letter, settles the order in which letters are brought
 * in, and replays the blocks against that order to find the letters in play, the focus and the
 * next letter. The replay keeps its running times in local arrays, so its result depends on its
 * arguments alone, and the blocks must come oldest first.
 */
#include "src/coach/model/course.hpp"

#include "src/coach/model/layouts.hpp"

namespace keyquill::coach {

block_key_times key_times_of(const std::vector<logged_key_time>& times) {
    block_key_times letters;
    for (const logged_key_time& t : times) {
        if (t.key < 'a' || t.key > 'z') continue;
        letters.timed[t.key - 'a'] = t.timed;
        letters.ms[t.key - 'a'] = t.ms;
    }
    return letters;
}

std::string course_letter_order(const keyboard_layout* layout) {
    std::string order = english_letter_order;
    if (!layout) return order;
    const std::string home = layout->home_letters;
    // From the least frequent up, so that a letter moved does not move another twice.
    for (std::size_t at = order.size(); at-- > course_first_letters;) {
        if (home.find(order[at]) == std::string::npos) continue;
        const std::size_t to = std::max(course_first_letters, at >= 2 ? at - 2 : 0);
        const char letter = order[at];
        order.erase(at, 1);
        order.insert(to, 1, letter);
    }
    return order;
}

// The order must hold at least one letter, since the focus is taken from the first in play, and
// only a to z, since each letter indexes the arrays.
course_state derive_course(const std::vector<block_key_times>& blocks, double target_wpm, const std::string& order) {
    course_state state;
    state.target_ms = 60000.0 / (target_wpm * 5);
    std::size_t playing = std::min(course_first_letters, order.size());
    double smoothed[26] = {};
    bool seen[26] = {};
    // A letter never timed counts as 0, which holds back the next letter and draws the focus.
    auto confidence = [&](char letter) {
        const int i = letter - 'a';
        return seen[i] && smoothed[i] > 0 ? state.target_ms / smoothed[i] : 0.0;
    };
    for (const block_key_times& block : blocks) {
        // Letters not yet in play are smoothed too, so one can enter with a confidence already
        // above 0.
        for (int i = 0; i < 26; ++i) {
            if (block.timed[i] == 0) continue;
            const double mean = static_cast<double>(block.ms[i]) / block.timed[i];
            // Means of 400 and then 300 ms smooth to 400 + 0.3 * (300 - 400) = 370; against the
            // 343 ms target of 35 WPM that is a confidence of about 0.93.
            smoothed[i] = seen[i] ? smoothed[i] + course_smoothing * (mean - smoothed[i]) : mean;
            seen[i] = true;
        }
        if (playing >= order.size()) continue;
        bool all_there = true;
        for (std::size_t k = 0; k < playing && all_there; ++k) all_there = confidence(order[k]) >= 1;
        if (all_there) ++playing;
    }
    for (std::size_t k = 0; k < playing; ++k) {
        course_letter letter;
        letter.letter = order[k];
        letter.timed = seen[order[k] - 'a'];
        letter.smoothed_ms = smoothed[order[k] - 'a'];
        letter.confidence = confidence(order[k]);
        state.in_play.push_back(letter);
    }
    // The least confident; between equals, the one that came into play first.
    const course_letter* focus = &state.in_play.front();
    for (const course_letter& letter : state.in_play)
        if (letter.confidence < focus->confidence) focus = &letter;
    state.focus = focus->letter;
    state.next = playing < order.size() ? order[playing] : 0;
    return state;
}

}  // namespace keyquill::coach
