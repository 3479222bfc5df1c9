#pragma once
// The stages of lesson 1, the beginner's course: which keys each brings in and how much it gives
// them. The lesson generator follows this plan and the lesson tests hold the built lesson to it.
#include <cstddef>

namespace make_lessons {

enum class stage_kind { letters, shift, digits, signs };

struct beginner_stage {
    const char* keys;  // what the stage brings in; the Shift stage brings in Shift alone
    stage_kind what;
    std::size_t bytes;  // of each exercise
    int exercises;
};

// The home row first, with e and i soon after it since no word goes far without them; then the
// letters by how often words use them, two keys a time, one finger's reach each. The first
// stages are short so the whole home row and e and i come within the first lines.
constexpr beginner_stage beginner_stages[] = {
    {"fj", stage_kind::letters, 190, 1}, {"dk", stage_kind::letters, 190, 1}, {"sl", stage_kind::letters, 200, 1},
    {"a;", stage_kind::letters, 200, 1}, {"gh", stage_kind::letters, 210, 2}, {"ei", stage_kind::letters, 240, 2},
    {"ru", stage_kind::letters, 230, 2}, {"ty", stage_kind::letters, 230, 2}, {"wo", stage_kind::letters, 230, 2},
    {"np", stage_kind::letters, 230, 2}, {"cm", stage_kind::letters, 230, 2}, {"bv", stage_kind::letters, 230, 2},
    {"x.", stage_kind::letters, 230, 2}, {"q,", stage_kind::letters, 230, 2}, {"z", stage_kind::letters, 240, 2},
    {"", stage_kind::shift, 300, 4},     {"47", stage_kind::digits, 260, 2}, {"38", stage_kind::digits, 260, 2},
    {"29", stage_kind::digits, 260, 2},  {"10", stage_kind::digits, 260, 2}, {"56", stage_kind::digits, 280, 2},
    {"?!", stage_kind::signs, 300, 2},   {"'\"", stage_kind::signs, 300, 2}, {":-", stage_kind::signs, 300, 2},
    {"()", stage_kind::signs, 300, 2},   {"/$", stage_kind::signs, 300, 2},  {"%+", stage_kind::signs, 300, 2},
    {"=*", stage_kind::signs, 300, 2},   {"&@", stage_kind::signs, 300, 2},  {"#_", stage_kind::signs, 300, 2},
};

// The line builder turns each line end of a lesson into a sign drawn from these fourteen, and a
// blank read into a line's first column too: lesson 1 may hold a line end only once it has
// taught them all.
constexpr char first_drawn_sign = '!';
constexpr char last_drawn_sign = '.';

}  // namespace make_lessons
