#include "src/settings/settings_file.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <initializer_list>

#include "src/platform/failure.hpp"
#include "src/platform/owned_file.hpp"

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

// ---- The bell and the erase width, read at every wrong key and every backspace ----
//
// A change must show at the next key, whether a command in another terminal rewrote its byte in
// place or a whole new file was renamed onto this one. A full read is an open, a seek, reads and
// a close; instead the six bytes are kept with what stat said of the file when they were read,
// and a stat that says the same (the same file, mode, owner, size and times) stands for a read.
// Every change to the file stamps its change time anew, but with the clock's tick: a change in
// the same tick as the one before it could leave the stamp as it was. So, as git does with its
// "racy" index entries, a copy of a file last changed less than a second or so before the read
// is not trusted, and the next key reads the file again.
struct kept_settings {
    bool trusted = false;
    struct stat facts {};
    std::int8_t bytes[sizeof shipped_settings] = {};
};
kept_settings kept;

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_facts(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
           a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_size == b.st_size &&
           same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

// Changed over a second before now: no later change can carry the same stamp. The wall clock,
// which the file system stamps with; a clock further on than the stamps only makes more reads.
bool changed_long_ago(const struct stat& facts) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return facts.st_ctim.tv_sec + 1 < now.tv_sec;
}

std::int8_t read_byte_at_key(long offset) {
    struct stat facts {};
    // A file gone fails here as its open would; anything else in its place differs in its facts
    // and goes to the open, which refuses it.
    if (stat(settings_file_name, &facts) != 0) fail(files_missing, 1);
    if (kept.trusted && same_facts(facts, kept.facts)) return kept.bytes[offset];
    owned_file file = open_settings(files_missing);
    // Taken before the read, so that a change during the read shows as a difference next time.
    const bool known = fstat(fileno(file.get()), &kept.facts) == 0;
    unsigned char bytes[sizeof shipped_settings];
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file.get());
    file.close_or_die(close_failed, 1);
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        kept.bytes[i] = i < got ? static_cast<std::int8_t>(bytes[i]) : shipped_settings[i];
    kept.trusted = known && changed_long_ago(kept.facts);
    return kept.bytes[offset];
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
std::int8_t sound_config_read() { return read_byte_at_key(bell_offset); }
std::int8_t adapt_to_ver_read() { return read_byte_at_key(erase_offset); }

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

// The erase width suits the user's terminal rather than a taste, so a reset leaves it.
void write_default_settings() {
    for (long offset : {source_offset, mode_offset, block_offset, bell_offset, first_run_offset})
        write_byte(offset, shipped_settings[offset]);
}

}  // namespace keyquill
