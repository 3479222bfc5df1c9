// Every layout is a whole keyboard: each printable ASCII character on exactly one key and level.
#include "src/coach/model/layouts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using keyquill::coach::keyboard_layout;

TEST(layouts, every_printable_character_is_on_one_key_of_every_layout) {
    ASSERT_EQ(keyquill::coach::layout_names(), "qwerty|dvorak|colemak|colemak-dh|workman|azerty|qwertz");
    for (const keyboard_layout& layout : keyquill::coach::keyboard_layouts()) {
        int seen[128] = {};
        ASSERT_EQ(layout.rows.size(), 4u) << layout.name;
        for (const auto& row : layout.rows)
            for (const auto& key : row.keys)
                for (const char* level : {key.lower, key.upper, key.altgr})
                    if (const unsigned char c = keyquill::coach::typed_by(level)) ++seen[c];
        // The blank is the space bar, which every layout draws alike.
        for (int c = 33; c < 127; ++c)
            EXPECT_EQ(seen[c], 1) << layout.name << " '" << static_cast<char>(c) << "'";
        // The home row's letters lie on the home row.
        std::string home;
        for (const auto& key : layout.rows[2].keys) home += key.lower;
        for (const char* l = layout.home_letters; *l; ++l)
            EXPECT_NE(home.find(*l), std::string::npos) << layout.name << " " << *l;
    }
}

TEST(layouts, a_name_finds_its_layout_and_nothing_else_does) {
    EXPECT_STREQ(keyquill::coach::find_layout("dvorak")->name, "dvorak");
    EXPECT_STREQ(keyquill::coach::find_layout("colemak-dh")->home_letters, "arstneio");
    for (const char* name : {"", "QWERTY", "qwerty ", "colemak_dh", "bépo"})
        EXPECT_EQ(keyquill::coach::find_layout(name), nullptr) << name;
}

}  // namespace
