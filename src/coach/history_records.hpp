#pragma once
// Reads back the history file's records, which keyquill writes for the user to read (their lines
// are documented in src/records/history_file.hpp): framed or with the frame blanked, any figures,
// inf and nan included.
#include <cstddef>
#include <string_view>
#include <vector>

#include "src/coach/blocks.hpp"

namespace keyquill::coach {

// The records, oldest first; damaged counts the records that could not be read.
std::vector<block> read_history_records(std::string_view text, std::size_t& damaged);

}  // namespace keyquill::coach
