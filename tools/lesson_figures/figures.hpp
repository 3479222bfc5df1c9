#pragma once
// How a built lesson reads to the typist: the text as the line builder shows it, how soon it
// repeats itself, how many signs its line ends add, and where lesson 1 brings in each key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lesson_figures {

// About two practice lines: a run this long seen twice is text the typist has typed before.
constexpr std::size_t repeat_run = 160;

// FNV-1a over the run of repeat_run characters at at: runs are told apart by their hashes, whose
// collisions a 64-bit hash makes too rare to matter. The lesson maker keeps its texts free of
// repeats by the same hash that measures them.
inline std::uint64_t run_hash(const std::string& s, std::size_t at) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = at; i < at + repeat_run; ++i) {
        h ^= static_cast<unsigned char>(s[i]);
        h *= 0x100000001b3ULL;
    }
    return h;
}
// How far into a lesson its text must not repeat at all.
constexpr std::size_t fresh_reach = 60 * 1024;
constexpr std::size_t practice_columns = 78;

// The lesson as practice lines show it, one string: every line end becomes a sign and a blank,
// and a pair of blanks leaves the line. The sign is drawn afresh for every line, so it stands
// here as one placeholder that matches any other.
struct shown_text {
    std::string characters;
    std::vector<std::size_t> source;  // the lesson byte each shown character came from
};
constexpr char line_end_sign = '\x01';
shown_text as_shown(const std::string& lesson);

struct figures {
    std::size_t bytes = 0;
    double distinct_share = 0;  // of the runs of repeat_run shown characters, the share not seen before
    // The lesson byte where the first run seen before starts; npos when none does.
    std::size_t first_repeat = std::string::npos;
    double signs_per_line = 0;  // line ends per practice line
};
figures measure(const std::string& lesson);

// The first lesson byte at which each typed key turns up, in the order they do. A capital is
// its letter with Shift, so Shift is a key of its own, spelt "Shift".
struct first_use {
    std::string key;
    std::size_t offset;
};
std::vector<first_use> first_uses(const std::string& lesson);

// The keys a stretch of text needs, each once: letters lower-cased, "Shift" for capitals.
std::vector<std::string> keys_of(const std::string& text);

}  // namespace lesson_figures
