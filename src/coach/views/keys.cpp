/*
 * Draws what is known of each key as text: two keyboards, one shaded by miss rate and one by
 * speed, and two tables, of the weakest and the slowest keys. Both keyboards go through
 * draw_keyboard, which asks a callback for each key's shade, a pointer into one of the band tables
 * or null for a key with too few tries. The keyboards add up all characters of a physical key,
 * while the tables take each character alone. Without colour, marks from the same bands stand in
 * for the escape codes.
 */
#include "src/coach/views/keys.hpp"

#include <algorithm>
#include <cstdio>

#include "src/coach/base/wording.hpp"

namespace keyquill::coach {

namespace {

// How many of the characters typed in a key's place the weak keys table names, the most frequent
// first.
constexpr std::size_t instead_shown = 3;

// The columns one cell() takes: a blank, the label, the mark or a blank, and the gap to the next
// key. The space bar's place is reckoned from it, so it must change together with cell().
constexpr int cell_width = 4;

// The bands of miss rate a key is shown in: the colour, and the mark that stands in for it.
struct band {
    // The limit itself belongs to the next band: a rate of exactly 2 is shown as "2 to 5 %".
    double below;  // rate under this, in per cent
    const char* colour;
    char mark;
    const char* words;
};
// In rising order, since the first band whose limit lies above the rate is taken. There must be
// four, as add_legend takes an array of that size and the fallbacks use index 3.
const band bands[] = {
    {2, "\033[30;42m", ' ', "under 2 %"},
    {5, "\033[30;43m", '.', "2 to 5 %"},
    {10, "\033[30;41m", '*', "5 to 10 %"},
    {1000, "\033[97;45m", '#', "10 % or more"},
};
// These two stand for a null shade, a key without enough tries to be rated.
const char* const not_known_colour = "\033[2m";
constexpr char not_known_mark = '?';
const char* const plain = "\033[0m";

// A key of the keyboard stands for every character it types, with Shift and AltGr too.
key_rate rate_of_key(const key_totals& keys, const layout_key& key) {
    // Tries and misses are added up before any rate is taken, so a character weighs as much as it
    // was asked: 1 miss in 10 tries and none in 90 make 1 %, not the 5 % that the mean of the two
    // rates would give. A level for which typed_by gives 0 is left out.
    key_rate r;
    for (const char* level : {key.lower, key.upper, key.altgr})
        if (const unsigned char c = typed_by(level)) r.tries += keys.asked[c], r.misses += keys.missed[c];
    return r;
}

// The bands of speed against the typist's own median time a key.
const band speed_bands[] = {
    {0.9, "\033[30;42m", ' ', "faster"},
    {1.1, "\033[30;43m", '.', "about the median"},
    {1.3, "\033[30;41m", '*', "10 to 30 % slower"},
    {1e9, "\033[97;45m", '#', "30 % slower or more"},
};

const band& band_of(const key_rate& r) {
    for (const band& b : bands)
        if (r.percent() < b.below) return b;
    // Reached only when the rate is under no limit, so that a band is returned in every case.
    return bands[3];
}

// How a key is shown: the band it falls in, or none when it is not yet known.
using key_shade = const band*;

// One key's cell on one of its two lines: its label (UTF-8, one column wide), and on the lower
// line without colour the band's mark.
std::string cell(const char* shown, key_shade shade, bool mark_line, const screen& s) {
    std::string text = " ";
    // An empty label still takes its column, or the keys to its right would shift.
    text += *shown ? shown : " ";
    text += mark_line && !s.colour ? (shade ? shade->mark : not_known_mark) : ' ';
    if (!s.colour) return text + " ";
    // The reset comes before the last blank, so the gap between two keys stays uncoloured.
    return std::string(shade ? shade->colour : not_known_colour) + text + plain + " ";
}

// Lines end where their last key does.
void trim(std::string& line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
}

// The keyboard of the layout, each key in the shade shade_of gives it, with the space bar.
template <typename Shade>
std::vector<std::string> draw_keyboard(const keyboard_layout& layout, const Shade& shade_of, key_shade space,
                                       const screen& s) {
    std::vector<std::string> lines;
    for (const layout_row& row : layout.rows) {
        // Both lines start with the row's indent, so that the label pairs stand above each other.
        std::string top(static_cast<std::size_t>(row.indent), ' '), bottom = top;
        for (const layout_key& key : row.keys) {
            const key_shade shade = shade_of(key);
            top += cell(key.upper, shade, false, s);
            bottom += cell(key.lower, shade, true, s);
        }
        for (std::string* line : {&top, &bottom}) {
            // With colour this takes off only the gap after the last key, because the reset code
            // before it ends in a letter.
            trim(*line);
            lines.push_back(*line);
        }
    }
    // The space bar, under the letters from c to m.
    std::string bar = std::string(5 + 2 * cell_width, ' ');
    std::string label = "   space   ";
    // Index 10 is the last of the label's eleven columns. The mark goes there so that the word
    // stays readable.
    if (!s.colour) label[10] = space ? space->mark : not_known_mark;
    bar += s.colour ? std::string(space ? space->colour : not_known_colour) + label + plain : label;
    if (!s.colour) trim(bar);
    lines.push_back(bar);
    return lines;
}

// Two bands a line, so that a legend fits a terminal of 60 columns.
void add_legend(std::vector<std::string>& lines, const char* title, const band (&shown)[4], const screen& s) {
    std::string legend = title;
    const std::size_t indent = legend.size();
    for (const band& b : shown) {
        // b refers into shown itself, so its address tells that the third band has come: the first
        // line is closed and the second starts under the bands, past the title's width.
        if (&b == &shown[2]) {
            lines.push_back(legend);
            legend = std::string(indent, ' ');
        }
        legend += "  ";
        legend += s.colour ? std::string(b.colour) + "  " + plain : std::string("'") + b.mark + "'";
        legend += std::string(" ") + b.words;
    }
    lines.push_back(legend);
}

// The legend's last line, under its bands: what a key not yet known looks like.
std::string not_known_legend(std::size_t indent, const char* verb, std::uint64_t fewest_tries, const screen& s) {
    return std::string(indent, ' ') +
           (s.colour ? std::string(not_known_colour) + "dim" + plain : std::string("'") + not_known_mark + "'") + " " +
           verb + " fewer than " + plural(fewest_tries, "time", "times");
}

}  // namespace

std::vector<std::string> render_keyboard(const key_totals& keys, std::uint64_t fewest_tries,
                                         const keyboard_layout& layout, const screen& s) {
    // The pointer goes into the static table and stays valid after the call; null means the key
    // has not been tried often enough.
    const auto shade_of = [&](const key_rate& r) -> key_shade { return r.rated(fewest_tries) ? &band_of(r) : nullptr; };
    // The space bar is no key of the layout's rows, so its rate is read from the blank character
    // directly.
    std::vector<std::string> lines = draw_keyboard(
        layout, [&](const layout_key& key) { return shade_of(rate_of_key(keys, key)); }, shade_of(rate_of(keys, ' ')), s);
    lines.push_back("");
    add_legend(lines, "miss rate:", bands, s);
    lines.push_back(not_known_legend(11, "tried", fewest_tries, s));
    return lines;
}

std::vector<std::string> render_speed_keyboard(const key_totals& keys, const speed_ranking& ranking,
                                               std::uint64_t fewest_tries, const keyboard_layout& layout,
                                               const screen& s) {
    const auto shade_of = [&](std::uint64_t timed, std::uint64_t ms) -> key_shade {
        // The test for zero holds even when fewest_tries is 0 and keeps the division below from
        // dividing by zero. Without a median above zero there is nothing to compare with, and the
        // whole keyboard is shown as not yet known.
        if (timed == 0 || timed < fewest_tries || ranking.median_ms <= 0) return nullptr;
        // A key timed 20 times for 5000 ms in all has a mean of 250 ms; against a median of 200 ms
        // that is 1.25, the band "10 to 30 % slower".
        const double against = static_cast<double>(ms) / static_cast<double>(timed) / ranking.median_ms;
        for (const band& b : speed_bands)
            if (against < b.below) return &b;
        return &speed_bands[3];
    };
    const auto key_shade_of = [&](const layout_key& key) {
        // As for the miss rate, times and counts of all the key's characters are summed first, and
        // the sum of counts is what must reach fewest_tries.
        std::uint64_t timed = 0, ms = 0;
        for (const char* level : {key.lower, key.upper, key.altgr})
            if (const unsigned char c = typed_by(level)) timed += keys.timed[c], ms += keys.timed_ms[c];
        return shade_of(timed, ms);
    };
    std::vector<std::string> lines =
        draw_keyboard(layout, key_shade_of, shade_of(keys.timed[' '], keys.timed_ms[' ']), s);
    lines.push_back("");
    add_legend(lines, "speed:", speed_bands, s);
    lines.push_back(not_known_legend(7, "timed", fewest_tries, s));
    return lines;
}

// Sorts the characters into three groups in one pass: those never asked, which are left out, those
// asked too seldom, named at the end, and those rated, of which only the ones with misses enter
// the table.
std::vector<std::string> render_weak_keys(const key_totals& keys, std::uint64_t fewest_tries, std::size_t shown,
                                          int width) {
    struct ranked {
        unsigned char c;
        key_rate r;
    };
    std::vector<ranked> known;
    std::string unknown_keys;
    // An int, because an unsigned char would wrap from 255 to 0 and the loop would not end.
    for (int c = 0; c < 256; ++c) {
        const key_rate r = rate_of(keys, static_cast<unsigned char>(c));
        if (r.tries == 0) continue;
        if (!r.rated(fewest_tries)) {
            // The names are joined by blanks and split at blanks again when wrapped, which takes a
            // name to hold none itself.
            unknown_keys += (unknown_keys.empty() ? "" : " ") + key_name(static_cast<unsigned char>(c));
            continue;
        }
        if (r.misses > 0) known.push_back({static_cast<unsigned char>(c), r});
    }
    // Highest rate first; at equal rates the key with more misses, as 5 in 50 says more than 1 in
    // 10. What is still equal stays in the order of the character codes.
    std::stable_sort(known.begin(), known.end(), [](const ranked& a, const ranked& b) {
        if (a.r.percent() != b.r.percent()) return a.r.percent() > b.r.percent();
        return a.r.misses > b.r.misses;
    });
    std::vector<std::string> lines;
    if (known.empty()) {
        lines.push_back("No misses among the keys tried " + plural(fewest_tries, "time", "times") + " or more.");
    } else {
        lines.push_back("weakest keys (tried " + plural(fewest_tries, "time", "times") + " or more)");
        lines.push_back("  key     miss rate  misses   tries  typed instead");
        for (std::size_t i = 0; i < known.size() && i < shown; ++i) {
            const ranked& k = known[i];
            // Pairs of how often and which character, gathered in code order, so that the stable
            // sort keeps that order among equal counts.
            std::vector<std::pair<std::uint64_t, int>> instead;
            for (int t = 0; t < 256; ++t)
                if (keys.instead[k.c][t] > 0) instead.push_back({keys.instead[k.c][t], t});
            std::stable_sort(instead.begin(), instead.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            std::string typed;
            for (std::size_t j = 0; j < instead.size() && j < instead_shown; ++j)
                typed += (j ? ", " : "") + key_name(static_cast<unsigned char>(instead[j].second)) + " " +
                         std::to_string(instead[j].first);
            char line[160];
            std::snprintf(line, sizeof line, "  %-6s %8s %%  %6llu  %6llu  %s", key_name(k.c).c_str(),
                          printed("%.1f", k.r.percent()).c_str(), static_cast<unsigned long long>(k.r.misses),
                          static_cast<unsigned long long>(k.r.tries), typed.c_str());
            // With nothing typed instead, the format leaves two blanks at the end, which are taken
            // off here.
            std::string text(line);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            lines.push_back(text);
        }
    }
    if (!unknown_keys.empty()) {
        // Wrapped at the screen's edge, each line under the first one's list.
        std::string line = "not yet known (fewer than " + plural(fewest_tries, "try", "tries") + "):";
        const std::size_t edge = static_cast<std::size_t>(std::max(width, 40));
        std::size_t start = 0;
        while (start < unknown_keys.size()) {
            std::size_t end = unknown_keys.find(' ', start);
            if (end == std::string::npos) end = unknown_keys.size();
            const std::string name = unknown_keys.substr(start, end - start);
            // The 1 is the blank put before each name. A name that would pass the edge starts a
            // new line, and is never cut itself.
            if (line.size() + 1 + name.size() > edge) {
                lines.push_back(line);
                line = "  ";
            }
            line += " " + name;
            // After the last name this lies past the end of the list, which ends the loop.
            start = end + 1;
        }
        lines.push_back(line);
    }
    return lines;
}

// Relies on ranking.rated coming slowest first: the loop stops at the first key that is not slower
// than the median and does not look at those after it.
std::vector<std::string> render_slow_keys(const speed_ranking& ranking, std::size_t shown, double target_wpm,
                                          std::uint64_t fewest) {
    std::vector<std::string> lines;
    if (ranking.rated.empty()) {
        lines.push_back("No key timed " + plural(fewest, "time", "times") + " or more yet: speeds are not yet known.");
        return lines;
    }
    // A word counts as five keys: 40 WPM are 200 keys a minute, or 300 ms a key. The target must
    // be above zero.
    const double target_ms = 60000.0 / (target_wpm * 5);
    char head[160];
    std::snprintf(head, sizeof head, "slowest keys (your median %.0f ms a key; %.0f WPM is %.0f ms)", ranking.median_ms,
                  target_wpm, target_ms);
    lines.push_back(head);
    lines.push_back("  key         ms  vs median  vs target   timed");
    std::size_t listed = 0;
    for (const key_speed& k : ranking.rated) {
        if (listed == shown || k.ms <= ranking.median_ms) break;
        char line[160];
        // A ratio becomes a signed difference: 360 ms against a target of 300 ms is 1.2, printed
        // as +20 %.
        std::snprintf(line, sizeof line, "  %-6s %7.0f  %+8.0f %%  %+8.0f %%  %6llu", key_name(k.key).c_str(), k.ms,
                      100 * (k.vs_median - 1), 100 * (k.ms / target_ms - 1), static_cast<unsigned long long>(k.timed));
        lines.push_back(line);
        ++listed;
    }
    if (listed == 0) lines.push_back("  every rated key is as fast as your median");
    return lines;
}

std::string confusion_text(const confusion& c) {
    return key_name(c.asked) + " typed as " + key_name(c.typed) + ", " + plural(c.times, "time", "times");
}

}  // namespace keyquill::coach
