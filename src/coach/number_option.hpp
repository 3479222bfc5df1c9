#pragma once
// The check of an option that takes a whole number, made before the number is converted.
#include <CLI/CLI.hpp>
#include <cstdint>

namespace keyquill::coach {

// Takes only digits that make a value from least to most, and names the value given when it
// refuses; the converter alone would wrap -1 and cut 10^20 down without a word, and CLI11's
// range check prints its bounds as floating-point figures hundreds of characters long.
CLI::Validator whole_number_check(std::uint64_t least, std::uint64_t most);

}  // namespace keyquill::coach
