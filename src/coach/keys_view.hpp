#pragma once
// keyquill-coach keys: the keyboard coloured by miss rate, and the weakest keys.
#include <cstdint>
#include <string>
#include <vector>

#include "src/coach/blocks.hpp"
#include "src/coach/installation.hpp"
#include "src/coach/screen.hpp"

namespace CLI {
class App;
}

namespace keyquill::coach {

// Below this many tries a key's rate says more about luck than about the typist.
constexpr std::uint64_t default_fewest_tries = 20;

// The US keyboard, each key with its shifted symbol above it, coloured or marked by the miss rate
// of both its characters together.
std::vector<std::string> render_keyboard(const key_totals& keys, std::uint64_t fewest_tries, const screen& s);

// The weakest characters with their rate, misses, tries and what was typed instead; then those
// asked too seldom to rate, wrapped to the width.
std::vector<std::string> render_weak_keys(const key_totals& keys, std::uint64_t fewest_tries, std::size_t shown,
                                          int width);

// How a character is named on screen: itself, "space", or its code.
std::string key_name(unsigned char c);

void add_keys_command(CLI::App& app, const common_options& options);

}  // namespace keyquill::coach
