#include "src/settings/settings_file.hpp"

#include <cstdio>
#include <cstdlib>

#include "src/cli/validation.hpp"
#include "src/platform/failure.hpp"
#include "src/records/block_log.hpp"

namespace keyquill {

namespace {

constexpr long first_run_offset = 0;
constexpr long mode_offset = 1;
constexpr long block_offset = 2;
constexpr long bell_offset = 3;
constexpr long source_offset = 4;
constexpr long erase_offset = 5;

// What the installation ships, returned by a reader whose byte lies past the end of a short
// file: a truncated file then behaves like a fresh one instead of like random bytes.
constexpr std::int8_t shipped_values[6] = {0, 1, 4, 0, 1, 1};

FILE* open_settings(const char* message_if_missing) {
    FILE* file = std::fopen(settings_file_name, "rb+");
    if (!file) fail(message_if_missing, 1);
    return file;
}

void close_settings(FILE* file, int status_if_failed) {
    if (std::fclose(file) != 0) fail(close_failed, status_if_failed);
}

std::int8_t read_byte(long offset) {
    FILE* file = open_settings(files_missing);
    std::fseek(file, offset, SEEK_SET);
    int byte = std::fgetc(file);
    close_settings(file, 1);
    if (byte == EOF) return shipped_values[offset];
    return static_cast<std::int8_t>(static_cast<unsigned char>(byte));
}

void write_byte(long offset, int value) {
    FILE* file = open_settings(files_missing);
    // Moving past the end of a short file and writing leaves the skipped bytes zero.
    std::fseek(file, offset, SEEK_SET);
    std::fputc(static_cast<unsigned char>(value & 0xff), file);
    close_settings(file, 1);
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
    FILE* file = open_settings(files_missing);
    std::rewind(file);
    int byte = std::fgetc(file);
    close_settings(file, 1);
    if (byte == EOF) return 8;
    return static_cast<std::int8_t>(static_cast<unsigned char>(byte));
}

void confirm_user_exist() {
    FILE* file = open_settings("Unable to read configuration file");
    std::rewind(file);
    std::fputc(1, file);
    close_settings(file, 2);
}

std::int8_t adapt_to_ver() {
    FILE* file = open_settings(files_missing);
    std::fseek(file, erase_offset, SEEK_SET);
    int byte = std::fgetc(file);
    int now = byte;
    if (byte == 1 || byte == 2) {
        now = byte == 1 ? 2 : 1;
        std::fseek(file, -1, SEEK_CUR);
        std::fputc(now, file);
    }
    close_settings(file, 1);
    if (now == EOF) return shipped_values[erase_offset];
    return static_cast<std::int8_t>(static_cast<unsigned char>(now));
}

namespace {

void write_defaults() {
    write_myown_config(1);
    write_conf_mode(1);
    write_conf_block_read(4);
    sound_config_write(0);
    write_message_conf(0);
}

void empty_or_fail(const char* path) {
    FILE* file = std::fopen(path, "w+");
    if (!file) fail("Could not reset, some files are missing", 1);
    std::fclose(file);
}

}  // namespace

void reset_default_config(const char* word, int argument_count) {
    (void)word;
    write_defaults();
    if (argument_count != 3) {
        std::printf("Soft reset successful\n");
        return;
    }
    std::printf("Raw reset, resets everything including speed history; continue? [y/n]:");
    if (get_only_char() == 'n') std::exit(0);
    empty_or_fail("./speed/user_speed.info");
    empty_block_log();
    empty_or_fail("my_own.txt");
    std::printf("User settings reset to default\n");
}

}  // namespace keyquill
