#include "src/coach/number_option.hpp"

#include <string>

#include "src/coach/base/numbers.hpp"
#include "src/coach/base/wording.hpp"

namespace keyquill::coach {

CLI::Validator whole_number_check(std::uint64_t least, std::uint64_t most) {
    const std::string wants = "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
    return CLI::Validator(
        [least, most, wants](std::string& text) -> std::string {
            // Twenty digits hold any 64-bit value; more only ever stand for one out of range.
            std::uint64_t value = 0;
            if (whole_number_in(text, least, most, value, 20)) return {};
            // Anything at all may have been given: the refusal stays one line.
            return refusal("", wants, text, shown_value::one_line);
        },
        "");
}

}  // namespace keyquill::coach
