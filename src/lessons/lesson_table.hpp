#pragma once
// Where each built-in lesson lies in vemlorlessons.txt. The lesson generator lays the file out
// from this same table, so the program and the file cannot disagree.
#include <cstdint>
#include <iterator>

namespace keyquill {

struct lesson_region {
    std::int64_t offset;
    std::int64_t length;
};

// Lessons 1 to 12 keep their historic positions (lesson 2 runs on into lesson 3, and a few
// bytes lie between some lessons); 13 to 15 have regions of their own after lesson 12.
constexpr lesson_region lesson_table[15] = {
    {0, 25510},        {25512, 21660},     {39326, 397417},    {444591, 11142},
    {455733, 98588},   {554321, 19564},    {573885, 79999},    {653884, 327523},
    {981407, 208614},  {1190021, 400980},  {1591001, 625353},  {2216354, 1132581},
    {3348935, 60000},  {3408935, 60000},   {3468935, 60000},
};

// Text after the last region, so that the final block of any lesson can be completed at the
// largest block length (50 lines of 78 columns) with room to spare.
constexpr std::int64_t lesson_tail_length = 20000;
// The regions lie in file order, so the tail follows the last one.
constexpr lesson_region last_lesson_region = lesson_table[std::size(lesson_table) - 1];
constexpr std::int64_t lesson_file_size =
    last_lesson_region.offset + last_lesson_region.length + lesson_tail_length;

}  // namespace keyquill
