#pragma once
// The course's blocks: the key times of the block log's newest course_blocks_read rows by time,
// oldest first, as the course replays them (see model/course.hpp).
#include <string>
#include <vector>

#include "src/coach/model/course.hpp"

namespace keyquill::coach {

// From speed/blocks.cache where it matches the log of the installation folder dir.
std::vector<block_key_times> read_course_blocks(const std::string& dir);

// As read_course_blocks, from the log alone.
std::vector<block_key_times> read_course_blocks_from_log(const std::string& dir);

}  // namespace keyquill::coach
