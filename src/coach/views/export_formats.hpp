#pragma once
// What keyquill-coach export writes of a block: a CSV line for spreadsheets or a JSON object for
// scripts. The log's own rows, the TSV form, are the log's.
#include <cstddef>
#include <string>
#include <string_view>

#include "src/coach/model/block.hpp"
#include "src/records/block_log.hpp"

namespace keyquill::coach {

// The CSV's first line, line end included.
extern const char* const csv_header;

// Reads a row's keys field for the export: false for a history record, which has none, and for
// keys that do not read.
bool keys_read(const block& b, std::string_view keys, logged_keys& parsed);

// One block as a CSV line (line end included); keys is the log's keys field, and parsed what it
// reads as, or null when it did not read (or there was none to read). Unknown values are empty
// fields.
std::string csv_line(const block& b, std::string_view keys, const logged_keys* parsed);

// One block as a JSON object on one line; parsed as for csv_line.
std::string json_object(const block& b, const logged_keys* parsed);

// What the JSON list has before an object, after written of them, and at its end.
std::string json_before(std::size_t written);
std::string json_after(std::size_t written);

}  // namespace keyquill::coach
