#pragma once
// The speed history file ./speed/user_speed.info, plain text for the user to read:
//
//   NAME                      the registered name in capitals (an empty line follows it after
//                             registration; none after the size guard has cleared the file)
//   then one record per reported block, newest last, five lines each:
//   \t+------------------ <date> -------------------+
//   \t|ERROR(s):<n> TIME: <time> SPEED: ~<gross wpm, 3 places>WPM Accuracy: <acc, 2 places>%
//   \t|AVERAGE SPEED: <net cpm>CPM ~= <net wpm>WPM <- one blank before the line end
//   \t+---------------------------------------------------------------+
//   (an empty line)
//
// Only the newest record keeps its frame: before each append the '+', '-' and '|' of the record
// that was newest are blanked. The program reads back only the name line.
#include <cstdint>
#include <cstdio>

namespace keyquill {

constexpr const char* history_path = "./speed/user_speed.info";
// Above this size the file is offered for clearing at start-up.
constexpr long history_size_limit = 99999;
// The readers hold the name in 81 bytes.
constexpr int user_name_capacity = 80;

// Appends one record for a reported block.
void write_user_speed(std::uint32_t elapsed, std::int32_t errors, float keystrokes);

// Blanks the frame characters in the last 300 bytes, never in the name line; leaves the stream at
// the end of the file. The stream is open for update and positioned at its start.
void make_current(FILE* history);

// Fills name (81 bytes) with the first line of the history file, at most 80 characters.
void get_user_name(char* name);

// Leaves the history empty, under the lock its other writers take; ends the process with the
// message (status 1) when it cannot be opened.
void empty_history_file(const char* message_if_missing);

// The size guard run at every start.
void lmt_pg_size();

}  // namespace keyquill
