/*
 * Turns a course's state into lines of text: a heading, a bar for each letter in play, then the
 * focus and the next letter. It works out no confidence itself; the state brings the figures, and
 * the screen decides the bar's width, its characters and whether escape codes go in.
 */
#include "src/coach/views/course_status.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace keyquill::coach {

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
        // Only the bar is capped: a confidence of 1.25 fills it, and the figure beside it still
        // reads 1.25.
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
    // A next of zero means no letter is left to add.
    if (state.next)
        lines.push_back(std::string("Next letter: ") + state.next + ", once every letter above reaches 1.00.");
    else
        lines.push_back("Every letter is in play.");
    return lines;
}

}  // namespace keyquill::coach
