#pragma once
// Reference models that tests check keyquill against. Each is written from the documented rule,
// not from the program's code, so that a fault in the code is not copied into its own check.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace kqtest {

// --- The speed history

// The history after the blanking that comes before every append: each '+', '-' and '|' of the
// last 300 bytes turns into a blank, except in the name line (up to and including its line end).
std::string blank_frames(std::string history);
// Every '+', '-' and '|' of the text as a blank: a record that a later one followed.
std::string without_frame_characters(std::string text);

// The time text of a record or a report: "7secs", "1min:0sec", "2hrs:0min:1sec"; a unit word
// takes its plural above 1.
std::string time_text(long long seconds);
// The seconds a time text stands for; -1 when no time text could read so.
long long seconds_of_time_text(const std::string& text);

// The figures of one block, computed in single precision from the definitions: gross =
// keystrokes x 60 / seconds, net = 60 x (keystrokes - errors) / seconds, accuracy = net / gross x
// 100, words per minute = a speed / 5.
struct block_figures {
    float gross = 0;
    float net = 0;
    float accuracy = 0;
    float net_wpm = 0;
    float gross_wpm = 0;
    // As the report and the record print them.
    std::string accuracy_text() const;   // "%.2f"
    std::string net_text() const;        // "%.2f"
    std::string net_wpm_text() const;    // "%.2f" of the single-precision quotient (report)
    std::string gross_wpm_text() const;  // "%.3f" (record)
    // The record divides the net speed by 5 in double precision, which rounds differently.
    std::string record_net_wpm_text() const;
};
block_figures figures_of(long long seconds, long long errors, float keystrokes);

// --- The yes/no question

// What the yes/no reader makes of the input from position `from`: a line holding exactly "y" or
// "n" is the answer; any other line is refused once ("Invalid [y/n]:") and passed over; the end
// of input answers 'n'.
struct yes_no_reply {
    char answer = 'n';
    std::size_t consumed = 0;  // the position after the last byte read
    int refusals = 0;
};
yes_no_reply yes_no_answer(const std::string& input, std::size_t from = 0);

// --- Randomness for the tests themselves

// splitmix64: small, fast and the same on every machine, so that a seed always means the same
// case.
class splitmix64 {
public:
    explicit splitmix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // 0 to n-1; 0 when n is 0.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
    // low to high, both included.
    int between(int low, int high) {
        return low + static_cast<int>(below(static_cast<std::uint64_t>(high - low) + 1));
    }
    // In [0, 1), from the top 53 bits.
    double real() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return real() < p; }
    // An index drawn with the given weights; 0 when they add up to nothing.
    std::size_t weighted(std::initializer_list<int> weights);
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N]) { return items[below(N)]; }

private:
    std::uint64_t state_;
};

}  // namespace kqtest
