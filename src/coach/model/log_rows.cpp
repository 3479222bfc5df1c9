#include "src/coach/model/log_rows.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "src/coach/base/coach_error.hpp"
#include "src/platform/owned_file.hpp"

namespace keyquill::coach {

namespace {

// Big enough that a ten-year log is read in a few hundred calls, small enough to stay out of
// the memory figures.
constexpr std::size_t read_chunk = 1 << 20;

// The room a thread used last, kept for its next read unless more than a read's chunk or two
// was ever held in it: a long log is read in dozens of ranges a thread, and each fresh room
// would have its pages made again.
struct spare_room {
    char* data = nullptr;
    std::size_t size = 0;
    ~spare_room() {
        if (data) munmap(data, size);
    }
};
thread_local spare_room spare;

// Room for a row, mapped: pages never written to cost no memory, and the allocator's heap,
// which would keep them once written, stays out of it.
class row_room {
public:
    explicit row_room(std::size_t size) : size_(size) {
        if (spare.data && spare.size == size) {
            data_ = spare.data;
            spare.data = nullptr;
            return;
        }
        void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) throw std::bad_alloc();
        // Huge pages would have the kernel clear megabytes for every row that needs a few bytes.
        madvise(at, size, MADV_NOHUGEPAGE);
        data_ = static_cast<char*>(at);
    }
    row_room(const row_room&) = delete;
    row_room& operator=(const row_room&) = delete;
    ~row_room() {
        if (!spare.data && held_ <= 2 * read_chunk) {
            spare.data = data_;
            spare.size = size_;
        } else {
            munmap(data_, size_);
        }
    }
    char* get() const { return data_; }
    // Notes how far into the room bytes were put.
    void used(std::size_t bytes) { held_ = std::max(held_, bytes); }

private:
    std::size_t size_;
    char* data_;
    std::size_t held_ = 0;
};

// The reader behind read_lines, the line handed to line(text, start, length). With
// long_lengths a line too long to hold is handed on once its end is found; it is then read to
// its end even past end, which only a reader of the whole file asks for.
template <typename Line>
int for_each_line(int fd, off_t begin, off_t end, std::size_t bound, bool long_lengths, const Line& line) {
    // Room for the longest line, taken up only as far as lines need it: each read is a chunk at
    // most, and memory never written to costs none.
    const std::size_t room = bound + 1;
    row_room buffer(room);
    std::size_t held = 0;
    bool skipping = begin > 0;  // the line under way at begin belongs to the range before
    bool too_long = false;      // the rest of a line too long to hold
    off_t long_start = 0;       // where that line began, while its length is still to be found
    off_t at = skipping ? begin - 1 : begin;
    off_t row_start = at;
    for (;;) {
        if (held == room) {
            // Longer than any line: its rest is only looked through.
            if (row_start >= end) return 0;
            if (long_lengths) long_start = row_start;
            else line(std::string_view(), row_start, 0);
            too_long = true;
            held = 0;
            row_start = at;
        }
        const ssize_t got = pread(fd, buffer.get() + held, std::min(read_chunk, room - held), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        at += got;
        held += static_cast<std::size_t>(got);
        buffer.used(held);
        std::size_t start = 0;
        for (;;) {
            const void* found = std::memchr(buffer.get() + start, '\n', held - start);
            if (!found) break;
            const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.get());
            if (too_long && long_lengths)
                line(std::string_view(), long_start, static_cast<std::uint64_t>(row_start + static_cast<off_t>(stop) - long_start));
            if (skipping || too_long) skipping = too_long = false;
            else if (row_start >= end) return 0;
            else line(std::string_view(buffer.get() + start, stop - start), row_start, stop - start);
            row_start += static_cast<off_t>(stop + 1 - start);
            start = stop + 1;
        }
        if (skipping || too_long) {
            // Nothing of it is kept; and once past the range, no line of the range is left, but
            // for the one whose length is still to be told.
            if (at >= end && !(too_long && long_lengths)) return 0;
            row_start += static_cast<off_t>(held - start);
            held = 0;
            continue;
        }
        std::memmove(buffer.get(), buffer.get() + start, held - start);
        held -= start;
    }
    if (too_long && long_lengths) line(std::string_view(), long_start, static_cast<std::uint64_t>(at - long_start));
    if (!skipping && !too_long && held > 0 && row_start < end) line(std::string_view(buffer.get(), held), row_start, held);
    return 0;
}

unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int open_to_read(const std::string& path) {
    const int fd = open_regular_no_link(path.c_str(), O_RDONLY);
    if (fd == not_a_regular_file) cannot_read(path, "not a regular file");
    if (fd < 0 && errno != ENOENT) cannot_read(path, std::strerror(errno));
    return fd;
}

int read_lines(int fd, std::int64_t begin, std::int64_t end, std::size_t bound, long_lines how, const line_taker& line) {
    return for_each_line(fd, static_cast<off_t>(begin), static_cast<off_t>(end), bound, how == long_lines::with_length,
                         line);
}

int read_log_range(int fd, std::int64_t begin, std::int64_t end,
                   const std::function<void(std::string_view, std::int64_t)>& row) {
    return for_each_line(fd, static_cast<off_t>(begin), static_cast<off_t>(end), longest_row, false,
                         [&row](std::string_view text, off_t start, std::uint64_t) { row(text, start); });
}

void read_log_rows(const std::string& path, const std::function<void(std::string_view)>& row) {
    const owned_fd file(open_to_read(path));
    if (file.get() < 0) return;
    const int failed = for_each_line(file.get(), 0, std::numeric_limits<off_t>::max(), longest_row, false,
                                     [&row](std::string_view text, off_t, std::uint64_t) { row(text); });
    if (failed != 0) cannot_read(path, std::strerror(failed));
}

unsigned threads_for(std::size_t pieces) {
    const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(pieces, most_threads));
    return std::max(1u, std::min({usable_cores(), most_threads, wanted}));
}

void run_pieces(std::size_t count, bool caller_from_front, const std::function<void(unsigned, std::size_t)>& work) {
    std::mutex taking;
    std::size_t front = 0, back = count;  // pieces [front, back) are still to be done
    const auto worker = [&](unsigned thread) {
        const bool from_front = thread == 0 && caller_from_front;
        for (;;) {
            std::size_t piece = 0;
            {
                const std::lock_guard<std::mutex> lock(taking);
                if (front == back) return;
                piece = from_front ? front++ : --back;
            }
            work(thread, piece);
        }
    };
    const unsigned threads = threads_for(count);
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(worker, i);
    worker(0);
    for (std::thread& w : workers) w.join();
}

}  // namespace keyquill::coach
