// keyquill-coach merge: another machine's log, history or installation taken into this log.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/commands/commands.hpp"
#include "src/coach/model/merge.hpp"
#include "src/coach/views/merge_summary.hpp"

namespace keyquill::coach {

namespace {

struct merge_options {
    std::vector<std::string> files;
    bool dry_run = false;
};

// Resolves the installation first, so that a missing one ends the command before any source is
// read. The dry-run flag goes both to the merge and to the summary, so the wording matches what
// was done. The flush forces buffered output out here, where a failure can still become status 1,
// with EIO standing in when errno says nothing.
void run_merge(const common_options& common, const merge_options& options) {
    const std::string dir = installation_dir(common);
    const merge_counts counts = merge_into_log(dir, options.files, options.dry_run);
    std::printf("%s\n", merge_summary(counts, options.dry_run).c_str());
    // The merge is done; a summary that could not be written is still a failure to report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw coach_error("cannot write the summary to standard output: " + std::string(std::strerror(errno != 0 ? errno : EIO)) +
                              (counts.written ? " (the merge is done)" : ""),
                          1);
}

}  // namespace

void add_merge_command(CLI::App& app, const common_options& options) {
    auto chosen = std::make_shared<merge_options>();
    CLI::App* command =
        app.add_subcommand("merge", "take another machine's blocks into this block log, each block once");
    // Being required, FILE makes CLI11 refuse an empty list itself, so run_merge gets at least one
    // path. Several may be given, and they reach the merge in one call.
    command->add_option("FILE", chosen->files,
                        "a block log (as export writes it in tsv), a history file, or a keyQuill folder")
        ->required()
        ->type_name("FILE");
    command->add_flag("--dry-run", chosen->dry_run, "say what the merge would do and change nothing");
    command->footer(
        "A folder is a keyquill installation: its speed/blocks.tsv and speed/user_speed.info are read.\n"
        "A file whose first line is the block log's header is a block log; any other file is a history\n"
        "file. Links are not followed; FIFOs and devices are refused. Each block is written once.");
    // The copy of the shared pointer keeps the parsed values alive after this function returns;
    // options is only referenced and must outlive the parse.
    command->callback([&options, chosen] { run_merge(options, *chosen); });
}

}  // namespace keyquill::coach
