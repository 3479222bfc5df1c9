#pragma once
// The one reading of a whole number the coach is given, on its command line or in coach.conf:
// decimal digits and nothing else, no sign, no blank, no base, checked for overflow before it
// is converted, so that -1 never wraps and 10^20 is never cut down without a word.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keyquill::coach {

// For a number whose digits are not counted, only its value.
constexpr std::size_t any_digits = static_cast<std::size_t>(-1);

// True when text is one to most_digits digits worth least to most, with value set to it.
bool whole_number_in(std::string_view text, std::uint64_t least, std::uint64_t most, std::uint64_t& value,
                     std::size_t most_digits);

}  // namespace keyquill::coach
