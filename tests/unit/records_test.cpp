// Speed figures, the elapsed-time text, the history file and the registered user.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/records/history_file.hpp"
#include "src/records/speed_report.hpp"
#include "src/records/user.hpp"
#include "src/settings/settings_file.hpp"
#include "tests/support/models.hpp"
#include "tests/unit/support.hpp"

namespace {

using namespace kqtest;

// Splits at each line feed and leaves the line feeds out. An empty line between two line feeds is
// kept, so "a\n\nb\n" gives "a", "" and "b"; an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The condition finds the next line feed and stores its place in end before the body uses it;
    // start then moves one past it. The loop stops with start at the first character after the
    // last line feed.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // A text that ends in a line feed leaves start equal to the size, so no extra empty line is
    // added. This is why a record ending in "\n\n" counts as five lines, the fifth one empty, and
    // not six.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Every test works in a folder of its own, laid out like an installation: the settings file as
// shipped and an empty speed history.
class records : public work_folder {
protected:
    // A fatal failure inside the base SetUp only returns from that function, so the wrapper is
    // needed to stop here too. The steps after it use relative paths and so depend on the current
    // folder, and the folder speed must exist before the history file can be written into it.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(work_folder::SetUp());
        ASSERT_EQ(mkdir("speed", 0755), 0);
        // The length is given because the first byte is zero: built from the bare literal, the
        // string would end there and be empty. That zero in byte 0 also means that test_new_user
        // asks no question unless a test writes another flag.
        write_file(keyquill::settings_file_name, std::string("\x00\x01\x04\x00\x01\x01", 6));
        write_file(history, "");
    }

    // The path is relative, so a child process has to run in the same folder to find the file. As
    // a member with an initialiser it is set before SetUp uses it.
    const std::string history = "./speed/user_speed.info";
};

const char* const files_missing = "Fatal Error, Some files are missing\n";

TEST(seconds_to_hms, writes_hours_minutes_and_seconds_with_their_unit_words) {
    struct row {
        std::int64_t seconds;
        const char* text;
    };
    // The rows sit on both sides of each change of unit (59 and 60, 3599 and 3600) and of each
    // change from singular to plural. 7322 is 2 * 3600 + 2 * 60 + 2. Once a larger unit appears
    // the smaller ones stay, even at 0, and hours are not turned into days: 360000 gives 100hrs.
    const std::vector<row> rows = {
        {0, "0sec"},
        {1, "1sec"},
        {2, "2secs"},
        {59, "59secs"},
        {60, "1min:0sec"},
        {61, "1min:1sec"},
        {62, "1min:2secs"},
        {119, "1min:59secs"},
        {120, "2mins:0sec"},
        {121, "2mins:1sec"},
        {3599, "59mins:59secs"},
        {3600, "1hr:0min:0sec"},
        {3601, "1hr:0min:1sec"},
        {3602, "1hr:0min:2secs"},
        {3660, "1hr:1min:0sec"},
        {3661, "1hr:1min:1sec"},
        {3720, "1hr:2mins:0sec"},
        {7200, "2hrs:0min:0sec"},
        {7322, "2hrs:2mins:2secs"},
        {86399, "23hrs:59mins:59secs"},
        {360000, "100hrs:0min:0sec"},
    };
    for (const row& r : rows) {
        char text[64];
        // The filler makes a missing terminator visible: without one, the text read back would run
        // on into the Z characters instead of ending at a zero that happened to be in the buffer.
        std::memset(text, 'Z', sizeof text);
        keyquill::seconds_to_hms(r.seconds, text);
        EXPECT_EQ(std::string(text), r.text) << r.seconds << " seconds";
    }
}

TEST(seconds_to_hms, the_largest_32_bit_time_fits_twenty_four_characters) {
    char text[64];
    std::memset(text, 'Z', sizeof text);
    // 4294967295 seconds are 1193046 * 3600 + 1695, and 1695 is 28 * 60 + 15. The text takes
    // indexes 0 to 23 and its terminator index 24.
    keyquill::seconds_to_hms(UINT32_MAX, text);
    EXPECT_EQ(std::string(text), "1193046hrs:28mins:15secs");
    // The 39 bytes from index 25 on must still hold the filler; the text comparison alone would
    // not notice a write behind the terminator.
    EXPECT_EQ(std::string(text + 25, sizeof text - 25), std::string(sizeof text - 25, 'Z'))
        << "wrote past the 25 bytes callers give";
}

std::string figure(float value) {
    // printf may write a NaN with a sign, depending on how the value came about, so it gets one
    // fixed spelling here.
    if (std::isnan(value)) return "nan";
    char text[40];
    // Nine significant digits are enough to tell any two different floats apart, so equal texts
    // mean equal values, not merely close ones.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Comparing text lets the NaN rows match, which == on the floats would never do, and one failure
// message shows all four figures together.
std::string figures_text(const keyquill::speed_figures& f) {
    return "gross " + figure(f.gross) + ", net " + figure(f.net) + ", accuracy " +
           figure(f.accuracy) + ", net wpm " + figure(f.net_wpm);
}

// Single precision shows in the last digits (45.7846146, 90.6250076); no time or no key gives
// infinities and 0/0 rather than a stop.
TEST(compute_figures, gives_the_single_precision_figures) {
    struct row {
        std::uint32_t elapsed;
        std::int32_t errors;
        float keystrokes;
        const char* figures;
    };
    // For 65 seconds, 2 errors and 250 keystrokes, gross is 250 * 60 / 65 = 230.77 and net is 248
    // * 60 / 65 = 228.92. Accuracy is net over gross, 99.2 percent, and net words per minute are
    // net / 5 = 45.78. The UINT32_MAX row also shows that the time is taken as unsigned: a signed
    // reading would turn the speeds negative.
    const std::vector<row> rows = {
        {60, 0, 300.0f, "gross 300, net 300, accuracy 100, net wpm 60"},
        {60, 30, 300.0f, "gross 300, net 270, accuracy 90, net wpm 54"},
        {65, 2, 250.0f, "gross 230.769226, net 228.92308, accuracy 99.2000046, net wpm 45.7846146"},
        {7, 3, 32.0f, "gross 274.285706, net 248.571426, accuracy 90.625, net wpm 49.7142868"},
        {7, 7, 32.0f, "gross 274.285706, net 214.285721, accuracy 78.1250076, net wpm 42.8571434"},
        {7, 9, 96.0f, "gross 822.857117, net 745.714294, accuracy 90.6250076, net wpm 149.142853"},
        {241, 0, 576.0f, "gross 143.402496, net 143.402496, accuracy 100, net wpm 28.6805"},
        {160, 0, 3.0f, "gross 1.125, net 1.125, accuracy 100, net wpm 0.224999994"},
        {3725, 10, 5000.0f, "gross 80.536911, net 80.3758392, accuracy 99.8000031, net wpm 16.0751686"},
        {1, 0, 1.0f, "gross 60, net 60, accuracy 100, net wpm 12"},
        {UINT32_MAX, 1, 1000000.0f,
         "gross 0.0139698386, net 0.0139698246, accuracy 99.9999008, net wpm 0.00279396493"},
        {30, 5, 5.0f, "gross 10, net 0, accuracy 0, net wpm 0"},  // every key wrong
        {10, 0, 0.0f, "gross 0, net 0, accuracy nan, net wpm 0"},  // no key at all
        {0, 0, 10.0f, "gross inf, net inf, accuracy nan, net wpm inf"},  // no time
        {0, 5, 5.0f, "gross inf, net nan, accuracy nan, net wpm nan"},  // no time, nothing right
        {0, 0, 0.0f, "gross nan, net nan, accuracy nan, net wpm nan"},
    };
    for (const row& r : rows)
        EXPECT_EQ(figures_text(keyquill::compute_figures(r.elapsed, r.errors, r.keystrokes)), r.figures)
            << "elapsed " << r.elapsed << ", errors " << r.errors << ", keystrokes " << r.keystrokes;
}

TEST(compute_figures, accuracy_is_the_ratio_of_the_two_speeds) {
    // (32 - 7) / 32 would print 78.12; the ratio of the rounded speeds prints 78.13.
    char text[16];
    // 78.125 can be held exactly in binary, so with two decimals it is a tie that goes to the even
    // digit, 78.12. The ratio of the two rounded speeds lands one float step higher, at
    // 78.1250076, and that is no longer a tie.
    std::snprintf(text, sizeof text, "%.2f",
                  static_cast<double>(keyquill::compute_figures(7, 7, 32.0f).accuracy));
    EXPECT_STREQ(text, "78.13");
    // Double precision would print 90.63.
    std::snprintf(text, sizeof text, "%.2f",
                  static_cast<double>(keyquill::compute_figures(7, 3, 32.0f).accuracy));
    // Here the float result is exactly 90.625, so the tie goes to the even digit 2. Anything
    // slightly above it would print 90.63.
    EXPECT_STREQ(text, "90.62");
}

// The dates ctime gives for the seconds from..to, without their line ends.
std::set<std::string> dates_between(std::time_t from, std::time_t to) {
    std::set<std::string> dates;
    // Both ends are included, so a clock that ticks between the two readings around a write still
    // leaves the written date in the set. When from is later than to, the set is empty.
    for (std::time_t t = from; t <= to; ++t) {
        // ctime returns a pointer to storage that its next call reuses, so the text is copied into
        // a string at once.
        std::string text = std::ctime(&t);
        dates.insert(text.substr(0, text.size() - 1));
    }
    return dates;
}

// The date as ctime writes it: "Www Mmm dd hh:mm:ss yyyy", the day filled with a blank.
bool is_date(const std::string& text) {
    // A stands for a capital, a for a small letter, 9 for a digit, _ for a digit or a blank, and
    // any other character for itself. Only the shape is checked: "Xyz Abc 99 99:99:99 9999" would
    // pass, so a test that cares about the value compares it with dates_between.
    const std::string form = "Aaa Aaa _9 99:99:99 9999";
    // With equal lengths settled first, the loop can index both strings with the same i.
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        switch (form[i]) {
            case 'A': if (c < 'A' || c > 'Z') return false; break;
            case 'a': if (c < 'a' || c > 'z') return false; break;
            case '9': if (!digit) return false; break;
            case '_': if (!digit && c != ' ') return false; break;
            default: if (c != form[i]) return false;
        }
    }
    return true;
}

// The first line of a framed record: tab, '+', 18 dashes, blank, date, blank, 19 dashes, '+'.
// Gives the date through date when it is one.
bool is_record_head(const std::string& line, std::string* date = nullptr) {
    // before and after are 21 characters each, so with the 24 of the date a head line has 66.
    const std::string before = "\t+" + std::string(18, '-') + " ";
    const std::string after = " " + std::string(19, '-') + "+";
    // The exact length comes first because the comparison at before.size() + 24 and the two substr
    // calls rely on those positions being inside the line.
    if (line.size() != before.size() + 24 + after.size()) return false;
    if (line.compare(0, before.size(), before) != 0) return false;
    if (line.compare(before.size() + 24, after.size(), after) != 0) return false;
    // The text is handed out as soon as the frame around it fits, before is_date judges it. When
    // the frame does not fit, the caller's string keeps its old value.
    if (date != nullptr) *date = line.substr(before.size(), 24);
    return is_date(line.substr(before.size(), 24));
}

// One tab, two '+' and 63 dashes make 66 characters, the same width as the head line, so the frame
// closes evenly.
const std::string record_foot = "\t+" + std::string(63, '-') + "+";

// The inputs of one write_user_speed call with the two lines that depend on them. The SPEED in the
// second line is the gross speed divided by 5 with three decimals (250 keys in 65 seconds give
// 230.769 / 5 = 46.154); the third line holds the net speed per minute in characters and in words.
struct record_row {
    std::uint32_t elapsed;
    std::int32_t errors;
    float keystrokes;
    const char* second_line;
    const char* third_line;
};

// Rows chosen where wider arithmetic or another order would print differently: 28.681 needs the
// single-precision gross speed, 0.23 the double-precision net words per minute, 90.62 and 78.13
// the ratio of the rounded speeds.
const std::vector<record_row> record_rows = {
    {65, 2, 250.0f, "\t|ERROR(s):2 TIME: 1min:5secs SPEED: ~46.154WPM Accuracy: 99.20%",
     "\t|AVERAGE SPEED: 228.92CPM ~= 45.78WPM "},
    {241, 0, 576.0f, "\t|ERROR(s):0 TIME: 4mins:1sec SPEED: ~28.681WPM Accuracy: 100.00%",
     "\t|AVERAGE SPEED: 143.40CPM ~= 28.68WPM "},
    {160, 0, 3.0f, "\t|ERROR(s):0 TIME: 2mins:40secs SPEED: ~0.225WPM Accuracy: 100.00%",
     "\t|AVERAGE SPEED: 1.12CPM ~= 0.23WPM "},
    {7, 3, 32.0f, "\t|ERROR(s):3 TIME: 7secs SPEED: ~54.857WPM Accuracy: 90.62%",
     "\t|AVERAGE SPEED: 248.57CPM ~= 49.71WPM "},
    {7, 7, 32.0f, "\t|ERROR(s):7 TIME: 7secs SPEED: ~54.857WPM Accuracy: 78.13%",
     "\t|AVERAGE SPEED: 214.29CPM ~= 42.86WPM "},
    {3725, 10, 5000.0f,
     "\t|ERROR(s):10 TIME: 1hr:2mins:5secs SPEED: ~16.107WPM Accuracy: 99.80%",
     "\t|AVERAGE SPEED: 80.38CPM ~= 16.08WPM "},
    {30, 5, 5.0f, "\t|ERROR(s):5 TIME: 30secs SPEED: ~2.000WPM Accuracy: 0.00%",
     "\t|AVERAGE SPEED: 0.00CPM ~= 0.00WPM "},
};

TEST_F(records, a_record_is_five_lines_appended_after_the_name) {
    for (const record_row& r : record_rows) {
        SCOPED_TRACE("elapsed " + std::to_string(r.elapsed) + ", errors " +
                     std::to_string(r.errors) + ", keystrokes " + figure(r.keystrokes));
        // The file is reset for each row, so the record under test is always the first one and
        // starts at byte 6, right after "JOHN\n\n".
        write_file(history, "JOHN\n\n");
        // The clock is read on both sides of the write because the date in the record comes from
        // some moment between the two.
        const std::time_t before = std::time(nullptr);
        keyquill::write_user_speed(r.elapsed, r.errors, r.keystrokes);
        const std::time_t after = std::time(nullptr);

        const std::string file = read_file(history);
        ASSERT_EQ(file.substr(0, 6), "JOHN\n\n");
        const std::string record = file.substr(6);
        const std::vector<std::string> lines = lines_of(record);
        ASSERT_EQ(lines.size(), 5u) << shown(record);
        std::string date;
        ASSERT_TRUE(is_record_head(lines[0], &date)) << shown(lines[0]);
        EXPECT_EQ(dates_between(before, after).count(date), 1u)
            << "the date is not the time of writing: " << date;
        EXPECT_EQ(shown(lines[1]), shown(r.second_line));
        EXPECT_EQ(shown(lines[2]), shown(r.third_line));
        EXPECT_EQ(shown(lines[3]), shown(record_foot));
        EXPECT_EQ(shown(lines[4]), shown(""));
        EXPECT_EQ(record.back(), '\n');
        // lines_of drops the line ends, so the closing of the record, with its empty line, is
        // checked on the raw bytes.
        EXPECT_EQ(record.substr(record.size() - 2), "\n\n");
    }
}

TEST_F(records, the_second_record_blanks_the_first_frame_but_never_the_name) {
    write_file(history, "ANNE-MARIE\n\n");
    keyquill::write_user_speed(65, 2, 250.0f);
    // The name with its two line feeds takes 12 bytes. The first record is kept as it was first
    // written: its size marks where the second one begins, and its date is needed for the
    // comparison below.
    const std::string first = read_file(history).substr(12);
    keyquill::write_user_speed(7, 3, 32.0f);
    const std::string file = read_file(history);

    ASSERT_EQ(file.substr(0, 12), "ANNE-MARIE\n\n");
    // Blanking puts one blank in the place of one frame character, so the old record keeps its
    // length and can be cut out at the offsets of the first write.
    const std::vector<std::string> old_lines = lines_of(file.substr(12, first.size()));
    const std::vector<std::string> new_lines = lines_of(file.substr(12 + first.size()));
    ASSERT_EQ(old_lines.size(), 5u);
    ASSERT_EQ(new_lines.size(), 5u);

    // 21 is the length of the lead-in of a head line: tab, '+', 18 dashes and a blank.
    const std::string date = lines_of(first)[0].substr(21, 24);
    // The '+' and 18 dashes become blanks and join the blank before the date, which makes 20;
    // behind the date one blank, 19 dashes and the '+' make 21. The tab stays.
    EXPECT_EQ(shown(old_lines[0]), shown("\t" + std::string(20, ' ') + date + std::string(21, ' ')));
    EXPECT_EQ(shown(old_lines[1]),
              shown("\t ERROR(s):2 TIME: 1min:5secs SPEED: ~46.154WPM Accuracy: 99.20%"));
    EXPECT_EQ(shown(old_lines[2]), shown("\t AVERAGE SPEED: 228.92CPM ~= 45.78WPM "));
    EXPECT_EQ(shown(old_lines[3]), shown("\t" + std::string(65, ' ')));
    EXPECT_EQ(shown(old_lines[4]), shown(""));

    // The new record still has its frame, which shows that the blanking happens before the new
    // lines are appended and not after.
    EXPECT_TRUE(is_record_head(new_lines[0])) << shown(new_lines[0]);
    EXPECT_EQ(shown(new_lines[1]),
              shown("\t|ERROR(s):3 TIME: 7secs SPEED: ~54.857WPM Accuracy: 90.62%"));
    EXPECT_EQ(shown(new_lines[3]), shown(record_foot));

    char name[128];
    // The hyphen in the name is also a frame character, so reading the name back after two writes
    // shows that the blanking kept off the first line.
    keyquill::get_user_name(name);
    EXPECT_STREQ(name, "ANNE-MARIE");
}

TEST_F(records, a_missing_history_file_stops_its_readers_and_writers_without_making_it) {
    struct row {
        const char* name;
        std::function<void()> call;
        // Registration writes the history file itself, so its row takes the folder away as well
        // and leaves no place where a file could be made.
        bool without_speed_folder;
    };
    // The row that removes the speed folder has to stay last: nothing puts the folder back, and a
    // row after it would run without the folder too.
    const std::vector<row> rows = {
        {"write_user_speed", [] { keyquill::write_user_speed(65, 2, 250.0f); }, false},
        {"get_user_name",
         [] {
             // 80 characters and the terminator, the most that get_user_name writes.
             char name[81];
             keyquill::get_user_name(name);
         },
         false},
        {"the size guard", [] { keyquill::lmt_pg_size(); }, false},
        {"test_new_user without the speed folder",
         [] {
             // An array and not a literal, because test_new_user changes the name in place.
             char name[] = "john";
             keyquill::test_new_user(name);
         },
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The result is ignored because after the first round the file is already gone. The
        // removal must come before rmdir, which refuses a folder that is not empty.
        std::remove(history.c_str());
        if (r.without_speed_folder) {
            ASSERT_EQ(rmdir("speed"), 0);
        }
        // These calls end the process, so each runs in a child. 42 is the status of a call that
        // returned; the expected "exit 1" therefore proves that the call stopped by itself.
        const outcome got = run_child([&] {
            r.call();
            return 42;
        });
        EXPECT_EQ(describe(got.status, got.out, got.err), describe("exit 1", "", files_missing));
        EXPECT_FALSE(exists(history)) << "the file was made";
    }
}

// Runs make_current on a file freshly opened for update; gives the file afterwards and where
// the stream was left.
std::string blanked(const std::string& path, const std::string& bytes, long& left_at) {
    write_file(path, bytes);
    // "r+" opens for reading and writing without emptying the file, which make_current needs to
    // change characters where they stand.
    FILE* stream = std::fopen(path.c_str(), "r+");
    if (stream == nullptr) return "(cannot open)";
    keyquill::make_current(stream);
    left_at = std::ftell(stream);
    // Closing flushes what is still buffered, so it has to come before the file is read back; the
    // position has to be taken before it, while the stream is open.
    std::fclose(stream);
    return read_file(path);
}

TEST_F(records, make_current_blanks_a_short_file_below_the_name_line) {
    struct row {
        const char* what;
        std::string before;
        std::string after;
    };
    const std::string frames = "\t+--- a|b ---+\n\t|x-y+z\n\n";
    const std::string blanked_frames = kqtest::without_frame_characters(frames);
    const std::string long_name = "A-" + std::string(76, 'B') + "-C";  // 80 characters
    // 82 is the name of 80 characters and its two line feeds, so name, filler and frames add up to
    // exactly 300 bytes, the length of the part that make_current works on. The filler holds no
    // frame character and must come through unchanged.
    const std::string filler(300 - 82 - frames.size(), 'q');
    // Frame characters in the first line stay whatever follows it: "JEAN-LUC|X+Y" is kept whole,
    // and "A-B" without a line end counts as a name line too. Only what lies below the first line
    // feed is blanked.
    const std::vector<row> rows = {
        {"a hyphenated name", "ANNE-MARIE\n\n" + frames, "ANNE-MARIE\n\n" + blanked_frames},
        {"a name alone", "JEAN-LUC|X+Y\n", "JEAN-LUC|X+Y\n"},
        {"no line end at all", "A-B", "A-B"},
        {"an empty file", "", ""},
        {"a file of exactly 300 bytes", long_name + "\n\n" + filler + frames,
         long_name + "\n\n" + filler + blanked_frames},
        {"the name line directly followed by a record", "A-B\n" + frames, "A-B\n" + blanked_frames},
    };
    for (const row& r : rows) {
        long left_at = -1;
        EXPECT_EQ(shown(blanked(history, r.before, left_at)), shown(r.after)) << r.what;
        // The stream must be left at the end so that what is written next is appended and does not
        // overwrite older records.
        EXPECT_EQ(left_at, static_cast<long>(r.before.size())) << r.what << ": stream not at end";
    }
}

TEST_F(records, make_current_on_a_long_file_touches_only_the_last_300_bytes) {
    std::string body;
    while (body.size() < 1000) body += "\t+-|x|-+ 1-2\n";
    // The body is 77 lines of 13 bytes, 1001 in all, so the file has 1007 bytes and the window
    // starts at byte 707. The lines before that point must keep their frames.
    const std::string before = "JOHN\n\n" + body;
    long left_at = -1;
    EXPECT_EQ(shown(blanked(history, before, left_at)),
              shown(kqtest::blank_frames(before)));
    EXPECT_EQ(left_at, static_cast<long>(before.size()));
}

TEST_F(records, make_current_never_reaches_into_the_name_line_from_the_window) {
    // 320 bytes: the last 300 begin inside the 80-character name line.
    const std::string name = std::string(40, '-') + std::string(40, '+');
    std::string rest;
    while (rest.size() < 320 - 81) rest += "|-+";
    // The name line takes 81 bytes, which leaves 239 for the rest: 238 frame characters and the
    // line end added next.
    rest.resize(320 - 81 - 1);
    rest += '\n';
    const std::string before = name + "\n" + rest;
    ASSERT_EQ(before.size(), 320u);
    long left_at = -1;
    EXPECT_EQ(shown(blanked(history, before, left_at)), shown(kqtest::blank_frames(before)));
    EXPECT_EQ(left_at, 320);
}

TEST_F(records, get_user_name_reads_the_first_line_only_and_at_most_80_characters) {
    struct row {
        std::string file;
        std::string name;
    };
    const std::string eighty(80, 'N');
    // An empty first line gives an empty name even when text follows it, and of a longer line only
    // the first 80 characters are taken: the X behind 80 N's is dropped.
    const std::vector<row> rows = {
        {"JOHN\n\n\t+--- record ---+\n", "JOHN"},
        {"JOHN", "JOHN"},
        {"", ""},
        {"\n", ""},
        {"\nJOHN\n", ""},
        {"ANNE MARIE\nSECOND\n", "ANNE MARIE"},
        {eighty + "\n\n", eighty},
        {eighty + "X\n\n", eighty},
        {eighty + std::string(200, 'X') + "\n", eighty},
    };
    for (const row& r : rows) {
        write_file(history, r.file);
        char name[256];
        std::memset(name, 'Z', sizeof name);
        keyquill::get_user_name(name);
        EXPECT_EQ(shown(std::string(name)), shown(r.name)) << "file " << shown(r.file);
        // The buffer is larger than the 81 bytes needed, so a write past them lands in the filler
        // and is seen here instead of damaging other memory.
        EXPECT_EQ(std::string(name + 81, sizeof name - 81), std::string(sizeof name - 81, 'Z'))
            << "wrote past 81 bytes for file " << shown(r.file);
    }
}

// A history file of exactly size bytes, headed by the name line.
std::string history_of_size(std::size_t size) {
    std::string text = "JOHN\n\n";
    while (text.size() < size) text += "\t|ERROR(s):1 TIME: 7secs\n";
    // The last line is cut wherever the size demands, and the line feed added after it brings the
    // total to exactly size.
    text.resize(size - 1);
    return text + "\n";
}

const char* const too_large =
    "speed.info file in ~/keyquill/speed has grown too large, copy and save if you wish to "
    "preserve it\n\n";
const char* const clear_question = "\n:The speed.info file will be cleared, continue: [y/n]:";

TEST_F(records, the_size_guard_asks_only_above_99999_bytes) {
    struct row {
        std::size_t size;
        std::string answer;
        std::string out;
        std::string err;
        bool cleared;
        // What the guard left in its input. It shows that no input is touched when no question is
        // asked, and that an answer takes one line and not more.
        std::string unread;
    };
    // 99999 and 100000 are the two sides of the limit. Only "y" counts as yes: "yes" brings the
    // invalid message and another read, and the "y" on the next line then clears the file.
    const std::vector<row> rows = {
        {99999, "y\n", "", "", false, "y\n"},
        {100000, "y\nrest\n", clear_question, too_large, true, "rest\n"},
        {100000, "n\nrest\n", clear_question, too_large, false, "rest\n"},
        {150000, "yes\ny\n", std::string(clear_question) + "Invalid [y/n]:", too_large, true, ""},
        {100000, "", "", too_large, false, ""},  // the end of input keeps the file
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.size) + " bytes answered " + shown(r.answer));
        const std::string before = history_of_size(r.size);
        write_file(history, before);
        const outcome got = run_child(
            [] {
                keyquill::lmt_pg_size();
                return 42;
            },
            r.answer);
        // With no input at all only the status and the error text are compared; what reaches
        // standard output is left open.
        if (r.answer.empty()) {
            EXPECT_EQ(got.status + ", stderr " + shown(got.err),
                      "exit 42, stderr " + shown(r.err));
        } else {
            EXPECT_EQ(describe(got.status, got.out, got.err) + ", unread " + shown(got.unread),
                      describe("exit 42", r.out, r.err) + ", unread " + shown(r.unread));
        }
        const std::string after = read_file(history);
        if (r.cleared) {
            // The cleared file keeps the name with one line feed, not the two that a new
            // registration writes.
            EXPECT_EQ(shown(after), shown("JOHN\n"));
        } else {
            // Compared as a plain truth value so that a failure does not print two texts of 100000
            // bytes or more.
            EXPECT_TRUE(after == before) << "the file changed";
        }
    }
}

TEST_F(records, after_the_size_guard_clears_the_next_record_follows_the_name_directly) {
    write_file(history, history_of_size(100000));
    const outcome got = run_child(
        [] {
            // Both calls run in the same child and in this order, so the record is written to the
            // file that the guard has just cut down to the name.
            keyquill::lmt_pg_size();
            keyquill::write_user_speed(65, 2, 250.0f);
            return 42;
        },
        "y\n");
    EXPECT_EQ(got.status, "exit 42");
    const std::vector<std::string> lines = lines_of(read_file(history));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "JOHN");
    EXPECT_TRUE(is_record_head(lines[1])) << shown(lines[1]);
}

TEST_F(records, the_size_guard_that_cannot_clear_the_file_stops_cleanly_and_keeps_it) {
    // A file that cannot be emptied must stop the start with its message, the stream released
    // (the sanitizer build reports a stream lost on the way as a leak) and the history intact.
    const std::string before = history_of_size(100000);
    write_file(history, before);
    const read_only_file locked(history);
    // Where the file cannot be locked against writing, the case cannot be produced, so the test is
    // skipped with the reason instead of failing.
    if (!locked.ok()) GTEST_SKIP() << locked.why();
    const outcome got = run_child(
        [] {
            keyquill::lmt_pg_size();
            return 42;
        },
        "y\n");
    // The question is asked and answered with yes before the failure shows, so standard output
    // holds the question, and the error text holds the size message followed by the one about the
    // reset.
    EXPECT_EQ(describe(got.status, got.out, got.err),
              describe("exit 1", clear_question,
                       std::string(too_large) +
                           "unable to reset speed.info file, alternatively run 'keyquill rest raw "
                           "to fix this'\n\n"));
    EXPECT_TRUE(read_file(history) == before) << "the file changed";
}

const char* const warning =
    "\nWARNING: All saved data will be erased <copy and save user_speed.info file if you would "
    "need it in future>\nDo you want to continue: [y/n]:";

TEST_F(records, test_new_user_registers_warns_and_refuses_as_documented) {
    struct row {
        const char* what;
        // Any value but zero makes registration ask before it erases the history; the '\xff' row
        // shows that it is not compared with 1.
        char flag;  // settings byte 0 before
        std::string name;
        std::string answer;
        std::string status;
        std::string out;
        std::string err;
        bool written;     // the history file holds the new name; otherwise it is untouched
        char flag_after;  // '?' where the byte is not fixed
        std::string unread;  // only seen when registration returns
    };
    const std::string old_history = "OLD NAME\n\n\t+--- record ---+\n";
    const std::string eighty(80, 'k');
    // The rows fix the order of the checks. The warning comes before any verdict on the name, and
    // control characters are judged before the length, so "\x01" is not called too short. Refusals
    // quote the upper-cased name with '?' for each control character: "ab\ncd" becomes "AB?CD".
    // Byte 0 reads 1 afterwards even when a name of one character is refused.
    const std::vector<row> rows = {
        {"a new user", 0, "john", "", "exit 42", "\nJOHN written with success\n", "", true, 1, ""},
        {"two characters", 0, "ab", "", "exit 42", "\nAB written with success\n", "", true, 1, ""},
        {"one character", 0, "x", "", "exit 1", "", "X too short, cannot be a user name\n", false,
         1, ""},
        {"an empty name", 0, "", "", "exit 1", "", " too short, cannot be a user name\n", false, 1,
         ""},
        {"80 characters", 0, eighty, "", "exit 42",
         "\n" + std::string(80, 'K') + " written with success\n", "", true, 1, ""},
        {"81 characters", 0, eighty + "k", "", "exit 1", "",
         std::string(81, 'K') + " too long, cannot be a user name\n", false, '?', ""},
        {"only a to z change", 0, "jean-luc o'neil 2\xc3\xa9", "", "exit 42",
         "\nJEAN-LUC O'NEIL 2\xc3\xa9 written with success\n", "", true, 1, ""},
        {"no flag, no question", 0, "john", "n\n", "exit 42", "\nJOHN written with success\n", "",
         true, 1, "n\n"},
        {"warning declined", 1, "john", "n\n", "exit 1", warning, "", false, 1, ""},
        {"warning accepted", 1, "john", "y\n", "exit 42",
         std::string(warning) + "\nJOHN written with success\n", "", true, 1, ""},
        {"any non-zero flag warns", '\xff', "john", "n\n", "exit 1", warning, "", false, '\xff',
         ""},
        {"warning first, then the short name", 1, "x", "y\n", "exit 1", warning,
         "X too short, cannot be a user name\n", false, 1, ""},
        {"the end of input declines the warning", 1, "john", "", "exit 1", warning, "", false, 1,
         ""},
        {"warning declined after an invalid answer", 1, "john", "Y\nn\n", "exit 1",
         std::string(warning) + "Invalid [y/n]:", "", false, 1, ""},
        {"a line end in the name", 0, "ab\ncd", "", "exit 1", "",
         "AB?CD has control characters, cannot be a user name\n", false, 1, ""},
        {"an escape sequence in the name", 0, "\033]0;x\a", "", "exit 1", "",
         "?]0;X? has control characters, cannot be a user name\n", false, 1, ""},
        {"a lone control byte is not called short", 0, "\x01", "", "exit 1", "",
         "? has control characters, cannot be a user name\n", false, 1, ""},
        {"DEL and a tab", 0, "a\x7f\tb", "", "exit 1", "",
         "A??B has control characters, cannot be a user name\n", false, 1, ""},
        {"blanks and bytes above 127 are not control characters", 0, "a b\x80", "", "exit 42",
         "\nA B\x80 written with success\n", "", true, 1, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_file(keyquill::settings_file_name, std::string(1, r.flag) + "\x01\x04\x00\x01\x01");
        write_file(history, old_history);
        const outcome got = run_child(
            [&] {
                // The row is const and registration writes into the text it gets, so it works on a
                // copy.
                std::string name = r.name;
                keyquill::test_new_user(name.data());
                return 42;
            },
            r.answer);
        EXPECT_EQ(describe(got.status, got.out, got.err) + ", unread " + shown(got.unread),
                  describe(r.status, r.out, r.err) + ", unread " + shown(r.unread));
        if (r.written) {
            std::string expected = r.name;
            for (char& c : expected) {
                // The expected name is worked out here and not with upper_case, so an error in
                // that function cannot hide in both sides of the comparison.
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            // The new name and its two line feeds are the whole file: the old name and the old
            // records are gone.
            EXPECT_EQ(shown(read_file(history)), shown(expected + "\n\n"));
        } else {
            EXPECT_EQ(shown(read_file(history)), shown(old_history));
        }
        if (r.flag_after != '?') {
            // Both sides are converted from char to int in the same way, so '\xff' matches whether
            // char is signed or not, and a failure prints numbers.
            EXPECT_EQ(static_cast<int>(read_file(keyquill::settings_file_name)[0]),
                      static_cast<int>(r.flag_after));
        }
    }
}

TEST_F(records, test_new_user_upper_cases_the_name_in_place) {
    char name[] = "mary-jo";
    // This call runs in the test process itself. That works because the flag from SetUp is zero,
    // so no question is asked, and the name is acceptable; a refused name would end the whole test
    // program.
    keyquill::test_new_user(name);
    EXPECT_STREQ(name, "MARY-JO");
    EXPECT_EQ(read_file(history), "MARY-JO\n\n");
}

TEST_F(records, user_test_accepts_any_byte_and_refuses_an_empty_history) {
    struct row {
        std::string file;
        std::string status;
        std::string err;
    };
    // A single byte is enough, even a lone line feed, which get_user_name reads as an empty name.
    // Only a file of zero bytes counts as having no user.
    const std::vector<row> rows = {
        {"JOHN\n\n", "exit 42", ""},
        {"\n", "exit 42", ""},
        {"x", "exit 42", ""},
        {"", "exit 1",
         "No user exists yet, use <command mkuser \"username\"> to add new user\n"},
    };
    for (const row& r : rows) {
        write_file(history, r.file);
        const outcome got = run_child([] {
            keyquill::user_test();
            return 42;
        });
        EXPECT_EQ(describe(got.status, got.out, got.err), describe(r.status, "", r.err))
            << "history " << shown(r.file);
    }
    // A missing file is a separate case from an empty one: it gives the message about missing
    // files, not the advice to add a user.
    std::remove(history.c_str());
    const outcome missing = run_child([] {
        keyquill::user_test();
        return 42;
    });
    EXPECT_EQ(describe(missing.status, missing.out, missing.err),
              describe("exit 1", "", files_missing));
}

TEST(upper_case, changes_only_a_to_z_in_place) {
    struct row {
        std::string text;
        std::string upper;
    };
    // '`' and '{' are the neighbours of a to z, and '@' and '[' those of A to Z, so a range that
    // is off by one would change them. The bytes above 127 are negative where char is signed and
    // must stay as they are.
    const std::vector<row> rows = {
        {"john", "JOHN"},
        {"", ""},
        {"Anne-Marie", "ANNE-MARIE"},
        {"a1 b_z~{}`@[", "A1 B_Z~{}`@["},
        {"caf\xc3\xa9 \xe2\x82\xac", "CAF\xc3\xa9 \xe2\x82\xac"},
        {"ALREADY", "ALREADY"},
    };
    for (const row& r : rows) {
        std::string text = r.text;
        char* result = keyquill::upper_case(text.data());
        // The returned pointer must be the one passed in: the text is changed where it stands and
        // the caller has nothing to release.
        EXPECT_EQ(result, text.data()) << "not the same text";
        EXPECT_EQ(shown(text), shown(r.upper));
    }
}

TEST(fget_ignore_newline, cuts_the_text_at_its_first_line_feed) {
    struct row {
        std::string text;
        std::string cut;
    };
    // The cut is at the first line feed, not the last: "ab\ncd\n" leaves "ab". A text without one
    // stays whole.
    const std::vector<row> rows = {
        {"john\n", "john"}, {"ab\ncd\n", "ab"}, {"john", "john"}, {"\n", ""}, {"", ""},
        {"a b\n\n", "a b"},
    };
    for (const row& r : rows) {
        std::string text = r.text;
        char* result = keyquill::fget_ignore_newline(text.data());
        EXPECT_EQ(result, text.data()) << "not the same text";
        // The string object keeps its old size after the cut, so it is read again through c_str(),
        // which stops at the terminator; comparing text itself would take in the bytes behind it.
        EXPECT_EQ(shown(std::string(text.c_str())), shown(r.cut)) << "text " << shown(r.text);
    }
}

}  // namespace
