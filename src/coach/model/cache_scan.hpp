#pragma once
// The cache's parallel scan of the block log: its bytes read by as many threads as the look may
// use, each row parsed once into the table, its keys summed a chunk at a time, and the chunks
// read again where a filter or a check wants only some of their rows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/coach/model/key_totals.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/coach/model/log_table.hpp"

namespace keyquill::coach {

// The most pieces a range is read in; each takes room for as many rows as its bytes could hold.
constexpr std::int64_t most_pieces = 32;

// Reads the log's bytes [begin, end) into the table, after what it holds, and adds what they sum
// to to its totals; begin starts a line, in chunk first_chunk of the log. The chunks are those
// the log's bytes are cut into, whatever begin is: a log read in one go and one read a few rows
// at a time give the same. False when a line could no longer be named by a row, or cannot be
// read again.
bool add_range(int fd, std::int64_t begin, std::int64_t end, std::size_t first_chunk, log_table& table,
               const std::string& path);

// Where the whole lines of [from, size) end: a last line without its line end is left out, and
// so is all that follows from when that line is longer than any row.
std::int64_t whole_lines_end(int fd, std::int64_t from, std::int64_t size);

// Whether the log still holds each of the chunks [0, upto) as its digest says: read by as many
// threads as the look may use, since every byte is read.
bool log_unchanged(int log_fd, const std::vector<key_chunk>& chunks, std::size_t upto);

// Reads the chunk's lines again, handing handle(record index, text) each that holds one of its
// records (record_lines[i] the line of record i); false when a line or a record is not where the
// table says, or handle said false.
template <typename Lines, typename Handle>
bool reread_chunk(int fd, const key_chunk& chunk, const Lines& record_lines, const Handle& handle) {
    std::size_t next = chunk.first;
    std::int64_t line = chunk.first_line;
    bool same = true;
    const int failed = read_log_range(fd, chunk.begin, chunk.end, [&](std::string_view text, std::int64_t) {
        const std::int64_t here = line++;
        if (next >= chunk.first + chunk.count || record_lines[next] != here) return;
        if (!handle(next, text)) same = false;
        ++next;
    });
    return failed == 0 && same && next == chunk.first + chunk.count;
}

// Adds to totals the keys of the rows of the chunk whose record index is marked in chosen,
// parsing them again from the log; record_lines holds each record's line. False when the log
// no longer holds them as the table says.
bool add_chunk_keys_from_log(int log_fd, const std::vector<std::int32_t>& record_lines, const key_chunk& chunk,
                             const std::vector<bool>& chosen, key_totals& totals);

}  // namespace keyquill::coach
