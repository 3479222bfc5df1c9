// Fuzz target: the positions file of `keyquill continue`, whatever an editor, a cut-off disk or
// another version left in it: its parser and writer on the text, the reader on the file, and one
// position noted over it.
//
// Input: a 5-byte header, then the file's bytes.
//   byte 0     what is noted: 0 the own text's position, else a lesson, (byte - 1) % 15 + 1
//   bytes 1-4  the position noted
// Inputs shorter than the header are all file contents, with lesson 1 at 0 noted.
// Checks: a text that does not parse leaves nothing known; one that parses holds one thing per
// line, each as its line says it (the writer's line is that line with its numbers' leading zeros
// gone), and the writer's text, parsed, gives the same again; the file's reader agrees with the
// parser up to the size bound; noting a position keeps all else the file held, or starts afresh
// from a file that does not read.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "src/records/positions.hpp"
#include "tests/fuzz/fuzz_support.hpp"

const char kqtest::fuzz::target_name[] = "positions";
using namespace kqtest::fuzz;

namespace {

using keyquill::reading_positions;

bool same(const reading_positions& a, const reading_positions& b) {
    return std::equal(std::begin(a.lesson_at), std::end(a.lesson_at), std::begin(b.lesson_at)) &&
           a.last_lesson == b.last_lesson && a.own_at == b.own_at && a.own_text == b.own_text;
}

bool nothing_known(const reading_positions& p) { return same(p, reading_positions()); }

bool digits(std::string_view field) {
    return !field.empty() && field.find_first_not_of("0123456789") == std::string_view::npos;
}

// A line as the writer would put it: the same fields, numbers without their leading zeros; the
// hash, the own line's last field, is left as it is.
std::string canonical(const std::string& line) {
    std::string out;
    std::size_t field = 0;
    const bool own = line.compare(0, 4, "own ") == 0;
    for (std::size_t at = 0, end; at <= line.size(); at = end + 1, ++field) {
        end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        std::string_view f(line.data() + at, end - at);
        if (!(own && field == 3) && digits(f)) {
            while (f.size() > 1 && f.front() == '0') f.remove_prefix(1);
        }
        if (field > 0) out += ' ';
        out += f;
    }
    return out;
}

std::size_t things_known(const reading_positions& p) {
    std::size_t count = (p.last_lesson != 0) + (p.own_at >= 0);
    for (std::int64_t at : p.lesson_at) count += at >= 0;
    return count;
}

void check_text(const std::string& text) {
    reading_positions p;
    if (!keyquill::parse_positions(text, p)) {
        check(nothing_known(p), "a text that does not parse leaves nothing known");
        return;
    }
    const std::string header = keyquill::positions_header;
    check(text.compare(0, header.size(), header) == 0, "a text that parses starts with the header");
    check(text.back() == '\n', "a text that parses ends with a line end");
    const std::string written = keyquill::format_positions(p);
    check(written.size() <= keyquill::positions_size_limit, "the writer's text is within the size bound");
    // One thing a line, and each line is the writer's own but for its order and leading zeros.
    std::vector<std::string> read = lines_of(std::string_view(text).substr(header.size()));
    std::vector<std::string> wrote = lines_of(std::string_view(written).substr(header.size()));
    check(read.size() == things_known(p), "every line of a text that parses says one thing");
    for (std::string& line : read) line = canonical(line);
    std::sort(read.begin(), read.end());
    std::sort(wrote.begin(), wrote.end());
    check(read == wrote, "the writer's lines are the text's, leading zeros gone");
    reading_positions again;
    check(keyquill::parse_positions(written, again) && same(again, p), "the writer's text reads as what it was made from");
    check(keyquill::format_positions(again) == written, "the writer's text is written the same again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t header_size = 5;
    int noted = 1;
    std::uint32_t at = 0;
    std::string contents;
    if (size >= header_size) {
        noted = data[0] == 0 ? 0 : (data[0] - 1) % keyquill::positions_lessons + 1;
        std::memcpy(&at, data + 1, 4);
        contents.assign(reinterpret_cast<const char*>(data) + header_size, size - header_size);
    } else {
        contents.assign(reinterpret_cast<const char*>(data), size);
    }
    check_text(contents);

    inside_scratch here("speed");
    write_file(keyquill::positions_path, contents);
    reading_positions parsed;
    const bool readable = contents.size() <= keyquill::positions_size_limit && keyquill::parse_positions(contents, parsed);
    check(same(keyquill::read_positions(), readable ? parsed : reading_positions()),
          "the file reads as its text parses, up to the size bound");

    reading_positions expected = readable ? parsed : reading_positions();
    const keyquill::text_identity text{static_cast<std::int64_t>(at) + 7, keyquill::text_hash(contents)};
    if (noted == 0) {
        keyquill::record_own_text_position(at, text);
        expected.own_at = at;
        expected.own_text = text;
    } else {
        keyquill::record_lesson_position(noted, at);
        expected.lesson_at[noted - 1] = at;
        expected.last_lesson = noted;
    }
    const std::string after = read_file(keyquill::positions_path);
    check(after == keyquill::format_positions(expected), "a noted position is written with all else the file held");
    check(same(keyquill::read_positions(), expected), "a noted position reads back with all else the file held");
    return 0;
}
