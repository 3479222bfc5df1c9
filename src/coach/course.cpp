/*
 * Turns a typist's key times into a course: which letters are in play, which one needs work, a
 * text that drills it and a chart of the state. The letter order feeds the replay of the blocks,
 * and the state that yields is all that the text builder and the chart need to know of the typist.
 * Nothing is kept between calls, so the same blocks, target and order give the same state, and the
 * same state, size and seed the same text.
 */
#include "src/coach/course.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "src/coach/base/seeded_draw.hpp"
#include "src/coach/drill_words.hpp"
#include "src/coach/layouts.hpp"

namespace keyquill::coach {

namespace {

// The letters of English text from the most frequent to the least.
constexpr const char* english_letter_order = "etaoinshrdlcumwfgypbvkjxqz";
// A paragraph is closed by the word that brings it to this length, so it can run over by part of
// that word.
constexpr std::size_t paragraph_bytes = 400;

bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }

// An empty word is refused too, though it holds no foreign letter.
bool only_letters_of(const char* word, const std::string& letters) {
    for (const char* p = word; *p; ++p)
        if (letters.find(*p) == std::string::npos) return false;
    return *word != '\0';
}

// A word that can be said: consonants and vowels of the letters in play by turns, the focus in
// it.
std::string made_up_word(const std::string& letters, char focus, seeded_draw& draw) {
    std::string vowels, consonants;
    for (char c : letters) (is_vowel(c) ? vowels : consonants) += c;
    // With letters of one kind only there is nothing to alternate: two to five letters are drawn
    // at random and one of them is overwritten with the focus.
    if (vowels.empty() || consonants.empty()) {
        std::string word;
        for (std::size_t i = 0, n = 2 + draw.below(4); i < n; ++i) word += letters[draw.below(letters.size())];
        word[draw.below(word.size())] = focus;
        return word;
    }
    // Three to six letters. As the kinds alternate, a word this long has both a vowel and a
    // consonant, so the focus can find a place of its own kind below.
    const std::size_t length = 3 + draw.below(4);
    bool vowel_now = draw.below(2) == 0;
    std::string word;
    for (std::size_t i = 0; i < length; ++i, vowel_now = !vowel_now) {
        const std::string& from = vowel_now ? vowels : consonants;
        word += from[draw.below(from.size())];
    }
    if (word.find(focus) == std::string::npos) {
        // Put the focus where a letter of its kind stands, so the word stays sayable.
        std::vector<std::size_t> places;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (is_vowel(word[i]) == is_vowel(focus)) places.push_back(i);
        // For the focus t and the word "ana", the only consonant stands at 1, which gives "ata".
        word[places.empty() ? 0 : places[draw.below(places.size())]] = focus;
    }
    return word;
}

}  // namespace

// The letters a course starts with are the same for every layout: the loop ends before it reaches
// them, and the lower bound on the new place keeps others from being inserted among them. Without
// a layout the plain frequency order is returned.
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

// Needs a positive target, at least one letter in order, and blocks from the oldest to the newest,
// as both the smoothing and the moment a letter comes in depend on the sequence. A letter once in
// play stays, even if its confidence falls again.
course_state derive_course(const std::vector<block_key_times>& blocks, double target_wpm, const std::string& order) {
    course_state state;
    // At 35 WPM this is 60000 / 175, about 343 ms a key.
    state.target_ms = 60000.0 / (target_wpm * 5);
    std::size_t playing = std::min(course_first_letters, order.size());
    double smoothed[26] = {};
    bool seen[26] = {};
    // A letter never timed counts as 0, so it holds back the next letter until it has been typed.
    auto confidence = [&](char letter) {
        const int i = letter - 'a';
        return seen[i] && smoothed[i] > 0 ? state.target_ms / smoothed[i] : 0.0;
    };
    for (const block_key_times& block : blocks) {
        for (int i = 0; i < 26; ++i) {
            // A letter missing from a block keeps its smoothed time; taking it as 0 ms would pull
            // the average down.
            if (block.timed[i] == 0) continue;
            const double mean = static_cast<double>(block.ms[i]) / block.timed[i];
            // From 400 ms, a block with a mean of 300 gives 400 + 0.3 * (300 - 400) = 370. Letters
            // not yet in play are smoothed as well, so one may come in with a confidence already
            // earned.
            smoothed[i] = seen[i] ? smoothed[i] + course_smoothing * (mean - smoothed[i]) : mean;
            seen[i] = true;
        }
        // Tested after the smoothing, so that later blocks still count when every letter is in
        // play.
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
    // The strict comparison keeps the earlier letter on a tie. An untimed letter has confidence 0,
    // so it becomes the focus ahead of those with times.
    for (const course_letter& letter : state.in_play)
        if (letter.confidence < focus->confidence) focus = &letter;
    state.focus = focus->letter;
    state.next = playing < order.size() ? order[playing] : 0;
    return state;
}

// The text depends on the sequence of draws as well as on the seed: adding, dropping or reordering
// a draw changes what a given seed produces.
std::string build_course_text(const course_state& state, std::size_t size, std::uint64_t seed) {
    std::string letters;
    for (const course_letter& letter : state.in_play) letters += letter.letter;
    std::vector<const char*> real;
    for (std::size_t i = 0; i < source_word_count; ++i) {
        const char* word = source_words[i].text;
        if (only_letters_of(word, letters) && std::string(word).find(state.focus) != std::string::npos)
            real.push_back(word);
    }
    seeded_draw draw(seed);
    std::string text, paragraph;
    while (text.size() + paragraph.size() < size) {
        // With 12 real words, 18 of 30 draws call for a made-up one; with none, every draw does.
        // From 30 real words on, no draw is spent on the question.
        const bool made_up = real.size() < course_fewest_real_words && draw.below(course_fewest_real_words) >= real.size();
        const std::string word = made_up || real.empty() ? made_up_word(letters, state.focus, draw)
                                                         : std::string(real[draw.below(real.size())]);
        // The 2 covers the space before the word and the line end after it. The first word of a
        // paragraph is let through regardless, so the text can end slightly over size.
        if (text.size() + paragraph.size() + word.size() + 2 > size && !paragraph.empty()) break;
        if (!paragraph.empty()) paragraph += ' ';
        paragraph += word;
        if (paragraph.size() >= paragraph_bytes) {
            text += paragraph + '\n';
            paragraph.clear();
        }
    }
    if (!paragraph.empty()) text += paragraph + '\n';
    return text;
}

std::vector<std::string> render_course(const course_state& state, double target_wpm, const screen& s) {
    std::vector<std::string> lines;
    char head[128];
    std::snprintf(head, sizeof head, "Course at %.0f WPM (%.0f ms a key): %zu letters in play", target_wpm,
                  state.target_ms, state.in_play.size());
    lines.push_back(head);
    // "  e  [bar]  0.84", the bar as wide as the screen allows, full at a confidence of 1.
    // Five columns before the bar, at most nineteen after it ("  0.69  <- focus").
    const int bar_width = std::max(10, std::min(40, s.width - 24));
    for (const course_letter& letter : state.in_play) {
        // Only the bar is capped at 1; the figure beside it shows the full confidence. A bar of 40
        // at 0.69 has 27.6 cells to fill, rounded to 28.
        const double shown = std::min(letter.confidence, 1.0);
        const int filled = static_cast<int>(std::lround(shown * bar_width));
        std::string bar;
        for (int i = 0; i < bar_width; ++i) bar += i < filled ? (s.utf8 ? "█" : "#") : (s.utf8 ? "░" : ".");
        std::string figure = "  not yet";
        if (letter.timed) {
            char text[16];
            std::snprintf(text, sizeof text, "  %.2f", letter.confidence);
            figure = text;
        }
        const char* colour = !s.colour ? "" : letter.confidence >= 1 ? "\033[32m" : "\033[33m";
        lines.push_back(std::string("  ") + letter.letter + "  " + colour + bar + (s.colour ? "\033[0m" : "") + figure +
                        (letter.letter == state.focus ? "  <- focus" : ""));
    }
    lines.push_back(std::string("Focus: ") + state.focus + "; every word holds it.");
    if (state.next)
        lines.push_back(std::string("Next letter: ") + state.next + ", once every letter above reaches 1.00.");
    else
        lines.push_back("Every letter is in play.");
    return lines;
}

}  // namespace keyquill::coach
