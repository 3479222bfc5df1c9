#pragma once
// keyquill-coach course and keyquill-coach layout.
#include <string>
#include <vector>

#include "src/coach/course.hpp"
#include "src/coach/commands/options.hpp"

namespace CLI {
class App;
}

namespace keyquill::coach {

// The key times of the block log's newest course_blocks_read blocks by time, oldest first.
constexpr std::size_t course_blocks_read = 20000;
// They come from speed/blocks.cache where it matches the log.
std::vector<block_key_times> read_course_blocks(const std::string& dir);
// As read_course_blocks, from the log alone.
std::vector<block_key_times> read_course_blocks_from_log(const std::string& dir);

void add_course_command(CLI::App& app, const common_options& options);
void add_layout_command(CLI::App& app, const common_options& options);

}  // namespace keyquill::coach
