// keyquill-coach export: every block the filters choose, as CSV, JSON or the log's own TSV.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "src/coach/base/wording.hpp"
#include "src/coach/commands/commands.hpp"
#include "src/coach/commands/output.hpp"
#include "src/coach/model/load_blocks.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/coach/views/export_formats.hpp"
#include "src/records/block_log.hpp"

namespace keyquill::coach {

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
            std::printf("%s%s", json_before(written).c_str(), json_object(b, read ? &parsed : nullptr).c_str());
        } else {
            std::fputs(csv_line(b, keys, read ? &parsed : nullptr).c_str(), stdout);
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
    if (json) std::fputs(json_after(written).c_str(), stdout);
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
