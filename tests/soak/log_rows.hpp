// Block log rows made through keyquill's own row writer, and the history records that go with
// them, for the cases that lay out logs of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "src/records/block_log.hpp"
#include "tests/support/models.hpp"

namespace kqtest::soak {

// One row with the figures its history record is written from.
struct made_row {
    std::string text;  // line end included
    std::int64_t when = 0;
    std::int64_t keystrokes = 0;
    std::int32_t errors = 0;
    std::uint32_t seconds = 0;
};

// What rows a maker draws: how short a block may be (a block of no seconds has no figures a
// record could be matched by), and whether its letters carry key times, which the course reads.
struct row_shape {
    int shortest_seconds = 0;
    bool timed = false;
};

// Keeps one table of key counts for all its rows: a fresh one is a quarter of a megabyte.
class row_maker {
public:
    row_maker();
    made_row make(splitmix64& r, std::int64_t when, const row_shape& shape);

private:
    std::unique_ptr<keyquill::key_tally> keys_;
};

// The record keyquill appends to the history for the block of a row, dated when (local time).
std::string record_of(const made_row& row, std::int64_t when);

}  // namespace kqtest::soak
