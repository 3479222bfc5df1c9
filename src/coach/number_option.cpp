/*
 * Builds a CLI11 validator that parses the text by hand in 64 bits and answers with an empty
 * string to accept or a one-line message to refuse.
 */
#include "src/coach/number_option.hpp"

#include <string>

namespace keyquill::coach {

CLI::Validator whole_number_check(std::uint64_t least, std::uint64_t most) {
    const std::string wants = "wants a whole number from " + std::to_string(least) + " to " + std::to_string(most);
    return CLI::Validator(
        [least, most, wants](std::string& text) -> std::string {
            // UINT64_MAX has 20 digits, so longer text is refused, even when it is only
            // zero-padded.
            bool fits = !text.empty() && text.size() <= 20;
            std::uint64_t value = 0;
            for (char c : text) {
                if (!fits) break;
                // A character below '0' wraps to a huge unsigned value, so one comparison refuses
                // both sides.
                const unsigned digit = static_cast<unsigned>(c - '0');
                // Tested before multiplying, so value never wraps: after 1844674407370955161 a 5
                // still fits, a 6 does not.
                if (digit > 9 || value > (UINT64_MAX - digit) / 10) fits = false;
                else value = value * 10 + digit;
            }
            if (fits && value >= least && value <= most) return {};
            // One line whatever was given.
            std::string shown = text.substr(0, 40);
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < ' ' || c == 127) c = '?';
            return wants + ", not " + shown + (text.size() > 40 ? "..." : "");
        },
        "");
}

}  // namespace keyquill::coach
