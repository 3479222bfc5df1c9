#pragma once
// The thin layer between the program and the machine: the terminal, the shell, the clock, the
// user database and the pseudo-random generator. Nothing else touches termios or runs the shell.
#include <cstdint>
#include <string>

namespace keyquill {

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no file the program opens
// later becomes its standard input, output or error. Called first of all.
void open_closed_standard_descriptors();

// Reads one key as soon as it is pressed, with echo and line editing off for that read only.
// Returns the byte read, or EOF at the end of input.
int getche();

// Wipes count columns to the left of the cursor ("\b \b" each); nothing for count <= 0.
void letter_clear(int count);

// Whether standard output goes to a terminal, where a person watches it.
bool output_is_terminal();

// Clears the visible screen through the shell's clear, keeping the scrollback; nothing when
// standard output is no terminal. Pending standard output is deliberately not flushed first.
void clear_screen();

// The name the user logged in with, from the user database by the real user id; empty when it
// has no entry there.
std::string login_name();

// The width in columns of the terminal that standard output goes to; 0 when it goes to no
// terminal or the terminal reports no width.
int terminal_columns();

// Sleeps that many whole seconds.
void sleepf(unsigned seconds);

// The wall clock in whole seconds.
std::int64_t clock_seconds();

// A clock that only goes forward, in whole seconds from some fixed point: for lengths of time,
// which a wall clock stepped back (or forward) would make impossible.
std::int64_t monotonic_seconds();

// The same clock in milliseconds: for the time between two keys.
std::int64_t monotonic_milliseconds();

// Seeds the generator from the clock and draws once: base + (draw mod range). Reseeding at
// every call is intended: calls within one second agree.
int guess(int range, int base);

}  // namespace keyquill
