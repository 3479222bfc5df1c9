#include "src/coach/views/export_formats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "src/coach/base/wording.hpp"

namespace keyquill::coach {

const char* const csv_header =
    "time,lesson,mode,lines,keystrokes,errors,typos,seconds,gross_wpm,net_cpm,net_wpm,accuracy,keys,source\n";

namespace {

std::string known(std::int64_t value) { return value == unknown ? std::string() : std::to_string(value); }

std::string lesson_text(const block& b) {
    if (b.lesson == unknown) return "";
    return b.lesson == 0 ? "own" : std::to_string(b.lesson);
}

std::string mode_text(const block& b) {
    if (b.random_mode == unknown) return "";
    return b.random_mode ? "random" : "standard";
}

std::string time_text(const block& b) {
    // In the zone the block was typed in, as the log writes it: the year in four digits, year 0
    // too, and the offset whatever its hours.
    const std::int64_t day = b.local_day();
    const std::int64_t second = b.when + b.utc_offset - day * 86400;
    const civil_date date = civil_from_days(day);
    const std::int64_t offset = b.utc_offset < 0 ? -static_cast<std::int64_t>(b.utc_offset) : b.utc_offset;
    char text[160];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld%c%02lld:%02lld", static_cast<long long>(date.year),
                  static_cast<long long>(date.month), static_cast<long long>(date.day), static_cast<long long>(second / 3600),
                  static_cast<long long>(second % 3600 / 60), static_cast<long long>(second % 60),
                  b.utc_offset < 0 ? '-' : '+', static_cast<long long>(offset / 3600),
                  static_cast<long long>(offset % 3600 / 60));
    return text;
}

// A cell as a spreadsheet reads it back: quoted when it holds a separator, a quote or a line
// end. No cell here starts with = + - or @ but a figure such as -nan: the keys field comes only
// once it has been read as one.
std::string csv_cell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A byte as a JSON string: bytes above 127 stand for the code points of the same number, so
// the text stays valid UTF-8 whatever the lesson held.
std::string json_key(unsigned char c) {
    if (c < 128) return std::string(1, static_cast<char>(c));
    std::string text;
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
    return text;
}

// The figure as the log prints it, so that 85.71 stays 85.71 and not the float's 85.70999908.
nlohmann::ordered_json figure(const char* format, float value) {
    if (!std::isfinite(value)) return nullptr;
    return std::strtod(printed(format, value).c_str(), nullptr);
}

nlohmann::ordered_json known_json(std::int64_t value) {
    if (value == unknown) return nullptr;
    return value;
}

}  // namespace

bool keys_read(const block& b, std::string_view keys, logged_keys& parsed) {
    return !b.from_history && parse_keys_field(keys, b.keystrokes, b.typos, parsed);
}

std::string csv_line(const block& b, std::string_view keys, const logged_keys* parsed) {
    const std::string cells[] = {time_text(b),
                                 lesson_text(b),
                                 mode_text(b),
                                 known(b.lines),
                                 known(b.keystrokes),
                                 std::to_string(b.errors),
                                 known(b.typos),
                                 std::to_string(b.seconds),
                                 printed("%.3f", b.gross_wpm),
                                 printed("%.2f", b.net_cpm),
                                 printed("%.2f", b.net_wpm),
                                 printed("%.2f", b.accuracy)};
    std::string line;
    for (const std::string& cell : cells) line += csv_cell(cell) + ",";
    // Quoted whether or not it holds a comma, as it always was; once read, it holds no quote.
    if (parsed && !keys.empty()) line += "\"" + std::string(keys) + "\"";
    line += b.from_history ? ",history\n" : ",log\n";
    return line;
}

std::string json_object(const block& b, const logged_keys* parsed) {
    nlohmann::ordered_json o;
    o["time"] = time_text(b);
    o["lesson"] = b.lesson == unknown ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(lesson_text(b));
    o["mode"] = b.random_mode == unknown ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(mode_text(b));
    o["lines"] = known_json(b.lines);
    o["keystrokes"] = known_json(b.keystrokes);
    o["errors"] = b.errors;
    o["typos"] = known_json(b.typos);
    o["seconds"] = b.seconds;
    o["gross_wpm"] = figure("%.3f", b.gross_wpm);
    o["net_cpm"] = figure("%.2f", b.net_cpm);
    o["net_wpm"] = figure("%.2f", b.net_wpm);
    o["accuracy"] = figure("%.2f", b.accuracy);
    o["source"] = b.from_history ? "history" : "log";
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (parsed) {
        for (const logged_key& k : parsed->keys) {
            nlohmann::ordered_json instead = nlohmann::ordered_json::object();
            for (std::uint32_t i = k.first; i < k.first + k.count; ++i)
                instead[json_key(parsed->instead[i].typed)] = parsed->instead[i].times;
            list.push_back({{"key", json_key(k.key)}, {"asked", k.asked}, {"missed", k.missed}, {"instead", instead}});
        }
    }
    o["keys"] = parsed ? list : nlohmann::ordered_json(nullptr);
    return o.dump();
}

std::string json_before(std::size_t written) { return written == 0 ? "[\n" : ",\n"; }

std::string json_after(std::size_t written) { return written == 0 ? "[]\n" : "\n]\n"; }

}  // namespace keyquill::coach
