#pragma once
// How the coach says a thing the same way wherever it says it: counts with their nouns, figures,
// the names of keys, what was skipped as damaged and why a value given was refused.
#include <cstddef>
#include <string>
#include <string_view>

namespace keyquill::coach {

// "1 block", "2 blocks".
std::string plural(std::size_t count, const char* one, const char* many);

// One figure as printf prints it with the format.
std::string printed(const char* format, double value);

// How a character is named on screen: itself, "space", or its code.
std::string key_name(unsigned char c);

// "skipped as damaged: 2 log rows", and with the history's records ", 1 history record".
std::string damage_text(std::size_t rows);
std::string damage_text(std::size_t rows, std::size_t records);

// How a refusal shows the value given: as it came, or as one printable line (a control byte as a
// '?', cut after 40 bytes with "...") where the value may be anything at all.
enum class shown_value { as_given, one_line };

// "WHAT wants WANTS, not GIVEN", the one wording of a refused value; with no what, "wants WANTS,
// not GIVEN", for the command line to put the option's name before it.
std::string refusal(std::string_view what, std::string_view wants, std::string_view given, shown_value shown);

}  // namespace keyquill::coach
