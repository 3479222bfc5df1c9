#pragma once
// Reads back the history file's records, which keyquill writes for the user to read (their lines
// are documented in src/records/history_file.hpp): framed or with the frame blanked, any figures,
// inf and nan included.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "src/coach/blocks.hpp"

namespace keyquill::coach {

// Takes the file a line at a time, so that it is never held whole: a record is read from its
// three lines once the third has come.
class history_reader {
public:
    // One line without its line end; whole is false for a line too long to be held, given empty.
    void line(std::string_view text, bool whole);
    // After the last line: a record still waiting for its last line is damaged.
    void finish();

    std::vector<block> records;  // oldest first
    std::size_t damaged = 0;     // records that could not be read

private:
    std::size_t lines_ = 0;
    std::string previous_, date_, figures_;
    bool has_figures_ = false;
};

// The records of a whole text, oldest first; adds to damaged the records that could not be read.
std::vector<block> read_history_records(std::string_view text, std::size_t& damaged);

}  // namespace keyquill::coach
