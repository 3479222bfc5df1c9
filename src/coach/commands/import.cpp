// keyquill-coach import: the own text made of any text given, or with --code of the typist's own
// code. The two are one command over two makers of the text, which it writes as my_own.txt or,
// as a dry run, prints.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/commands/commands.hpp"
#include "src/coach/commands/output.hpp"
#include "src/coach/texts/code_import.hpp"
#include "src/coach/texts/own_text.hpp"
#include "src/coach/texts/text_import.hpp"
#include "src/coach/texts/transliterate.hpp"
#include "src/platform/failure.hpp"
#include "src/platform/owned_file.hpp"

namespace keyquill::coach {

namespace {

// What makes an import's text, and says what it made.
class text_maker {
public:
    virtual ~text_maker() = default;
    virtual text_kind kind() const = 0;
    // Hands the text to out. unchanged is what a refusal adds about the own text ("; FILE is
    // unchanged"), empty for a dry run, which changes nothing and so refuses no text.
    virtual void make(const std::function<void(std::string_view)>& out, const std::string& unchanged) = 0;
    // What was made, in lines each ended by a line end.
    virtual std::string summary() const = 0;
};

// Writes the maker's text as the own text at target, or with no target prints it, the text alone
// on standard output so that it can be saved or piped, and what was made on standard error.
void run_import(text_maker& maker, const std::string& target) {
    if (target.empty()) {
        maker.make([](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }, "");
        say_error(maker.summary().c_str());
        return;
    }
    const replaced result = replace_user_file(
        target, [&](file_writer& out) { maker.make([&out](std::string_view bytes) { out.write(bytes); }, "; " + target + " is unchanged"); },
        maker.kind());
    std::printf("%s: %s", target.c_str(), maker.summary().c_str());
    say_own_text_written(target, result);
}

// ---- Any text, from a file or standard input

struct import_options {
    std::string input;
    import_layout layout;
    bool dry_run = false;
};

// The text is the user's, converted as it is read: never held whole.
class text_from_input : public text_maker {
public:
    // Opens the input at once: a file that cannot be read is told before anything else.
    explicit text_from_input(const import_options& options)
        : options_(options),
          from_stdin_(options.input == "-"),
          file_(from_stdin_ ? -1 : open(options.input.c_str(), O_RDONLY | O_CLOEXEC)),
          source_name_(from_stdin_ ? "standard input" : options.input) {
        if (fd() < 0) throw coach_error("Cannot read " + options.input + ": " + std::strerror(errno), 1);
        struct stat status;
        if (fstat(fd(), &status) == 0 && S_ISREG(status.st_mode)) total_ = status.st_size;
        transliterator_ = std::make_unique<ascii_transliterator>();
    }
    text_kind kind() const override { return text_kind::user; }
    void make(const std::function<void(std::string_view)>& out, const std::string& unchanged) override {
        text_importer importer(*transliterator_, options_.layout, out);
        convert_input(importer, unchanged);
        if (!unchanged.empty() && importer.empty())
            throw coach_error(source_name_ + " holds nothing to type" + unchanged, 1);
        counts_ = importer.counts();
    }
    std::string summary() const override { return import_summary(counts_) + "\n"; }

private:
    int fd() const { return from_stdin_ ? 0 : file_.get(); }

    // Reads the whole input through the importer; throws coach_error when it cannot.
    void convert_input(text_importer& importer, const std::string& unchanged) {
        // Drawn every 8 MiB: a big file shows it moves, a small one nothing.
        progress_line progress;
        long long done = 0, drawn_at = 0;
        static char block[1 << 16];
        for (;;) {
            const ssize_t got = read(fd(), block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw coach_error("Cannot read " + source_name_ + ": " + std::strerror(errno) + unchanged, 1);
            if (got == 0) break;
            importer.feed(block, static_cast<std::size_t>(got));
            done += got;
            if (!progress.on_terminal() || done - drawn_at < (8LL << 20)) continue;
            drawn_at = done;
            char text[64];
            if (total_ > 0) std::snprintf(text, sizeof text, "importing: %lld%%", done * 100 / total_);
            else std::snprintf(text, sizeof text, "importing: %lld MB", done >> 20);
            progress.show(text, false);
        }
        importer.finish();
    }

    const import_options& options_;
    const bool from_stdin_;
    const owned_fd file_;
    const std::string source_name_;
    long long total_ = 0;
    std::unique_ptr<ascii_transliterator> transliterator_;
    import_counts counts_;
};

// ---- The typist's own code

struct code_import_options {
    std::vector<std::string> paths;
    code_practice_options practice;
};

// Practice drawn from the code, not the code itself, which stays where it is: like a drill it is
// the coach's text, so it never takes the place of the user's last own text in the copy.
class practice_from_code : public text_maker {
public:
    // Lists the files and builds the whole practice at once: code with nothing to type is told
    // before the own text is looked at. target: the own text, or empty for a dry run.
    practice_from_code(const code_import_options& options, const std::string& target) {
        // Drawn once the work has taken a second, and then every tenth of one, so that a quick
        // import stays as quiet as a redirected one.
        progress_line progress;
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        bool drawn = false;
        const auto show = [&](const std::string& doing) {
            const auto now = std::chrono::steady_clock::now();
            if (!progress.on_terminal() || now - start < std::chrono::seconds(1) ||
                (drawn && now - last < std::chrono::milliseconds(100)))
                return;
            last = now;
            drawn = true;
            progress.show(doing, true);
        };
        code_listing listing = list_code_files(options.paths, limits_, [&show](std::size_t files) {
            show("listing files: " + std::to_string(files));
        });
        text_ = build_code_practice(listing, limits_, options.practice, summary_, show);
        progress.clear();
        if (text_.empty()) {
            const std::string where = options.paths.size() == 1 ? options.paths[0] : "the paths given";
            throw coach_error("no code to type in " + where + (target.empty() ? "" : "; " + target + " is unchanged"), 1);
        }
    }
    text_kind kind() const override { return text_kind::coach; }
    void make(const std::function<void(std::string_view)>& out, const std::string&) override { out(text_); }
    std::string summary() const override { return summary_lines(summary_, limits_); }

private:
    const code_limits limits_;
    code_summary summary_;
    std::string text_;
};

}  // namespace

void add_import_command(CLI::App& app, const common_options& common) {
    auto options = std::make_shared<import_options>();
    auto code = std::make_shared<code_import_options>();
    CLI::App* command = app.add_subcommand(
        "import", "make any text, or your own code with --code, the own text my_own.txt in ASCII; your last own "
                  "text is kept as my_own.txt.bak");
    CLI::Option* file = command->add_option("FILE", options->input, "the text, or - for standard input");
    CLI::Option* wrap = command->add_option("--wrap", options->layout.wrap,
                                            "re-flow lines longer than N columns at their blanks")
                            ->check(CLI::Range(1, 100000));
    CLI::Option* keep = command->add_flag(
        "--keep-lines", options->layout.keep_lines,
        "keep the text's own line ends instead of joining the lines of a paragraph "
        "(a paragraph ends at an empty line, a list marker or a change of indentation)");
    command->add_flag("--dry-run", options->dry_run,
                      "print the result instead of writing my_own.txt");
    CLI::Option* paths =
        command
            ->add_option("--code", code->paths,
                         "practise your own code: whole functions and blocks of these files and folders "
                         "(a git work tree's tracked files, else every file of a known language but "
                         "hidden, vendored, built, binary and generated ones; at most " +
                             std::to_string(code_limits{}.most_files) + " files of up to " +
                             std::to_string(code_limits{}.largest_file >> 20) + " MiB each)")
            ->type_name("PATH...")
            ->expected(1, -1)
            ->excludes(file)
            ->excludes(wrap)
            ->excludes(keep);
    command->add_flag("--comments", code->practice.comments, "with --code: keep lines that are only a comment")
        ->needs(paths);
    CLI::Option* seed =
        add_seed_option(*command, code->practice.seed, "with --code: the same seed and code give the same practice")
            ->needs(paths);
    command->add_option("--size", code->practice.size,
                        "with --code: the practice's length in bytes at most (default " +
                            std::to_string(code_practice_options{}.size) + ")")
        ->type_name("BYTES")
        ->check(CLI::Range(std::size_t{1000}, std::size_t{10000000}))
        ->needs(paths);
    command->callback([options, code, &common, paths, seed] {
        if (paths->count() > 0) {
            if (seed->count() == 0) code->practice.seed = std::random_device{}();
            // The folder is found first: a wrong --dir is told before the code is read.
            const std::string target = options->dry_run ? std::string() : installation_dir(common) + "/my_own.txt";
            practice_from_code maker(*code, target);
            run_import(maker, target);
            return;
        }
        if (options->input.empty()) throw CLI::RequiredError("FILE or --code");
        text_from_input maker(*options);
        run_import(maker, options->dry_run ? std::string() : installation_dir(common) + "/my_own.txt");
    });
}

}  // namespace keyquill::coach
