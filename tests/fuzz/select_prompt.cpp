// Fuzz target: the "Enter command >>" prompt, select_lesson, over arbitrary standard input.
//
// Input: the bytes typed at the prompt. They run in this process followed by a few lines that
// the prompt must accept, so that it always returns; an input whose size is a multiple of 8 also
// runs alone in a child, where the end of input must end the process with its message. Both runs
// are compared with the prompt's rules worked out here: the lesson, how far the input was read,
// and every message on both streams.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>

#include "src/lessons/lesson_menu.hpp"
#include "tests/fuzz/fuzz_support.hpp"

const char kqtest::fuzz::target_name[] = "select_prompt";
using namespace kqtest::fuzz;

namespace {

const char* const prompt = "Enter command >>";

// What the prompt must do with the input: accept a lesson, or meet the end of input.
struct prompt_outcome {
    bool accepted = false;
    int lesson = 0;
    std::size_t consumed = 0;
    std::string out;
    std::string err;
};

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

prompt_outcome expect_prompt(const std::string& input) {
    prompt_outcome outcome;
    outcome.out = prompt;
    std::size_t p = 0;
    const std::size_t n = input.size();
    for (;;) {
        // The word: blanks and line ends before it are passed over.
        while (p < n && is_space(input[p])) ++p;
        if (p == n) break;
        std::string word;
        while (p < n && !is_space(input[p])) word += input[p++];
        // The number, read as "%d" reads one; it may stand on a later line.
        while (p < n && is_space(input[p])) ++p;
        if (p == n) break;
        bool number_read = false;
        long long value = 0;
        bool negative = false;
        if (input[p] == '-' || input[p] == '+') negative = input[p++] == '-';
        if (p < n && is_digit(input[p])) {
            number_read = true;
            for (; p < n && is_digit(input[p]); ++p)
                if (value < INT_MAX) value = value * 10 + (input[p] - '0');
            if (value > INT_MAX) value = INT_MAX;
            if (negative) value = -value;
        }
        if (number_read && value >= 1 && value <= 15 && word.compare(0, 6, "select") == 0) {
            outcome.accepted = true;
            outcome.lesson = static_cast<int>(value);
            outcome.consumed = p;
            outcome.out += "\n";
            return outcome;
        }
        // The word as the prompt holds it: 63 characters at most, compared as a C string.
        const std::string held = word.substr(0, std::min<std::size_t>(63, word.find('\0')));
        if (held.compare(0, 2, "se") == 0 && held != "select")
            outcome.err += std::string("\nDid you mean \"select usernumber\"\n") + prompt;
        else if (held == "select")
            outcome.out += std::string("Lesson number cannot contain symbols or alphas\n") + prompt;
        else
            outcome.out += std::string("Command not found\n") + prompt;
        const std::size_t line_feed = input.find('\n', p);
        if (line_feed == std::string::npos) break;
        p = line_feed + 1;
    }
    outcome.consumed = n;
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keyquill;
    const std::string typed(reinterpret_cast<const char*>(data), size);

    // In this process, with answers after the input that the prompt cannot pass by.
    {
        const std::string input = typed + "\nselect 1\nselect 1\nselect 1\n";
        const prompt_outcome wanted = expect_prompt(input);
        check(wanted.accepted, "the lines after the input must be accepted");
        int lesson = -99;
        long position = 0;
        captured_output output;
        {
            stdin_from stream(input);
            select_lesson(2, lesson);
            position = stream.position();
        }
        output.finish();
        check(lesson == wanted.lesson, "select_lesson must store the accepted number");
        check(lesson >= 1 && lesson <= 15, "an accepted lesson lies from 1 to 15");
        check(position == static_cast<long>(wanted.consumed),
              "what follows the accepted number must stay unread");
        check(output.out() == wanted.out, "the prompt's standard output differs from its rules");
        check(output.err() == wanted.err, "the prompt's standard error differs from its rules");
    }

    // Alone, in a child: the end of input ends the process unless an answer is accepted first.
    if (size % 8 == 0) {
        const prompt_outcome wanted = expect_prompt(typed);
        const child_outcome outcome = run_in_child([&typed] {
            stdin_from stream(typed);
            int lesson = -99;
            select_lesson(2, lesson);
            _exit(100 + lesson);
        });
        if (passed_on_sanitizer_report(outcome)) broken("sanitizer report in the child");
        if (wanted.accepted) {
            check_child(outcome, outcome.exited && outcome.status == 100 + wanted.lesson,
                        "the child must accept the same lesson");
            check_child(outcome, outcome.err == wanted.err,
                        "the child's standard error differs from the prompt's rules");
        } else {
            check_child(outcome, outcome.exited && outcome.status == 1,
                        "the end of input at the prompt must end with status 1");
            check_child(outcome, outcome.err == wanted.err + "Closed unexpectedly, <no lesson selected>\n",
                        "the end of input at the prompt must say that no lesson was selected");
        }
    }
    return 0;
}
