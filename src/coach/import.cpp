#include "src/coach/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/coach/replace_file.hpp"
#include "src/platform/failure.hpp"

namespace keyquill::coach {

namespace {

// A word is handed to ICU whole, for the context its rules look at (a capital before capitals,
// Han syllables side by side); a run with no blank this long is cut, so that a file without
// blanks cannot fill the memory.
constexpr std::size_t word_limit = 1024;

// The result goes out in pieces of this size.
constexpr std::size_t out_limit = 1 << 16;

}  // namespace

text_importer::text_importer(ascii_transliterator& transliterator, std::size_t wrap, sink out)
    : transliterator_(transliterator), wrap_(wrap), sink_(std::move(out)) {
    out_.reserve(out_limit + 64);
}

// Decodes all that is complete and keeps at most three bytes for the next call. If a block ends in
// E2 80, the step back finds the lead byte E2 at back = 2; it needs three bytes, so both stay in
// pending_.
void text_importer::feed(const char* data, std::size_t size) {
    pending_.append(data, size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data());
    std::size_t end = pending_.size();
    // A sequence whose lead byte is among the last three may go on in the next block.
    for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
        const unsigned char byte = bytes[end - back];
        if (U8_IS_LEAD(byte)) {
            if (static_cast<std::size_t>(U8_COUNT_TRAIL_BYTES(byte)) + 1 > back) end -= back;
            break;
        }
        if (!U8_IS_TRAIL(byte)) break;
    }
    decode(bytes, end);
    // Only after decoding, since bytes points into pending_.
    pending_.erase(0, end);
}

void text_importer::finish() {
    decode(reinterpret_cast<const unsigned char*>(pending_.data()), pending_.size());
    pending_.clear();
    end_word();
    close_word();
    if (written_any_) emit_line_end();
    flush_out();
}

void text_importer::decode(const unsigned char* bytes, std::size_t end) {
    const int32_t length = static_cast<int32_t>(end);
    for (int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            ascii_byte(bytes[i++]);
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            after_cr_ = false;
            ++counts_.replaced;
            if (word_.size() >= word_limit) end_word();
            word_ += '?';
        } else
            code_point(c);
    }
}

void text_importer::ascii_byte(unsigned char byte) {
    if (byte == '\n' && after_cr_) {
        after_cr_ = false;
        return;
    }
    after_cr_ = byte == '\r';
    if (after_han_ && std::isalnum(byte)) put_blank();
    after_han_ = false;
    if (byte == '\n' || byte == '\r') {
        end_word();
        put_line_end();
    } else if (byte == ' ' || byte == '\t') {
        end_word();
        put_blank();
    } else if (byte < 0x20 || byte == 0x7f) {
        ++counts_.removed;
    } else {
        if (word_.size() >= word_limit) end_word();
        word_ += static_cast<char>(byte);
    }
}

void text_importer::code_point(int c) {
    after_cr_ = false;
    if (c == 0x85 || c == 0x2028 || c == 0x2029) {
        ++counts_.transliterated;
        end_word();
        put_line_end();
        return;
    }
    const int8_t type = u_charType(c);
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ||
        u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR)) {
        ++counts_.removed;
        return;
    }
    if (type == U_SPACE_SEPARATOR) {
        ++counts_.transliterated;
        end_word();
        put_blank();
        return;
    }
    if (is_han(c)) {
        han_character(c);
        return;
    }
    if (after_han_ && u_isalnum(c)) put_blank();
    after_han_ = false;
    // A mark stays with its letter unless the word has grown far past the limit.
    if (word_.size() >= 4 * word_limit ||
        (word_.size() >= word_limit && !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)))
        end_word();
    char encoded[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(encoded, length, c);
    word_.append(encoded, static_cast<std::size_t>(length));
    ++word_non_ascii_;
}

bool text_importer::is_han(int c) {
    UErrorCode status = U_ZERO_ERROR;
    // The comparison spares the script lookup for the lower code points, where no Han characters
    // are.
    return c >= 0x2e80 && uscript_getScript(c, &status) == USCRIPT_HAN;
}

// ICU writes a Han character as one syllable with a blank on either side, and takes its time
// over it; written alone, each of the few thousand characters in use is looked up only once.
void text_importer::han_character(int c) {
    // Apart from what went before it, but for an opening bracket or quote.
    bool apart = after_han_;
    if (!word_.empty() && word_ != "\"" && word_ != "'") {
        const auto* bytes = reinterpret_cast<const uint8_t*>(word_.data());
        int32_t end = static_cast<int32_t>(word_.size());
        UChar32 last;
        U8_PREV(bytes, 0, end, last);
        const int8_t type = u_charType(last);
        apart = type != U_START_PUNCTUATION && type != U_INITIAL_PUNCTUATION;
    }
    end_word();
    if (apart) put_blank();
    char encoded[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(encoded, length, c);
    const ascii_word ascii = transliterator_.convert(std::string_view(encoded, length));
    counts_.replaced += ascii.left;
    counts_.transliterated += ascii.left == 0 ? 1 : 0;
    put_text(ascii.text);
    after_han_ = true;
}

void text_importer::end_word() {
    if (word_.empty()) return;
    if (word_non_ascii_ == 0) {
        put_text(word_);
    } else {
        const ascii_word ascii = transliterator_.convert(word_);
        counts_.replaced += ascii.left;
        counts_.transliterated += word_non_ascii_ > ascii.left ? word_non_ascii_ - ascii.left : 0;
        put_text(ascii.text);
    }
    word_.clear();
    word_non_ascii_ = 0;
}

// From here on the text is printable ASCII, blanks and line ends, and is laid out for keyquill.

void text_importer::put_text(std::string_view text) {
    for (const char c : text) {
        if (c == ' ')
            put_blank();
        else
            put_char(c);
    }
}

void text_importer::put_char(char c) {
    if (!in_word_) start_word();
    in_word_ = true;
    if (wrap_ == 0 || long_word_) {
        emit(c);
        return;
    }
    wrap_word_ += c;
    if (wrap_word_.size() > wrap_) {
        // Too long for any line: it gets one of its own and is written as it comes.
        place_word();
        long_word_ = true;
    }
}

void text_importer::put_blank() {
    close_word();
    blank_pending_ = true;
}

void text_importer::put_line_end() {
    close_word();
    blank_pending_ = false;
    ++breaks_pending_;
}

void text_importer::close_word() {
    if (!in_word_) return;
    if (wrap_ != 0 && !long_word_) place_word();
    in_word_ = false;
    long_word_ = false;
}

// Blanks and line ends are written only once a word follows them, so none is left at the end
// of a line, at the start of one, or at the end of the text; empty lines shrink to one.
void text_importer::start_word() {
    if (breaks_pending_ > 0) {
        if (written_any_) {
            emit_line_end();
            if (breaks_pending_ > 1) emit_line_end();
        }
        breaks_pending_ = 0;
        blank_pending_ = false;
    }
    // With a width the blank waits until the word's length is known.
    if (wrap_ == 0) {
        if (blank_pending_ && column_ > 0) emit(' ');
        blank_pending_ = false;
    }
}

void text_importer::place_word() {
    if (column_ > 0 && blank_pending_) {
        if (column_ + 1 + wrap_word_.size() > wrap_)
            emit_line_end();
        else
            emit(' ');
    }
    blank_pending_ = false;
    for (const char c : wrap_word_) emit(c);
    wrap_word_.clear();
}

void text_importer::emit(char c) {
    out_ += c;
    ++column_;
    written_any_ = true;
    if (out_.size() >= out_limit) flush_out();
}

void text_importer::emit_line_end() {
    out_ += '\n';
    column_ = 0;
    ++counts_.lines;
}

void text_importer::flush_out() {
    if (out_.empty()) return;
    sink_(out_);
    out_.clear();
}

namespace {

struct import_options {
    std::string input;
    std::size_t wrap = 0;
    bool dry_run = false;
};

// Progress on a terminal only: a redirected standard error stays as the program's messages.
class progress_line {
public:
    // A total of 0 means the size is unknown, and megabytes read are shown instead of a
    // percentage.
    explicit progress_line(long long total) : total_(total), shown_(isatty(2) == 1) {}
    void advance(std::size_t bytes) {
        done_ += static_cast<long long>(bytes);
        // Drawn only once 8 MiB more have been read, so a smaller input shows no progress at all.
        if (!shown_ || done_ - last_ < (8LL << 20)) return;
        last_ = done_;
        char text[64];
        if (total_ > 0)
            std::snprintf(text, sizeof text, "\rimporting: %lld%%", done_ * 100 / total_);
        else
            std::snprintf(text, sizeof text, "\rimporting: %lld MB", done_ >> 20);
        say_error(text);
        drawn_ = true;
    }
    // The object lives inside convert_input, so the line is erased before the caller prints a
    // summary or an error.
    ~progress_line() {
        if (drawn_) say_error("\r\033[K");
    }

private:
    long long total_;
    bool shown_;
    long long done_ = 0;
    long long last_ = 0;
    bool drawn_ = false;
};

// Reads the whole input through the importer; the line on failure, or an empty string.
std::string convert_input(int fd, text_importer& importer, long long total) {
    progress_line progress(total);
    // Static to keep 64 KiB off the stack, so two conversions must not run at once.
    static char block[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        // finish is not called here: the text is incomplete, and both callers give up with an
        // error.
        if (got < 0) return std::strerror(errno);
        if (got == 0) break;
        importer.feed(block, static_cast<std::size_t>(got));
        progress.advance(static_cast<std::size_t>(got));
    }
    importer.finish();
    return {};
}

std::string summary(const import_counts& counts) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%zu %s; %zu characters transliterated, %zu replaced by '?', %zu removed",
                  counts.lines, counts.lines == 1 ? "line" : "lines", counts.transliterated,
                  counts.replaced, counts.removed);
    return text;
}

void run_import(const import_options& options, const common_options& common) {
    const bool from_stdin = options.input == "-";
    const int fd = from_stdin ? 0 : open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(("Cannot read " + options.input + ": " + std::strerror(errno)).c_str(), 1);
    long long total = 0;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) total = status.st_size;
    const std::string source_name = from_stdin ? "standard input" : options.input;

    ascii_transliterator transliterator;
    if (options.dry_run) {
        text_importer importer(transliterator, options.wrap, [](std::string_view bytes) {
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        });
        const std::string error = convert_input(fd, importer, total);
        if (!error.empty()) fail(("Cannot read " + source_name + ": " + error).c_str(), 1);
        // The text alone goes to standard output, so that it can be saved or piped.
        say_error((summary(importer.counts()) + "\n").c_str());
        return;
    }

    const std::string folder = installation_dir(common);
    const std::string target = folder + "/my_own.txt";
    import_counts counts;
    const std::string refused = replace_user_file(target, [&](file_writer& out) -> std::string {
        text_importer importer(transliterator, options.wrap,
                               [&out](std::string_view bytes) { out.write(bytes); });
        const std::string error = convert_input(fd, importer, total);
        if (!error.empty())
            return "Cannot read " + source_name + ": " + error + "; " + target +
                   " is unchanged";
        if (importer.empty())
            return source_name + " holds nothing to type; " + target + " is unchanged";
        counts = importer.counts();
        return {};
    });
    if (!refused.empty()) fail(refused.c_str(), 1);
    std::printf("%s: %s\n", target.c_str(), summary(counts).c_str());
    std::printf("The previous text is kept as %s\n", backup_name(target).c_str());
    std::printf("Practise it with: keyquill myown\n");
}

}  // namespace

void add_import_command(CLI::App& app, const common_options& common) {
    auto options = std::make_shared<import_options>();
    CLI::App* command = app.add_subcommand(
        "import", "Make any text (UTF-8 or ASCII) the own text my_own.txt, in ASCII that keyquill "
                  "shows as it is; the previous my_own.txt is kept as my_own.txt.bak");
    command->add_option("FILE", options->input, "the text, or - for standard input")
        ->required();
    command->add_option("--wrap", options->wrap,
                        "re-flow lines longer than N columns at their blanks")
        ->check(CLI::Range(1, 100000));
    command->add_flag("--dry-run", options->dry_run,
                      "print the result instead of writing my_own.txt");
    command->callback([options, &common] { run_import(*options, common); });
}

}  // namespace keyquill::coach
