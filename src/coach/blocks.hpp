#pragma once
// Every block the coach knows of, in one table: the block log's rows, and before the log starts
// the history file's records (a user who practised before the log existed keeps their past).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/records/block_log.hpp"

namespace CLI {
class App;
}

namespace keyquill::coach {

constexpr int unknown = -1;

// One block. What the history's records do not hold is unknown. Every count holds whatever a
// row can hold, so that no figure is ever cut down; kept small all the same: a ten-year log is
// 400,000 of them.
struct block {
    std::int64_t when = 0;  // seconds since the epoch
    std::int64_t keystrokes = unknown;
    std::int64_t errors = 0;
    std::int64_t typos = unknown;
    std::int64_t lines = unknown;
    std::int32_t row = unknown;   // the line of the block log it came from, counted from 0
    std::int32_t utc_offset = 0;  // seconds east of UTC where it was typed
    float gross_wpm = 0, net_cpm = 0, net_wpm = 0, accuracy = 0;
    std::uint32_t seconds = 0;
    std::int8_t lesson = unknown;  // 1 to 15, 0 the own text
    std::int8_t random_mode = unknown;
    bool from_history = false;
    std::int64_t local_day() const;  // days since 1970-01-01 in the zone it was typed in
};

// The blocks of a set in their order: held in memory, or, as read from the cache, still in the
// cache's own pages after any held ones (a ten-year log's table is then neither made nor copied).
// Read like a vector; held() brings every block into memory for a change.
class block_rows {
public:
    block_rows() = default;
    block_rows(std::vector<block> held) : held_(std::move(held)) {}
    block_rows(std::initializer_list<block> blocks) : held_(blocks) {}

    // Puts count blocks that lie at first after the held ones; pages keeps their memory alive.
    void add_mapped(std::shared_ptr<const void> pages, const block* first, std::size_t count);

    std::size_t size() const { return held_.size() + mapped_size_; }
    bool empty() const { return size() == 0; }
    const block& operator[](std::size_t i) const { return i < held_.size() ? held_[i] : mapped_[i - held_.size()]; }
    const block& front() const { return (*this)[0]; }
    const block& back() const { return (*this)[size() - 1]; }
    bool mapped() const { return mapped_size_ > 0; }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = block;
        using difference_type = std::ptrdiff_t;
        using pointer = const block*;
        using reference = const block&;
        const_iterator(const block_rows* rows, std::size_t at) : rows_(rows), at_(at) {}
        reference operator*() const { return (*rows_)[at_]; }
        pointer operator->() const { return &(*rows_)[at_]; }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator& operator--() { return --at_, *this; }
        const_iterator& operator+=(difference_type n) { return at_ += static_cast<std::size_t>(n), *this; }
        const_iterator operator+(difference_type n) const { return {rows_, at_ + static_cast<std::size_t>(n)}; }
        difference_type operator-(const const_iterator& o) const { return static_cast<difference_type>(at_ - o.at_); }
        reference operator[](difference_type n) const { return (*rows_)[at_ + static_cast<std::size_t>(n)]; }
        bool operator==(const const_iterator& o) const { return at_ == o.at_; }
        bool operator!=(const const_iterator& o) const { return at_ != o.at_; }
        bool operator<(const const_iterator& o) const { return at_ < o.at_; }

    private:
        const block_rows* rows_;
        std::size_t at_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Hands each block in turn to f: quicker than by index over a long table.
    template <typename F>
    void for_each(F&& f) const {
        for (const block& b : held_) f(b);
        for (std::size_t i = 0; i < mapped_size_; ++i) f(mapped_[i]);
    }
    // As for_each, stopping at the first block f says false to; false then.
    template <typename F>
    bool for_each_while(F&& f) const {
        for (const block& b : held_)
            if (!f(b)) return false;
        for (std::size_t i = 0; i < mapped_size_; ++i)
            if (!f(mapped_[i])) return false;
        return true;
    }

    // Every block in memory, in the same order, for the caller to change.
    std::vector<block>& held();
    void push_back(const block& b) { held().push_back(b); }
    // Leaves out the first count blocks.
    void drop_front(std::size_t count);
    // Puts these before all the others.
    void put_before(std::vector<block> earlier);

private:
    std::vector<block> held_;
    std::shared_ptr<const void> pages_;
    const block* mapped_ = nullptr;
    std::size_t mapped_size_ = 0;
};

// A day of the proleptic Gregorian calendar, the inverse of days_from_civil.
struct civil_date {
    std::int64_t year, month, day;
};
civil_date civil_from_days(std::int64_t days);

// Per-character totals of the keys field over many blocks.
struct key_totals {
    std::uint64_t asked[256] = {};
    std::uint64_t missed[256] = {};
    std::uint64_t instead[256][256] = {};
    std::uint64_t timed[256] = {};     // keys timed (key_ms), and their milliseconds
    std::uint64_t timed_ms[256] = {};
    std::uint64_t blocks = 0;
};

// How often one or more characters were asked for and missed over the chosen blocks: the one
// rating of a key, shared by the keys view and the drill.
struct key_rate {
    std::uint64_t tries = 0, misses = 0;
    // Below fewest tries a rate says more about luck than about the typist.
    bool rated(std::uint64_t fewest) const { return tries > 0 && tries >= fewest; }
    double miss_rate() const { return tries == 0 ? 0 : static_cast<double>(misses) / static_cast<double>(tries); }
    double percent() const { return tries == 0 ? 0 : 100.0 * static_cast<double>(misses) / static_cast<double>(tries); }
};

inline key_rate rate_of(const key_totals& totals, unsigned char c) { return {totals.asked[c], totals.missed[c]}; }

struct block_filter {
    std::string lesson;  // "", "1" to "15" or "own"
    std::string since;   // "", or YYYY-MM-DD: blocks typed on that local day or later
    int last = 0;        // 0: all; else the newest N blocks by time that pass the rest
};

// Adds --lesson, --since and --last to a subcommand.
void add_filter_options(CLI::App& command, block_filter& filter);

struct block_set {
    block_rows blocks;  // oldest first
    std::size_t damaged_rows = 0;
    std::size_t damaged_records = 0;
};

// Reads speed/blocks.tsv and speed/user_speed.info of the installation, keeping the blocks that
// pass the filter; with keys, sums their keys fields instead and leaves out the history, which
// holds none (a row whose keys are damaged then counts as damaged). Otherwise a history record
// counts unless a log row was written at its time. A file
// that is missing holds no blocks; one that is there but cannot be read throws coach_error
// (status 1), as does a filter that makes no sense (status 2).
// The figures come from speed/blocks.cache where it matches the log (see block_cache.hpp). With
// in_place, the blocks may stay in the cache's own pages: the caller then lets the set go before
// it writes anything out, since the cache is held from others while they do.
void load_blocks(const std::string& dir, const block_filter& filter, block_set& set, key_totals* keys = nullptr,
                 bool in_place = false);

// As load_blocks with keys, for a view that wants the sums and the damaged rows alone: the
// blocks are left out, and without --since and --last only the cache's sums are read.
void load_key_sums(const std::string& dir, const block_filter& filter, block_set& set, key_totals& keys);

// As load_blocks, from the log alone, the cache neither read nor written.
void load_blocks_from_log(const std::string& dir, const block_filter& filter, block_set& set,
                          key_totals* keys = nullptr);

// Opens a file of the installation for reading: -1 when it is missing. Anything but a regular
// file reached without a final link, or a file that cannot be opened, throws coach_error.
int open_to_read(const std::string& path);

// The longest row read from a block log: a few times the longest keyquill writes (every byte
// asked for and mistyped as every other, with counts of nine digits, twice over). A longer row
// is damaged, and is skipped without being held.
constexpr std::size_t longest_row = std::size_t{4} << 20;

// No row of a block log is shorter: time, lesson, mode, seven counts and four figures with
// their tabs.
constexpr std::size_t shortest_row = 64;

// No history line keyquill writes comes near this; the name line is at most 80 characters.
constexpr std::size_t longest_history_line = std::size_t{64} << 10;

// keyquill writes a block's history record, then its row: the row's time is the record's or a
// second later.
constexpr std::int64_t record_to_row_seconds = 1;

// Reads the rows of a block log one by one, without holding the file: the callback gets each
// row without its line end, a row longer than longest_row as an empty one. Throws coach_error
// when the file cannot be read; a missing file has no rows.
void read_log_rows(const std::string& path, const std::function<void(std::string_view)>& row);

// Hands on the rows of the log open at fd that start in [begin, end) (a row belongs to the range
// its first byte lies in), each with the offset it starts at; the rest as read_log_rows. 0, or the
// errno of a failed read.
int read_log_range(int fd, std::int64_t begin, std::int64_t end,
                   const std::function<void(std::string_view, std::int64_t)>& row);

// Adds one row's parsed keys and key times to the totals.
void add_row_keys(const logged_keys& keys, const std::vector<logged_key_time>& times, key_totals& totals);

// Reads one row as the block log holds it, with or without the key times after the keys; keys
// receives the keys field and key_ms the key times (empty in a row written before them). False
// for a header or a damaged row.
bool read_row(std::string_view text, logged_block& row, std::string_view& keys, std::string_view& key_ms);
bool read_row(std::string_view text, logged_block& row, std::string_view& keys);

// A block from a parsed log row.
block from_row(const logged_block& row);

}  // namespace keyquill::coach
