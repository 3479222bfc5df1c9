// The coach's one reading of a whole number: digits alone, within the digits and the values
// allowed, and no overflow taken for a small value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "src/coach/base/numbers.hpp"

namespace {

// The digit limit and the value bounds refuse independently. "0050" has the value 50, within 10 to
// 200, yet fails because its leading zeros make four digits where three are allowed. The text one
// above UINT64_MAX would wrap to 0, which lies within its bounds, so the overflow itself has to be
// noticed. The 21-digit row allows 21 digits, which leaves only its value to refuse it.
TEST(whole_numbers, are_digits_alone_within_their_bounds) {
    const struct {
        const char* text;
        std::uint64_t least, most;
        std::size_t digits;
        bool read;
        std::uint64_t value;
    } rows[] = {
        {"0", 0, UINT64_MAX, 20, true, 0},
        {"18446744073709551615", 0, UINT64_MAX, 20, true, UINT64_MAX},
        {"18446744073709551616", 0, UINT64_MAX, 20, false, 0},
        {"100000000000000000000", 0, UINT64_MAX, 21, false, 0},
        {"00000000000000000000015", 1, 15, keyquill::coach::any_digits, true, 15},
        {"0050", 10, 200, 3, false, 0},
        {"050", 10, 200, 3, true, 50},
        {"9", 10, 200, 3, false, 0},
        {"201", 10, 200, 3, false, 0},
        {"", 0, 9, 20, false, 0},
        {"-1", 0, UINT64_MAX, 20, false, 0},
        {"+1", 0, UINT64_MAX, 20, false, 0},
        {" 1", 0, UINT64_MAX, 20, false, 0},
        {"0x10", 0, UINT64_MAX, 20, false, 0},
        {"1e3", 0, UINT64_MAX, 20, false, 0},
    };
    for (const auto& row : rows) {
        // No row expects 12345, so a refusal that touched the caller's variable shows in the
        // second check.
        std::uint64_t value = 12345;
        EXPECT_EQ(keyquill::coach::whole_number_in(row.text, row.least, row.most, value, row.digits), row.read)
            << row.text;
        EXPECT_EQ(value, row.read ? row.value : 12345u) << row.text;
    }
}

}  // namespace
