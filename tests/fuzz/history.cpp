// Fuzz target: the history file's readers and its blanking pass over arbitrary file contents:
// make_current, get_user_name, the size guard lmt_pg_size, and write_user_speed around them.
//
// Input: a 14-byte header, then the answer typed at the size guard, then the file's bytes.
//   byte 0      bit 0: the file is padded past 99999 bytes, so that the size guard asks; with
//               bit 2 as well, padded or cut to exactly 99999 bytes, or 100000 with bit 3 too;
//               bit 1: write_user_speed gets any figures at all, not only those a block can give
//   byte 1      how many bytes after the header are the answer
//   bytes 2-13  elapsed seconds, errors and keystrokes for write_user_speed
// Inputs shorter than the header are all file contents.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/records/history_file.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/models.hpp"

const char kqtest::fuzz::target_name[] = "history";
using namespace kqtest::fuzz;

namespace {

void write_history(const std::string& bytes) { write_file(keyquill::history_path, bytes); }

std::string read_history() { return read_file(keyquill::history_path); }

// The name line as the readers hold it: up to the first line feed, at most 80 bytes.
std::string name_line(const std::string& bytes) {
    const std::size_t line_feed = bytes.find('\n');
    std::string name = bytes.substr(0, line_feed);
    if (name.size() > static_cast<std::size_t>(keyquill::user_name_capacity))
        name.resize(keyquill::user_name_capacity);
    return name;
}

bool starts_with(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The five lines of one record.
void check_record(const std::string& record, std::int32_t errors) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t line_feed; (line_feed = record.find('\n', from)) != std::string::npos;
         from = line_feed + 1)
        lines.push_back(record.substr(from, line_feed - from));
    check(from == record.size(), "a record must end with a line feed");
    check(lines.size() == 5, "a record has five lines");
    check(starts_with(lines[0], "\t+------------------ ") && ends_with(lines[0], " -------------------+"),
          "the record's first frame line");
    check(starts_with(lines[1], "\t|ERROR(s):" + std::to_string(static_cast<unsigned>(errors)) + " TIME: "),
          "the record's error line");
    check(starts_with(lines[2], "\t|AVERAGE SPEED: ") && ends_with(lines[2], "WPM "),
          "the record's speed line");
    check(lines[3] == "\t+" + std::string(63, '-') + "+", "the record's closing frame line");
    check(lines[4].empty(), "an empty line follows a record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keyquill;
    constexpr std::size_t header_size = 14;
    const char* bytes = reinterpret_cast<const char*>(data);
    std::uint8_t flags = 0;
    std::string answer;
    std::string contents;
    std::uint32_t elapsed = 60;
    std::int32_t errors = 0;
    float keystrokes = 312;
    if (size >= header_size) {
        flags = data[0];
        const std::size_t answer_size = std::min<std::size_t>(data[1], size - header_size);
        std::memcpy(&elapsed, data + 2, 4);
        if (flags & 2) {
            std::memcpy(&errors, data + 6, 4);
            std::memcpy(&keystrokes, data + 10, 4);
        } else {
            // What a block can give: at most 50 lines of 78 judged keys, errors among them.
            std::uint16_t keys;
            std::uint16_t wrong;
            std::memcpy(&keys, data + 6, 2);
            std::memcpy(&wrong, data + 8, 2);
            keys %= 50 * 78 + 1;
            wrong %= keys + 1;
            keystrokes = keys;
            errors = wrong;
        }
        answer.assign(bytes + header_size, answer_size);
        contents.assign(bytes + header_size + answer_size, size - header_size - answer_size);
    } else {
        contents.assign(bytes, size);
    }
    // The history file lives in speed/ under its relative name.
    inside_scratch here("speed");

    // make_current: opened for update at its start, left at the end.
    write_history(contents);
    FILE* history = std::fopen(history_path, "r+");
    if (!history) broken("cannot open the history file");
    make_current(history);
    check(std::ftell(history) == static_cast<long>(contents.size()),
          "make_current must leave the stream at the end");
    std::fclose(history);
    check(read_history() == kqtest::blank_frames(contents),
          "make_current may blank only frame characters of the last 300 bytes, outside the name line");

    // get_user_name into a buffer of exactly 81 bytes.
    {
        std::vector<char> name(user_name_capacity + 1, '\x5a');
        get_user_name(name.data());
        const std::string wanted = name_line(contents);
        check(std::string(name.data(), wanted.size()) == wanted && name[wanted.size()] == '\0',
              "get_user_name must give the first line, at most 80 bytes");
        for (std::size_t i = wanted.size() + 1; i < name.size(); ++i)
            check(name[i] == '\x5a', "get_user_name wrote past the name");
    }

    // The size guard.
    {
        std::string guarded = contents;
        if (flags & 1) {
            const std::string filler = "\t |ERROR(s):0 TIME: 59secs SPEED: ~62.400WPM Accuracy: 100.00%\n";
            while (guarded.size() <= static_cast<std::size_t>(history_size_limit)) guarded += filler;
            // Either side of the limit, to the byte.
            if (flags & 4) guarded.resize(history_size_limit + ((flags & 8) ? 1 : 0));
        }
        write_history(guarded);
        const std::size_t consumed = kqtest::yes_no_answer(answer).consumed;
        long position = 0;
        {
            stdin_from input(answer);
            quiet_output quiet;
            lmt_pg_size();
            position = input.position();
        }
        const std::string after = read_history();
        if (guarded.size() <= static_cast<std::size_t>(history_size_limit)) {
            check(position == 0, "a file within the limit must not ask");
            check(after == guarded, "a file within the limit must stay as it is");
        } else if (kqtest::yes_no_answer(answer).answer == 'y') {
            check(position == static_cast<long>(consumed), "the size guard must read exactly one answer");
            // The name is written with "%s": it ends at a NUL byte.
            const std::string name = name_line(guarded);
            check(after == name.substr(0, name.find('\0')) + "\n",
                  "a cleared file holds the name line alone");
        } else {
            check(position == static_cast<long>(consumed), "the size guard must read exactly one answer");
            check(after == guarded, "a file kept by the user must stay as it is");
        }
    }

    // write_user_speed: the old frames blanked, then one record of five lines appended.
    write_history(contents);
    {
        quiet_output quiet;
        write_user_speed(elapsed, errors, keystrokes);
    }
    const std::string once = read_history();
    check(once.size() > contents.size() && once.compare(0, contents.size(), kqtest::blank_frames(contents)) == 0,
          "an append must keep what was there, older frames blanked");
    const std::string record = once.substr(contents.size());
    check_record(record, errors);
    if (!(flags & 2)) {
        check(record.size() < 300, "a record of figures a block can give is under 300 bytes");
        {
            quiet_output quiet;
            write_user_speed(elapsed, errors, keystrokes);
        }
        const std::string twice = read_history();
        if (contents.find('\n') != std::string::npos) {
            const std::string previous = twice.substr(contents.size(), record.size());
            check(previous == kqtest::without_frame_characters(previous),
                  "the next append must blank the whole of the previous record");
        }
        check_record(twice.substr(once.size()), errors);
    }
    return 0;
}
