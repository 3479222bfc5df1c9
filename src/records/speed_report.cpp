/*
 * Turns a block's elapsed seconds, error count and keystroke count into speed figures and prints
 * them as a coloured report. session_style drives the rest: it gets the date, the figures and the
 * time text first, and only then clears the screen and prints the frame line by line. Nothing is
 * kept here between calls.
 */
#include "src/records/speed_report.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "src/platform/colours.hpp"
#include "src/platform/platform.hpp"

namespace keyquill {

// Errors lower net but not gross, so accuracy is the share of keystrokes left after errors. 300
// keystrokes with 12 errors in 120 seconds give gross 150, net 144, accuracy 96 and net_wpm 28.8.
speed_figures compute_figures(std::uint32_t elapsed, std::int32_t errors, float keystrokes) {
    const float seconds = static_cast<float>(elapsed);
    const float wrong = static_cast<float>(errors);
    speed_figures f;
    f.gross = (keystrokes * 60) / seconds;
    f.net = (60 * (keystrokes - wrong)) / seconds;
    f.accuracy = (f.net / f.gross) * 100;
    f.net_wpm = f.net / 5;
    return f;
}

void seconds_to_hms(std::int64_t seconds, char* text) {
    const long hours = static_cast<long>(seconds / 3600);
    const long minutes = static_cast<long>((seconds % 3600) / 60);
    const long secs = static_cast<long>(seconds % 60);
    // Zero takes the singular word as one does, hence "0sec".
    const char* hour_word = hours > 1 ? "hrs" : "hr";
    const char* minute_word = minutes > 1 ? "mins" : "min";
    const char* second_word = secs > 1 ? "secs" : "sec";
    // Any 32-bit elapsed time fits the caller's 25 bytes; wider values are cut to fit.
    char full[96];
    // Only leading zero units are dropped: 3725 gives "1hr:2mins:5secs", 65 gives "1min:5secs".
    if (hours > 0)
        std::snprintf(full, sizeof full, "%ld%s:%ld%s:%ld%s", hours, hour_word, minutes, minute_word, secs,
                      second_word);
    else if (minutes > 0)
        std::snprintf(full, sizeof full, "%ld%s:%ld%s", minutes, minute_word, secs, second_word);
    else
        std::snprintf(full, sizeof full, "%ld%s", secs, second_word);
    // The largest 32-bit time, 4294967295, gives "1193046hrs:28mins:15secs", exactly 24
    // characters, which leaves the 25th byte for the terminator.
    const std::size_t length = std::min<std::size_t>(std::strlen(full), 24);
    std::memcpy(text, full, length);
    text[length] = '\0';
}

std::string date_text() {
    const std::time_t now = std::time(nullptr);
    char buffer[32];
    // On failure the date is empty and the report is still drawn, with a gap in its top border.
    if (!ctime_r(&now, buffer)) return std::string();
    std::string text(buffer);
    // ctime_r ends its text with a line end, which would break that border in two.
    const std::size_t end = text.find('\n');
    if (end != std::string::npos) text.erase(end);
    return text;
}

void session_style(std::uint32_t elapsed, std::int32_t errors, float keystrokes) {
    const std::string date = date_text();
    const speed_figures f = compute_figures(elapsed, errors, keystrokes);
    char time_text[25];
    seconds_to_hms(elapsed, time_text);
    // stdout is line-buffered at the terminal: the driver's pending name text must not be
    // flushed before the clear, so that it comes out as the first line of the cleared screen.
    clear_screen();
    std::printf("%s\n%s\n", colour_reset,
                "For better speed follow up, consult \"user_speed.info\" file in speed directory");
    std::printf("-------------------------------+-----------+------------------------------------\n");
    std::printf("-------------------------------SESSION SPEED------------------------------------\n");
    std::printf("-------------------------------+-----------+------------------------------------\n");
    std::printf("**************                                                     *************\n");
    std::printf("\t+----------------- %s --------------------+\n", date.c_str());
    std::printf("\t|ERROR(s):%s%u%s TIME: %s%s%s Accuracy: %s%.2f%%%s\n", colour_red,
                static_cast<unsigned>(errors), colour_reset, colour_cyan, time_text, colour_reset,
                colour_cyan, static_cast<double>(f.accuracy), colour_reset);
    // The speed shown is net, with errors already taken off; gross is not printed.
    std::printf("\t|%s%s%.2fCPM%s ~= %s%.2fWPM%s \n", "AVERAGE SPEED: ", colour_cyan,
                static_cast<double>(f.net), colour_reset, colour_green,
                static_cast<double>(f.net_wpm), colour_reset);
    std::printf("%s\n\n", "\t+---------------------------------------------------------------+");
}

}  // namespace keyquill
