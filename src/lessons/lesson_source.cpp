#include "src/lessons/lesson_source.hpp"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "src/lessons/lesson_table.hpp"
#include "src/platform/failure.hpp"
#include "src/platform/owned_file.hpp"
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

// A Windows line end's CR and a tab stand where a blank was meant; anything else is a sign.
char cleaned(unsigned char byte) {
    if (byte == '\r' || byte == '\t') return ' ';
    // One draw per replaced byte, in file order.
    return static_cast<char>(33 + std::rand() % 15);
}

// Saves the own text as it is before its first byte is changed; writes a temporary file first so
// that a failure never leaves a half copy in place of an older good one.
void save_own_text_copy(FILE* source) {
    const long resume = std::ftell(source);
    const std::string temporary = std::string(own_text_copy) + ".tmp";
    owned_file copy = open_or_die(temporary.c_str(), "w", copy_failed, 1);
    std::rewind(source);
    char buffer[scan_block];
    bool ok = true;
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, source)) > 0;)
        ok = ok && std::fwrite(buffer, 1, got, copy.get()) == got;
    ok = ok && !std::ferror(source);
    ok = copy.close() && ok;
    if (!ok || std::rename(temporary.c_str(), own_text_copy) != 0) {
        std::remove(temporary.c_str());
        fail(copy_failed, 1);
    }
    std::fseek(source, resume, SEEK_SET);
}

}  // namespace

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

void lesson_position(std::int64_t& length, std::int64_t& offset, const int& lesson) {
    urs_or_cchl();
    owned_file file = open_or_die(file_to_read, "r+", files_missing, 1);
    if (read_myown_config() == 0) {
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

void remove_ext_ascii() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    owned_file file = open_or_die(file_to_read, "r+", files_missing, 1);
    const bool own_text = std::strcmp(file_to_read, own_text_file) == 0;
    bool copy_saved = false;
    static char block[scan_block];
    long position = 0;
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;) {
        bool changed = false;
        for (std::size_t i = 0; i < got; ++i) {
            const unsigned char byte = static_cast<unsigned char>(block[i]);
            if (!needs_cleaning(byte)) continue;
            if (own_text && !copy_saved) {
                save_own_text_copy(file.get());
                copy_saved = true;
            }
            block[i] = cleaned(byte);
            changed = true;
        }
        if (changed) {
            std::fseek(file.get(), position, SEEK_SET);
            std::fwrite(block, 1, got, file.get());
        }
        position += static_cast<long>(got);
        // A write must be followed by a seek before the next read on an update stream.
        std::fseek(file.get(), position, SEEK_SET);
    }
    file.close_or_die(close_failed, 1);
}

}  // namespace keyquill
