// Fuzz target: the yes/no reader get_only_char, and skip_rest_of_line, over arbitrary standard
// input.
//
// Input: byte 0 is a plan, the rest is what is typed. Readers are called one after another until
// the input is used up, and once more at its end: bit k of the plan (k counted modulo 8) makes the
// k-th call skip_rest_of_line instead of get_only_char. Each answer, how far it read, and every
// "Invalid [y/n]:" it printed are compared with the reader's rules in the shared model.
#include <cstdint>
#include <string>

#include "src/shared/validation.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/models.hpp"

const char kqtest::fuzz::target_name[] = "yes_no";
using namespace kqtest::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keyquill;
    if (size == 0) return 0;
    const std::uint8_t plan = data[0];
    const std::string typed(reinterpret_cast<const char*>(data) + 1, size - 1);
    stdin_from stream(typed);
    std::size_t p = 0;
    // Every call but the last takes at least one byte, so this many calls reach the end and
    // one more.
    for (std::size_t call = 0; call <= typed.size() + 1; ++call) {
        const bool at_end = p >= typed.size();
        if (plan & (1u << (call % 8))) {
            const bool found = skip_rest_of_line();
            const std::size_t line_feed = typed.find('\n', p);
            check(found == (line_feed != std::string::npos),
                  "skip_rest_of_line is true when a line end came");
            p = found ? line_feed + 1 : typed.size();
        } else {
            captured_output output;
            const char answer = get_only_char();
            output.finish();
            const std::string printed = output.out();
            const kqtest::yes_no_reply wanted = kqtest::yes_no_answer(typed, p);
            check(answer == wanted.answer, "get_only_char gives the answer of its rules");
            std::string refusals;
            for (int i = 0; i < wanted.refusals; ++i) refusals += "Invalid [y/n]:";
            check(printed == refusals, "get_only_char prints one \"Invalid [y/n]:\" per refused line");
            p = wanted.consumed;
        }
        check(stream.position() == static_cast<long>(p), "a reader must take exactly the bytes of its rules");
        if (at_end) break;
    }
    return 0;
}
