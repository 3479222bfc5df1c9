#pragma once
// How a built lesson reads to the typist: the text as the line builder shows it, how soon it
// repeats itself, how many signs the builder adds to it, and where lesson 1 brings in each key.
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

// A little over a practice line: the drills and the longest code lessons hold no run this long
// twice anywhere, so a typist who stays with one of them never types the same line again.
constexpr std::size_t whole_lesson_run = 100;

// The lesson as practice lines show it, one string: every line end becomes a sign and a blank,
// and a pair of blanks leaves the line. The sign is drawn afresh for every line, so it stands
// here as one placeholder that matches any other.
struct shown_text {
    std::string characters;
    std::vector<std::size_t> source;  // the lesson byte each shown character came from
};
constexpr char line_end_sign = '\x01';
shown_text as_shown(const std::string& lesson);

// The runs of a given length that come more than once in a text.
struct repeats {
    std::size_t repeated = 0;  // characters that lie in at least one such run
    // Where the first run that was seen before starts; npos when none does.
    std::size_t first_repeat = std::string::npos;
};
// Every match is checked character for character, so a repeat it reports is a real one.
repeats find_repeats(const std::string& text, std::size_t run);

// What the line builder puts into practice lines that the lesson text does not hold.
struct added_signs {
    std::size_t line_ends = 0;     // each a drawn sign, followed by a blank
    std::size_t first_column = 0;  // a blank read into column 0, shown as the drawn start sign
    // A blank in column 77: read there it is shown and typed as "-"; a line end read into
    // column 76 puts its own blank there, to be typed.
    std::size_t last_column = 0;
    std::size_t total() const { return line_ends + first_column + last_column; }
};

// The practice lines a run in standard mode builds from the text's first byte on, by the line
// builder's rules, as far as the text goes (the last line may stop short). Each drawn sign, the
// line end's and the start symbol, stands as line_end_sign.
struct practice_reading {
    std::vector<std::string> lines;
    std::vector<std::size_t> starts;  // the text byte each line begins with
    added_signs added;
};
practice_reading read_as_practice(const std::string& text);

struct figures {
    std::size_t bytes = 0;
    double distinct_share = 0;  // of the runs of repeat_run shown characters, the share not seen before
    // The lesson byte where the first run seen before starts; npos when none does.
    std::size_t first_repeat = std::string::npos;
    double signs_per_line = 0;  // line ends per practice line
    // Read in standard mode from the lesson's first byte.
    std::size_t practice_lines = 0;
    added_signs added;
    double added_per_line = 0;  // every added sign, per practice line
    // The share of the lesson's bytes that lie in a run of whole_lesson_run bytes found twice.
    double repeated_share = 0;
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
