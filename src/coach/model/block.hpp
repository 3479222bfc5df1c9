#pragma once
// One block as the coach holds it: from a row of the block log, or before the log starts from a
// record of the history file (a user who practised before the log existed keeps their past), and
// the table of them the views read.
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "src/records/block_log.hpp"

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

// A block from a parsed log row.
block from_row(const logged_block& row);

}  // namespace keyquill::coach
