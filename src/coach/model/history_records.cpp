#include "src/coach/model/history_records.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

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
    if (!end || *end != '\0') return false;
    parts.tm_isdst = -1;
    const std::time_t moment = std::mktime(&parts);
    if (moment == static_cast<std::time_t>(-1)) return false;
    std::tm local{};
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
    const std::size_t to = line.find(stop, from);
    if (to == std::string_view::npos) return false;
    out.assign(line.substr(from, to - from));
    return true;
}

// A figure as printf wrote it; a blanked '-' of -nan leaves " nan".
bool figure(const std::string& text, float& value) {
    const char* begin = text.c_str();
    while (*begin == ' ') ++begin;
    if (!*begin) return false;
    char* end = nullptr;
    value = std::strtof(begin, &end);
    return end && *end == '\0';
}

bool whole(const std::string& text, std::int64_t& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::atoll(text.c_str());
    return true;
}

// "1min:59secs", "2hrs:0min:0sec", "0sec".
bool seconds_of(const std::string& text, std::uint32_t& seconds) {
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
        if (last_unit != 0 && rank >= last_unit) return false;
        last_unit = rank;
        total += value * scale;
        at = end == text.size() ? end : end + 1;
        if (end != text.size() && at == text.size()) return false;
    }
    if (last_unit != 1 || total > 0xFFFFFFFFLL) return false;
    seconds = static_cast<std::uint32_t>(total);
    return true;
}

bool read_record(std::string_view date, std::string_view figures, std::string_view average, block& b) {
    if (!date_line(date, b.when, b.utc_offset)) return false;
    std::string errors, time, gross, accuracy, net, net_wpm;
    if (!part_between(figures, "ERROR(s):", " TIME: ", errors) || !part_between(figures, " TIME: ", " SPEED: ~", time) ||
        !part_between(figures, "SPEED: ~", "WPM Accuracy: ", gross) || !part_between(figures, "Accuracy: ", "%", accuracy) ||
        !part_between(average, "AVERAGE SPEED: ", "CPM ~= ", net) || !part_between(average, "CPM ~= ", "WPM", net_wpm))
        return false;
    if (!whole(errors, b.errors) || !seconds_of(time, b.seconds) || !figure(gross, b.gross_wpm) ||
        !figure(accuracy, b.accuracy) || !figure(net, b.net_cpm) || !figure(net_wpm, b.net_wpm))
        return false;
    // The record holds no keystroke count; its gross speed and time give it back whole.
    const double keys = static_cast<double>(b.gross_wpm) * 5 * b.seconds / 60;
    if (std::isfinite(keys) && b.seconds > 0 && keys < 9e18) b.keystrokes = std::llround(keys);
    b.from_history = true;
    return true;
}

}  // namespace

void history_reader::line(std::string_view text, bool whole) {
    const std::size_t index = lines_++;
    // A line longer than keyquill ever writes, the name's too, is no record nor part of one.
    if (!whole) ++damaged;
    if (has_figures_) {
        block b;
        if (read_record(date_, figures_, text, b)) records.push_back(b);
        else ++damaged;
        has_figures_ = false;
    }
    // The first line is the user's name, whatever it holds.
    if (index > 0 && text.find("ERROR(s):") != std::string_view::npos) {
        if (index >= 2) {
            date_ = previous_;
            figures_.assign(text);
            has_figures_ = true;
        } else {
            ++damaged;
        }
    }
    previous_.assign(text);
}

void history_reader::finish() {
    if (has_figures_) ++damaged;
    has_figures_ = false;
}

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

}  // namespace keyquill::coach
