#pragma once
// The one reader of the lines of the block log and of the history file: a line at a time, never
// the file whole, each line bounded, and a range of the file apart from the others so that
// threads can share a long log out between them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace keyquill::coach {

// The longest row read from a block log: a few times the longest keyquill writes (every byte
// asked for and mistyped as every other, with counts of nine digits, twice over). A longer row
// is damaged, and is skipped without being held.
constexpr std::size_t longest_row = std::size_t{4} << 20;

// No row of a block log is shorter: time, lesson, mode, seven counts and four figures with
// their tabs.
constexpr std::size_t shortest_row = 64;

// Opens a file of the installation for reading: -1 when it is missing. Anything but a regular
// file reached without a final link, or a file that cannot be opened, throws coach_error.
int open_to_read(const std::string& path);

// What read_lines hands on for each line: its bytes without the line end, where it starts and
// how long it is. A line longer than the bound comes without its bytes (text.data() is null).
using line_taker = std::function<void(std::string_view text, std::int64_t start, std::uint64_t length)>;

// When a line longer than the bound is handed on: as soon as it is known to be one, with a
// length of 0, or once its end is found, with its length.
enum class long_lines { at_once, with_length };

// Hands on, one by one, the lines of the file open at fd that start in [begin, end): a line
// belongs to the range its first byte lies in, so ranges side by side share out the lines with
// none lost or doubled. Of a line longer than the bound only what is needed to find its end is
// read. A last line without its line end was cut short; it is handed on and judged like any
// other. 0, or the errno of a failed read.
int read_lines(int fd, std::int64_t begin, std::int64_t end, std::size_t bound, long_lines how, const line_taker& line);

// The rows of a block log that start in [begin, end), each with the offset it starts at: lines
// bounded by longest_row, one longer than that handed on as an empty row at once.
int read_log_range(int fd, std::int64_t begin, std::int64_t end,
                   const std::function<void(std::string_view, std::int64_t)>& row);

// Reads the rows of a block log one by one, without holding the file: the callback gets each
// row without its line end, a row longer than longest_row as an empty one. Throws coach_error
// when the file cannot be read; a missing file has no rows.
void read_log_rows(const std::string& path, const std::function<void(std::string_view)>& row);

// Below this many a look is no quicker for more threads, and the memory of each costs.
constexpr unsigned most_threads = 8;

// The threads count pieces of work take: as many as this process may use (its CPU affinity, as
// taskset sets it), most_threads and one a piece at most, and one at least.
unsigned threads_for(std::size_t pieces);

// Runs work(thread, piece) for each of the count pieces on threads_for(count) threads, and
// returns once all are done. The calling thread is thread 0; it takes the pieces from the first
// on where caller_from_front (so that it may put each straight after the one before), and like
// the others from the last back otherwise.
void run_pieces(std::size_t count, bool caller_from_front, const std::function<void(unsigned, std::size_t)>& work);

}  // namespace keyquill::coach
