#pragma once
// What keyquill-coach keys shows: the keyboard coloured by miss rate and by speed, the weakest and
// slowest keys, and the keys most often typed in place of others.
#include <cstdint>
#include <string>
#include <vector>

#include "src/coach/model/key_speed.hpp"
#include "src/coach/model/key_totals.hpp"
#include "src/coach/model/layouts.hpp"
#include "src/coach/views/screen.hpp"

namespace keyquill::coach {

// The keyboard of the layout, each key with its shifted symbol above it, coloured or marked by
// the miss rate of all its characters together.
std::vector<std::string> render_keyboard(const key_totals& keys, std::uint64_t fewest_tries,
                                         const keyboard_layout& layout, const screen& s);

// The same keyboard coloured or marked by each key's time against the typist's median (the mean
// of its timed keys over ranking.median_ms), for keys timed at least fewest_tries times.
std::vector<std::string> render_speed_keyboard(const key_totals& keys, const speed_ranking& ranking,
                                               std::uint64_t fewest_tries, const keyboard_layout& layout,
                                               const screen& s);

// The weakest characters with their rate, misses, tries and what was typed instead; then those
// asked too seldom to rate, wrapped to the width.
std::vector<std::string> render_weak_keys(const key_totals& keys, std::uint64_t fewest_tries, std::size_t shown,
                                          int width);

// The keys slower than the median, slowest first, at most shown of them, with their times against
// the median and the target; or one line saying why there are none.
std::vector<std::string> render_slow_keys(const speed_ranking& ranking, std::size_t shown, double target_wpm,
                                          std::uint64_t fewest);

// "t typed as r, 12 times"
std::string confusion_text(const confusion& c);

}  // namespace keyquill::coach
