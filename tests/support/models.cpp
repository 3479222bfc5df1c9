/*
 * Computes what keyquill should print, store or answer, from plain arguments and without running
 * it. The history functions work on the bytes of the file, the time functions convert both ways
 * and check each other, and the yes/no model walks the input as a reader would. The generator at
 * the end carries the only state kept between calls, so the order of draws matters to a seed.
 */
#include "tests/support/models.hpp"

#include <cctype>
#include <cstdio>

namespace kqtest {

namespace {

constexpr std::size_t blanking_window = 300;

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string with_unit(long long value, const char* unit) {
    // Zero stays singular: 0 gives "0sec", 2 gives "2secs".
    return std::to_string(value) + unit + (value > 1 ? "s" : "");
}

}  // namespace

std::string without_frame_characters(std::string text) {
    for (char& c : text)
        if (c == '+' || c == '-' || c == '|') c = ' ';
    return text;
}

std::string blank_frames(std::string history) {
    const std::size_t line_end = history.find('\n');
    const std::size_t name_end = line_end == std::string::npos ? history.size() : line_end + 1;
    // The subtraction is unsigned, so a history of up to 300 bytes has to be caught first. With
    // 1000 bytes and a 12-byte name line, blanking starts at 700; with 200 bytes it starts at 12.
    // A history without a line end is all name line and stays as it is.
    const std::size_t window = history.size() > blanking_window ? history.size() - blanking_window : 0;
    const std::size_t from = window > name_end ? window : name_end;
    return history.substr(0, from) + without_frame_characters(history.substr(from));
}

std::string time_text(long long seconds) {
    const long long hours = seconds / 3600;
    const long long minutes = seconds / 60 % 60;
    const std::string secs = with_unit(seconds % 60, "sec");
    // Minutes are written even when zero once there are hours: 7201 gives "2hrs:0min:1sec".
    if (hours > 0) return with_unit(hours, "hr") + ":" + with_unit(minutes, "min") + ":" + secs;
    if (minutes > 0) return with_unit(minutes, "min") + ":" + secs;
    return secs;
}

long long seconds_of_time_text(const std::string& text) {
    // Up to three numbers, each followed by its unit word, joined by colons; what the numbers
    // add up to must give back the very same text, so that a wrong unit or plural is refused.
    long long parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (count == 3) return -1;
        const std::size_t digits = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        // Twelve digits keep stoll and the sums below well inside a long long.
        if (at == digits || at - digits > 12) return -1;
        parts[count++] = std::stoll(text.substr(digits, at - digits));
        while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
        if (at < text.size() && text[at++] != ':') return -1;
        // A colon has to be followed by another number, so "1min:" is refused here.
        if (at == text.size() && text.back() == ':') return -1;
    }
    long long total = 0;
    for (int i = 0; i < count; ++i) total = total * 60 + parts[i];
    // Writing the total out again catches what the loop lets through: "61secs" adds up to 61,
    // which reads "1min:1sec", so the answer is -1.
    return count > 0 && time_text(total) == text ? total : -1;
}

// 300 keystrokes with 10 errors in 60 seconds give gross 300, net 290, accuracy 96.67, and 58 net
// and 60 gross words per minute. Seconds and keystrokes must both be above zero for all figures to
// be finite.
block_figures figures_of(long long seconds, long long errors, float keystrokes) {
    block_figures f;
    const float time = static_cast<float>(seconds);
    f.gross = keystrokes * 60 / time;
    f.net = (keystrokes - static_cast<float>(errors)) * 60 / time;
    f.accuracy = f.net / f.gross * 100;
    f.net_wpm = f.net / 5;
    f.gross_wpm = f.gross / 5;
    return f;
}

std::string block_figures::accuracy_text() const { return printed("%.2f", static_cast<double>(accuracy)); }
std::string block_figures::net_text() const { return printed("%.2f", static_cast<double>(net)); }
std::string block_figures::net_wpm_text() const { return printed("%.2f", static_cast<double>(net_wpm)); }
std::string block_figures::gross_wpm_text() const { return printed("%.3f", static_cast<double>(gross_wpm)); }
std::string block_figures::record_net_wpm_text() const {
    return printed("%.2f", static_cast<double>(net) / 5.0);
}

yes_no_reply yes_no_answer(const std::string& input, std::size_t from) {
    yes_no_reply reply;
    std::size_t at = from;
    // Each try reads a first character and the one after it; only "y\n" and "n\n" answer.
    while (at + 1 < input.size()) {
        const char first = input[at];
        const char second = input[at + 1];
        at += 2;
        if ((first == 'y' || first == 'n') && second == '\n') {
            reply.answer = first;
            reply.consumed = at;
            return reply;
        }
        ++reply.refusals;
        // The pair already took the line end; searching on would swallow the next line. For
        // "yes\ny\n" the pair is "ye", the search moves on to position 4, and the next pair
        // answers 'y' with 6 bytes consumed and one refusal.
        if (second == '\n') continue;
        const std::size_t line_end = input.find('\n', at);
        if (line_end == std::string::npos) break;
        at = line_end + 1;
    }
    reply.answer = 'n';
    reply.consumed = input.size();
    return reply;
}

std::uint64_t splitmix64::next() {
    std::uint64_t z = state_ += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// One draw is laid along the weights end to end: with {1, 3}, 0 picks index 0 and 1 to 3 pick
// index 1. Weights must not be negative; one of zero is never picked unless all are zero.
std::size_t splitmix64::weighted(std::initializer_list<int> weights) {
    int total = 0;
    for (const int weight : weights) total += weight;
    int drawn = static_cast<int>(below(static_cast<std::uint64_t>(total)));
    std::size_t index = 0;
    for (const int weight : weights) {
        if (drawn < weight) return index;
        drawn -= weight;
        ++index;
    }
    return 0;
}

}  // namespace kqtest
