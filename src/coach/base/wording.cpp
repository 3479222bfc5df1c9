/*
 * Builds each phrase as a new string, the damage texts from plural's counts and a refusal from its
 * caller's words.
 */
#include "src/coach/base/wording.hpp"

#include <cstdio>

namespace keyquill::coach {

namespace {

// One line however long the value given, and no byte in it that would move the terminal.
constexpr std::size_t longest_value_shown = 40;

}  // namespace

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string printed(const char* format, double value) {
    char text[64];
    // A figure longer than 63 characters is cut there, not written past text.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string key_name(unsigned char c) {
    if (c == ' ') return "space";
    // Other bytes fall through to hex: a tab becomes 0x09.
    if (c > 32 && c < 127) return std::string(1, static_cast<char>(c));
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", c);
    return text;
}

std::string damage_text(std::size_t rows) { return "skipped as damaged: " + plural(rows, "log row", "log rows"); }

std::string damage_text(std::size_t rows, std::size_t records) {
    return damage_text(rows) + ", " + plural(records, "history record", "history records");
}

std::string refusal(std::string_view what, std::string_view wants, std::string_view given, shown_value shown) {
    std::string text(what);
    if (!text.empty()) text += ' ';
    text += "wants ";
    text += wants;
    text += ", not ";
    if (shown == shown_value::as_given) return text += given;
    std::string value(given.substr(0, longest_value_shown));
    // Without the cast, bytes from 128 up would be negative where char is signed, and turn into
    // '?'.
    for (char& c : value)
        if (static_cast<unsigned char>(c) < ' ' || c == 127) c = '?';
    // Tests given, since value is already cut: 41 bytes show 40 and the dots, 40 show whole.
    return text + value + (given.size() > longest_value_shown ? "..." : "");
}

}  // namespace keyquill::coach
