// Fuzz target: the command-line number checks (my_atoi, is_integral, range_verifier, my_pow).
//
// Input: the argument text runs up to the first NUL byte, as a command line would hand it over.
// The bytes after that NUL steer the target: the first of them, when odd, also runs the texts
// that must end the process in a child, and eight more give my_pow an exponent and a base.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "src/shared/validation.hpp"
#include "tests/fuzz/fuzz_support.hpp"

const char kqtest::fuzz::target_name[] = "numbers";
using namespace kqtest::fuzz;

namespace {

// The text goes with every failure by its length alone: it may hold bytes that do not print.
[[noreturn]] void broken(const char* what, const std::string& text) {
    broken_noting(what, "text of " + std::to_string(text.size()) + " bytes");
}

void check(bool holds, const char* what, const std::string& text) {
    if (!holds) broken(what, text);
}

// The sum the positional parser must give, in exact integer arithmetic: every character holds a
// decimal place and only digits add. exact turns false when a digit stands beyond 17 places.
long long positional_value(const std::string& text, bool& exact) {
    long long sum = 0;
    exact = true;
    const std::size_t length = text.size();
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9' || c == '0') continue;
        const std::size_t place = length - 1 - i;
        if (place > 17) {
            exact = false;
            continue;
        }
        long long value = c - '0';
        for (std::size_t p = 0; p < place; ++p) value *= 10;
        sum += value;
    }
    return sum;
}

void check_child(const child_outcome& outcome, bool holds, const char* what, const std::string& text) {
    if (!holds) describe_child(outcome);
    check(holds, what, text);
}

void expect_failure(const std::string& text, const char* message, bool through_range_check) {
    const child_outcome outcome = run_in_child([&] {
        const int value = keyquill::is_integral(text.c_str(), 3);
        if (through_range_check) keyquill::range_verifier(value);
    });
    if (passed_on_sanitizer_report(outcome)) broken("sanitizer report in the child", text);
    check_child(outcome, outcome.exited && outcome.status == 1,
                "a refused number must end the process with status 1", text);
    check_child(outcome, outcome.err == std::string(message) + "\n",
                "a refused number must give its own message", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keyquill;
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::size_t text_length = strnlen(bytes, size);
    const std::string text(bytes, text_length);
    const std::string steering =
        text_length < size ? std::string(bytes + text_length + 1, size - text_length - 1) : "";

    // my_atoi over any text at all.
    const int parsed = my_atoi(text.c_str());
    bool exact = true;
    const long long wanted = positional_value(text, exact);
    const bool negated = !text.empty() && text[0] == '-';
    if (text.size() <= 7) {
        check(parsed == (negated ? -wanted : wanted), "my_atoi must be exact for up to 7 characters", text);
    } else {
        check(negated ? parsed <= 0 : parsed >= 0, "my_atoi must keep the sign of its text", text);
        check(parsed >= -2147483520 && parsed <= 2147483520, "my_atoi must saturate, not overflow", text);
        if (exact && wanted < (1LL << 24) && text.find('0') == std::string::npos)
            check(parsed == (negated ? -wanted : wanted), "my_atoi must be exact while the sum fits a float",
                  text);
        if (text.find_first_of("0123456789") == std::string::npos)
            check(parsed == 0, "a text without digits is worth 0", text);
    }

    // is_integral, in the order of its checks.
    const bool in_child = !steering.empty() && (steering[0] & 1);
    const char* refusal = nullptr;
    if (!text.empty() && text[0] == '-')
        refusal = "Fatal error: Negative argument";
    else if (text.size() > 2 || wanted > 50 || wanted <= 0)
        refusal = "Fatal Error: Argument not in range <1-50> OR invalid";
    if (refusal == nullptr) {
        const int value = is_integral(text.c_str(), 3);
        check(value == wanted, "is_integral must give the value of an accepted text", text);
        if (value <= 15)
            check(range_verifier(value) == value, "range_verifier must pass lessons 1 to 15", text);
        else if (in_child)
            expect_failure(text, "Lesson number does not exist", true);
    } else if (in_child) {
        expect_failure(text, refusal, false);
    }

    // my_pow over any exponent and base: powers by squaring never recurse deeper than 32 calls.
    if (steering.size() >= 9) {
        std::int32_t exponent;
        float base;
        std::memcpy(&exponent, steering.data() + 1, sizeof exponent);
        std::memcpy(&base, steering.data() + 5, sizeof base);
        const float power = my_pow(exponent, base);
        if (exponent == 0) check(power == 1.0f, "any base to the power 0 is 1", text);
        if (base == 10.0f && exponent >= 0 && exponent <= 10)
            check(power == static_cast<float>(std::pow(10.0, exponent)),
                  "powers of ten up to 10^10 are exact", text);
        if (base == 1.0f) check(power == 1.0f, "1 to any power is 1", text);
    }
    return 0;
}
