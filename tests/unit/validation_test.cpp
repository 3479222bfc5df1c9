// Command-line numbers and yes/no answers: the checks that stand between what the user types and
// anything that acts on it.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/shared/validation.hpp"
#include "tests/unit/support.hpp"

namespace {

using namespace kqtest;

const char* const range_message = "Fatal Error: Argument not in range <1-50> OR invalid\n";
const char* const negative_message = "Fatal error: Negative argument\n";

TEST(is_integral, accepts_one_to_fifty_and_refuses_the_rest_with_its_message) {
    struct row {
        std::string text;
        std::string status;
        std::string out;  // the value returned, printed by the child
        std::string err;
    };
    const std::vector<row> rows = {
        {"7", "exit 0", "7", ""},
        {"12", "exit 0", "12", ""},
        {"05", "exit 0", "5", ""},
        {"50", "exit 0", "50", ""},
        {"1", "exit 0", "1", ""},
        {"51", "exit 1", "", range_message},
        {"99", "exit 1", "", range_message},
        {"0", "exit 1", "", range_message},
        {"00", "exit 1", "", range_message},
        {"100", "exit 1", "", range_message},
        {"007", "exit 1", "", range_message},
        {"-1", "exit 1", "", negative_message},
        {"-", "exit 1", "", negative_message},
        {"-100", "exit 1", "", negative_message},
        {"", "exit 1", "", range_message},
        {"1x", "exit 0", "10", ""},
        {"x5", "exit 0", "5", ""},
        {"5 ", "exit 0", "50", ""},
        {"+5", "exit 0", "5", ""},
        {"ab", "exit 1", "", range_message},
        {"\xc3\xa9", "exit 1", "", range_message},  // a letter with an accent: two bytes, no digit
    };
    for (const row& r : rows) {
        SCOPED_TRACE("text " + shown(r.text));
        const outcome got = run_child([&] {
            std::printf("%d", keyquill::is_integral(r.text.c_str(), 3));
            return 0;
        });
        EXPECT_EQ(describe(got.status, got.out, got.err), describe(r.status, r.out, r.err));
    }
}

TEST(is_integral, no_text_at_all_is_a_null_argument) {
    const outcome got = run_child([] {
        std::printf("%d", keyquill::is_integral(nullptr, 3));
        return 0;
    });
    EXPECT_EQ(describe(got.status, got.out, got.err),
              describe("exit 1", "", "Fatal Error: Null argument\n"));
}

TEST(my_atoi, every_character_holds_a_place_and_only_digits_add) {
    struct row {
        std::string text;
        int value;
    };
    const std::vector<row> rows = {
        {"7", 7},          {"12", 12},   {"05", 5},     {"50", 50},    {"007", 7},
        {"1x", 10},        {"x5", 5},    {"5 ", 50},    {"+5", 5},     {"ab", 0},
        {"", 0},           {"-", 0},     {"-1", -1},    {"-12", -12},  {"-05", -5},
        {"1234567", 1234567},            {"9\xc3\xa9", 900},           {"\xc3\xa9", 0},
        {" 9", 9},         {"9-", 90},
        // Far past the places a float can hold: a zero still adds nothing, a digit saturates.
        {"0" + std::string(39, 'x'), 0},  {"1" + std::string(39, 'x'), 2147483520},
    };
    for (const row& r : rows) {
        EXPECT_EQ(keyquill::my_atoi(r.text.c_str()), r.value) << "text " << shown(r.text);
    }
}

TEST(my_pow, squares_its_way_to_single_precision_powers) {
    EXPECT_EQ(keyquill::my_pow(0, 10.0f), 1.0f);
    EXPECT_EQ(keyquill::my_pow(0, 0.0f), 1.0f);
    EXPECT_EQ(keyquill::my_pow(0, -3.5f), 1.0f);
    EXPECT_EQ(keyquill::my_pow(5, 10.0f), 100000.0f);
    EXPECT_EQ(keyquill::my_pow(1, 10.0f), 10.0f);
    EXPECT_EQ(keyquill::my_pow(6, 10.0f), 1000000.0f);
    // A negative exponent gives the reciprocal, divided in single precision.
    EXPECT_EQ(keyquill::my_pow(-1, 10.0f), 1.0f / 10.0f);
    EXPECT_EQ(keyquill::my_pow(-2, 2.0f), 0.25f);
    EXPECT_EQ(keyquill::my_pow(-3, 2.0f), 0.125f);
}

TEST(my_pow, rounds_every_product_to_single_precision) {
    // 1.1 is not exact in binary: products carried in double precision would end in ...66.
    EXPECT_EQ(keyquill::my_pow(5, 1.1f), 0x1.9c4a64p+0f);
}

TEST(range_verifier, lets_zero_to_fifteen_through_and_ends_the_process_otherwise) {
    struct row {
        int number;
        std::string status;
        std::string out;
        std::string err;
    };
    const char* const missing = "Lesson number does not exist\n";
    const std::vector<row> rows = {
        {0, "exit 0", "0", ""},      {1, "exit 0", "1", ""},     {15, "exit 0", "15", ""},
        {16, "exit 1", "", missing}, {50, "exit 1", "", missing}, {-1, "exit 1", "", missing},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("number " + std::to_string(r.number));
        const outcome got = run_child([&] {
            std::printf("%d", keyquill::range_verifier(r.number));
            return 0;
        });
        EXPECT_EQ(describe(got.status, got.out, got.err), describe(r.status, r.out, r.err));
    }
}

TEST(get_only_char, takes_a_lone_y_or_n_and_leaves_the_next_line_unread) {
    struct row {
        std::string input;
        char answer;
        std::string out;
        std::string unread;
    };
    const std::string invalid = "Invalid [y/n]:";
    const std::vector<row> rows = {
        {"y\n", 'y', "", ""},
        {"n\n", 'n', "", ""},
        {"y\nnext line\n", 'y', "", "next line\n"},
        {"n\ny\n", 'n', "", "y\n"},
        {"Y\ny\nrest", 'y', invalid, "rest"},
        {"N\nn\n", 'n', invalid, ""},
        {"yes\nn\nrest\n", 'n', invalid, "rest\n"},
        {"no\ny\n", 'y', invalid, ""},
        {" y\ny\n", 'y', invalid, ""},
        {"y \nn\n", 'n', invalid, ""},
        {"x\nYES\nn\n", 'n', invalid + invalid, ""},
        // An empty line's newline is taken as the answer and the next line's first byte as its
        // follower: the y after it is lost and the answer comes from the line after.
        {"\ny\nn\nrest\n", 'n', invalid, "rest\n"},
        {"\n\ny\n", 'y', invalid, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("input " + shown(r.input));
        const outcome got = run_child([] { return static_cast<int>(keyquill::get_only_char()); },
                                      r.input);
        EXPECT_EQ("status " + got.status + ", stdout " + shown(got.out) + ", unread " +
                      shown(got.unread),
                  "status exit " + std::to_string(static_cast<int>(r.answer)) + ", stdout " +
                      shown(r.out) + ", unread " + shown(r.unread));
    }
}

TEST(get_only_char, answers_n_at_the_end_of_input_without_spinning) {
    // Whatever "Invalid" lines are printed on the way, the reader must come back with 'n' once
    // no answer can come; a reader that spins is ended by the child's alarm.
    const std::vector<std::string> inputs = {
        "", "y", "n", "yes", "x\n", "\n", "Y\n", "yes\nmaybe", " ",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE("input " + shown(input));
        const outcome got =
            run_child([] { return static_cast<int>(keyquill::get_only_char()); }, input);
        EXPECT_EQ(got.status, "exit " + std::to_string(static_cast<int>('n')));
    }
}

}  // namespace
