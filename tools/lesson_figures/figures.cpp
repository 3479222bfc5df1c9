/*
 * Turns a lesson into the characters a typist sees and works out how much it repeats and where its
 * keys first occur. measure starts from as_shown, then hashes each window of repeat_run shown
 * characters; the source offsets kept beside the characters turn a repeat back into a position in
 * the lesson's own bytes. first_uses reads the raw lesson instead, and keys_of is its result
 * without the offsets. No state is kept between calls.
 */
#include "tools/lesson_figures/figures.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace lesson_figures {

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
            // Both characters carry the newline's offset. A single blank that opens the next line
            // pairs with this one and both go, so "a\n b" shows as a, sign, b.
            put(line_end_sign, i);
            put(' ', i);
        } else {
            put(lesson[i], i);
        }
    }
    return out;
}

figures measure(const std::string& lesson) {
    figures f;
    f.bytes = lesson.size();
    const shown_text shown = as_shown(lesson);
    const std::string& s = shown.characters;
    // A shorter text has no run at all, and the subtraction below would wrap; the defaults of 0
    // and npos then stand.
    if (s.size() >= repeat_run) {
        std::unordered_set<std::uint64_t> seen;
        const std::size_t runs = s.size() - repeat_run + 1;
        seen.reserve(runs);
        std::size_t fresh = 0;
        for (std::size_t at = 0; at < runs; ++at) {
            if (seen.insert(run_hash(s, at)).second) {
                ++fresh;
            } else if (f.first_repeat == std::string::npos) {
                f.first_repeat = shown.source[at];
            }
        }
        f.distinct_share = static_cast<double>(fresh) / static_cast<double>(runs);
    }
    const std::size_t line_ends = static_cast<std::size_t>(std::count(lesson.begin(), lesson.end(), '\n'));
    const double lines = static_cast<double>(s.size()) / practice_columns;
    f.signs_per_line = lines > 0 ? static_cast<double>(line_ends) / lines : 0;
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
        // Shift comes before its letter at the same offset: "Aa" gives Shift at 0 and a at 0.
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
