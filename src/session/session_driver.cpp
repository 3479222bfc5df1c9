#include "src/session/session_driver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "src/lessons/lesson_source.hpp"
#include "src/platform/colours.hpp"
#include "src/platform/failure.hpp"
#include "src/platform/owned_file.hpp"
#include "src/platform/platform.hpp"
#include "src/records/history_file.hpp"
#include "src/records/positions.hpp"
#include "src/records/speed_report.hpp"
#include "src/records/user.hpp"
#include "src/session/block_record.hpp"
#include "src/session/keystroke_judge.hpp"
#include "src/session/line_builder.hpp"
#include "src/settings/settings_file.hpp"
#include "src/shared/run_state.hpp"

namespace keyquill {

namespace {

// A block quit before this many seconds have passed is too short to say anything about speed.
constexpr std::uint32_t shortest_recorded_quit = 10;
constexpr int most_lines_per_block = 50;
// 1 to 15, or practice_lesson for the coach's text.
int played_lesson = 1;

// What a run that notes its place (continue, start) keeps while it goes, so that each reported
// block can note where the lesson goes on.
struct noted_run {
    bool on = false;
    bool own_text = false;
    FILE* stream = nullptr;
    std::int64_t lesson_offset = 0;
    // Where the first line not yet typed begins in the file: a quit in the middle of a line
    // shows that line again next time rather than skip the rest of it.
    std::int64_t resume_at = 0;
    bool identity_known = false;
    text_identity identity;
};
noted_run noted;

void begin_noting(FILE* stream, std::int64_t lesson_offset) {
    noted.on = true;
    noted.own_text = reading_own_text();
    noted.stream = stream;
    noted.lesson_offset = lesson_offset;
    noted.resume_at = lesson_offset;
}

void note_position() {
    if (!noted.on) return;
    const std::int64_t at = noted.resume_at - noted.lesson_offset;
    if (!noted.own_text) {
        record_lesson_position(played_lesson, at);
        return;
    }
    // Taken from the stream the run reads: a text replaced meanwhile is not the one typed.
    if (!noted.identity_known) noted.identity_known = identify_text(fileno(noted.stream), noted.identity);
    if (noted.identity_known) record_own_text_position(at, noted.identity, true);
}

void write_name_line() {
    char name[user_name_capacity + 1];
    get_user_name(name);
    // No line end: session_style ends it after the clear, which makes it the screen's first line.
    std::printf("%s%30s%s", colour_green, "", name);
}

void report_block(std::uint32_t elapsed, const block_tally& tally) {
    write_name_line();
    const float keystrokes = static_cast<float>(tally.keystrokes);
    session_style(elapsed, tally.errors, keystrokes);
    write_user_speed(elapsed, tally.errors, keystrokes);
    record_block_row(elapsed, tally, played_lesson);
    note_position();
}

[[noreturn]] void end_on_quit(std::uint32_t elapsed, const block_tally& tally) {
    if (elapsed > shortest_recorded_quit) {
        write_name_line();
        const float keystrokes = static_cast<float>(tally.keystrokes);
        // The record comes first, so a failing write shows no report.
        write_user_speed(elapsed, tally.errors, keystrokes);
        record_block_row(elapsed, tally, played_lesson);
        note_position();
        session_style(elapsed, tally.errors, keystrokes);
    } else {
        warn("Speed not recorded");
        std::printf("%s\n", colour_reset);
    }
    std::exit(0);
}

void refuse_damaged_block_length() {
    const int stored = read_conf_block_read();
    if (stored < 1 || stored > most_lines_per_block)
        fail("Fatal Error, lines per block must be 1 to 50, use <keyquill chblk number> or "
             "<keyquill reset>",
             1);
}

// Where a run of `continue` begins, in bytes after the lesson's first: where the last block it
// reported ended, or the start when nothing is known of this lesson or text. A place past the end
// is taken as the end, from which the run goes round to the start: one far past it could not be
// reached by a seek at all.
std::int64_t continued_start(std::int64_t length) {
    const reading_positions known = read_positions();
    if (!noted.own_text) {
        if (played_lesson < 1 || played_lesson > positions_lessons) return 0;
        const std::int64_t at = known.lesson_at[played_lesson - 1];
        return at < 0 ? 0 : std::min(at, length);
    }
    // Hashing a long text costs time at the start: only a text of the same size can be the same.
    if (known.own_at < 0 || known.own_text.size != length) return 0;
    noted.identity_known = identify_text(fileno(noted.stream), noted.identity);
    return noted.identity_known && noted.identity == known.own_text ? std::min(known.own_at, length) : 0;
}

void say_went_round() {
    if (noted.own_text)
        std::printf("%sEnd of your own text, back to its start%s\n", colour_magenta, colour_reset);
    else
        std::printf("%sEnd of lesson %d, back to its start%s\n", colour_magenta, played_lesson, colour_reset);
}

// The line of a continued lesson that begins at `at`; at the lesson's end the run goes round to
// its start, said on a row of its own, and no line joins the end and the start: in the built-in
// file the text after a lesson's end is another lesson's.
void next_continued_line(FILE* lesson_stream, std::int64_t lesson_end, std::int64_t at, text_line& line) {
    if (fill_text_line(lesson_stream, noted.lesson_offset, lesson_end, at, line)) return;
    // A lesson or text with nothing to type has no start to go round to.
    if (!fill_text_line(lesson_stream, noted.lesson_offset, lesson_end, noted.lesson_offset, line))
        fail_text_ended();
    say_went_round();
}

// Writes the colour of a block's line: blue for the last line before a report.
void line_colour(bool last_of_block) { std::fputs(last_of_block ? colour_blue : colour_reset, stdout); }

// The line, then its indentation again on the row below, where the typing starts after it.
void show_text_line(const text_line& line, bool last_of_block) {
    line_colour(last_of_block);
    std::printf("%s\n%*s", line.text, line.indent, "");
}

std::uint32_t block_seconds(const block_tally& tally) {
    return static_cast<std::uint32_t>(monotonic_seconds() - static_cast<std::int64_t>(tally.start_time));
}

void begin_block(block_tally& tally) {
    tally.keystrokes = 0;
    tally.keys.clear();
    tally.timer_started = false;
}

// How a run names its text.
enum class text_choice { by_settings, builtin_lesson, own_text };

// Everything a run needs before its first line, in the order the checks must come; gives the
// lesson file open for reading.
owned_file prepare_run(const int& lesson, text_choice choice, std::int64_t& length, std::int64_t& offset) {
    // A damaged settings file could ask for no lines or for thousands: stop before any lesson
    // file is touched.
    refuse_damaged_block_length();
    played_lesson = lesson;
    if (choice == text_choice::by_settings)
        lesson_position(length, offset, lesson);
    else
        chosen_lesson_position(choice == text_choice::own_text, length, offset, lesson);
    user_test();
    block_length = static_cast<std::uint16_t>(static_cast<std::int16_t>(read_conf_block_read()));
    mode = read_conf_mode();
    if (choice == text_choice::by_settings) urs_or_cchl();
    // `continue` reads in order whatever the settings say, for its own run only.
    else mode = 1;
    remove_ext_ascii();
    std::srand(static_cast<unsigned>(clock_seconds()));
    // Only read: its close at the end has nothing to report.
    return open_or_die(file_to_read, "r", files_missing, 1);
}

// main_play's run; with note_places it notes after every reported block where the lesson goes on,
// as continue does.
void play_in_blocks(const int& lesson, bool note_places) {
    std::int64_t length = 0;
    std::int64_t offset = 0;
    const owned_file lesson_file = prepare_run(lesson, text_choice::by_settings, length, offset);
    FILE* const lesson_stream = lesson_file.get();
    std::fseek(lesson_stream, offset, SEEK_SET);
    if (note_places) begin_noting(lesson_stream, offset);

    const bool own_text = reading_own_text();

    static block_tally tally;
    char line[line_buffer_size];
    bool shown_a_line = false;
    const std::int64_t block_bytes = static_cast<std::int64_t>(line_columns) * block_length;
    // Counted wide: a very long own text would otherwise wrap a 16-bit count and never end.
    for (std::int64_t block_index = 0; block_index <= length / block_bytes; ++block_index) {
        begin_block(tally);
        if (mode == 0) random_start(lesson_stream, length, block_length);
        bool quit = false;
        bool text_ended = false;
        int completed_lines = 0;
        for (std::uint16_t line_number = 1; line_number <= block_length; ++line_number) {
            if (!fill_line(lesson_stream, line)) {
                // The own text's block count asks for more text than it may hold: once the user
                // has typed something, its end ends the lesson instead of failing it. The
                // built-in file's table fits the file, so its end can only mean a damaged file.
                if (!shown_a_line || !own_text) fail_text_ended();
                text_ended = true;
                break;
            }
            line_colour(line_number % block_length == 0);
            std::printf("%s\n", line);
            shown_a_line = true;
            quit = type_line(line, tally);
            std::printf("\n");
            if (quit) break;
            ++completed_lines;
            noted.resume_at = std::ftell(lesson_stream);
        }
        const std::uint32_t elapsed = block_seconds(tally);
        if (quit) end_on_quit(elapsed, tally);
        if (text_ended) {
            if (completed_lines > 0) report_block(elapsed, tally);
            break;
        }
        report_block(elapsed, tally);
    }
}

constexpr const char* no_practice_text =
    "No coach text to practise yet: make one with keyquill-coach drill --write, keyquill-coach "
    "course or keyquill-coach import --code";

// The coach's text, open for reading, and its size. A link is not followed and a FIFO not waited
// on, as with every file of the installation that another program writes.
owned_file open_practice_text(std::int64_t& size) {
    const int fd = open_regular_no_link(practice_text_name, O_RDONLY);
    if (fd == not_a_regular_file)
        fail("Fatal Error, speed/practice.txt is not a regular file: move it away and let keyquill-coach "
             "write it again",
             1);
    if (fd < 0) fail(errno == ENOENT || errno == ENOTDIR ? no_practice_text : files_missing, 1);
    struct stat facts {};
    FILE* const stream = fstat(fd, &facts) == 0 ? fdopen(fd, "r") : nullptr;
    if (stream == nullptr) {
        close(fd);
        fail(files_missing, 1);
    }
    size = static_cast<std::int64_t>(facts.st_size);
    return owned_file(stream);
}

}  // namespace

// The argument count stays in the signature, which is part of the fixed interface; the run no
// longer depends on it.
void main_play([[maybe_unused]] int argument_count, const int& lesson) { play_in_blocks(lesson, false); }

void start_play([[maybe_unused]] int argument_count, const int& lesson) { play_in_blocks(lesson, true); }

void continue_play([[maybe_unused]] int argument_count, const int& lesson, bool own_text) {
    std::int64_t length = 0;
    std::int64_t offset = 0;
    const owned_file lesson_file =
        prepare_run(lesson, own_text ? text_choice::own_text : text_choice::builtin_lesson, length, offset);
    FILE* const lesson_stream = lesson_file.get();
    begin_noting(lesson_stream, offset);
    noted.resume_at = offset + continued_start(length);
    const std::int64_t lesson_end = offset + length;

    static block_tally tally;
    text_line line;
    std::int64_t at = noted.resume_at;
    // The lesson goes round and round: only a quit key (or a failure) ends the run.
    for (;;) {
        begin_block(tally);
        bool quit = false;
        for (std::uint16_t line_number = 1; line_number <= block_length; ++line_number) {
            next_continued_line(lesson_stream, lesson_end, at, line);
            show_text_line(line, line_number % block_length == 0);
            quit = type_text_line(line, tally);
            std::printf("\n");
            if (quit) break;
            at = noted.resume_at = line.next;
        }
        const std::uint32_t elapsed = block_seconds(tally);
        if (quit) end_on_quit(elapsed, tally);
        report_block(elapsed, tally);
    }
}

void practice_play() {
    refuse_damaged_block_length();
    std::int64_t size = 0;
    const owned_file text = open_practice_text(size);
    FILE* const stream = text.get();
    text_line line;
    if (!fill_text_line(stream, 0, size, 0, line)) fail(no_practice_text, 1);
    user_test();
    block_length = static_cast<std::uint16_t>(static_cast<std::int16_t>(read_conf_block_read()));
    // A text made for this typist is read in order, whatever the mode says.
    mode = 1;
    played_lesson = practice_lesson;

    static block_tally tally;
    text_line following;
    bool more = true;
    // Once through: the text's last line ends the last block, which is reported as every block.
    while (more) {
        begin_block(tally);
        bool quit = false;
        for (std::uint16_t line_number = 1; line_number <= block_length && more; ++line_number) {
            // Known before the line is shown, so that the text's last line is blue as a block's is.
            more = fill_text_line(stream, 0, size, line.next, following);
            show_text_line(line, line_number == block_length || !more);
            quit = type_text_line(line, tally);
            std::printf("\n");
            if (quit) break;
            line = following;
        }
        const std::uint32_t elapsed = block_seconds(tally);
        if (quit) end_on_quit(elapsed, tally);
        report_block(elapsed, tally);
    }
}

}  // namespace keyquill
