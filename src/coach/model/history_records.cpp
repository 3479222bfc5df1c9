/*
 * Reads typing records out of history text, where each takes three lines: a date, a marked line of
 * figures and a line with the average speed. Lines go one at a time into the framer, which holds a
 * marked line until the next one arrives and then hands all three to the reader's callback. The
 * callback parses them into a block or counts them as damaged. The reader must be finished after
 * the last line, or a record still held is lost.
 */
#include "src/coach/model/history_records.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/platform/owned_file.hpp"

namespace keyquill::coach {

namespace {

// Blanking turns the frame's '+', '-' and '|' into blanks; either form reads the same.
std::string_view trimmed(std::string_view text) {
    const char* edge = " \t+-|";
    const std::size_t first = text.find_first_not_of(edge);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(edge);
    return text.substr(first, last - first + 1);
}

// "Tue Dec 22 07:05:09 2026", as ctime writes the local time.
bool date_line(std::string_view line, std::int64_t& when, std::int32_t& offset) {
    const std::string date(trimmed(line));
    std::tm parts{};
    const char* end = strptime(date.c_str(), "%a %b %d %H:%M:%S %Y", &parts);
    // The format must use up the whole text; anything left after the year refuses the line.
    if (!end || *end != '\0') return false;
    // Lets mktime work out whether summer time held on that date; a 0 here would put summer
    // records an hour off.
    parts.tm_isdst = -1;
    const std::time_t moment = std::mktime(&parts);
    if (moment == static_cast<std::time_t>(-1)) return false;
    std::tm local{};
    // Gives the offset in force at the record's own moment, which may differ from today's.
    localtime_r(&moment, &local);
    when = static_cast<std::int64_t>(moment);
    offset = static_cast<std::int32_t>(local.tm_gmtoff);
    return true;
}

// The text after the marker, up to the end marker; false when either is missing.
bool part_between(std::string_view line, const char* start, const char* stop, std::string& out) {
    const std::size_t at = line.find(start);
    if (at == std::string_view::npos) return false;
    const std::size_t from = at + std::strlen(start);
    // Searched from the end of the start marker, so that a stop marker earlier in the line cannot
    // match.
    const std::size_t to = line.find(stop, from);
    if (to == std::string_view::npos) return false;
    out.assign(line.substr(from, to - from));
    return true;
}

// A figure as printf wrote it; a blanked '-' of -nan leaves " nan".
bool figure(const std::string& text, float& value) {
    const char* begin = text.c_str();
    while (*begin == ' ') ++begin;
    // Without this an empty figure would pass as 0, since strtof would stop at once on the
    // terminator.
    if (!*begin) return false;
    char* end = nullptr;
    value = std::strtof(begin, &end);
    return end && *end == '\0';
}

bool whole(const std::string& text, std::int64_t& value) {
    // Nine digits at most keep the value well inside the integer's range, and a sign or blank is
    // refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::atoll(text.c_str());
    return true;
}

// "1min:59secs", "2hrs:0min:0sec", "0sec".
bool seconds_of(const std::string& text, std::uint32_t& seconds) {
    // Adds up the parts from left to right: "1min:59secs" gives 1 * 60, then 59 * 1, so 119.
    std::int64_t total = 0;
    std::size_t at = 0;
    int last_unit = 0;  // 3 hours, 2 minutes, 1 seconds: each part comes after a larger one
    while (at < text.size()) {
        std::size_t digits = at;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits == at || digits - at > 9) return false;
        const std::int64_t value = std::atoll(text.substr(at, digits - at).c_str());
        std::size_t end = text.find(':', digits);
        if (end == std::string::npos) end = text.size();
        const std::string unit = text.substr(digits, end - digits);
        int rank = 0;
        std::int64_t scale = 0;
        if (unit == "hr" || unit == "hrs") rank = 3, scale = 3600;
        else if (unit == "min" || unit == "mins") rank = 2, scale = 60;
        else if (unit == "sec" || unit == "secs") rank = 1, scale = 1;
        else return false;
        // An equal rank is refused as well, so "1min:2min" is no time.
        if (last_unit != 0 && rank >= last_unit) return false;
        last_unit = rank;
        total += value * scale;
        at = end == text.size() ? end : end + 1;
        // A colon with nothing after it, as in "5sec:", would otherwise end the loop and be
        // accepted.
        if (end != text.size() && at == text.size()) return false;
    }
    // The last part must be seconds, which refuses "2hrs" and also an empty text, whose rank is
    // still 0.
    if (last_unit != 1 || total > 0xFFFFFFFFLL) return false;
    seconds = static_cast<std::uint32_t>(total);
    return true;
}

}  // namespace

// Each line is first the end of a record being held and only then a possible start of another, so
// a marked line right after a marked one serves both: as the average of the first and the figures
// of the second.
void history_framer::line(std::string_view text, std::uint64_t offset, std::uint64_t length, bool whole) {
    history_line now;
    now.text.assign(text);
    now.offset = offset;
    now.length = length;
    now.whole = whole;
    now.marked = whole && text.find(record_marker) != std::string_view::npos;
    const std::size_t index = lines_++;
    if (has_figures_) {
        has_figures_ = false;
        frame_(date_, figures_, &now, figures_index_);
    }
    // The first line is the user's name, whatever it holds.
    if (index > 0 && now.marked) {
        // The date is copied here because the line before is overwritten at the end of every call.
        date_ = previous_;
        figures_ = now;
        figures_index_ = index;
        has_figures_ = true;
    }
    previous_ = std::move(now);
}

// A marked line that ended the text has no line after it, so its record goes out with a null
// average. A second call hands out nothing.
void history_framer::finish() {
    if (has_figures_) frame_(date_, figures_, nullptr, figures_index_);
    has_figures_ = false;
}

// On false the block may be partly filled, so the caller must drop it.
bool parse_history_record(std::string_view date, std::string_view figures, std::string_view average, block& b) {
    if (!date_line(date, b.when, b.utc_offset)) return false;
    std::string errors, time, gross, accuracy, net, net_wpm;
    // Each stop marker is also the next field's start, so the fields must stand in this order with
    // nothing else between them.
    if (!part_between(figures, "ERROR(s):", " TIME: ", errors) || !part_between(figures, " TIME: ", " SPEED: ~", time) ||
        !part_between(figures, "SPEED: ~", "WPM Accuracy: ", gross) || !part_between(figures, "Accuracy: ", "%", accuracy) ||
        !part_between(average, "AVERAGE SPEED: ", "CPM ~= ", net) || !part_between(average, "CPM ~= ", "WPM", net_wpm))
        return false;
    if (!whole(errors, b.errors) || !seconds_of(time, b.seconds) || !figure(gross, b.gross_wpm) ||
        !figure(accuracy, b.accuracy) || !figure(net, b.net_cpm) || !figure(net_wpm, b.net_wpm))
        return false;
    // The record holds no keystroke count; its gross speed and time give it back whole.
    const double keys = static_cast<double>(b.gross_wpm) * 5 * b.seconds / 60;
    // A gross speed of 40 over 90 seconds gives 40 * 5 * 90 / 60 = 300 keys. A speed of nan or
    // inf, or a time of 0, leaves the count as it was, and the bound keeps the rounding inside 64
    // bits.
    if (std::isfinite(keys) && b.seconds > 0 && keys < 9e18) b.keystrokes = std::llround(keys);
    b.from_history = true;
    return true;
}


// Lesson and typos, which a history record does not carry, become -1, as does a keystroke count
// that could not be worked out.
logged_block history_row_of(const block& b) {
    logged_block row;
    row.from_history = true;
    row.when = b.when;
    row.utc_offset = b.utc_offset;
    row.lesson = -1;
    row.keystrokes = b.keystrokes == unknown ? -1 : b.keystrokes;
    row.typos = -1;
    row.errors = b.errors;
    row.seconds = b.seconds;
    row.gross_wpm = b.gross_wpm;
    row.net_cpm = b.net_cpm;
    row.net_wpm = b.net_wpm;
    row.accuracy = b.accuracy;
    return row;
}

// The callback holds this reader's address, so the reader must stay where it was built while lines
// are fed to it.
history_reader::history_reader()
    : framer_([this](const history_line& date, const history_line& figures, const history_line* average,
                     std::size_t figures_index) {
          // A marker on the second line leaves no room for the date before it.
          block b;
          if (figures_index >= 2 && average && parse_history_record(date.text, figures.text, average->text, b))
              records.push_back(b);
          else
              ++damaged;
      }) {}

void history_reader::line(std::string_view text, bool whole) {
    // A line longer than keyquill ever writes, the name's too, is no record nor part of one.
    if (!whole) ++damaged;
    // A line that is not whole is still passed on, so that it keeps its place in the count and
    // closes a record being held.
    framer_.line(text, 0, text.size(), whole);
}

void history_reader::finish() { framer_.finish(); }

// Adds to the caller's damaged count without clearing it, so one count can run over several texts.
// A last line without a line end is read like the others.
std::vector<block> read_history_records(std::string_view text, std::size_t& damaged) {
    history_reader reader;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        reader.line(text.substr(start, end - start), true);
        start = end + 1;
    }
    reader.finish();
    damaged += reader.damaged;
    return std::move(reader.records);
}

std::vector<block> read_history_file(const std::string& path, std::size_t& damaged) {
    history_reader reader;
    const owned_fd file(open_to_read(path));
    // A file that cannot be opened gives no records and leaves the damaged count alone.
    if (file.get() < 0) return {};
    const int failed = read_lines(file.get(), 0, std::numeric_limits<std::int64_t>::max(), longest_history_line,
                                  long_lines::at_once, [&reader](std::string_view line, std::int64_t, std::uint64_t) {
                                      // A line handed over without data stands for one that is not
                                      // whole, and is counted as damaged.
                                      reader.line(line, line.data() != nullptr);
                                  });
    if (failed != 0) cannot_read(path, std::strerror(failed));
    reader.finish();
    damaged += reader.damaged;
    return std::move(reader.records);
}

}  // namespace keyquill::coach
