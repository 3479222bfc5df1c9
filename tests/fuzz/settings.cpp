// Fuzz target: the settings file's readers and writers over arbitrary files, and the lesson
// source choice that rests on it (urs_or_cchl, lesson_position).
//
// Input: byte 0 modulo 10 is the settings file's length, then that many bytes of it; then one byte
// of flags (bit 0: the paths that end the process are run in a child); then operations, one byte
// each, some followed by a value byte. After every operation the file and every result are
// compared with a model of the six bytes kept here.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "src/lessons/lesson_source.hpp"
#include "src/lessons/lesson_table.hpp"
#include "src/records/history_file.hpp"
#include "src/cli/reset.hpp"
#include "src/settings/settings_file.hpp"
#include "src/shared/run_state.hpp"
#include "tests/fuzz/fuzz_support.hpp"

// Decodes the fuzz input into a starting settings file and a sequence of calls, makes those calls
// on real files in a scratch directory, and applies their expected effect to settings_model. File
// and model start from the same bytes and carry their state from step to step, so a difference
// shows at the step that caused it. The expected contents of the own text and the history are kept
// beside the model as plain strings. Calls that must end the process go through run_in_child, and
// expect_end judges the exit status and the standard error they leave.
const char kqtest::fuzz::target_name[] = "settings";
using namespace kqtest::fuzz;

namespace {

// The sanitizer report is looked for first, so that it is named as such and not as a wrong status
// or message. The message must match the whole of standard error, so extra output fails too.
void expect_end(const child_outcome& outcome, int status, const std::string& message) {
    if (passed_on_sanitizer_report(outcome)) broken("sanitizer report in the child");
    check_child(outcome, outcome.exited && outcome.status == status,
                "the process must end with the documented status");
    check_child(outcome, outcome.err == message, "the process must end with the documented message");
}

// What the file must hold, and what each reader must give for it.
class settings_model {
public:
    explicit settings_model(std::string bytes) : bytes_(std::move(bytes)) {}
    // The offset must lie from 0 to 5, the extent of the shipped table. Stored bytes are read as
    // signed: 200 in the file comes back as -56.
    std::int8_t read(std::size_t offset) const {
        // A byte past the end of a short file reads as the shipped value.
        static const std::int8_t shipped[6] = {0, 1, 4, 0, 1, 1};
        return offset < bytes_.size() ? static_cast<std::int8_t>(bytes_[offset]) : shipped[offset];
    }
    // Growth changes what later reads give: after a write at offset 4 of a one-byte file, bytes 1
    // to 3 are real zeros, so read(1) gives 0 and no longer the shipped 1. Only the low eight bits
    // of the value are kept.
    void write(std::size_t offset, int value) {
        // Writing past the end of a short file leaves the skipped bytes zero.
        if (bytes_.size() <= offset) bytes_.resize(offset + 1, '\0');
        bytes_[offset] = static_cast<char>(value & 0xff);
    }
    // An empty file gives 8 here, where read(0) would give the shipped 0.
    std::int16_t first_run() const { return bytes_.empty() ? 8 : static_cast<std::int8_t>(bytes_[0]); }
    // Only a byte 5 that is present and holds 1 or 2 is swapped. A byte of 7 stays 7, and a file
    // of five bytes or fewer is not extended and gives the shipped 1.
    std::int8_t toggle_erase_width() {
        if (bytes_.size() > 5 && (bytes_[5] == 1 || bytes_[5] == 2)) bytes_[5] = bytes_[5] == 1 ? 2 : 1;
        return read(5);
    }
    // Byte 5 is left out: a reset keeps the erase width, and an empty file grows to five bytes,
    // not six. Bytes beyond the sixth also stay.
    void reset() {
        write(4, 1);
        write(1, 1);
        write(2, 4);
        write(3, 0);
        write(0, 0);
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Expected from accessors 0 to 11 when the settings file is away; number 12 has a message of its
// own.
const char* const missing = "Fatal Error, Some files are missing\n";

// One accessor chosen by number, for the runs without a settings file.
void run_accessor(int which) {
    using namespace keyquill;
    // The numbers must agree with the modulo 13 and the test for 12 where the caller picks the
    // accessor. Results are dropped, since the call itself is expected to end the process.
    switch (which) {
        case 0:
            read_myown_config();
            break;
        case 1:
            read_conf_mode();
            break;
        case 2:
            read_conf_block_read();
            break;
        case 3:
            sound_config_read();
            break;
        case 4:
            adapt_to_ver_read();
            break;
        case 5:
            write_myown_config(1);
            break;
        case 6:
            write_conf_mode(1);
            break;
        case 7:
            write_conf_block_read(4);
            break;
        case 8:
            sound_config_write(1);
            break;
        case 9:
            write_message_conf(0);
            break;
        case 10:
            first_time();
            break;
        case 11:
            adapt_to_ver();
            break;
        default:
            confirm_user_exist();
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keyquill;
    if (size == 0) return 0;
    // Capped by what follows byte 0: a first byte of 19 asks for 9 bytes, but an input of 4 bytes
    // in all gives 3.
    const std::size_t file_size = std::min<std::size_t>(data[0] % 10, size - 1);
    settings_model model(std::string(reinterpret_cast<const char*>(data) + 1, file_size));
    std::size_t next = 1 + file_size;
    // With no flags byte left, children stays false and next moves past size, so the loop below
    // never runs.
    const bool children = next < size && (data[next] & 1);
    ++next;
    // The settings file and the lesson files live here, the history file in speed/.
    inside_scratch here("speed");

    write_file(settings_file_name, model.bytes());
    // These two strings are the model of their files; they change only when a raw reset is
    // answered y.
    std::string own_text = "the own text\n";
    std::string history = "NAME\n\n";
    write_file(own_text_file, own_text);
    write_file(builtin_lesson_file, "the built-in lessons\n");
    write_file(history_path, history);

    for (int step = 0; next < size && step < 64; ++step) {
        const int operation = data[next++] % 17;
        // The value is only looked at here. An operation that uses it advances next itself;
        // otherwise the same byte becomes the next operation. At the end of the input it is 0.
        const std::uint8_t value = next < size ? data[next] : 0;
        // Two bytes, low one first: 0x04 0x01 gives 260, of which the model stores 4. This
        // exercises values wider than the byte in the file.
        const int wide_value = next + 1 < size ? data[next] | (data[next + 1] << 8) : value;
        switch (operation) {
            case 0:
                check(read_myown_config() == model.read(4), "read_myown_config gives byte 4");
                break;
            case 1:
                check(read_conf_mode() == model.read(1), "read_conf_mode gives byte 1");
                break;
            case 2:
                check(read_conf_block_read() == model.read(2), "read_conf_block_read gives byte 2");
                break;
            case 3:
                check(sound_config_read() == model.read(3), "sound_config_read gives byte 3");
                break;
            case 4:
                check(adapt_to_ver_read() == model.read(5), "adapt_to_ver_read gives byte 5");
                break;
            case 5:
                check(first_time() == model.first_run(), "first_time gives byte 0, or 8 for an empty file");
                break;
            case 6:
                write_myown_config(static_cast<std::int8_t>(value));
                model.write(4, value);
                ++next;
                break;
            case 7:
                write_conf_mode(static_cast<std::int8_t>(value));
                model.write(1, value);
                ++next;
                break;
            case 8:
                write_conf_block_read(wide_value);
                model.write(2, wide_value);
                // This may carry next past size, which the loop condition takes as the end.
                next += 2;
                break;
            case 9:
                sound_config_write(wide_value);
                model.write(3, wide_value);
                next += 2;
                break;
            case 10:
                write_message_conf(static_cast<std::int8_t>(value));
                model.write(0, value);
                ++next;
                break;
            case 11:
                confirm_user_exist();
                model.write(0, 1);
                break;
            case 12:
                // The operands may be evaluated in either order; that is harmless, as one changes
                // the file and the other only the model.
                check(adapt_to_ver() == model.toggle_erase_width(), "adapt_to_ver gives the new byte 5");
                break;
            case 13: {
                quiet_output quiet;
                reset_default_config(nullptr, 2);
                model.reset();
                break;
            }
            case 14: {
                // The value byte is taken before anything is decided, so the operations after it
                // decode the same whether or not children are allowed.
                ++next;
                if (value & 1) {
                    stdin_from answer("y\n");
                    quiet_output quiet;
                    reset_default_config("raw", 3);
                    own_text.clear();
                    history.clear();
                } else if (children) {
                    // Answering n must end the process with status 0, hence the child. The
                    // settings are reset all the same, so model.reset() below serves both answers.
                    expect_end(run_in_child([] {
                                   stdin_from answer("n\n");
                                   reset_default_config("raw", 3);
                               }),
                               0, "");
                } else {
                    // Nothing was run, so the model must not be reset either.
                    break;
                }
                model.reset();
                check(read_file(own_text_file) == own_text,
                      "only a raw reset answered y empties the own text");
                check(read_file(history_path) == history, "only a raw reset answered y empties the history");
                break;
            }
            case 15: {
                ++next;
                // A settings file shorter than five bytes gives the shipped 1, the built-in
                // lessons.
                const std::int8_t source = model.read(4);
                if (source != 0 && source != 1) {
                    if (children)
                        expect_end(run_in_child([] { urs_or_cchl(); }), 1,
                                   "Fatal Error, lesson file corrupted or does not exist\n");
                    break;
                }
                // 77 is a marker that must survive when the built-in lessons are chosen. The name
                // is cleared so that one left by an earlier step cannot pass the check.
                mode = 77;
                file_to_read[0] = '\0';
                urs_or_cchl();
                check(std::strcmp(file_to_read, source == 0 ? own_text_file : builtin_lesson_file) == 0,
                      "urs_or_cchl names the file of the lesson source");
                check(mode == (source == 0 ? 1 : 77), "the own text, and only it, forces standard mode");
                // The byte is taken as signed, so lesson numbers below 1 are tried too: 255
                // becomes -1.
                const int lesson = static_cast<std::int8_t>(value);
                // Both start at values no expected result shares by chance: -12345 still there
                // shows that no length was stored, and -1 tells an untouched offset from a stored
                // 0.
                std::int64_t length = -12345;
                std::int64_t offset = -1;
                lesson_position(length, offset, lesson);
                if (source == 0) {
                    // The length is 13 at first and 0 once a raw reset has emptied the file.
                    check(offset == 0 && length == static_cast<std::int64_t>(own_text.size()),
                          "the own text is one lesson from offset 0, as long as the file");
                } else if (lesson >= 1 && lesson <= 15) {
                    // The table counts from 0, so lesson 1 is entry 0 and lesson 15 is entry 14.
                    check(offset == lesson_table[lesson - 1].offset &&
                              length == lesson_table[lesson - 1].length,
                          "a built-in lesson lies where the table says");
                } else {
                    check(offset == 0 && length == -12345,
                          "another lesson number gives offset 0 and no length");
                }
                break;
            }
            default: {
                ++next;
                if (!children) break;
                const int which = value % 13;
                // The child must find no settings file. It is put back before the outcome is
                // judged, because the comparison after the switch and the later steps need it.
                if (std::rename(settings_file_name, "keyquill.conf.away") != 0)
                    broken("cannot move the settings file");
                const child_outcome outcome = run_in_child([which] { run_accessor(which); });
                if (std::rename("keyquill.conf.away", settings_file_name) != 0)
                    broken("cannot restore the settings file");
                expect_end(outcome, 1, which == 12 ? "Unable to read configuration file\n" : missing);
                break;
            }
        }
        // Runs after readers too, so one that alters the file is caught. The breaks above leave
        // only the switch, so skipped operations also come through here. The whole file is
        // compared, its length and any bytes past the sixth included.
        check(read_file(settings_file_name) == model.bytes(),
              "the settings file differs from what the operations wrote");
    }
    return 0;
}
