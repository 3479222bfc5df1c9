#pragma once
// The settings file keyquill.conf: exactly six bytes, one setting each, no header.
//
//   byte 0  first-run flag   0 until a user is registered (welcome screens show), then 1
//   byte 1  practice mode    0 random, anything else standard (1 is written)
//   byte 2  lines per block  1 to 50
//   byte 3  error bell       1 rings at every wrong key, anything else is silent
//   byte 4  lesson source    1 the built-in lessons, 0 the user's own text my_own.txt
//   byte 5  erase width      columns one backspace wipes, 1 or 2 (swapped by "atv")
//
// Every accessor opens the file, moves to its byte, moves one byte and closes it again, so a
// change made by another command is seen at once. The bell and the erase width, read at every
// wrong key and every backspace, are read so only when a stat of the file says it may have
// changed since their last read; a change, in place or by a new file renamed onto it, shows at
// the next key all the same.
#include <cstdint>

namespace keyquill {

constexpr const char* settings_file_name = "keyquill.conf";

// The six bytes the installation ships (data/keyquill.conf), which a reset writes back and a
// reader of a byte past the end of a short file gives.
constexpr std::int8_t shipped_settings[6] = {0, 1, 4, 0, 1, 1};

std::int8_t read_myown_config();
std::int8_t read_conf_mode();
std::int8_t read_conf_block_read();
std::int8_t sound_config_read();
std::int8_t adapt_to_ver_read();

void write_myown_config(std::int8_t value);
void write_conf_mode(std::int8_t value);
void write_conf_block_read(int value);   // low-order 8 bits are stored
void sound_config_write(int value);      // low-order 8 bits are stored
void write_message_conf(std::int8_t value);

// The first-run flag widened with its sign; 8 when the file is empty.
std::int16_t first_time();
// Marks a user as registered (byte 0 := 1).
void confirm_user_exist();
// Swaps an erase width of 1 and 2; returns what byte 5 holds afterwards.
std::int8_t adapt_to_ver();

// Writes the defaults of bytes 0 to 4, each by its own writer, in the order 4, 1, 2, 3, 0; byte 5
// is left. The first step of both resets (src/cli/reset.hpp).
void write_default_settings();

}  // namespace keyquill
