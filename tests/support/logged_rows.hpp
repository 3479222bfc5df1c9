#pragma once
// Block log rows as keyquill writes them, for the tests and the benchmarks that lay out a log of
// their own. Every row goes through keyquill's own writer (format_block_row), so its typos, its
// four figures and its keys and key times fields are what keyquill makes of the counts a test
// names; a test that wants a damaged row takes a written one and spoils it on purpose.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/records/block_log.hpp"
#include "tests/support/time_zone.hpp"

namespace kqtest {

namespace logged_rows_detail {

// A character of a keys or key_ms field: itself, or '%' and two hex digits.
inline unsigned char key_at(const std::string& text, std::size_t& at) {
    if (text[at] != '%') return static_cast<unsigned char>(text[at++]);
    const unsigned char c = static_cast<unsigned char>(std::stoul(text.substr(at + 1, 2), nullptr, 16));
    at += 3;
    return c;
}

inline std::uint32_t number_at(const std::string& text, std::size_t& at) {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text.substr(at), &used);
    at += used;
    return static_cast<std::uint32_t>(value);
}

inline void expect(const std::string& text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c) throw std::invalid_argument("not a keys field: " + text);
    ++at;
}

// "2026-12-22T07:05:09+01:00": the moment, and the offset east of UTC in seconds.
inline std::int64_t moment_of(const std::string& time, int& offset) {
    if (time.size() != 25 || time[10] != 'T' || (time[19] != '+' && time[19] != '-'))
        throw std::invalid_argument("not a log time: " + time);
    const auto part = [&time](std::size_t at, std::size_t length) { return std::stoi(time.substr(at, length)); };
    offset = (time[19] == '-' ? -1 : 1) * (part(20, 2) * 3600 + part(23, 2) * 60);
    const std::int64_t local = keyquill::days_from_civil(part(0, 4), part(5, 2), part(8, 2)) * 86400 +
                               part(11, 2) * 3600 + part(14, 2) * 60 + part(17, 2);
    return local - offset;
}

// A POSIX zone that is always that far east of UTC: its sign is the other way round.
inline std::string fixed_zone(int offset) {
    const int east = offset < 0 ? -offset : offset;
    char text[32];
    std::snprintf(text, sizeof text, "KQT%c%02d:%02d", offset < 0 ? '+' : '-', east / 3600, east % 3600 / 60);
    return text;
}

}  // namespace logged_rows_detail

// Hands each entry of a keys or key_ms field to take, with its character read, and checks the
// comma after it.
template <typename Take>
void for_each_entry(const std::string& field, const Take& take) {
    for (std::size_t at = 0; at < field.size();) {
        const unsigned char key = logged_rows_detail::key_at(field, at);
        logged_rows_detail::expect(field, at, ':');
        take(key, at);
        if (at < field.size()) logged_rows_detail::expect(field, at, ',');
    }
}

// Fills a cleared tally from a keys field ("a:12:2:s*1+e*1,%20:30:0") and a key_ms field
// ("a:10:2113"), as keyquill's writer would have them in its table; entries in any order.
inline void fill_tally(const std::string& keys, const std::string& key_ms, keyquill::key_tally& tally) {
    using namespace logged_rows_detail;
    for_each_entry(keys, [&](unsigned char key, std::size_t& at) {
        tally.asked[key] = number_at(keys, at);
        expect(keys, at, ':');
        tally.missed[key] = number_at(keys, at);
        for (char joiner = ':'; at < keys.size() && keys[at] == joiner; joiner = '+') {
            // The writer writes no pair of a key never missed: such a field is damage, made with
            // with_field.
            if (tally.missed[key] == 0) throw std::invalid_argument("typed-instead keys of a key never missed: " + keys);
            ++at;
            const unsigned char typed = key_at(keys, at);
            expect(keys, at, '*');
            tally.instead[key][typed] = number_at(keys, at);
        }
    });
    for_each_entry(key_ms, [&](unsigned char key, std::size_t& at) {
        tally.timed[key] = number_at(key_ms, at);
        expect(key_ms, at, ':');
        tally.timed_ms[key] = number_at(key_ms, at);
    });
}

// One block, described by what a test cares about; the rest is what a four-line block of lesson
// 1 in standard mode would hold.
class block_row {
public:
    explicit block_row(std::string time) : time_(std::move(time)) {}

    block_row& lesson(std::string value) { return lesson_ = std::move(value), *this; }  // 1 to 15, or own
    block_row& random() { return random_ = true, *this; }
    block_row& lines(unsigned value) { return lines_ = value, *this; }
    block_row& seconds(std::uint32_t value) { return seconds_ = value, *this; }
    block_row& errors(std::int32_t value) { return errors_ = value, *this; }
    // The keys field; the keystrokes are what it asked for, as keyquill counts them.
    block_row& keys(std::string value) { return keys_ = std::move(value), *this; }
    block_row& key_ms(std::string value) { return key_ms_ = std::move(value), *this; }
    // Keystrokes other than the keys' own, for a row whose keys do not add up.
    block_row& keystrokes(std::int64_t value) { return keystrokes_ = value, *this; }

    // The row, written in the zone of its time, without its line end.
    std::string text() const {
        // One table for every row: a fresh one is a quarter of a megabyte to clear, and a test
        // may write tens of thousands of rows.
        static thread_local const auto kept = std::make_unique<keyquill::key_tally>();
        keyquill::key_tally* const tally = kept.get();
        tally->clear();
        fill_tally(keys_, key_ms_, *tally);
        keyquill::block_entry entry;
        int offset = 0;
        entry.when = logged_rows_detail::moment_of(time_, offset);
        entry.lesson = lesson_ == "own" ? 0 : std::stoi(lesson_);
        entry.random_mode = random_;
        entry.lines = lines_;
        std::int64_t asked = 0;
        for (std::uint32_t a : tally->asked) asked += a;
        entry.keystrokes = keystrokes_ >= 0 ? keystrokes_ : asked;
        entry.errors = errors_;
        entry.seconds = seconds_;
        entry.keys = tally;
        const test_support::zone_guard zone(logged_rows_detail::fixed_zone(offset).c_str());
        std::string row = keyquill::format_block_row(entry);
        row.pop_back();
        return row;
    }
    operator std::string() const { return text(); }

private:
    std::string time_;
    std::string lesson_ = "1";
    bool random_ = false;
    unsigned lines_ = 4;
    std::uint32_t seconds_ = 60;
    std::int32_t errors_ = 0;
    std::string keys_ = "a:1:0";
    std::string key_ms_;
    std::int64_t keystrokes_ = -1;
};

// A record's four figures as it prints them.
struct record_figures {
    float gross_wpm, net_cpm, net_wpm, accuracy;
};

// The row made from a history record, as keyquill's writer makes it for a merge: the record's
// time, counts and figures, and nothing else. Without its line end.
inline std::string record_row(const std::string& time, std::int64_t keystrokes, std::int64_t errors,
                              std::uint32_t seconds, const record_figures& figures) {
    keyquill::logged_block block;
    int offset = 0;
    block.when = logged_rows_detail::moment_of(time, offset);
    block.from_history = true;
    block.lesson = -1;
    block.typos = -1;
    block.keystrokes = keystrokes;
    block.errors = errors;
    block.seconds = seconds;
    block.gross_wpm = figures.gross_wpm;
    block.net_cpm = figures.net_cpm;
    block.net_wpm = figures.net_wpm;
    block.accuracy = figures.accuracy;
    const test_support::zone_guard zone(logged_rows_detail::fixed_zone(offset).c_str());
    std::string row = keyquill::format_history_row(block);
    row.pop_back();
    return row;
}

// The row with its field at index (from 0) put in place of what the writer wrote there.
inline std::string with_field(const std::string& row, std::size_t index, const std::string& text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = row.find('\t', start);
        if (start == std::string::npos) throw std::invalid_argument("no field " + std::to_string(index));
        ++start;
    }
    const std::size_t end = row.find('\t', start);
    return row.substr(0, start) + text + (end == std::string::npos ? std::string() : row.substr(end));
}

// The row as keyquill wrote it before it kept key times: the keys field is its last.
inline std::string without_key_times(const std::string& row) { return row.substr(0, row.rfind('\t')); }

// A whole log: the header, then each row with its line end.
inline std::string log_text(const std::vector<std::string>& rows) {
    std::string text = keyquill::block_log_header;
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

}  // namespace kqtest
