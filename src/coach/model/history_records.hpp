#pragma once
// Reads back the history file's records, which keyquill writes for the user to read (their lines
// are documented in src/records/history_file.hpp): framed or with the frame blanked, any figures,
// inf and nan included.
//
// A record is three lines: the date, the figures (the line with the marker "ERROR(s):") and the
// average speed. The first line of the file is the user's name, whatever it holds, so a figures
// line is one from the second line on.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/coach/model/block.hpp"

namespace keyquill::coach {

// No history line keyquill writes comes near this; the name line is at most 80 characters.
constexpr std::size_t longest_history_line = std::size_t{64} << 10;

// keyquill writes a block's history record, then its row: the row's time is the record's or a
// second later.
constexpr std::int64_t record_to_row_seconds = 1;

// What marks a record's figures line.
constexpr const char* record_marker = "ERROR(s):";

// One line of a history file as the framer hands it on.
struct history_line {
    std::string text;              // empty for a line too long to be held
    std::uint64_t offset = 0, length = 0;
    bool whole = false;            // held whole, not too long
    bool marked = false;           // a whole line holding the marker
};

// Finds the records' frames in a history file's lines, given one at a time so that the file is
// never held whole: each marked line after the first comes to frame() with the line before it
// and, once it has come, the line after it (none when the file ends first). Whether a frame is a
// record, and what a damaged one counts for, is the reader's to say.
class history_framer {
public:
    // figures_index: the figures line's index in the file, from 0.
    using frame_taker = std::function<void(const history_line& date, const history_line& figures,
                                           const history_line* average, std::size_t figures_index)>;
    explicit history_framer(frame_taker frame) : frame_(std::move(frame)) {}

    void line(std::string_view text, std::uint64_t offset, std::uint64_t length, bool whole);
    // After the last line: a frame still waiting for its last line comes without it.
    void finish();
    std::size_t lines() const { return lines_; }

private:
    frame_taker frame_;
    std::size_t lines_ = 0;
    history_line previous_, date_, figures_;
    std::size_t figures_index_ = 0;
    bool has_figures_ = false;
};

// The block of a record's three lines; false when they are no record.
bool parse_history_record(std::string_view date, std::string_view figures, std::string_view average, block& b);

// A record's block as a log row's fields, the inverse of from_row for a row made from a record.
logged_block history_row_of(const block& b);

// Takes the file a line at a time, as the views count it: a line longer than keyquill ever
// writes, the name's too, is damaged, and so is every frame that is no record.
class history_reader {
public:
    history_reader();
    // One line without its line end; whole is false for a line too long to be held, given empty.
    void line(std::string_view text, bool whole);
    // After the last line: a record still waiting for its last line is damaged.
    void finish();

    std::vector<block> records;  // oldest first
    std::size_t damaged = 0;     // records that could not be read

private:
    history_framer framer_;
};

// The records of a whole text, oldest first; adds to damaged the records that could not be read.
std::vector<block> read_history_records(std::string_view text, std::size_t& damaged);

// The records of the history file at path, read a line at a time; a missing file holds none.
// Adds the damaged ones to damaged; throws coach_error when the file cannot be read.
std::vector<block> read_history_file(const std::string& path, std::size_t& damaged);

}  // namespace keyquill::coach
