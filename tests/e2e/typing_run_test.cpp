// Whole typing runs in a real terminal: each test reads the practice lines off the screen and
// types them key by key, as a user would, then checks the report screen, the history file and
// the way the run ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/test_helpers.hpp"
#include "tests/e2e/text_rows.hpp"
#include "tests/support/models.hpp"

using kqtest::installation;
using kqtest::session;

namespace {

using kqtest::blue;
const std::string history = "speed/user_speed.info";
const std::string own_file = "my_own.txt";
const std::string not_recorded = "Speed not recorded\n";
const std::string text_ran_out =
    "Closed unexpectedly, <possibly a corrupt keyquill file OR you haven't placed any text in "
    "myown.txt>\n";
const std::string redirected =
    "You have been redirected here because you are typing in \"myown\"\n\n";
const std::string warning =
    "\nWARNING: All saved data will be erased <copy and save user_speed.info file if you would "
    "need it in future>\nDo you want to continue: [y/n]:";
// What the terminal shows after a quit key that records nothing: the Tab's echo wiped, the
// judge's two line ends, the driver's line end, then the colour reset on a line of its own.
const std::string quiet_quit_tail = "\t\b \b\n\n\n\033[0m\n";

const std::string positions_header_line = "keyquill positions 1\n";

// Settings bytes: 0 first-run flag, 1 mode, 2 lines per block, 3 bell, 4 lesson source, 5 erase.
enum setting { first_run = 0, practice_mode = 1, lines_per_block = 2, lesson_source = 4 };

void set_byte(const installation& home, setting which, int value) {
    std::string bytes = home.settings();
    bytes[static_cast<std::size_t>(which)] = static_cast<char>(value);
    home.set_settings(bytes);
}

// The clock a block's time is taken on, in whole seconds: a wall clock's seconds turn at other
// moments, and its differences may be a second off the program's.
long now() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<long>(at.tv_sec);
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An own text of short words with single blanks, so that no normalising touches the first two
// practice lines: no blank where a line begins (columns 0 and 78) or ends (77 and 155).
std::string own_text(std::size_t length) {
    const char* words[] = {"oak", "fir", "elm", "yew", "ash", "bay", "ivy", "rye"};
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i) text += std::string(words[i % 8]) + " ";
    text.resize(length);
    for (std::size_t column : {0, 77, 78, 155})
        if (column < text.size() && text[column] == ' ') text[column] = 'x';
    return text;
}

struct shown_line {
    std::string prefix;  // the colour written before the line
    std::string text;    // 78 columns, or 79 when the last one is a blank that is never typed
};

// Waits until the program asks for the first key of a line and returns the line shown on the row
// above the cursor.
shown_line next_line(session& s) {
    if (!s.wait_reading(true)) {
        ADD_FAILURE() << "no practice line came\nterminal:\n" << s.output() << "\nstderr:\n" << s.error();
        return {};
    }
    for (int tries = 0; tries < 100; ++tries) {
        const std::string out = s.output();
        if (out.size() > 1 && out.back() == '\n') {
            // The row may begin with a clear of the screen; the line is what follows the colour.
            const std::size_t start = out.rfind('\n', out.size() - 2) + 1;
            const std::string row = out.substr(start, out.size() - 1 - start);
            for (const std::string& prefix : {kqtest::reset, blue}) {
                for (std::size_t columns : {78, 79}) {
                    if (row.size() < prefix.size() + columns) continue;
                    const std::size_t at = row.size() - columns - prefix.size();
                    if (row.compare(at, prefix.size(), prefix) == 0)
                        return {prefix, row.substr(at + prefix.size())};
                }
            }
        }
        s.wait_for("\x01", 0.05);  // nothing writes this byte: it only lets more output in
    }
    ADD_FAILURE() << "the row above the cursor is no practice line\nterminal:\n" << s.output();
    return {};
}

// What the test saw of one block, in whole seconds of the same clock the program reads: the
// program's elapsed time cannot be shorter than from the first key's being taken to the last
// key's sending, nor longer than from the first key's sending to the report's appearing.
struct block_clock {
    long first_sent = 0;
    long first_taken = 0;
    long last_sent = 0;
    long last_seen = 0;
    long low() const { return last_sent - first_taken; }
    long high() const { return last_seen - first_sent; }
};

enum class slip { corrected, standing };
struct mistake {
    std::size_t column;
    slip kind;
};

char wrong_key_for(char expected) { return expected == 'q' ? 'z' : 'q'; }

void press(session& s, char key, block_clock* clock) {
    if (clock && clock->first_sent == 0) {
        clock->first_sent = now();
        s.key(key);
        s.wait_reading(true);
        clock->first_taken = now();
        return;
    }
    s.key(key);
}

// Types the columns [from, to) of a practice line, slipping where asked: a corrected slip is a
// wrong key taken back with backspace before the right one, a standing slip a wrong key instead
// of the right one.
void type_columns(session& s, const std::string& text, std::size_t from, std::size_t to,
                  const std::vector<mistake>& mistakes = {}, block_clock* clock = nullptr) {
    for (std::size_t column = from; column < to; ++column) {
        bool standing = false;
        for (const mistake& m : mistakes) {
            if (m.column != column) continue;
            press(s, wrong_key_for(text[column]), clock);
            if (m.kind == slip::corrected)
                s.key('\x7f');
            else
                standing = true;
        }
        if (!standing) press(s, text[column], clock);
    }
}

// Types the 78 columns of a line and Enter.
void type_line(session& s, const std::string& text, const std::vector<mistake>& mistakes = {},
               block_clock* clock = nullptr) {
    type_columns(s, text, 0, 78, mistakes, clock);
    if (clock) clock->last_sent = now();
    s.key('\n');
}

std::string screen_since_clear(const session& s) {
    const std::string out = s.output();
    const std::size_t clear = out.rfind(kqtest::clear_sequence);
    if (clear == std::string::npos) return "<never cleared>" + out;
    return out.substr(clear + kqtest::clear_sequence.size());
}

// The report screen of a block that the next block's first line follows.
std::string report_above(const session& s, const shown_line& next) {
    std::string screen = screen_since_clear(s);
    const std::string below = next.prefix + next.text + "\n";
    if (ends_with(screen, below)) screen.resize(screen.size() - below.size());
    return screen;
}

bool is_date(const std::string& text) {
    static const std::regex form(
        "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
    return std::regex_match(text, form);
}

const std::string frame_line = "-------------------------------+-----------+------------------------------------\n";

std::string report_screen(const std::string& name, const std::string& date, long elapsed,
                          unsigned errors, float keystrokes) {
    const kqtest::block_figures f = kqtest::figures_of(elapsed, errors, keystrokes);
    return kqtest::green + std::string(30, ' ') + name + "\033[0m\n" +
           "For better speed follow up, consult \"user_speed.info\" file in speed directory\n" +
           frame_line + std::string(31, '-') + "SESSION SPEED" + std::string(36, '-') + "\n" + frame_line +
           std::string(14, '*') + std::string(53, ' ') + std::string(13, '*') + "\n" +
           "\t+" + std::string(17, '-') + " " + date + " " + std::string(20, '-') + "+\n" +
           "\t|ERROR(s):\033[31m" + std::to_string(errors) + "\033[0m TIME: \033[36m" + kqtest::time_text(elapsed) +
           "\033[0m Accuracy: \033[36m" + f.accuracy_text() + "%\033[0m\n" +
           "\t|AVERAGE SPEED: \033[36m" + f.net_text() + "CPM\033[0m ~= \033[32m" + f.net_wpm_text() + "WPM\033[0m \n" +
           "\t+" + std::string(63, '-') + "+\n\n";
}

std::string history_record(const std::string& date, long elapsed, unsigned errors, float keystrokes) {
    const kqtest::block_figures f = kqtest::figures_of(elapsed, errors, keystrokes);
    return "\t+" + std::string(18, '-') + " " + date + " " + std::string(19, '-') + "+\n" +
           "\t|ERROR(s):" + std::to_string(errors) + " TIME: " + kqtest::time_text(elapsed) + " SPEED: ~" + f.gross_wpm_text() +
           "WPM Accuracy: " + f.accuracy_text() + "%\n" +
           "\t|AVERAGE SPEED: " + f.net_text() + "CPM ~= " + f.record_net_wpm_text() + "WPM \n" +
           "\t+" + std::string(63, '-') + "+\n\n";
}

std::string captured(const std::string& text, const std::regex& pattern) {
    std::smatch m;
    return std::regex_search(text, m, pattern) ? m[1].str() : std::string();
}

// Checks a report screen byte for byte; the date and the time are taken from it, the date
// checked by its form and the time against the clock. Returns the elapsed seconds it shows.
long expect_report(const std::string& screen, const std::string& name, unsigned errors,
                   float keystrokes, const block_clock& clock) {
    static const std::regex date_line("\t\\+----------------- (.{24}) --------------------\\+\n");
    static const std::regex time_field("TIME: \033\\[36m([^\033]*)\033\\[0m");
    const std::string date = captured(screen, date_line);
    const long elapsed = kqtest::seconds_of_time_text(captured(screen, time_field));
    EXPECT_TRUE(is_date(date)) << "date text: \"" << date << "\"";
    EXPECT_GE(elapsed, clock.low()) << screen;
    EXPECT_LE(elapsed, clock.high()) << screen;
    EXPECT_EQ(screen, report_screen(name, date, elapsed, errors, keystrokes));
    return elapsed;
}

// Checks one record of the history file the same way; an older record has lost its frame.
long expect_record(const std::string& record, bool framed, unsigned errors, float keystrokes,
                   const block_clock& clock) {
    static const std::regex framed_date("^\t\\+------------------ (.{24}) -------------------\\+\n");
    static const std::regex blanked_date("^\t {20}(.{24}) {21}\n");
    static const std::regex time_field(" TIME: (\\S+) SPEED");
    const std::string date = captured(record, framed ? framed_date : blanked_date);
    const long elapsed = kqtest::seconds_of_time_text(captured(record, time_field));
    EXPECT_TRUE(is_date(date)) << "date text: \"" << date << "\" in\n" << record;
    EXPECT_GE(elapsed, clock.low()) << record;
    EXPECT_LE(elapsed, clock.high()) << record;
    const std::string expected = history_record(date, elapsed, errors, keystrokes);
    EXPECT_EQ(record, framed ? expected : kqtest::without_frame_characters(expected));
    return elapsed;
}

// The history file as its name line with the line after it, and its records of five lines each.
struct history_file {
    std::string head;
    std::vector<std::string> records;
};

history_file split_history(const std::string& bytes) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        end = end == std::string::npos ? bytes.size() : end + 1;
        lines.push_back(bytes.substr(at, end - at));
        at = end;
    }
    history_file file;
    std::size_t i = 0;
    for (; i < lines.size() && i < 2; ++i) file.head += lines[i];
    for (; i < lines.size(); i += 5) {
        std::string record;
        for (std::size_t j = i; j < lines.size() && j < i + 5; ++j) record += lines[j];
        file.records.push_back(record);
    }
    return file;
}

// ---------------------------------------------------------------------------------------------

TEST(typed_block, a_new_user_registers_types_a_block_and_gets_its_report_and_its_record) {
    installation home;
    session s(home, {"mkuser", "ada"});
    // The first-run flag is still 0 while the start-up runs, so the welcome comes before the
    // registration, and the registration itself does not warn.
    ASSERT_TRUE(s.wait_for("WELCOME!!!")) << s.output();
    s.line("n");
    s.line("");
    s.line("n");
    s.line("");
    ASSERT_TRUE(s.wait_for("\nADA written with success\n")) << s.output() << s.error();
    ASSERT_TRUE(s.wait_for("Enter command >>"));
    EXPECT_EQ(s.output().find("WARNING"), std::string::npos);
    EXPECT_EQ(home.read(history), "ADA\n\n");
    EXPECT_EQ(home.settings()[0], 1);

    s.line("select 1");
    block_clock clock;
    const std::vector<std::vector<mistake>> slips = {
        {{5, slip::corrected}}, {{10, slip::standing}}, {}, {}};
    for (std::size_t i = 0; i < slips.size(); ++i) {
        const shown_line line = next_line(s);
        EXPECT_EQ(line.prefix, i == 3 ? blue : kqtest::reset) << "prefix of line " << i + 1;
        if (i < 3) {
            type_line(s, line.text, slips[i], &clock);
            continue;
        }
        // The block lasts at least a second, so that the figures are finite and worth checking.
        type_columns(s, line.text, 0, 78, slips[i], &clock);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        clock.last_sent = now();
        s.key('\n');
    }
    const shown_line next = next_line(s);
    clock.last_seen = now();
    // 312 columns and two wrong keys; the backspace takes one error back and no keystroke.
    const long shown = expect_report(report_above(s, next), "ADA", 1, 313, clock);
    EXPECT_EQ(next.prefix, kqtest::reset);

    const history_file file = split_history(home.read(history));
    EXPECT_EQ(file.head, "ADA\n\n");
    ASSERT_EQ(file.records.size(), 1u) << home.read(history);
    EXPECT_EQ(expect_record(file.records[0], true, 1, 313, clock), shown);

    // A quit as the next block's first key is too early to be recorded; the first record stays.
    const std::string before = home.read(history);
    const std::size_t mark = s.output().size();
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.error(), not_recorded);
    EXPECT_EQ(s.output_since(mark), quiet_quit_tail);
    EXPECT_EQ(home.read(history), before);
}

TEST(typed_block, the_time_before_the_first_key_and_enter_presses_do_not_count) {
    installation home;
    home.register_user("UMA");
    set_byte(home, lines_per_block, 1);
    session s(home, {"select", "1"});
    shown_line line = next_line(s);
    s.key('\n');
    s.key('\n');
    s.wait_reading(true);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    block_clock clock;
    type_line(s, line.text, {}, &clock);
    line = next_line(s);
    clock.last_seen = now();
    expect_report(report_above(s, line), "UMA", 0, 78, clock);
}

TEST(typed_block, a_wall_clock_stepped_back_during_the_block_leaves_its_time_whole) {
    installation home;
    home.register_user("UMA");
    set_byte(home, lines_per_block, 1);
    const std::string offset_file = home.root() + "/clock-offset";
    ASSERT_TRUE(kqtest::write_file(offset_file, "0"));
    kqtest::run_options options;
    options.home = home.home();
    options.working_dir = home.root();
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The sanitizer runtime wants to be loaded first; the clock comes before it here.
    options.extra_env = {"LD_PRELOAD=" + std::string(CLOCK_SHIM), "KQTEST_CLOCK_OFFSET_FILE=" + offset_file,
                         "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"};
    session s({"select", "1"}, options);
    const shown_line line = next_line(s);
    type_columns(s, line.text, 0, 10, {}, nullptr);
    // A day back, as a time server's correction or a user's change of the date would.
    ASSERT_TRUE(kqtest::write_file(offset_file, "-86400"));
    type_columns(s, line.text, 10, 78, {}, nullptr);
    s.key('\n');
    ASSERT_TRUE(s.wait_for("AVERAGE SPEED"));
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    const history_file file = split_history(home.read(history));
    ASSERT_EQ(file.records.size(), 1u) << home.read(history);
    static const std::regex short_time("\t\\|ERROR\\(s\\):0 TIME: [0-2]sec SPEED: .*");
    EXPECT_TRUE(std::regex_search(file.records[0], short_time)) << file.records[0];
    // The date stays the wall clock's, stepped back as it is.
    char yesterday[32];
    const std::time_t then = std::time(nullptr) - 86400;
    ctime_r(&then, yesterday);
    EXPECT_NE(file.records[0].find(std::string(yesterday, 10)), std::string::npos) << file.records[0];
}

TEST(typed_block, a_second_record_blanks_the_frame_of_the_first_but_never_the_name_line) {
    installation home;
    home.register_user("ANNE-MARIE");
    set_byte(home, lines_per_block, 1);
    session s(home, {"select", "1"});
    block_clock first, second;
    shown_line line = next_line(s);
    EXPECT_EQ(line.prefix, blue);
    type_line(s, line.text, {}, &first);
    line = next_line(s);
    first.last_seen = now();
    expect_report(report_above(s, line), "ANNE-MARIE", 0, 78, first);
    type_line(s, line.text, {}, &second);
    line = next_line(s);
    second.last_seen = now();
    expect_report(report_above(s, line), "ANNE-MARIE", 0, 78, second);
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);

    const history_file file = split_history(home.read(history));
    EXPECT_EQ(file.head, "ANNE-MARIE\n\n");
    ASSERT_EQ(file.records.size(), 2u) << home.read(history);
    expect_record(file.records[0], false, 0, 78, first);
    expect_record(file.records[1], true, 0, 78, second);
}

TEST(quit_key, tab_after_more_than_ten_seconds_records_the_block_and_reports_it) {
    installation home;
    home.register_user("KIM");
    set_byte(home, lines_per_block, 1);
    session s(home, {"select", "2"});
    block_clock first, second;
    shown_line line = next_line(s);
    type_line(s, line.text, {{3, slip::standing}}, &first);
    line = next_line(s);
    first.last_seen = now();
    // Three keys of the next block, then a pause: the quit block's figures are its own, so the
    // error left standing in the first block does not count again.
    type_columns(s, line.text, 0, 3, {}, &second);
    s.wait_reading(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(11500));
    second.last_sent = now();
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    second.last_seen = now();
    EXPECT_EQ(s.error(), "");
    const long shown = expect_report(screen_since_clear(s), "KIM", 0, 3, second);
    EXPECT_GE(shown, 11);

    const history_file file = split_history(home.read(history));
    EXPECT_EQ(file.head, "KIM\n\n");
    ASSERT_EQ(file.records.size(), 2u) << home.read(history);
    expect_record(file.records[0], false, 1, 78, first);
    EXPECT_EQ(expect_record(file.records[1], true, 0, 3, second), shown);
}

TEST(quit_key, tab_within_ten_seconds_records_nothing_and_ends_the_run) {
    installation home;
    home.register_user("BEA");
    set_byte(home, lines_per_block, 1);
    session s(home, {"select", "1"});
    const shown_line line = next_line(s);
    type_columns(s, line.text, 0, 3);
    s.wait_reading(true);
    const std::size_t mark = s.output().size();
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.error(), not_recorded);
    EXPECT_EQ(s.output_since(mark), quiet_quit_tail);
    EXPECT_EQ(home.read(history), "BEA\n\n");
}

// The own text of 100 bytes holds one practice line and a part of another: the end of the text,
// met while the second line is built, ends the run as a lesson ends, after the typed line has
// been reported and recorded, whether it completed its block or not.
class own_text_end : public ::testing::TestWithParam<int> {};

TEST_P(own_text_end, ends_the_run_normally_after_reporting_what_was_typed) {
    const int block = GetParam();
    installation home;
    home.register_user("LIN");
    set_byte(home, lines_per_block, block);
    const std::string text = own_text(100);
    home.write(own_file, text);
    session s(home, {"myown"});
    block_clock clock;
    const shown_line line = next_line(s);
    EXPECT_EQ(line.text, text.substr(0, 78));
    EXPECT_EQ(line.prefix, block == 1 ? blue : kqtest::reset);
    type_line(s, line.text, {}, &clock);
    EXPECT_EQ(s.wait_exit(), 0);
    clock.last_seen = now();
    EXPECT_EQ(s.error(), "");
    expect_report(screen_since_clear(s), "LIN", 0, 78, clock);
    const history_file file = split_history(home.read(history));
    ASSERT_EQ(file.records.size(), 1u) << home.read(history);
    expect_record(file.records[0], true, 0, 78, clock);
}

INSTANTIATE_TEST_SUITE_P(lines_per_block, own_text_end, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_lines_per_block";
                         });

// A text from elsewhere may hold a tab, a Windows line end or an escape sequence: none of them can
// be typed as shown, and an escape sequence would act on the terminal.
TEST(own_text_lesson, control_bytes_of_the_text_reach_the_line_as_blanks_and_signs) {
    installation home;
    home.register_user("LIN");
    set_byte(home, lesson_source, 0);
    home.write(own_file, "ab\tcd\033]0;owned\a\r\n" + own_text(200));
    session s(home, {"myown"});
    const shown_line line = next_line(s);
    ASSERT_GE(line.text.size(), 18u);
    EXPECT_EQ(line.text.substr(0, 5), "ab cd");
    EXPECT_EQ(line.text.substr(6, 8), "]0;owned");
    for (std::size_t column : {5, 14}) {
        EXPECT_TRUE(line.text[column] >= '!' && line.text[column] <= '/')
            << "column " << column << " of " << kqtest::shown(line.text);
    }
    for (char c : line.text) {
        EXPECT_TRUE(c >= 32 && c < 127) << "a control byte on the line " << kqtest::shown(line.text);
    }
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.terminal_bytes().find("\033]"), std::string::npos) << "the text's escape reached the terminal";
}

// The built-in lesson file's table fits the file, so its end met inside a lesson means a damaged
// file: the end-of-file message, status 1, and the block in progress neither reported nor
// recorded, even after a typed line.
struct damaged_lesson_case {
    int lines_per_block;
    std::size_t records;  // of the blocks completed before the end
};

TEST(built_in_lesson_end, a_lesson_file_cut_short_stops_the_run_with_the_end_of_file_message) {
    const std::string lessons = kqtest::read_image("vemlorlessons.txt");
    ASSERT_GT(lessons.size(), 120u);
    for (const damaged_lesson_case row : {damaged_lesson_case{1, 1}, damaged_lesson_case{2, 0}}) {
        SCOPED_TRACE(std::to_string(row.lines_per_block) + " lines per block");
        installation home;
        home.register_user("LIN");
        set_byte(home, lines_per_block, row.lines_per_block);
        // One practice line of lesson 1, and a part of the next.
        home.write("vemlorlessons.txt", lessons.substr(0, 120));
        session s(home, {"select", "1"});
        const shown_line line = next_line(s);
        type_line(s, line.text);
        EXPECT_EQ(s.wait_exit(), 1);
        EXPECT_EQ(s.error(), text_ran_out);
        const history_file file = split_history(home.read(history));
        EXPECT_EQ(file.records.size(), row.records) << home.read(history);
    }
}

// Not one practice line can be built: the run fails as a corrupt or empty text.
class own_text_too_short : public ::testing::TestWithParam<std::size_t> {};

TEST_P(own_text_too_short, stops_the_run_with_the_end_of_file_message) {
    installation home;
    home.register_user("LIN");
    home.write(own_file, own_text(GetParam()));
    session s(home, {"myown"});
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_EQ(s.error(), text_ran_out);
    EXPECT_EQ(home.read(history), "LIN\n\n");
}

INSTANTIATE_TEST_SUITE_P(bytes, own_text_too_short, ::testing::Values(0, 50),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::to_string(info.param) + "_bytes";
                         });

TEST(own_text_lesson, random_mode_reads_the_own_text_in_order) {
    installation home;
    home.register_user("LEE");
    set_byte(home, practice_mode, 0);
    set_byte(home, lines_per_block, 1);
    const std::string text = own_text(400);
    home.write(own_file, text);
    session s(home, {"myown"});
    shown_line line = next_line(s);
    EXPECT_EQ(line.text, text.substr(0, 78));
    type_line(s, line.text);
    line = next_line(s);
    EXPECT_EQ(line.text, text.substr(78, 78));
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(home.settings()[1], 0);
}

// Every way into a typing run while the own text is the lesson source types the own text.
struct own_source_case {
    const char* name;
    std::vector<std::string> args;
    const char* answer;  // at the lesson prompt; null where no menu may appear
    std::string error;   // standard error before the quit
};

void PrintTo(const own_source_case& row, std::ostream* out) { *out << row.name; }

class own_text_source : public ::testing::TestWithParam<own_source_case> {};

TEST_P(own_text_source, types_the_own_text_from_its_start) {
    const own_source_case& row = GetParam();
    installation home;
    home.register_user("MAX");
    set_byte(home, lesson_source, 0);
    const std::string text = own_text(200);
    home.write(own_file, text);
    session s(home, row.args);
    if (row.answer) {
        ASSERT_TRUE(s.wait_for("Enter command >>")) << s.output();
        s.line(row.answer);
    }
    const shown_line line = next_line(s);
    EXPECT_EQ(line.text, text.substr(0, 78));
    const bool menu = s.output().find("LESSONS, use command") != std::string::npos;
    EXPECT_EQ(menu, row.answer != nullptr) << s.output();
    EXPECT_EQ(s.error(), row.error);
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.error(), row.error + not_recorded);
}

INSTANTIATE_TEST_SUITE_P(
    commands, own_text_source,
    ::testing::Values(own_source_case{"no_word", {}, nullptr, ""},
                      own_source_case{"ls", {"ls"}, "select 5", ""},
                      own_source_case{"select_3", {"select", "3"}, nullptr, redirected},
                      own_source_case{"select_letters", {"select", "abc"}, nullptr, redirected}),
    [](const ::testing::TestParamInfo<own_source_case>& info) { return std::string(info.param.name); });

// The block log names the lesson of a block of the own text "own", whichever way the run
// reached that text.
class own_text_logged : public ::testing::TestWithParam<own_source_case> {};

TEST_P(own_text_logged, the_block_log_row_names_the_lesson_own) {
    const own_source_case& row = GetParam();
    installation home;
    home.register_user("MAX");
    if (row.args.empty() || row.args[0] != "myown") set_byte(home, lesson_source, 0);
    set_byte(home, lines_per_block, 1);
    // One practice line and a part of another: the run ends once the line is recorded.
    home.write(own_file, own_text(100));
    session s(home, row.args);
    if (row.answer) {
        ASSERT_TRUE(s.wait_for("Enter command >>")) << s.output();
        s.line(row.answer);
    }
    const shown_line line = next_line(s);
    type_line(s, line.text);
    EXPECT_EQ(s.wait_exit(), 0);
    const std::string log = home.read("speed/blocks.tsv");
    const std::size_t row_start = log.find('\n') + 1;
    ASSERT_GT(log.size(), row_start) << log;
    const std::size_t lesson = log.find('\t', row_start) + 1;
    EXPECT_EQ(log.substr(lesson, log.find('\t', lesson) - lesson), "own") << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

INSTANTIATE_TEST_SUITE_P(
    commands, own_text_logged,
    ::testing::Values(own_source_case{"myown", {"myown"}, nullptr, ""},
                      own_source_case{"select_3", {"select", "3"}, nullptr, ""},
                      own_source_case{"ls", {"ls"}, "select 5", ""},
                      own_source_case{"no_word", {}, nullptr, ""}),
    [](const ::testing::TestParamInfo<own_source_case>& info) { return std::string(info.param.name); });

TEST(built_in_switch, cch_writes_the_source_shows_the_menu_and_clears_the_screen_after_the_prompt) {
    installation home;
    home.register_user("SAM");
    set_byte(home, lesson_source, 0);
    const std::string text = own_text(200);
    home.write(own_file, text);
    session s(home, {"cch"});
    ASSERT_TRUE(s.wait_for("Enter command >>")) << s.output();
    EXPECT_EQ(home.settings()[4], 1);
    EXPECT_NE(s.output().find("LESSONS, use command <select 'lesson number' to make a choice: \n"
                              "1:  Beginner lessons\n"),
              std::string::npos)
        << s.output();
    s.line("select 1");
    const shown_line line = next_line(s);
    const std::string out = s.output();
    const std::string answered = "Enter command >>select 1\n";
    const std::size_t at = out.rfind(answered);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at + answered.size()),
              "\n" + kqtest::clear_sequence + kqtest::reset + line.text + "\n");
    EXPECT_NE(line.text, text.substr(0, 78));
    const std::string lessons = kqtest::read_file(KEYQUILL_LESSON_FILE);
    std::string first_row = lessons.substr(0, lessons.find('\n'));
    first_row.resize(std::min<std::size_t>(first_row.size(), 77));
    EXPECT_EQ(line.text.compare(0, first_row.size(), first_row), 0)
        << "lesson 1 begins with\n" << first_row << "\nthe first line shown is\n" << line.text;
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
}

struct refused_number_case {
    const char* argument;
    const char* error;
};

void PrintTo(const refused_number_case& row, std::ostream* out) { *out << "select " << row.argument; }

class lesson_number_argument : public ::testing::TestWithParam<refused_number_case> {};

TEST_P(lesson_number_argument, out_of_range_is_refused_before_the_run) {
    installation home;
    home.register_user("NED");
    session s(home, {"select", GetParam().argument});
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_EQ(s.error(), GetParam().error);
    EXPECT_EQ(home.read(history), "NED\n\n");
}

INSTANTIATE_TEST_SUITE_P(
    select, lesson_number_argument,
    ::testing::Values(refused_number_case{"16", "Lesson number does not exist\n"},
                      refused_number_case{"0", "Fatal Error: Argument not in range <1-50> OR invalid\n"}),
    [](const ::testing::TestParamInfo<refused_number_case>& info) {
        return std::string("select_") + info.param.argument;
    });

TEST(unregistered_run, is_refused_with_the_hint_to_mkuser) {
    installation home;
    set_byte(home, first_run, 1);  // no welcome in the way; the history file is still empty
    session s(home, {"select", "3"});
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_EQ(s.error(), "No user exists yet, use <command mkuser \"username\"> to add new user\n");
}

TEST(registration_warning, answered_n_ends_the_run_and_changes_nothing) {
    installation home;
    home.register_user("OLD");
    const std::string settings = home.settings();
    session s(home, {"mkuser", "new"});
    ASSERT_TRUE(s.wait_for(warning)) << s.output();
    s.line("n");
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_TRUE(ends_with(s.output(), warning + "n\n")) << s.output();
    EXPECT_EQ(s.error(), "");
    EXPECT_EQ(home.read(history), "OLD\n\n");
    EXPECT_EQ(home.settings(), settings);
}

TEST(registration_warning, answered_y_replaces_the_history_with_the_new_name) {
    installation home;
    home.register_user("OLD");
    home.write(history, "OLD\n\n\t+--- an old record ---+\n");
    session s(home, {"mkuser", "new-2"});
    ASSERT_TRUE(s.wait_for(warning)) << s.output();
    s.line("y");
    ASSERT_TRUE(s.wait_for("\nNEW-2 written with success\n")) << s.output() << s.error();
    ASSERT_TRUE(s.wait_for("Enter command >>")) << s.output();
    EXPECT_EQ(home.read(history), "NEW-2\n\n");
    EXPECT_EQ(home.settings()[0], 1);
}

// Registering over a user replaces the user's block log and places of continue with the
// history: the warning, whose own words name only the history, follows a line that says so
// whenever the log holds rows. A user left by a soft reset is replaced without a warning, and
// the log goes all the same.
TEST(registration_warning, over_a_user_empties_the_block_log_and_says_so_first) {
    const std::string note =
        "\nThe block log speed/blocks.tsv is emptied with the history <copy and save blocks.tsv "
        "if you would need it in future>";
    const std::string header = kqtest::read_image("speed/blocks.tsv");
    const std::string log = header +
                            "2026-03-02T18:40:11+01:00\t-\t-\t-\t250\t3\t-\t60\t50.000\t235.00\t47.00\t98.80\t\t\n";
    const std::string places = positions_header_line + "last 6\nlesson 6 4000\n";
    struct registration_case {
        const char* what;
        std::string log_before;
        int flag;
        std::string answer;    // to the warning; empty where none comes
        std::string asked;     // what the terminal shows between the start-up and the answer
        bool replaced;
    };
    const std::vector<registration_case> cases = {
        {"rows, answered y", log, 1, "y", note + warning, true},
        {"rows, answered n", log, 1, "n", note + warning, false},
        {"only the header", header, 1, "y", warning, true},
        {"the flag reset to 0", log, 0, "", "", true},
    };
    std::vector<std::unique_ptr<installation>> homes;
    std::vector<std::unique_ptr<session>> runs;
    for (const registration_case& c : cases) {
        homes.push_back(std::make_unique<installation>());
        homes.back()->register_user("OLD");
        homes.back()->write(history, "OLD\n\n\t+--- an old record ---+\n");
        homes.back()->write("speed/blocks.tsv", c.log_before);
        homes.back()->write("speed/positions.txt", places);
        set_byte(*homes.back(), first_run, c.flag);
        runs.push_back(std::make_unique<session>(*homes.back(), std::vector<std::string>{"mkuser", "new"}));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const registration_case& c = cases[i];
        SCOPED_TRACE(c.what);
        session& s = *runs[i];
        if (c.flag == 0) {
            ASSERT_TRUE(s.wait_for("WELCOME!!!")) << s.output();
            for (const char* answer : {"n", "", "n", ""}) s.line(answer);
        } else {
            ASSERT_TRUE(s.wait_for(warning)) << s.output();
            EXPECT_EQ(kqtest::after_start_up(*homes[i], s.output()), c.asked);
            s.line(c.answer);
        }
        if (c.replaced) {
            ASSERT_TRUE(s.wait_for("\nNEW written with success\n")) << s.output() << s.error();
            ASSERT_TRUE(s.wait_for("Enter command >>")) << s.output();
            if (c.flag == 0) {
                EXPECT_EQ(s.output().find("WARNING"), std::string::npos);
            }
        } else {
            EXPECT_EQ(s.wait_exit(), 1);
        }
        EXPECT_EQ(homes[i]->read(history), c.replaced ? "NEW\n\n" : "OLD\n\n\t+--- an old record ---+\n");
        EXPECT_EQ(homes[i]->read("speed/blocks.tsv"), c.replaced ? header : c.log_before);
        EXPECT_EQ(homes[i]->read("speed/positions.txt"), c.replaced ? positions_header_line : places);
    }
}

TEST(registration_warning, a_name_of_80_characters_is_registered_whole) {
    installation home;
    home.register_user("OLD");
    session s(home, {"mkuser", std::string(80, 'b')});
    ASSERT_TRUE(s.wait_for(warning)) << s.output();
    s.line("y");
    ASSERT_TRUE(s.wait_for(std::string(80, 'B') + " written with success\n")) << s.output() << s.error();
    // The message comes before the file is closed: the menu's prompt comes after.
    ASSERT_TRUE(s.wait_for("Enter command >>")) << s.output();
    EXPECT_EQ(home.read(history), std::string(80, 'B') + "\n\n");
}

struct refused_name_case {
    const char* label;
    std::string name;
    std::string error;
};

void PrintTo(const refused_name_case& row, std::ostream* out) { *out << row.label; }

class user_name_length : public ::testing::TestWithParam<refused_name_case> {};

TEST_P(user_name_length, is_refused_after_the_warning_and_leaves_the_history_alone) {
    installation home;
    home.register_user("OLD");
    session s(home, {"mkuser", GetParam().name});
    ASSERT_TRUE(s.wait_for(warning)) << s.output();
    s.line("y");
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_EQ(s.error(), GetParam().error);
    EXPECT_EQ(home.read(history), "OLD\n\n");
}

INSTANTIATE_TEST_SUITE_P(
    names, user_name_length,
    ::testing::Values(
        refused_name_case{"one_character", "x", "X too short, cannot be a user name\n"},
        refused_name_case{"81_characters", std::string(81, 'a'),
                          std::string(81, 'A') + " too long, cannot be a user name\n"}),
    [](const ::testing::TestParamInfo<refused_name_case>& info) { return std::string(info.param.label); });

// A damaged lines-per-block byte stops the run before any lesson file is touched: the own text,
// which the cleaning pass would rewrite, keeps its non-ASCII bytes.
class damaged_block_length : public ::testing::TestWithParam<int> {};

TEST_P(damaged_block_length, stops_the_run_before_the_lesson_file_is_touched) {
    installation home;
    home.register_user("OLA");
    set_byte(home, lesson_source, 0);
    set_byte(home, lines_per_block, GetParam());
    const std::string text = "caf\xc3\xa9 " + own_text(200);
    home.write(own_file, text);
    session s(home, {});
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_EQ(s.error(),
              "Fatal Error, lines per block must be 1 to 50, use <keyquill chblk number> or "
              "<keyquill reset>\n");
    EXPECT_EQ(home.read(own_file), text);
}

INSTANTIATE_TEST_SUITE_P(stored, damaged_block_length, ::testing::Values(0, 51, 200),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "byte_" + std::to_string(info.param);
                         });

}  // namespace

// ---- keyquill continue ----------------------------------------------------------------------

namespace {

using kqtest::after_prose_line;
using kqtest::first_prose_line;
using kqtest::last_prose_line_start;
using kqtest::last_log_row;
using kqtest::next_text_row;
using kqtest::text_row;
using kqtest::type_text_row;

const std::string positions = "speed/positions.txt";
const std::string positions_header = "keyquill positions 1\n";
// Lesson 6 of the position table, which every layout of the lesson file keeps.
constexpr std::size_t lesson6_offset = 554321;
constexpr std::size_t lesson6_length = 19564;
const std::string lesson6_wrap = "\033[35mEnd of lesson 6, back to its start\033[0m\n";
const std::string own_text_wrap = "\033[35mEnd of your own text, back to its start\033[0m\n";

std::string lesson6_text() {
    return kqtest::read_image("vemlorlessons.txt").substr(lesson6_offset, lesson6_length);
}

// The same practice line, built from the same bytes: only the newline and start symbols, drawn
// afresh for every line, may differ, and both are characters from '!' to '.'.
bool same_line(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool symbols = a[i] >= '!' && a[i] <= '.' && b[i] >= '!' && b[i] <= '.';
        if (a[i] != b[i] && !symbols) return false;
    }
    return true;
}

// The first practice line of a lesson, as select shows it.
std::string first_line_of_select(const installation& home, const std::string& lesson) {
    session s(home, {"select", lesson});
    const std::string text = next_line(s).text;
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    return text;
}

void quit_unrecorded(session& s) {
    s.key('\t');
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.error(), not_recorded);
}

}  // namespace

TEST(continue_command, a_second_run_of_continue_6_begins_where_the_first_reported_its_last_block) {
    installation home;
    home.register_user("ZOE");
    set_byte(home, lines_per_block, 1);
    const std::string lesson_start = first_line_of_select(home, "6");
    // Random mode is set: continue reads in order all the same, and leaves the setting alone.
    set_byte(home, practice_mode, 0);
    const std::string settings = home.settings();

    session first(home, {"continue", "6"});
    std::vector<text_row> shown;
    for (int i = 0; i < 3; ++i) {
        shown.push_back(next_text_row(first));
        if (i < 2) type_text_row(first, shown.back());
    }
    quit_unrecorded(first);
    const std::string lesson6 = lesson6_text();
    EXPECT_EQ(shown[0].text, first_prose_line(lesson6, 0));
    EXPECT_EQ(shown[1].text, first_prose_line(lesson6, after_prose_line(lesson6, 0)));
    EXPECT_EQ(home.settings(), settings);
    EXPECT_EQ(home.read(positions), positions_header + "last 6\nlesson 6 " +
                                        std::to_string(after_prose_line(lesson6, after_prose_line(lesson6, 0))) + "\n");
    const std::vector<std::string> row = last_log_row(home);
    ASSERT_GE(row.size(), 3u);
    EXPECT_EQ(row[1], "6");
    EXPECT_EQ(row[2], "standard");

    session second(home, {"continue", "6"});
    const text_row resumed = next_text_row(second);
    EXPECT_EQ(resumed.text, shown[2].text);
    EXPECT_EQ(resumed.prefix, kqtest::blue);
    quit_unrecorded(second);

    // select starts at the lesson's first byte as ever, in its own lines, and its reports leave
    // the places alone.
    const std::string noted_before = home.read(positions);
    set_byte(home, practice_mode, 1);
    session selected(home, {"select", "6"});
    const shown_line line = next_line(selected);
    EXPECT_TRUE(same_line(line.text, lesson_start)) << line.text;
    type_line(selected, line.text);
    next_line(selected);
    quit_unrecorded(selected);
    EXPECT_EQ(home.read(positions), noted_before);
}

// A quit never skips text: a quit too early to be recorded leaves the place at the end of the
// last reported block, so the whole unrecorded block comes again; a recorded quit leaves it at
// the start of the line that was being typed.
TEST(continue_command, a_quit_mid_block_never_skips_text) {
    installation home;
    home.register_user("ZOE");
    set_byte(home, lines_per_block, 2);
    session first(home, {"continue", "6"});
    std::vector<text_row> shown;
    for (int i = 0; i < 4; ++i) {
        shown.push_back(next_text_row(first));
        EXPECT_EQ(shown.back().prefix, i % 2 == 1 ? kqtest::blue : kqtest::reset) << "line " << i + 1;
        if (i < 3) type_text_row(first, shown.back());
    }
    quit_unrecorded(first);

    session second(home, {"continue", "6"});
    text_row line = next_text_row(second);
    EXPECT_EQ(line.text, shown[2].text);
    type_text_row(second, line);
    line = next_text_row(second);
    EXPECT_EQ(line.text, shown[3].text);
    for (char c : line.asked().substr(0, 5)) second.key(c);
    second.wait_reading(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(11500));
    second.key('\t');
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(second.error(), "");
    EXPECT_NE(screen_since_clear(second).find("ZOE"), std::string::npos) << "no report of the quit block";

    session third(home, {"continue", "6"});
    line = next_text_row(third);
    EXPECT_EQ(line.text, shown[3].text);
    quit_unrecorded(third);
}

// At the lesson's end the run goes on from the lesson's start, on a line of its own between the
// report and the next practice line; `continue` alone takes the lesson continued last.
TEST(continue_command, the_end_of_the_lesson_wraps_to_its_start_and_says_so_in_one_line) {
    installation home;
    home.register_user("ZOE");
    set_byte(home, lines_per_block, 1);
    const std::string lesson6 = lesson6_text();
    const std::string lesson_start = first_prose_line(lesson6, 0);
    // The place of the lesson's last line.
    const std::size_t at = last_prose_line_start(lesson6);
    home.write(positions, positions_header + "last 6\nlesson 6 " + std::to_string(at) + "\n");
    session s(home, {"continue"});
    const text_row last = next_text_row(s);
    EXPECT_EQ(last.text, first_prose_line(lesson6, at));
    EXPECT_EQ(s.output().find(lesson6_wrap), std::string::npos) << "said before the lesson's end";
    type_text_row(s, last);
    const text_row wrapped = next_text_row(s);
    EXPECT_EQ(wrapped.text, lesson_start);
    EXPECT_TRUE(ends_with(screen_since_clear(s), lesson6_wrap + kqtest::blue + wrapped.text + "\n"))
        << screen_since_clear(s);
    EXPECT_EQ(s.output().find(lesson6_wrap), s.output().rfind(lesson6_wrap)) << "said more than once";
    quit_unrecorded(s);

    // A place at or past the end, which the last line of a lesson leaves or a hand may write,
    // goes round at once, however far past the end it lies.
    for (const std::string& place : {std::to_string(lesson6_length), std::to_string(lesson6_length + 40),
                                     std::string("20000000000000"), std::string("999999999999999999")}) {
        SCOPED_TRACE("lesson 6 " + place);
        home.write(positions, positions_header + "last 6\nlesson 6 " + place + "\n");
        session again(home, {"continue", "6"});
        const text_row first = next_text_row(again);
        EXPECT_EQ(kqtest::after_start_up(home, again.output()), lesson6_wrap + kqtest::blue + first.text + "\n");
        EXPECT_EQ(first.text, lesson_start);
        quit_unrecorded(again);
    }
}

// A practice line stops at the lesson's end, and never takes the lesson after it in the file: the
// run says so before the next line, which begins at the lesson's start, and the places it notes
// are the lesson's end and then a place in the lesson's start.
TEST(continue_command, a_line_stops_at_the_lessons_end_and_the_next_begins_at_its_start) {
    installation home;
    home.register_user("ZOE");
    set_byte(home, lines_per_block, 1);
    const std::string lesson6 = lesson6_text();
    ASSERT_EQ(lesson6.back(), '\n');
    const std::size_t at = last_prose_line_start(lesson6);
    const std::string last_words = lesson6.substr(at, lesson6.size() - 1 - at);
    ASSERT_LT(last_words.size(), 78u);
    home.write(positions, positions_header + "last 6\nlesson 6 " + std::to_string(at) + "\n");
    session s(home, {"continue", "6"});
    const text_row line = next_text_row(s);
    EXPECT_EQ(line.text, last_words);
    EXPECT_EQ(kqtest::after_start_up(home, s.output()), kqtest::blue + line.text + "\n");
    type_text_row(s, line);
    const text_row wrapped = next_text_row(s);
    EXPECT_EQ(wrapped.text, first_prose_line(lesson6, 0));
    EXPECT_EQ(home.read(positions), positions_header + "last 6\nlesson 6 " + std::to_string(lesson6_length) + "\n");
    type_text_row(s, wrapped);
    next_text_row(s);
    EXPECT_EQ(s.output().find(lesson6_wrap), s.output().rfind(lesson6_wrap)) << "said more than once";
    quit_unrecorded(s);
    EXPECT_EQ(home.read(positions),
              positions_header + "last 6\nlesson 6 " + std::to_string(after_prose_line(lesson6, 0)) + "\n");
}

// A place no seek can reach is the lesson's end like any other place past it: the run shows the
// lesson's own start, logs its blocks as that lesson, and notes where it goes on from there.
TEST(continue_command, a_place_far_past_the_lessons_end_starts_the_lesson_and_moves_on) {
    installation home;
    home.register_user("ZOE");
    set_byte(home, lines_per_block, 1);
    const std::string lesson9 = kqtest::read_image("vemlorlessons.txt").substr(981407, 208614);
    const std::size_t first_end = lesson9.find('\n');
    ASSERT_LE(first_end, 78u);
    ASSERT_NE(lesson9[0], ' ');
    std::size_t second_start = first_end + 1;
    while (lesson9[second_start] == '\n') ++second_start;
    home.write(positions, positions_header + "last 9\nlesson 9 20000000000000\n");
    session s(home, {"continue"});
    const text_row first = next_text_row(s);
    EXPECT_EQ(first.text, lesson9.substr(0, first_end));
    EXPECT_EQ(kqtest::after_start_up(home, s.output()),
              "\033[35mEnd of lesson 9, back to its start\033[0m\n" + kqtest::blue + first.text + "\n");
    type_text_row(s, first);
    next_text_row(s);
    quit_unrecorded(s);
    const std::vector<std::string> row = last_log_row(home);
    ASSERT_GE(row.size(), 2u);
    EXPECT_EQ(row[1], "9");
    EXPECT_EQ(home.read(positions), positions_header + "last 9\nlesson 9 " + std::to_string(second_start) + "\n");
}

// The own text goes on while it is the same text; its last piece is a line like any other, after
// which the run goes round to its start. Another text of the same size starts at its beginning.
TEST(continue_command, the_own_text_goes_on_only_while_it_is_the_same_text) {
    installation home;
    home.register_user("ZOE");
    set_byte(home, lines_per_block, 1);
    set_byte(home, lesson_source, 0);
    const std::string text = own_text(200);
    home.write(own_file, text);
    const std::size_t second_at = after_prose_line(text, 0);
    const std::size_t third_at = after_prose_line(text, second_at);
    ASSERT_GE(after_prose_line(text, third_at), text.size()) << "the text is three lines";
    session first(home, {"continue"});
    text_row line = next_text_row(first);
    EXPECT_EQ(line.text, first_prose_line(text, 0));
    type_text_row(first, line);
    EXPECT_EQ(next_text_row(first).text, first_prose_line(text, second_at));
    quit_unrecorded(first);

    // By its word, the own text goes on whatever the source says.
    set_byte(home, lesson_source, 1);
    session second(home, {"continue", "own"});
    line = next_text_row(second);
    EXPECT_EQ(line.text, first_prose_line(text, second_at));
    EXPECT_EQ(second.error(), "");
    type_text_row(second, line);
    line = next_text_row(second);
    EXPECT_EQ(line.text, first_prose_line(text, third_at));
    type_text_row(second, line);
    line = next_text_row(second);
    EXPECT_EQ(line.text, first_prose_line(text, 0));
    EXPECT_TRUE(ends_with(screen_since_clear(second), own_text_wrap + kqtest::blue + line.text + "\n"))
        << screen_since_clear(second);
    // Typed once more, the text's place is its second line.
    type_text_row(second, line);
    EXPECT_EQ(next_text_row(second).text, first_prose_line(text, second_at));
    second.key('\t');
    EXPECT_EQ(second.wait_exit(), 0);

    std::string changed = text;
    changed[100] = changed[100] == 'k' ? 'j' : 'k';
    home.write(own_file, changed);
    session third(home, {"continue", "own"});
    EXPECT_EQ(next_text_row(third).text, first_prose_line(changed, 0));
    quit_unrecorded(third);
}

// Whatever stands in the positions file's place, the run starts at the lesson's beginning and
// neither follows a link nor waits on a FIFO; a report then writes a sound file.
TEST(continue_command, a_damaged_positions_file_is_ignored_and_the_lesson_starts_at_its_beginning) {
    installation home;
    home.register_user("ZOE");
    set_byte(home, lines_per_block, 1);
    const std::string lesson_start = first_prose_line(lesson6_text(), 0);
    const std::string elsewhere = home.root() + "/elsewhere";
    const std::string sound = positions_header + "last 6\nlesson 6 4000\n";
    const struct {
        const char* what;
        std::function<void()> make;
    } rows[] = {
        {"a file cut short", [&] { home.write(positions, sound.substr(0, sound.size() - 3)); }},
        {"a number that is no number", [&] { home.write(positions, positions_header + "lesson 6 4x00\n"); }},
        {"a link to a sound file", [&] {
             kqtest::write_file(elsewhere, sound);
             symlink(elsewhere.c_str(), home.path(positions).c_str());
         }},
        {"a FIFO", [&] { mkfifo(home.path(positions).c_str(), 0644); }},
        {"a huge file", [&] { home.write(positions, sound + std::string(100000, '\n')); }},
    };
    bool typed = false;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        unlink(home.path(positions).c_str());
        row.make();
        session s(home, {"continue", "6"});
        const text_row line = next_text_row(s);
        EXPECT_EQ(line.text, lesson_start);
        if (!typed) {
            // The first report replaces the damaged file with a sound one.
            typed = true;
            type_text_row(s, line);
            next_text_row(s);
            static const std::regex noted("keyquill positions 1\nlast 6\nlesson 6 [1-9][0-9]*\n");
            EXPECT_TRUE(std::regex_match(home.read(positions), noted)) << home.read(positions);
        }
        quit_unrecorded(s);
    }
    EXPECT_EQ(kqtest::read_file(elsewhere), sound);
}
