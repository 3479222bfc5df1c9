#pragma once
// Keyboard layouts as data: one table each, rows of keys from the digits down, each key with
// what it types alone, with Shift and with AltGr. The keys view draws the chosen one; the drill
// and the course take its home row.
#include <string>
#include <string_view>
#include <vector>

namespace keyquill::coach {

// One key. Each level is UTF-8 text as the key cap shows it; a level that types a printable
// ASCII character holds just that byte, anything else (é, a dead ´) is only drawn.
struct layout_key {
    const char* lower;
    const char* upper;  // "" when Shift gives nothing of its own
    const char* altgr;  // "" when AltGr gives nothing
};

struct layout_row {
    std::vector<layout_key> keys;
    int indent;  // columns the row is set in from the left edge, as on a keyboard
};

struct keyboard_layout {
    const char* name;
    std::vector<layout_row> rows;  // digits, top letters, home row, bottom row
    const char* home_letters;      // the letters under the resting fingers, left to right
};

// The letters of English text from the most frequent to the least: where a beginner starts.
constexpr const char* english_letter_order = "etaoinshrdlcumwfgypbvkjxqz";

// Every layout, qwerty first.
const std::vector<keyboard_layout>& keyboard_layouts();

// The layout of that name, or nullptr.
const keyboard_layout* find_layout(std::string_view name);

// The names joined by '|', for messages and help: "qwerty|dvorak|...".
std::string layout_names();

// The ASCII character a level types, or 0 when it types none.
unsigned char typed_by(const char* level);

}  // namespace keyquill::coach
