// Fuzz target: the history file's records as the coach reads them back, over any bytes a user,
// an editor or a cut-off disk left in the file, and after one record keyquill itself appends.
//
// Input: a 7-byte header, then the file's bytes.
//   bytes 0-3  elapsed seconds of the appended block (below a day)
//   bytes 4-5  keys judged, at most what a block of 50 lines can hold
//   byte 6     the errors among them, as a share of the keys
// Inputs shorter than the header are all file contents, with a block of 60 s and 312 keys.
// Checks: every line with an error count is a record read or a damaged one; a record read holds
// a time text, figures and a keystroke count that fit together; and the record keyquill appends
// after a line end is read back with the figures it was written with.
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "src/coach/model/history_records.hpp"
#include "src/records/history_file.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/models.hpp"

const char kqtest::fuzz::target_name[] = "coach_history";
using namespace kqtest::fuzz;

namespace {

// The one call into the coach.
std::vector<keyquill::coach::block> read_records(const std::string& text, std::size_t& damaged) {
    damaged = 0;
    return keyquill::coach::read_history_records(text, damaged);
}

// The lines after the name line that hold an error count: each one is a record's middle line.
std::size_t error_lines(const std::string& text) {
    std::size_t count = 0;
    std::size_t at = text.find('\n');
    while (at != std::string::npos && at + 1 < text.size()) {
        const std::size_t next = text.find('\n', at + 1);
        const std::string_view line(text.data() + at + 1, (next == std::string::npos ? text.size() : next) - at - 1);
        if (line.find("ERROR(s):") != std::string_view::npos) ++count;
        at = next;
    }
    return count;
}

// The figure as the record prints it, read back.
float printed(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

bool same_figure(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void check_record(const keyquill::coach::block& b) {
    check(b.from_history, "a record is marked as one from the history");
    check(b.keystrokes == keyquill::coach::unknown || b.keystrokes >= 0, "a record's keystrokes are unknown or a count");
    check(b.lesson == keyquill::coach::unknown && b.typos == keyquill::coach::unknown && b.row == keyquill::coach::unknown,
          "a record holds no lesson, no typos and no row of the log");
    check(b.errors >= 0, "a record's errors are a count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keyquill;
    constexpr std::size_t header_size = 7;
    std::uint32_t elapsed = 60;
    std::uint32_t keys = 312;
    std::uint32_t errors = 0;
    std::string contents;
    if (size >= header_size) {
        std::memcpy(&elapsed, data, 4);
        elapsed %= 86400;
        std::uint16_t k;
        std::memcpy(&k, data + 4, 2);
        keys = k % (50 * 78 + 1);
        errors = keys * data[6] / 255;
        contents.assign(reinterpret_cast<const char*>(data) + header_size, size - header_size);
    } else {
        contents.assign(reinterpret_cast<const char*>(data), size);
    }

    std::size_t damaged = 0;
    const std::vector<coach::block> records = read_records(contents, damaged);
    check(records.size() + damaged == error_lines(contents), "every line with an error count is a record or damaged");
    for (const coach::block& b : records) check_record(b);

    // keyquill appends a record; after a line end, the coach reads it back as it was written.
    if (contents.empty() || contents.back() != '\n') contents += '\n';
    if (contents.find('\n') == contents.size() - 1) contents += '\n';  // the record after the name line
    inside_scratch here("speed");
    write_file(history_path, contents);
    const std::int64_t before = static_cast<std::int64_t>(::time(nullptr));
    {
        quiet_output quiet;
        write_user_speed(elapsed, static_cast<std::int32_t>(errors), static_cast<float>(keys));
    }
    const std::int64_t after = static_cast<std::int64_t>(::time(nullptr));
    const std::string appended = read_file(history_path);
    const std::vector<coach::block> again = read_records(appended, damaged);
    check(!again.empty(), "the record keyquill appended is read");
    const coach::block& last = again.back();
    check_record(last);
    check(last.when >= before && last.when <= after, "the record's time is when it was written");
    check(last.seconds == elapsed && last.errors == static_cast<std::int32_t>(errors),
          "the record's seconds and errors are those written");
    const kqtest::block_figures f = kqtest::figures_of(elapsed, errors, static_cast<float>(keys));
    check(same_figure(last.gross_wpm, printed(f.gross_wpm_text())) && same_figure(last.accuracy, printed(f.accuracy_text())) &&
              same_figure(last.net_cpm, printed(f.net_text())) && same_figure(last.net_wpm, printed(f.record_net_wpm_text())),
          "the record's figures are those written");
    if (elapsed > 0 && keys > 0)
        // The speed is printed to a thousandth of a word a minute: the count comes back within
        // a key, and a little more for a long block.
        check(std::llabs(static_cast<long long>(last.keystrokes) - keys) <= 1 + elapsed / 20000,
              "a record's keystrokes come back from its speed and time");
    return 0;
}
