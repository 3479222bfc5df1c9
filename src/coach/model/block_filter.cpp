/*
 * Turns the lesson and date the user typed into values a block can be compared with. The
 * constructor reads each text once and throws coach_error with status 2 on a bad one, so the test
 * of each block compares plain numbers. An empty text becomes a marker that any block passes.
 */
#include "src/coach/model/block_filter.hpp"

#include <cstdio>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/base/numbers.hpp"
#include "src/coach/base/wording.hpp"

namespace keyquill::coach {

namespace {

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

std::int64_t day_of_text(const std::string& text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // sscanf alone would take a sign, as in 2024-+1-05, so the characters are checked too, and the
    // month is bounded before days_in_month indexes its table with it.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 ||
        text.find_first_not_of("0123456789-") != std::string::npos || m < 1 || m > 12 || d < 1 ||
        d > days_in_month(y, m))
        throw coach_error(refusal("--since", "a date as YYYY-MM-DD", text, shown_value::as_given), 2);
    return days_from_civil(y, m, d);
}

int lesson_of_text(const std::string& text) {
    if (text == "own") return 0;
    // Leading zeros name the same lesson, however many.
    std::uint64_t value = 0;
    if (!whole_number_in(text, 1, 15, value, any_digits))
        throw coach_error(refusal("--lesson", "1 to 15 or own", text, shown_value::as_given), 2);
    return static_cast<int>(value);
}

}  // namespace

wanted_blocks::wanted_blocks(const block_filter& filter)
    : lesson(filter.lesson.empty() ? unknown : lesson_of_text(filter.lesson)),
      since(filter.since.empty() ? INT64_MIN : day_of_text(filter.since)) {}

}  // namespace keyquill::coach
