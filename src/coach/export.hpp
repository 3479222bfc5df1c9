#pragma once
// keyquill-coach export: every block, as CSV for spreadsheets or JSON for scripts.
#include <cstdio>
#include <string>
#include <string_view>

#include "src/coach/model/load_blocks.hpp"
#include "src/coach/commands/options.hpp"

namespace CLI {
class App;
}

namespace keyquill::coach {

// One block as a CSV line (line end included); keys is the log's keys field, empty for a
// history record. Unknown values are empty fields.
std::string csv_line(const block& b, std::string_view keys);
extern const char* const csv_header;

// One block as a JSON object on one line.
std::string json_object(const block& b, std::string_view keys);

void add_export_command(CLI::App& app, const common_options& options);

}  // namespace keyquill::coach
