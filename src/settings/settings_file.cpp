#include "src/settings/settings_file.hpp"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "src/platform/failure.hpp"
#include "src/platform/owned_file.hpp"
#include "src/records/block_log.hpp"
#include "src/records/positions.hpp"
#include "src/shared/validation.hpp"

namespace keyquill {

namespace {

constexpr long first_run_offset = 0;
constexpr long mode_offset = 1;
constexpr long block_offset = 2;
constexpr long bell_offset = 3;
constexpr long source_offset = 4;
constexpr long erase_offset = 5;

owned_file open_settings(const char* message_if_missing) {
    return open_or_die(settings_file_name, "rb+", message_if_missing, 1);
}

std::int8_t read_byte(long offset) {
    owned_file file = open_settings(files_missing);
    std::fseek(file.get(), offset, SEEK_SET);
    int byte = std::fgetc(file.get());
    file.close_or_die(close_failed, 1);
    // A truncated file then behaves like a fresh one instead of like random bytes.
    if (byte == EOF) return shipped_settings[offset];
    return static_cast<std::int8_t>(static_cast<unsigned char>(byte));
}

void write_byte(long offset, int value) {
    owned_file file = open_settings(files_missing);
    // Moving past the end of a short file and writing leaves the skipped bytes zero.
    std::fseek(file.get(), offset, SEEK_SET);
    std::fputc(static_cast<unsigned char>(value & 0xff), file.get());
    file.close_or_die(close_failed, 1);
}

}  // namespace

std::int8_t read_myown_config() { return read_byte(source_offset); }
std::int8_t read_conf_mode() { return read_byte(mode_offset); }
std::int8_t read_conf_block_read() { return read_byte(block_offset); }
std::int8_t sound_config_read() { return read_byte(bell_offset); }
std::int8_t adapt_to_ver_read() { return read_byte(erase_offset); }

void write_myown_config(std::int8_t value) { write_byte(source_offset, value); }
void write_conf_mode(std::int8_t value) { write_byte(mode_offset, value); }
void write_conf_block_read(int value) { write_byte(block_offset, value); }
void sound_config_write(int value) { write_byte(bell_offset, value); }
void write_message_conf(std::int8_t value) { write_byte(first_run_offset, value); }

std::int16_t first_time() {
    owned_file file = open_settings(files_missing);
    std::rewind(file.get());
    int byte = std::fgetc(file.get());
    file.close_or_die(close_failed, 1);
    if (byte == EOF) return 8;
    return static_cast<std::int8_t>(static_cast<unsigned char>(byte));
}

void confirm_user_exist() {
    owned_file file = open_settings("Unable to read configuration file");
    std::rewind(file.get());
    std::fputc(1, file.get());
    file.close_or_die(close_failed, 2);
}

std::int8_t adapt_to_ver() {
    owned_file file = open_settings(files_missing);
    std::fseek(file.get(), erase_offset, SEEK_SET);
    int byte = std::fgetc(file.get());
    int now = byte;
    if (byte == 1 || byte == 2) {
        now = byte == 1 ? 2 : 1;
        std::fseek(file.get(), -1, SEEK_CUR);
        std::fputc(now, file.get());
    }
    file.close_or_die(close_failed, 1);
    if (now == EOF) return shipped_settings[erase_offset];
    return static_cast<std::int8_t>(static_cast<unsigned char>(now));
}

namespace {

// The erase width suits the user's terminal rather than a taste, so a reset leaves it.
void write_defaults() {
    for (long offset : {source_offset, mode_offset, block_offset, bell_offset, first_run_offset})
        write_byte(offset, shipped_settings[offset]);
}

// Emptied by the open itself, under the lock the other writers of these files take; nothing is
// written, so the close has nothing to report.
void empty_or_fail(const char* path) {
    open_locked_or_die(path, "w+", "Could not reset, some files are missing", 1);
}

}  // namespace

// The word stays in the signature, which is part of the fixed interface: the argument count
// alone tells the raw reset from the soft one.
void reset_default_config([[maybe_unused]] const char* word, int argument_count) {
    write_defaults();
    if (argument_count != 3) {
        std::printf("Soft reset successful\n");
        return;
    }
    std::printf("Raw reset, resets everything including speed history; continue? [y/n]:");
    if (get_only_char() == 'n') std::exit(0);
    empty_or_fail("./speed/user_speed.info");
    empty_block_log();
    empty_positions();
    empty_or_fail("my_own.txt");
    std::printf("User settings reset to default\n");
}

}  // namespace keyquill
