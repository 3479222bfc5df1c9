#pragma once
// Which file a lesson is read from, where in it the lesson lies, and the cleaning of the file.
#include <cstdint>
#include <cstdio>

namespace keyquill {

constexpr const char* builtin_lesson_file = "vemlorlessons.txt";
constexpr const char* own_text_file = "my_own.txt";
// The untouched bytes of the own text, saved before the cleaning pass first changes it.
constexpr const char* own_text_copy = "my_own.txt.orig";

// The coach's latest practice text, which `keyquill practice` types: a drill, a course's lesson or
// practice made of the typist's code, as keyquill-coach writes it (whole, through a temporary file
// and a rename). Plain text, one paragraph or one line of code a line; a code line keeps its
// indentation. keyquill only ever reads it, and never cleans it on disk: a byte no key types is
// passed over when its lines are built. Apart from my_own.txt, so that the user's own text stays
// the user's alone.
constexpr const char* practice_text_name = "speed/practice.txt";

// Leaves the own text empty, making it when it is missing; ends the process with the message
// (status 1) when it cannot be opened.
void empty_own_text(const char* message_if_missing);

// Whether file_to_read names the own text.
bool reading_own_text();

// Names the lesson file in file_to_read from the lesson source setting; the own text forces
// standard mode. A source other than 0 or 1 ends the process.
void urs_or_cchl();

// Stores the lesson's length and offset in its file (the lesson number is only read).
void lesson_position(std::int64_t& length, std::int64_t& offset, const int& lesson);

// The same for a text a command chose itself, whatever the lesson source setting says: the own
// text (the lesson number not looked at) or a built-in lesson. Names the file in file_to_read.
void chosen_lesson_position(bool own_text, std::int64_t& length, std::int64_t& offset, const int& lesson);

// The number of bytes in the stream, from its start.
std::int64_t read_file_size(FILE* stream);

// Replaces every byte from 127 to 255 and every control byte but the line end in file_to_read by
// a random character from '!' to '/' (a CR or a tab by a blank), in place, so that every byte of a
// practice line can be typed.
void remove_ext_ascii();

}  // namespace keyquill
