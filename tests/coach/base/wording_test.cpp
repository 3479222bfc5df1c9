// How the coach words what it says in many places: the names of keys, counts, and the refusal of
// a value given, which must stay one line whatever was given.
#include <gtest/gtest.h>

#include <string>

#include "src/coach/base/wording.hpp"

namespace {

using keyquill::coach::refusal;
using keyquill::coach::shown_value;

TEST(key_names, characters_are_named_so_that_a_blank_or_a_control_byte_shows) {
    EXPECT_EQ(keyquill::coach::key_name('a'), "a");
    EXPECT_EQ(keyquill::coach::key_name(' '), "space");
    EXPECT_EQ(keyquill::coach::key_name('\t'), "0x09");
    EXPECT_EQ(keyquill::coach::key_name(0xE9), "0xE9");
}

TEST(refusals, name_what_was_wanted_and_show_the_value_as_asked) {
    const std::string long_value(41, '7');
    const struct {
        const char* what;
        std::string given;
        shown_value shown;
        std::string said;
    } rows[] = {
        {"--target", "fast", shown_value::as_given, "--target wants a speed, not fast"},
        {"", "-1", shown_value::one_line, "wants a speed, not -1"},
        {"", "a\nb\x7f", shown_value::one_line, "wants a speed, not a?b?"},
        {"", long_value, shown_value::one_line, "wants a speed, not " + long_value.substr(0, 40) + "..."},
        {"", long_value.substr(0, 40), shown_value::one_line, "wants a speed, not " + long_value.substr(0, 40)},
        {"--lesson", "a\tb", shown_value::as_given, "--lesson wants a speed, not a\tb"},
    };
    for (const auto& row : rows) EXPECT_EQ(refusal(row.what, "a speed", row.given, row.shown), row.said) << row.given;
}

}  // namespace
