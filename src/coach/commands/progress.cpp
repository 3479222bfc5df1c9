// keyquill-coach progress, and the coach with no subcommand: the progress view of the blocks the
// filters choose.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <memory>

#include "src/coach/commands/commands.hpp"
#include "src/coach/commands/output.hpp"
#include "src/coach/model/load_blocks.hpp"
#include "src/coach/model/trends.hpp"
#include "src/coach/views/progress.hpp"

namespace keyquill::coach {

namespace {

struct progress_options {
    block_filter filter;
};

void run_progress(const common_options& common, const block_filter& filter) {
    const std::string dir = installation_dir(common);
    block_set set;
    load_blocks(dir, filter, set, nullptr, true);
    const progress_summary summary = summarise(set.blocks, static_cast<std::int64_t>(std::time(nullptr)));
    std::vector<std::string> lines = render_progress(set, summary, detect_screen());
    // Nothing typed yet at all, not merely nothing that passes a filter: say what is to come.
    const bool unfiltered = filter.lesson.empty() && filter.since.empty() && filter.last == 0;
    if (set.blocks.empty() && unfiltered && set.damaged_rows + set.damaged_records == 0)
        for (std::string& line : render_first_steps()) lines.push_back(std::move(line));
    // The cache's pages are let go before a line is written: a reader that stops reading must
    // not keep the cache from others.
    set.blocks = block_rows{};
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

}  // namespace

void add_progress_command(CLI::App& app, const common_options& options) {
    auto chosen = std::make_shared<progress_options>();
    CLI::App* command = app.add_subcommand("progress", "the summary and a chart of net WPM and accuracy (the default)");
    add_filter_options(*command, chosen->filter);
    command->callback([&options, chosen] {
        run_progress(options, chosen->filter);
    });
}

int run_default_progress(const common_options& options) {
    run_progress(options, block_filter{});
    return 0;
}

}  // namespace keyquill::coach
