#include "src/coach/export.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "src/coach/base/wording.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/coach/commands/output.hpp"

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
    const std::int64_t local = b.when + b.utc_offset;
    const std::int64_t day = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const std::int64_t second = local - day * 86400;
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

namespace {

// The line and the object of a block whose keys were read once already: parsed when they read,
// null when they did not (or there were none to read).
std::string csv_line_of(const block& b, std::string_view keys, const logged_keys* parsed) {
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

std::string json_object_of(const block& b, const logged_keys* parsed) {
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

}  // namespace

std::string csv_line(const block& b, std::string_view keys) {
    logged_keys parsed;
    return csv_line_of(b, keys, keys_read(b, keys, parsed) ? &parsed : nullptr);
}

std::string json_object(const block& b, std::string_view keys) {
    logged_keys parsed;
    return json_object_of(b, keys_read(b, keys, parsed) ? &parsed : nullptr);
}

namespace {

struct export_options {
    block_filter filter;
    std::string format = "csv";  // what a spreadsheet opens, so that a bare export gives something useful
};

void run_export(const common_options& common, const export_options& options) {
    const std::string dir = installation_dir(common);
    block_set set;
    load_blocks(dir, options.filter, set);
    const bool json = options.format == "json";
    // The log's own header and rows as they are, for another machine's merge to take in.
    const bool tsv = options.format == "tsv";
    bool header_written = false;
    std::size_t written = 0, damaged_keys = 0;
    // Each row's keys read once, into room kept from row to row.
    logged_keys parsed;
    auto emit = [&](const block& b, std::string_view keys) {
        const bool read = keys_read(b, keys, parsed);
        if (!b.from_history && !read) ++damaged_keys;
        if (json) {
            std::printf("%s%s", written == 0 ? "[\n" : ",\n", json_object_of(b, read ? &parsed : nullptr).c_str());
        } else {
            std::fputs(csv_line_of(b, keys, read ? &parsed : nullptr).c_str(), stdout);
        }
        ++written;
    };
    if (!json && !tsv) std::fputs(csv_header, stdout);
    // The log's rows in the order typed, their keys read again from the file so that a ten-year
    // log is never held whole, and each history record in its place among them. The log's own
    // rows carry none of the history file's records: a merge takes that file itself.
    std::vector<const block*> records;
    std::unordered_map<std::int64_t, const block*> by_row;
    for (const block& b : set.blocks) {
        if (b.row == unknown) {
            if (!tsv) records.push_back(&b);
        } else {
            by_row[b.row] = &b;
        }
    }
    std::size_t next_record = 0;
    auto records_before = [&](std::int64_t when) {
        for (; next_record < records.size() && records[next_record]->when <= when; ++next_record) emit(*records[next_record], {});
    };
    auto put_row = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    };
    std::int64_t line = -1;
    read_log_rows(dir + "/speed/blocks.tsv", [&](std::string_view text) {
        ++line;
        if (tsv && !header_written) {
            header_written = true;
            if (is_block_log_header(text)) return put_row(text);
            std::fputs(block_log_header, stdout);
        }
        const auto found = by_row.find(line);
        if (found == by_row.end() || std::ferror(stdout)) return;
        if (tsv) return put_row(text);
        logged_block row;
        std::string_view keys;
        // The row read the first time, not another that took its line since.
        if (!parse_block_row(text, row, keys) || row.when != found->second->when) return;
        records_before(row.when);
        emit(*found->second, keys);
        by_row.erase(found);
    });
    if (tsv && !header_written) std::fputs(block_log_header, stdout);
    // A row the log no longer holds as it did: its block, without the keys it had.
    std::vector<const block*> left;
    if (!tsv)
        for (const auto& entry : by_row) left.push_back(entry.second);
    std::sort(left.begin(), left.end(), [](const block* a, const block* b) { return a->row < b->row; });
    for (const block* b : left) {
        records_before(b->when);
        emit(*b, {});
    }
    records_before(INT64_MAX);
    if (json) std::printf(written == 0 ? "[]\n" : "\n]\n");
    // Output that could not be written is the one failure worth a line.
    check_standard_output();
    if (set.damaged_rows + set.damaged_records + damaged_keys == 0) return;
    std::string damaged = damage_text(set.damaged_rows, set.damaged_records);
    if (damaged_keys > 0) damaged += "; exported without their damaged keys: " + plural(damaged_keys, "log row", "log rows");
    note(damaged);
}

}  // namespace

void add_export_command(CLI::App& app, const common_options& options) {
    auto chosen = std::make_shared<export_options>();
    CLI::App* command = app.add_subcommand("export", "every block, as CSV, JSON or the log's TSV on standard output");
    add_filter_options(*command, chosen->filter);
    command->add_option("--format", chosen->format, "csv (the default), json, or tsv: the block log's own rows, for merge")
        ->check(CLI::IsMember({"csv", "json", "tsv"}));
    command->callback([&options, chosen] {
        run_export(options, *chosen);
    });
}

}  // namespace keyquill::coach
