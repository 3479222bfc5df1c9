/*
 * Builds the number digit by digit, and leaves value untouched whenever it returns false.
 */
#include "src/coach/base/numbers.hpp"

namespace keyquill::coach {

bool whole_number_in(std::string_view text, std::uint64_t least, std::uint64_t most, std::uint64_t& value,
                     std::size_t most_digits) {
    if (text.empty() || text.size() > most_digits) return false;
    std::uint64_t read = 0;
    for (char c : text) {
        // A character below '0' wraps to a huge unsigned value, so digit > 9 refuses it too.
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (digit > 9 || read > (UINT64_MAX - digit) / 10) return false;
        read = read * 10 + digit;
    }
    if (read < least || read > most) return false;
    value = read;
    return true;
}

}  // namespace keyquill::coach
