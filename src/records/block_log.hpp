#pragma once
// The block log ./speed/blocks.tsv: one row per block recorded in the history, kept for the
// long run (the size guard never touches it; registering over a registered user and the raw
// reset empty it to its header). Tab-separated text, one header row, then one row per block, newest last:
//
//   time lesson mode lines keystrokes errors typos seconds gross_wpm net_cpm net_wpm accuracy keys key_ms
//
//   time        local time with its UTC offset, 2026-12-22T07:05:09+01:00
//   lesson      1 to 15, own for the own text, or practice for the coach's text that
//               keyquill practice types (speed/practice.txt). parse_block_row below does not
//               take practice yet: a reader that predates it passes such a row over as damaged.
//   mode        standard or random
//   lines       lines per block
//   keystrokes  keys judged, those taken back included, as the report counts them
//   errors      wrong keys still standing, as reported
//   typos       every wrong key typed, those taken back included
//   seconds     the block's whole seconds, as reported
//   gross_wpm   "%.3f"  }  the float figures exactly as the history record prints them, so a
//   net_cpm     "%.2f"  }  block of no seconds gives inf and -nan here too
//   net_wpm     "%.2f"  }
//   accuracy    "%.2f"  }
//   keys        one entry per character the block asked for, in the order of its byte, joined
//               by ',': K:ASKED:MISSED, and when MISSED > 0 also ':' and what was typed instead,
//               T*N joined by '+' (N times T in place of K).  a:12:2:s*1+e*1,%20:30:0,T:2:1:t*1
//               The ASKED sum to keystrokes, the MISSED to typos.
//   key_ms      how fast each character was typed: one entry per character with timed keys, in
//               the order of its byte, joined by ',': K:TIMED:MS, TIMED keys typed right at the
//               first try whose time since the previous key, MS milliseconds in all, was no
//               pause (timed_key_limit_ms or less). The block's first key has no previous key
//               and is never timed; nor is a key at a column where a wrong key was typed first.
//               Empty when no key was timed.                       a:10:2113,%20:6:903
//
// Rows written before key_ms existed end after keys, and their header too; readers take both.
//
// A row made from a history record (keyquill-coach merge writes them for blocks it knows only
// from another machine's history) holds what a record holds and no more: '-' for lesson, mode,
// lines and typos, keystrokes as the record's gross speed and time give them back ('-' when they
// give none), and keys and key_ms empty.
//   2026-03-02T18:40:11+01:00 - - - 250 3 - 60 50.000 235.00 47.00 98.80 (keys, key_ms empty)
//
// A character K or T is written as itself when it is an ASCII letter or digit, and otherwise as
// '%' and two upper-case hex digits: the blank is %20, ',' %2C, ':' %3A, '%' %25, every control
// byte and every byte above 127 likewise. No field then holds a tab, a blank, a quote or a
// separator, so cut -f, awk (with or without -F'\t') and spreadsheets all split rows alike, and
// no field starts with = + - @ other than a figure such as -nan or the lone '-' of a value unknown.
//
// Every row goes out in one write(2) to a descriptor opened with O_APPEND, so rows of runs at the
// same time never interleave; under the lock that write is made with, a log whose last byte is
// not a line end gets one first, so that a row cut short stays a row of its own. Every writer
// holds an exclusive flock on the log while it changes it, and a whole new log is put in place by
// rename under the old one's lock (see open_locked_log). The writer is silent on every failure:
// the log is a convenience and must never stop a typing run or add a byte to what keyquill shows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keyquill {

constexpr const char* block_log_path = "./speed/blocks.tsv";
constexpr const char* block_log_header =
    "time\tlesson\tmode\tlines\tkeystrokes\terrors\ttypos\tseconds\tgross_wpm\tnet_cpm\tnet_wpm\t"
    "accuracy\tkeys\tkey_ms\n";

// True for the header row, line end left off, as written now or before key_ms was added.
bool is_block_log_header(std::string_view row);

// A longer gap between two keys is a pause, not typing: the key after it is not timed.
constexpr std::uint32_t timed_key_limit_ms = 5000;

// Per-key counts of one block, indexed by the byte the line asked for. Filled on the key path,
// so it is a plain table: no allocation, no I/O.
struct key_tally {
    std::uint32_t asked[256] = {};
    std::uint32_t missed[256] = {};
    std::uint32_t instead[256][256] = {};  // [asked][typed]
    std::uint32_t timed[256] = {};         // keys typed right at the first try, and timed
    std::uint32_t timed_ms[256] = {};      // their milliseconds since the key before, summed
    std::int64_t previous_key_ms = -1;     // monotonic time of the block's last key; -1 none yet

    void note(unsigned char wanted, unsigned char typed) {
        ++asked[wanted];
        if (typed != wanted) {
            ++missed[wanted];
            ++instead[wanted][typed];
        }
    }
    // Notes that a key was pressed at now_ms; when it was the right key at the first try and the
    // key before came no longer than a pause ago, the gap is timed for that character.
    void note_time(unsigned char typed, bool first_try_right, std::int64_t now_ms) {
        if (first_try_right && previous_key_ms >= 0 && now_ms >= previous_key_ms &&
            now_ms - previous_key_ms <= timed_key_limit_ms) {
            ++timed[typed];
            timed_ms[typed] += static_cast<std::uint32_t>(now_ms - previous_key_ms);
        }
        previous_key_ms = now_ms;
    }
    // Zeroes the table for the next block; only rows with misses have typed-instead counts.
    void clear();
};

// The lesson of a block of the coach's text, written "practice": the number after the built-in
// lessons', so that a table by lesson can give it a slot of its own.
constexpr int practice_lesson = 16;

// What the writer needs of a recorded block.
struct block_entry {
    std::int64_t when = 0;  // seconds since the epoch
    int lesson = 1;         // 1 to 15; 0 for the own text; practice_lesson
    bool random_mode = false;
    unsigned lines = 0;
    std::int64_t keystrokes = 0;
    std::int32_t errors = 0;
    std::uint32_t seconds = 0;
    const key_tally* keys = nullptr;
};

// The row for the block, line end included.
std::string format_block_row(const block_entry& block);

// Appends the row (the header first when the file is new or empty) in one write; says nothing
// and changes nothing when the folder is missing, the file is not a regular one or the write fails.
void append_block_row(const block_entry& block);

// Leaves an existing regular log holding only its header; a missing log stays missing.
void empty_block_log();

// True when the log holds anything besides a header line, rows and damaged lines alike: what
// emptying it would lose. False for a missing log and for anything that is no regular file.
bool block_log_has_rows();

// Opens the regular file at path as open_regular does, but never through a final link, and takes
// an exclusive flock on it. A log replaced by rename while the caller waited for the lock is no
// longer the file at the path, and what went into it would be lost: then the path is opened
// again, for as long as merges keep replacing it (half a minute at most). The locked descriptor,
// or -1.
int open_locked_log(const char* path, int flags);

// ---- Reading, for keyquill-coach and the tests ----

// A character as the log writes it.
void append_key_text(std::string& text, unsigned char c);

// One row's twelve leading fields. A row made from a history record has from_history set, lesson
// -1, typos -1, keystrokes -1 when unknown, lines 0 and random_mode false.
struct logged_block {
    std::int64_t when = 0;       // seconds since the epoch
    std::int32_t utc_offset = 0; // seconds east of UTC, as the row was written
    int lesson = 0;              // 1 to 15; 0 for the own text
    bool random_mode = false;
    std::uint32_t lines = 0;
    std::int64_t keystrokes = 0;
    std::int64_t errors = 0;
    std::int64_t typos = 0;
    std::uint32_t seconds = 0;
    float gross_wpm = 0, net_cpm = 0, net_wpm = 0, accuracy = 0;
    bool from_history = false;
};

// The row for a block known only from its history record (when, utc_offset ignored: the time is
// written in the local zone, as a record's is read), line end included.
std::string format_history_row(const logged_block& block);

// Splits off the first twelve fields of a row (without its line end); keys receives the
// thirteenth and key_ms the fourteenth (empty in a row written before it existed). False for a
// header row or a damaged one.
bool parse_block_row(std::string_view row, logged_block& block, std::string_view& keys,
                     std::string_view& key_ms);
bool parse_block_row(std::string_view row, logged_block& block, std::string_view& keys);

// One entry of the key_ms field.
struct logged_key_time {
    unsigned char key = 0;
    std::uint32_t timed = 0;
    std::uint64_t ms = 0;
};

// Parses a key_ms field, reusing the vector's room. False when it is damaged: a bad character
// code, a missing, zero or non-numeric count, characters out of order or repeated, more timed
// keys than keystrokes in all, or a sum of milliseconds beyond a pause for every timed key.
bool parse_key_ms_field(std::string_view text, std::int64_t keystrokes, std::vector<logged_key_time>& out);

// One entry of the keys field; its typed-instead pairs are instead[first, first + count).
struct logged_key {
    unsigned char key = 0;
    std::uint32_t asked = 0;
    std::uint32_t missed = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};
struct logged_instead {
    unsigned char typed = 0;
    unsigned char key = 0;  // the entry's own, so that the pairs can be walked on their own
    std::uint32_t times = 0;
};
struct logged_keys {
    std::vector<logged_key> keys;
    std::vector<logged_instead> instead;
};

// Parses a keys field, reusing the vectors' room. False when it is damaged: a bad character
// code, a missing or non-numeric count, characters out of order or repeated, missed above asked,
// typed-instead counts that do not add up to missed, or totals other than the expected ones.
bool parse_keys_field(std::string_view text, std::int64_t keystrokes, std::int64_t typos,
                      logged_keys& out);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(int year, int month, int day);

// The time field's text for a moment, in the local zone.
std::string local_time_text(std::int64_t when);

}  // namespace keyquill
