#pragma once
// Checks on what the user types before anything acts on it: numbers on the command line and
// yes/no answers at confirmations. Shared: the settings, the records and the lessons ask their
// questions through it, so it depends on nothing but the platform layer.

namespace keyquill {

// The value of a command-line number from 1 to 50; any other text ends the process (status 1).
int is_integral(const char* text, int argument_count);

// Positional digit parser: every character holds a decimal place, only digits add to the sum,
// a leading '-' negates. "1x" is 10, "x5" is 5, "5 " is 50.
int my_atoi(const char* text);

// base raised to exponent, by squaring, in single precision.
float my_pow(int exponent, float base);

// The lesson number when it is 0 to 15; otherwise the process ends (status 1).
int range_verifier(int number);

// Reads answers until a line holds exactly "y" or "n" and returns that letter. At the end of
// input it returns 'n', the answer that changes nothing.
char get_only_char();

// Discards input up to and including the next newline; false when the input ended first.
bool skip_rest_of_line();

}  // namespace keyquill
