#pragma once
// The four values a typing run shares across its subsystems. Shared: the lessons name the file
// here and the session reads it, so it depends on nothing. The four names and their types are
// part of the program's fixed interface: they stay as they are.
#include <cstdint>

namespace keyquill {

// Practice mode: 0 reads from a random place at every block; any other value reads in order.
extern std::int8_t mode;
// Lines per block, loaded from the settings at the start of a run.
extern std::uint16_t block_length;
// Name of the lesson file in use: "vemlorlessons.txt" or "my_own.txt".
extern char file_to_read[19];
// The last key or lesson byte read.
extern unsigned char ch;

}  // namespace keyquill
