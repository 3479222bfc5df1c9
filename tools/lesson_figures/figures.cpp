/*
 * Measures a lesson text from two angles: the characters as a typist sees them, and the raw bytes.
 * measure gathers the numbers: it hashes runs of the text that as_shown returns, replays the
 * lesson through read_as_practice to count added signs, and passes the raw lesson to find_repeats
 * for the share that recurs. first_uses is a separate scan for where keys first turn up, and
 * keys_of keeps only its key names. Nothing is kept between calls.
 */
#include "tools/lesson_figures/figures.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace lesson_figures {

// characters and source grow and shrink together, so source[i] belongs to characters[i]. A line
// end's blank pairs like any other: "a\n b" gives a, the sign, b, from bytes 0, 1 and 3. Three
// blanks in a row leave one.
shown_text as_shown(const std::string& lesson) {
    shown_text out;
    out.characters.reserve(lesson.size() + lesson.size() / 16);
    out.source.reserve(out.characters.capacity());
    auto put = [&](char c, std::size_t from) {
        // The second blank of a pair takes the first with it.
        if (c == ' ' && !out.characters.empty() && out.characters.back() == ' ') {
            out.characters.pop_back();
            out.source.pop_back();
            return;
        }
        out.characters += c;
        out.source.push_back(from);
    };
    for (std::size_t i = 0; i < lesson.size(); ++i) {
        if (lesson[i] == '\n') {
            put(line_end_sign, i);
            put(' ', i);
        } else {
            put(lesson[i], i);
        }
    }
    return out;
}

repeats find_repeats(const std::string& text, std::size_t run) {
    repeats out;
    // Also keeps text.size() - run + 1 below from wrapping round.
    if (run == 0 || text.size() < run) return out;
    // A polynomial hash rolled along the text, modulo 2^64: one step a character.
    constexpr std::uint64_t base = 1099511628211ULL;
    std::uint64_t top = 1;  // base^(run - 1), which the character leaving the window carries
    for (std::size_t i = 1; i < run; ++i) top *= base;
    const auto code = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])); };
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < run; ++i) h = h * base + code(i);
    std::unordered_map<std::uint64_t, std::size_t> first_seen;
    first_seen.reserve(text.size() - run + 1);
    std::vector<int> cover(text.size() + 1, 0);  // +1 where a repeated run starts, -1 past its end
    for (std::size_t at = 0;; ++at) {
        // emplace leaves an existing entry alone, so a later occurrence is compared with the
        // earliest run of that hash.
        const auto [entry, fresh] = first_seen.emplace(h, at);
        if (!fresh && text.compare(entry->second, run, text, at, run) == 0) {
            if (out.first_repeat == std::string::npos) out.first_repeat = at;
            // Marking the first run again on a third match is harmless, since only depth above
            // zero counts. Overlaps count once: "aaaa" with run 3 matches at 0 and 1, depth goes
            // 1, 2, 2, 1, and repeated is 4.
            for (const std::size_t start : {entry->second, at}) {
                ++cover[start];
                --cover[start + run];
            }
        }
        // Must come before the roll, which reads the character just past the window.
        if (at + run == text.size()) break;
        // Drops the leaving character's share, shifts the rest by one power and adds the new
        // character; unsigned wrap-around keeps this exact modulo 2^64.
        h = (h - code(at) * top) * base + code(at + run);
    }
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        depth += cover[i];
        if (depth > 0) ++out.repeated;
    }
    return out;
}

practice_reading read_as_practice(const std::string& text) {
    practice_reading out;
    std::size_t next = 0;
    // Column by column as the builder fills a line: a blank at column 0 becomes the start
    // symbol and one at column 77 a "-" before the pair of blanks is looked for, so neither
    // takes part in a pair; a line end fills two columns.
    while (next < text.size()) {
        // The two spare places take a line end read at column 77, which writes columns 77 and 78
        // and leaves a line of 79 characters.
        char line[practice_columns + 2];
        std::size_t i = 0;
        out.starts.push_back(next);
        while (i < practice_columns && next < text.size()) {
            const char byte = text[next++];
            line[i] = byte;
            if (i == 0 && byte == ' ') {
                line[0] = line_end_sign;
                ++out.added.first_column;
            }
            if (i == practice_columns - 1 && byte == ' ') {
                line[i] = '-';
                ++out.added.last_column;
            }
            // Stepping back lets the next byte overwrite the first blank, so "a  b" becomes "ab".
            // Column 0 never holds a blank by now, so i stays at least 1.
            if (i > 0 && line[i] == ' ' && line[i - 1] == ' ') {
                --i;
                continue;
            }
            if (byte == '\n') {
                line[i] = line_end_sign;
                line[i + 1] = ' ';
                ++out.added.line_ends;
                if (i + 2 == practice_columns) ++out.added.last_column;
                i += 2;
                continue;
            }
            ++i;
        }
        out.lines.emplace_back(line, i);
    }
    return out;
}

figures measure(const std::string& lesson) {
    figures f;
    f.bytes = lesson.size();
    const shown_text shown = as_shown(lesson);
    const std::string& s = shown.characters;
    // A shorter text leaves distinct_share at 0 and first_repeat at npos.
    if (s.size() >= repeat_run) {
        std::unordered_set<std::uint64_t> seen;
        const std::size_t runs = s.size() - repeat_run + 1;
        seen.reserve(runs);
        std::size_t fresh = 0;
        for (std::size_t at = 0; at < runs; ++at) {
            if (seen.insert(run_hash(s, at)).second) {
                ++fresh;
            } else if (f.first_repeat == std::string::npos) {
                // Runs are found in shown characters, so source turns the position back into a
                // lesson byte.
                f.first_repeat = shown.source[at];
            }
        }
        f.distinct_share = static_cast<double>(fresh) / static_cast<double>(runs);
    }
    const std::size_t line_ends = static_cast<std::size_t>(std::count(lesson.begin(), lesson.end(), '\n'));
    // A fractional count from the shown length: 390 characters make 5 lines, so 10 line ends give
    // 2 per line. added_per_line divides by the whole lines actually built instead.
    const double lines = static_cast<double>(s.size()) / practice_columns;
    f.signs_per_line = lines > 0 ? static_cast<double>(line_ends) / lines : 0;
    const practice_reading reading = read_as_practice(lesson);
    f.practice_lines = reading.lines.size();
    f.added = reading.added;
    f.added_per_line = f.practice_lines > 0 ? static_cast<double>(f.added.total()) / f.practice_lines : 0;
    if (!lesson.empty())
        f.repeated_share =
            static_cast<double>(find_repeats(lesson, whole_lesson_run).repeated) / static_cast<double>(lesson.size());
    return f;
}

namespace {

std::string key_of(char c) {
    if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
    return std::string(1, c);
}

}  // namespace

std::vector<first_use> first_uses(const std::string& lesson) {
    std::vector<first_use> uses;
    std::unordered_set<std::string> met;
    auto meet = [&](const std::string& key, std::size_t at) {
        if (met.insert(key).second) uses.push_back({key, at});
    };
    for (std::size_t i = 0; i < lesson.size(); ++i) {
        const char c = lesson[i];
        if (c == '\n' || c == ' ') continue;
        // Shift goes in before its letter at the same offset: "Ab" gives Shift at 0, a at 0, b at
        // 1. Only capitals bring it in, not signs.
        if (c >= 'A' && c <= 'Z') meet("Shift", i);
        meet(key_of(c), i);
    }
    return uses;
}

std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    for (const first_use& u : first_uses(text)) keys.push_back(u.key);
    return keys;
}

}  // namespace lesson_figures
