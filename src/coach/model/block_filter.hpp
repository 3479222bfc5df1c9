#pragma once
// Which blocks a view takes: --lesson, --since and --last as the user gave them, and what they
// keep once they are read.
#include <cstdint>
#include <string>

#include "src/coach/model/block.hpp"

namespace keyquill::coach {

struct block_filter {
    std::string lesson;  // "", "1" to "15" or "own"
    std::string since;   // "", or YYYY-MM-DD: blocks typed on that local day or later
    int last = 0;        // 0: all; else the newest N blocks by time that pass the rest
};

// What the filter keeps. Throws coach_error (status 2) for a filter that makes no sense.
struct wanted_blocks {
    explicit wanted_blocks(const block_filter& filter);
    bool operator()(const block& b) const {
        return (lesson == unknown || b.lesson == lesson) && (since == INT64_MIN || b.local_day() >= since);
    }
    int lesson;           // unknown: any
    std::int64_t since;   // a local day, or INT64_MIN: any
};

}  // namespace keyquill::coach
