#pragma once
// The positions file ./speed/positions.txt: where `keyquill continue` goes on in each lesson.
// Plain text, a header line and then one line per thing known, each ended by a line end:
//
//   keyquill positions 1        the header, exactly so; the 1 is the format's version
//   last 6                      the built-in lesson that a run noting its place (continue,
//                               start) last reported a block of, 1 to 15: where `continue`
//                               without a word goes on
//   latest own                  the own text has been reported since that lesson (or with no
//                               lesson before it): `continue` without a word goes on with it
//   lesson 6 48360              lesson 6 goes on 48360 bytes after its first byte, at the start
//                               of the first line not yet typed; one line per lesson, 1 to 15
//   own 3456 5120 9f3a1c0b7d2e4f61
//                               the own text goes on at byte 3456, provided it is still the text
//                               this was written for: 5120 bytes whose text_hash, in 16 lower-case
//                               hex digits, is the last field
//
// The writer puts the lines in the order shown, lessons by number, and leaves out what it does not
// know. Numbers are plain decimal digits, at most 18. A position at or past the end of its lesson
// or text means the lesson has been typed to its end: the next run begins again at its start.
//
// The own text counts as the same when its size and its hash are; any other own text (a new one,
// an edited one, one imported since) starts at its beginning.
//
// A file that does not read exactly so is damaged and ignored whole, and so is anything that is
// not a regular file of at most positions_size_limit bytes (a link, which is never followed, a
// FIFO, which is never waited on, a device, a folder, a huge file): every lesson then starts at
// its beginning. Only runs of `continue` read it, and only theirs and those of `start` write it;
// registering over a registered user and the raw reset empty it to its header.
//
// The file is written whole after every block such a run reports, through a temporary file
// and a rename, while the writer holds an exclusive flock on the speed folder, so that two runs at
// once never lose each other's positions and a reader, which takes no lock, sees one whole file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keyquill {

constexpr const char* positions_path = "./speed/positions.txt";
constexpr const char* positions_header = "keyquill positions 1\n";
// Far more than the longest file the writer makes (some 600 bytes): a larger one is not ours.
constexpr std::size_t positions_size_limit = 4096;
constexpr int positions_lessons = 15;

// What tells one own text from another.
struct text_identity {
    std::int64_t size = 0;
    std::uint64_t hash = 0;
    bool operator==(const text_identity& other) const {
        return size == other.size && hash == other.hash;
    }
};

// Everything the file can hold; -1 and 0 stand for "not known".
struct reading_positions {
    std::int64_t lesson_at[positions_lessons] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                 -1, -1, -1, -1, -1, -1, -1};
    int last_lesson = 0;
    bool latest_own = false;  // the own text came after last_lesson
    std::int64_t own_at = -1;
    text_identity own_text;
};

// The hash of bytes fed in pieces of any size (the same bytes hash the same however they are cut);
// not a safeguard against anyone, only against taking one text for another by accident. The
// coach's cache checks its sections by it too.
class text_hasher {
public:
    void add(const char* bytes, std::size_t size);
    void add(const void* bytes, std::size_t size) { add(static_cast<const char*>(bytes), size); }
    std::uint64_t finish() const;

private:
    std::uint64_t lanes_[4] = {0x13198a2e03707344, 0xa4093822299f31d0, 0x082efa98ec4e6c89,
                               0x452821e638d01377};
    int lane_ = 0;
    std::uint64_t size_ = 0;
    char held_[8] = {};  // the bytes of a word not yet whole
    std::size_t held_size_ = 0;
};

std::uint64_t text_hash(std::string_view bytes);

// The identity of the text open on fd, read from its first byte with pread, so that the caller's
// own read position stays where it is. False when it cannot be read.
bool identify_text(int fd, text_identity& identity);

// The file's text for these positions, and the other way round; false for a damaged text.
std::string format_positions(const reading_positions& positions);
bool parse_positions(std::string_view text, reading_positions& positions);

// The positions as the file holds them; none when it is missing, damaged or not a regular file.
reading_positions read_positions();

// Notes where a lesson (1 to 15) goes on, and makes it the last lesson, the latest of all; silent
// on every failure, as the file only saves the typist some repetition.
void record_lesson_position(int lesson, std::int64_t at);
// Notes where the own text of that identity goes on; with latest, it is then what `continue`
// without a word takes, until a lesson is noted again.
void record_own_text_position(std::int64_t at, const text_identity& text, bool latest = false);

// Leaves the file holding only its header; nothing there stays nothing. Silent on failure.
void empty_positions();

}  // namespace keyquill
