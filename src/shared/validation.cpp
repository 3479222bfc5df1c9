#include "src/shared/validation.hpp"

#include <cstdio>
#include <cstring>

#include "src/platform/failure.hpp"

namespace keyquill {

// The argument count stays in the signature, which is part of the fixed interface; the checks
// no longer depend on it.
int is_integral(const char* text, [[maybe_unused]] int argument_count) {
    if (text == nullptr) fail("Fatal Error: Null argument", 1);
    if (text[0] == '-') fail("Fatal error: Negative argument", 1);
    // The length is tested first, so the parser only ever sees 0 to 2 characters here.
    if (std::strlen(text) > 2) fail("Fatal Error: Argument not in range <1-50> OR invalid", 1);
    int value = my_atoi(text);
    if (value > 50 || value <= 0) fail("Fatal Error: Argument not in range <1-50> OR invalid", 1);
    return value;
}

int my_atoi(const char* text) {
    const long length = static_cast<long>(std::strlen(text));
    int sum = 0;
    for (long i = 0; i < length; ++i) {
        const char c = text[i];
        // A zero adds nothing at any place; skipping it also keeps 0 times an overflowed place
        // from turning into a saturated sum.
        if (c <= '0' || c > '9') continue;
        // Beyond about ten places the float no longer fits an int; such texts never come from
        // the command line, so they simply saturate instead of overflowing.
        const long place = length - 1 - i;
        const float total =
            place > 38 ? 3.4e38f : static_cast<float>(sum) + (c - '0') * my_pow(static_cast<int>(place), 10.0f);
        sum = total < 2147483520.0f ? static_cast<int>(total) : 2147483520;
    }
    return text[0] == '-' ? -sum : sum;
}

float my_pow(int exponent, float base) {
    if (exponent == 0) return 1.0f;
    const float half = my_pow(exponent / 2, base);
    if (exponent % 2 == 0) return half * half;
    if (exponent > 0) return base * half * half;
    return (half * half) / base;
}

int range_verifier(int number) {
    if (number < 0 || number > 15) fail("Lesson number does not exist", 1);
    return number;
}

bool skip_rest_of_line() {
    for (;;) {
        const int c = std::getchar();
        if (c == '\n') return true;
        if (c == EOF) return false;
    }
}

char get_only_char() {
    for (;;) {
        const int answer = std::getchar();
        if (answer == EOF) return 'n';
        const int follower = std::getchar();
        if ((answer == 'y' || answer == 'n') && follower == '\n') return static_cast<char>(answer);
        if (follower == EOF) return 'n';
        std::printf("Invalid [y/n]:");
        if (follower != '\n' && !skip_rest_of_line()) return 'n';
    }
}

}  // namespace keyquill
