#include "src/lessons/lesson_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "src/lessons/lesson_table.hpp"
#include "src/platform/failure.hpp"
#include "src/platform/owned_file.hpp"
#include "src/platform/replace_file.hpp"
#include "src/settings/settings_file.hpp"
#include "src/shared/run_state.hpp"

namespace keyquill {

namespace {

// The built-in file is over 3 MB and is scanned at every run start: large blocks keep that quick.
constexpr std::size_t scan_block = 1 << 16;

constexpr const char* copy_failed = "Fatal Error, Unable to save a copy of my_own.txt";

// Bytes that no key types as the line shows them: above 127 (a UTF-8 letter reads as two or three
// signs), and the control bytes, which move the cursor or the terminal instead of taking a column.
// The line end is the text's own and stays.
bool needs_cleaning(unsigned char byte) { return byte >= 127 || (byte < 32 && byte != '\n'); }

// Whether any byte of the block needs cleaning, in one pass without branches that the compiler
// turns into vector instructions: the 3.5 MB built-in file is clean at nearly every run start,
// and a test per byte with a branch made its scan several times slower.
bool any_to_clean(const char* block, std::size_t size) {
    unsigned found = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned byte = static_cast<unsigned char>(block[i]);
        // Below 32 or from 127 on, both in one unsigned comparison; the newline excepted.
        found |= static_cast<unsigned>(byte - 32u > 94u) & static_cast<unsigned>(byte != '\n');
    }
    return found != 0;
}

// A Windows line end's CR and a tab stand where a blank was meant; anything else is a sign.
char cleaned(unsigned char byte) {
    if (byte == '\r' || byte == '\t') return ' ';
    // One draw per replaced byte, in file order.
    return static_cast<char>(33 + std::rand() % 15);
}

// The text is the copy with some of its bytes cleaned already: an earlier pass stopped half way
// (a full disk, a kill). A copy taken now would replace the only untouched one with that.
bool continues_an_earlier_pass(int text, off_t size) {
    const int copy = open_regular(own_text_copy, O_RDONLY);
    if (copy < 0) return false;
    struct stat facts {};
    bool same = fstat(copy, &facts) == 0 && facts.st_size == size;
    static char mine[scan_block];
    static char theirs[scan_block];
    for (off_t at = 0; same && at < size; at += static_cast<off_t>(scan_block)) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(scan_block)));
        same = read_exactly(text, mine, count, at) && read_exactly(copy, theirs, count, at);
        for (std::size_t i = 0; same && i < count; ++i) {
            const unsigned char now = static_cast<unsigned char>(mine[i]);
            const unsigned char was = static_cast<unsigned char>(theirs[i]);
            const bool blanked = now == ' ' && (was == '\r' || was == '\t');
            const bool signed_over = now >= '!' && now <= '/' && needs_cleaning(was);
            same = now == was || blanked || signed_over;
        }
    }
    ::close(copy);
    return same;
}

// Saves the own text as it is before its first byte is changed, through a temporary file, so
// that a failure never leaves a half copy in place of an older good one. Nothing of the text has
// been written back yet when this runs.
void save_own_text_copy(FILE* source) {
    const int text = fileno(source);
    struct stat facts {};
    if (fstat(text, &facts) != 0) fail(copy_failed, 1);
    if (continues_an_earlier_pass(text, facts.st_size)) return;
    replacement copy(own_text_copy);
    static char buffer[scan_block];
    for (off_t at = 0; copy.ok() && at < facts.st_size; at += static_cast<off_t>(scan_block)) {
        const std::size_t count = static_cast<std::size_t>(
            std::min<off_t>(facts.st_size - at, static_cast<off_t>(scan_block)));
        if (!read_exactly(text, buffer, count, at)) copy.out().set_error(EIO);
        copy.out().write(std::string_view(buffer, count));
    }
    // The copy is the user's text as much as the text itself: it keeps the text's own permission
    // bits, whatever the umask, and is about to be the only untouched copy of it.
    if (copy.commit(facts.st_mode) != 0) fail(copy_failed, 1);
}

}  // namespace

// Emptied by the open itself, under the lock the cleaning pass takes; nothing is written, so the
// close has nothing to report.
void empty_own_text(const char* message_if_missing) {
    open_locked_or_die(own_text_file, "w+", message_if_missing, 1);
}

bool reading_own_text() { return std::strcmp(file_to_read, own_text_file) == 0; }

void urs_or_cchl() {
    const std::int8_t source = read_myown_config();
    if (source == 0) {
        std::strcpy(file_to_read, own_text_file);
        mode = 1;
    } else if (source == 1) {
        std::strcpy(file_to_read, builtin_lesson_file);
    } else {
        fail("Fatal Error, lesson file corrupted or does not exist", 1);
    }
}

std::int64_t read_file_size(FILE* stream) {
    std::rewind(stream);
    std::int64_t size = 0;
    char buffer[scan_block];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
        size += static_cast<std::int64_t>(got);
    return size;
}

namespace {

// Opened for update although only the own text is measured: a file the cleaning pass could not
// write stops the run here, before anything is shown.
void measure_lesson(bool own_text, std::int64_t& length, std::int64_t& offset, const int& lesson) {
    owned_file file = open_or_die(file_to_read, "r+", files_missing, 1);
    if (own_text) {
        std::rewind(file.get());
        length = read_file_size(file.get());
        offset = 0;
    } else if (lesson >= 1 && lesson <= 15) {
        offset = lesson_table[lesson - 1].offset;
        length = lesson_table[lesson - 1].length;
    } else {
        offset = 0;
    }
    file.close_or_die("Unable to close lesson file", 1);
}

}  // namespace

void lesson_position(std::int64_t& length, std::int64_t& offset, const int& lesson) {
    urs_or_cchl();
    measure_lesson(read_myown_config() == 0, length, offset, lesson);
}

void chosen_lesson_position(bool own_text, std::int64_t& length, std::int64_t& offset, const int& lesson) {
    std::strcpy(file_to_read, own_text ? own_text_file : builtin_lesson_file);
    measure_lesson(own_text, length, offset, lesson);
}

void remove_ext_ascii() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // Held from before the copy until the last byte is written back: a second run waits and then
    // finds the text clean, instead of taking a half-cleaned text for the untouched one.
    owned_file file = open_locked_or_die(file_to_read, "r+", files_missing, 1);
    const bool own_text = reading_own_text();
    bool copy_saved = false;
    static char block[scan_block];
    long position = 0;
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;) {
        bool changed = false;
        const bool dirty = any_to_clean(block, got);
        for (std::size_t i = 0; dirty && i < got; ++i) {
            const unsigned char byte = static_cast<unsigned char>(block[i]);
            if (!needs_cleaning(byte)) continue;
            if (own_text && !copy_saved) {
                save_own_text_copy(file.get());
                copy_saved = true;
            }
            block[i] = cleaned(byte);
            changed = true;
        }
        bool written = true;
        if (changed)
            written = std::fseek(file.get(), position, SEEK_SET) == 0 &&
                      std::fwrite(block, 1, got, file.get()) == got;
        position += static_cast<long>(got);
        // A write must be followed by a seek before the next read on an update stream; the seek
        // also sends what the stream still holds, so a full disk shows there at the latest.
        written = written && std::fseek(file.get(), position, SEEK_SET) == 0;
        // A run would start on a text half cleaned without a word; the copy, if one was taken,
        // stays, and the next pass goes on where this one stopped.
        if (!written) {
            file.close();
            fail(close_failed, 1);
        }
    }
    if (std::ferror(file.get())) {
        file.close();
        fail(close_failed, 1);
    }
    file.close_or_die(close_failed, 1);
}

}  // namespace keyquill
