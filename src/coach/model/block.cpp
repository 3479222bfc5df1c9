/*
 * Keeps a table of blocks as two runs, held ones before mapped ones, and converts log rows and day
 * numbers. held() merges the runs in memory; drop_front and put_before work without copying the
 * mapped run.
 */
#include "src/coach/model/block.hpp"

#include <algorithm>

namespace keyquill::coach {

void block_rows::add_mapped(std::shared_ptr<const void> pages, const block* first, std::size_t count) {
    // There is room for one mapped run only, so an earlier one is copied into held_ first.
    if (mapped_size_ > 0) held();
    pages_ = std::move(pages);
    mapped_ = first;
    mapped_size_ = count;
}

std::vector<block>& block_rows::held() {
    if (mapped_size_ > 0) {
        held_.insert(held_.end(), mapped_, mapped_ + mapped_size_);
        // Only after the copy: this may free the memory mapped_ points into.
        pages_.reset();
        mapped_ = nullptr;
        mapped_size_ = 0;
    }
    return held_;
}

void block_rows::drop_front(std::size_t count) {
    const std::size_t from_held = std::min(count, held_.size());
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(from_held));
    // With 3 held and 5 mapped, a count of 4 erases the 3 and skips 1 mapped; a count past the end
    // empties both.
    const std::size_t from_mapped = std::min(count - from_held, mapped_size_);
    mapped_ += from_mapped;
    mapped_size_ -= from_mapped;
    if (mapped_size_ == 0) pages_.reset(), mapped_ = nullptr;
}

void block_rows::put_before(std::vector<block> earlier) {
    earlier.insert(earlier.end(), held_.begin(), held_.end());
    held_ = std::move(earlier);
}

std::int64_t block::local_day() const {
    const std::int64_t local = when + utc_offset;
    // Division rounds toward zero, so negative times are shifted to round down: -1 gives day -1,
    // not 0.
    return local >= 0 ? local / 86400 : (local - 86399) / 86400;
}

civil_date civil_from_days(std::int64_t days) {
    // Years are counted from 1 March, so that a leap day falls last; January and February go back
    // to the next year below.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (month <= 2), month, doy - (153 * mp + 2) / 5 + 1};
}

block from_row(const logged_block& row) {
    block b;
    b.when = row.when;
    b.utc_offset = row.utc_offset;
    b.lesson = static_cast<std::int8_t>(row.lesson);
    b.random_mode = row.random_mode ? 1 : 0;
    b.lines = row.lines;
    b.keystrokes = row.keystrokes;
    b.errors = row.errors;
    b.typos = row.typos;
    b.seconds = row.seconds;
    b.gross_wpm = row.gross_wpm;
    b.net_cpm = row.net_cpm;
    b.net_wpm = row.net_wpm;
    b.accuracy = row.accuracy;
    // Replaces what was copied above; keystrokes stay unless negative.
    if (row.from_history) {
        b.lesson = b.random_mode = unknown;
        b.lines = unknown;
        b.typos = unknown;
        if (row.keystrokes < 0) b.keystrokes = unknown;
        b.from_history = true;
    }
    return b;
}

}  // namespace keyquill::coach
