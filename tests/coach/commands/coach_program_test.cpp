// keyquill-coach as a user meets it, in a pseudo-terminal: its command line and exit statuses,
// colour and block characters only where they belong, and a whole practice: two blocks typed in
// keyquill with known misses, then the coach's figures and weakest key against the reports.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/coach/coach_support.hpp"

namespace {

using kqtest::installation;
using kqtest::session;

using run_result = coach_test::finished;

// In a terminal, as a typist runs it.
run_result coach(const installation& home, const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    coach_test::coach_run how;
    how.terminal = true;
    how.working_dir = home.root();
    // The runner's own locale and NO_COLOR must not decide what a test sees.
    env.insert(env.begin(), {"LC_ALL=C.UTF-8", "NO_COLOR="});
    how.env = env;
    return coach_test::run_coach(args, home.home(), how);
}

std::size_t line_count(const std::string& text) {
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

TEST(coach_command_line, every_subcommand_answers_help_and_usage_errors_end_with_status_2) {
    const installation home;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;  // a part of standard output
        const char* err;  // the whole of standard error
    } rows[] = {
        {{"--version"}, 0, "keyquill-coach 1.0.0\n", ""},
        {{"--help"}, 0, "progress", ""},
        // The program's name, not the path it was started by; each subcommand described alike.
        {{"--help"}, 0, "\nUsage: keyquill-coach [OPTIONS] [SUBCOMMAND]\n", ""},
        {{"--help"}, 0, "\n  import                      make any text", ""},
        {{"--help"}, 0, "\n  setup                       lay out", ""},
        {{"drill", "--help"}, 0, "\nUsage: keyquill-coach drill [OPTIONS]\n", ""},
        {{"progress", "--help"}, 0, "--since", ""},
        {{"keys", "--help"}, 0, "--min-tries", ""},
        {{"export", "--help"}, 0, "--format", ""},
        // A bare export is CSV, what a spreadsheet opens.
        {{"export"}, 0, "time,lesson,mode,lines,keystrokes,errors,typos,seconds,gross_wpm,net_cpm,net_wpm,accuracy,keys,source\n", ""},
        {{"export", "--format", "xml"}, 2, "", nullptr},
        {{"chart"}, 2, "", nullptr},
        {{"progress", "--lesson", "16"}, 2, "", "keyquill-coach: --lesson wants 1 to 15 or own, not 16\n"},
        {{"progress", "--since", "yesterday"}, 2, "", "keyquill-coach: --since wants a date as YYYY-MM-DD, not yesterday\n"},
        {{"progress", "--last", "0"}, 2, "",
         "keyquill-coach: --last: wants a whole number from 1 to 2147483647, not 0 (see keyquill-coach --help)\n"},
        {{"progress", "--since", "2025-02-31"}, 2, "", "keyquill-coach: --since wants a date as YYYY-MM-DD, not 2025-02-31\n"},
        {{"keys", "--min-tries", "0"}, 2, "",
         "keyquill-coach: --min-tries: wants a whole number from 1 to 18446744073709551615, not 0 (see keyquill-coach "
         "--help)\n"},
        {{"keys", "--min-tries", "100000000000000000000"}, 2, "",
         "keyquill-coach: --min-tries: wants a whole number from 1 to 18446744073709551615, not 100000000000000000000 "
         "(see keyquill-coach --help)\n"},
        {{"drill", "--seed", "18446744073709551616"}, 2, "",
         "keyquill-coach: --seed: wants a whole number from 0 to 18446744073709551615, not 18446744073709551616 (see "
         "keyquill-coach --help)\n"},
        {{"drill", "--seed", "100000000000000000000000"}, 2, "",
         "keyquill-coach: --seed: wants a whole number from 0 to 18446744073709551615, not 100000000000000000000000 "
         "(see keyquill-coach --help)\n"},
        {{"drill", "--seed", "-1"}, 2, "",
         "keyquill-coach: --seed: wants a whole number from 0 to 18446744073709551615, not -1 (see keyquill-coach "
         "--help)\n"},
        {{"drill", "--seed", "18446744073709551615", "--size", "80"}, 0, "\n", nullptr},
        {{"course", "--seed", "-1"}, 2, "",
         "keyquill-coach: --seed: wants a whole number from 0 to 18446744073709551615, not -1 (see keyquill-coach "
         "--help)\n"},
        {{"import", "--code", ".", "--seed", "18446744073709551616"}, 2, "",
         "keyquill-coach: --seed: wants a whole number from 0 to 18446744073709551615, not 18446744073709551616 (see "
         "keyquill-coach --help)\n"},
        {{"--dir", "/nonexistent"}, 1, "", "keyquill-coach: no keyquill installation in /nonexistent (its files marker is missing)\n"},
        {{"keys", "--dir", home.root()}, 1, "", nullptr},
        {{}, 0, "No blocks yet", ""},
        // With nothing typed at all, the view says what it will show and how to get there.
        {{}, 0, "To begin:\n  keyquill start      type a few blocks (Tab ends the run)\n  keyquill-coach      then come back here\n", ""},
        {{"progress", "--lesson", "3"}, 0, "No blocks yet: type a few in keyquill, then come back.\n", ""},
        {{"keys"}, 0, "No keys in the block log yet", ""},
        {{"export", "--format", "csv"}, 0, "time,lesson,mode,", ""},
        {{"export", "--format", "json"}, 0, "[]\n", ""},
    };
    for (const auto& row : rows) {
        std::string trace;
        for (const std::string& a : row.args) trace += a + " ";
        const run_result got = coach(home, row.args);
        EXPECT_EQ(got.status, row.status) << trace << "\n" << got.out << got.err;
        EXPECT_NE(got.out.find(row.out), std::string::npos) << trace << "\n" << got.out;
        if (row.err) EXPECT_EQ(got.err, row.err) << trace;
        // A failure is one line, whatever the library behind the command line would say.
        else EXPECT_EQ(line_count(got.err), 1u) << trace << "\n" << got.err;
    }
}

TEST(coach_command_line, colour_and_block_characters_only_where_they_belong) {
    const installation home;
    home.write("speed/blocks.tsv",
               kqtest::log_text({kqtest::block_row("2026-12-21T10:00:00+00:00").seconds(30).errors(1).keys("a:3:1:s*1"),
                                 kqtest::block_row("2026-12-22T10:00:00+00:00").seconds(30).keys("a:3:0")}));
    const struct {
        std::vector<std::string> env;
        bool colour, blocks;
    } rows[] = {
        {{}, true, true},
        {{"NO_COLOR=1"}, false, true},
        {{"LC_ALL=C"}, true, false},
        {{"LC_ALL=C", "NO_COLOR=yes"}, false, false},
    };
    for (const auto& row : rows) {
        std::string trace;
        for (const std::string& e : row.env) trace += e + " ";
        const run_result progress = coach(home, {"progress"}, row.env);
        EXPECT_EQ(progress.status, 0) << trace;
        EXPECT_EQ(progress.out.find('\033') != std::string::npos, row.colour) << trace << progress.out;
        EXPECT_EQ(progress.out.find("█") != std::string::npos, row.blocks) << trace << progress.out;
        const run_result keys = coach(home, {"keys", "--min-tries", "1"}, row.env);
        EXPECT_EQ(keys.out.find('\033') != std::string::npos, row.colour) << trace << keys.out;
    }
}

// ---- A whole practice ----

// Waits for the program to ask for the first key of a line and returns the line: the row above
// the cursor, after its colour.
std::string practice_line(session& s) {
    EXPECT_TRUE(s.wait_reading(true)) << s.output();
    const std::string out = s.output();
    const std::size_t end = out.size() - 1;
    const std::size_t start = out.rfind('\n', end - 1) + 1;
    const std::string row = out.substr(start, end - start);
    return row.size() >= 78 ? row.substr(row.size() - 78) : row;
}

char wrong_for(char wanted) { return wanted == 'q' ? 'z' : 'q'; }

// The letter that appears most often in the line.
char most_common_letter(const std::string& line) {
    int counts[256] = {};
    for (unsigned char c : line)
        if (c >= 'a' && c <= 'z' && c != 'q' && c != 'z') ++counts[c];
    int best = 'e';
    for (int c = 'a'; c <= 'z'; ++c)
        if (counts[c] > counts[best]) best = c;
    return static_cast<char>(best);
}

// Types the line, missing every appearance of the letter: standing, or taken back and retyped.
void type_missing(session& s, const std::string& line, char letter, bool taken_back) {
    for (std::size_t column = 0; column < line.size(); ++column) {
        // The block's clock counts whole seconds: a second must pass, or the figures are infinite.
        if (column == line.size() - 1) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        if (line[column] != letter) {
            s.key(line[column]);
            continue;
        }
        s.key(wrong_for(letter));
        if (taken_back) {
            s.key('\x7f');
            s.key(letter);
        }
    }
    s.key('\n');
}

struct report_figures {
    std::string net_cpm, net_wpm, accuracy;
};

std::vector<report_figures> reports_in(const std::string& terminal) {
    static const std::regex report(
        "Accuracy: \033\\[36m([-0-9.a-z]+)%\033\\[0m\n\t\\|AVERAGE SPEED: \033\\[36m([-0-9.a-z]+)CPM\033\\[0m ~= "
        "\033\\[32m([-0-9.a-z]+)WPM");
    std::vector<report_figures> found;
    for (std::sregex_iterator it(terminal.begin(), terminal.end(), report), end; it != end; ++it)
        found.push_back({(*it)[2], (*it)[3], (*it)[1]});
    return found;
}

std::vector<std::string> fields_of(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == separator && !quoted) fields.push_back(field), field.clear();
        else field += c;
    }
    fields.push_back(field);
    return fields;
}

TEST(coach_practice, a_key_typed_slowly_is_logged_slow_and_a_retyped_one_is_not_timed) {
    const installation home;
    home.register_user("ADA");
    home.set_settings(std::string("\x01\x01\x01\x00\x01\x01", 6));  // one line per block
    session s(home, {"select", "1"});
    const std::string line = practice_line(s);
    const char slow = most_common_letter(line);
    // A key whose column had a wrong key first is no first try: 'q' typed for every blank, then
    // taken back, leaves the blank with no timed key at all.
    for (std::size_t column = 0; column < line.size(); ++column) {
        if (column == line.size() - 1) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        if (line[column] == slow) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (line[column] == ' ') {
            s.key('q');
            s.key('\x7f');
        }
        s.key(line[column]);
    }
    s.key('\n');
    practice_line(s);
    s.key('\t');
    ASSERT_EQ(s.wait_exit(), 0);
    const std::string log = home.read("speed/blocks.tsv");
    const std::size_t row_start = log.find('\n') + 1;
    const std::vector<std::string> f = fields_of(log.substr(row_start, log.find('\n', row_start) - row_start), '\t');
    ASSERT_EQ(f.size(), 14u) << log;
    double slow_ms = 0, other_ms = 0;
    unsigned slow_keys = 0, other_keys = 0;
    for (const std::string& entry : fields_of(f[13], ',')) {
        const std::vector<std::string> parts = fields_of(entry, ':');
        ASSERT_EQ(parts.size(), 3u) << f[13];
        EXPECT_NE(parts[0], "%20") << "a blank retyped after a wrong key is timed: " << f[13];
        const unsigned timed = static_cast<unsigned>(std::stoul(parts[1]));
        const double ms = std::stod(parts[2]);
        if (parts[0] == std::string(1, slow)) slow_keys += timed, slow_ms += ms;
        else other_keys += timed, other_ms += ms;
    }
    ASSERT_GT(slow_keys, 0u) << f[13];
    ASSERT_GT(other_keys, 0u) << f[13];
    // Every slow key waited 300 ms after the key before it; scheduling can only shorten that a
    // little, while the other keys went as fast as the terminal takes them.
    EXPECT_GE(slow_ms / slow_keys, 250) << f[13];
    EXPECT_LT(other_ms / other_keys, slow_ms / slow_keys / 2) << f[13];

    // The coach names it the slowest key, and marks it so on the speed map.
    const run_result keys = coach(home, {"keys", "--min-tries", "1"}, {"NO_COLOR=1"});
    ASSERT_EQ(keys.status, 0) << keys.err;
    const std::size_t table = keys.out.find("slowest keys (your median ");
    ASSERT_NE(table, std::string::npos) << keys.out;
    const std::size_t first = keys.out.find('\n', keys.out.find('\n', table) + 1) + 1;
    EXPECT_EQ(keys.out.substr(first, 3), std::string("  ") + slow) << keys.out;
    EXPECT_NE(keys.out.find(std::string(" ") + slow + "#"), std::string::npos) << keys.out;
}

TEST(coach_practice, two_blocks_typed_with_misses_show_their_figures_and_the_missed_key) {
    const installation home;
    home.register_user("ADA");
    home.set_settings(std::string("\x01\x01\x01\x00\x01\x01", 6));  // one line per block
    session s(home, {"select", "1"});
    const std::string first = practice_line(s);
    const char letter = most_common_letter(first);
    type_missing(s, first, letter, false);
    const std::string second = practice_line(s);
    type_missing(s, second, letter, true);
    practice_line(s);
    s.key('\t');
    ASSERT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.error(), "Speed not recorded\n");
    const std::vector<report_figures> reports = reports_in(s.output());
    ASSERT_EQ(reports.size(), 2u) << s.output();

    // The log: a header and two rows, with the report's figures and the misses as typed.
    const std::string log = home.read("speed/blocks.tsv");
    std::vector<std::string> rows;
    for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(log.substr(start, end - start));
    ASSERT_EQ(rows.size(), 3u) << log;
    std::size_t misses[2] = {0, 0};
    for (char c : first) misses[0] += c == letter;
    for (char c : second) misses[1] += c == letter;
    for (int block = 0; block < 2; ++block) {
        const std::vector<std::string> f = fields_of(rows[block + 1], '\t');
        ASSERT_EQ(f.size(), 14u) << rows[block + 1];
        EXPECT_EQ(f[1], "1");
        EXPECT_EQ(f[2], "standard");
        EXPECT_EQ(f[3], "1");
        EXPECT_EQ(f[5], std::to_string(block == 0 ? misses[0] : 0)) << "errors standing";
        EXPECT_EQ(f[6], std::to_string(misses[block])) << "typos, those taken back included";
        EXPECT_EQ(f[9], reports[block].net_cpm);
        EXPECT_EQ(f[10], reports[block].net_wpm);
        EXPECT_EQ(f[11], reports[block].accuracy);
        const std::string entry = std::string(1, letter) + ":" +
                                  std::to_string(block == 0 ? misses[0] : 2 * misses[1]) + ":" +
                                  std::to_string(misses[block]) + ":" + wrong_for(letter) + "*" +
                                  std::to_string(misses[block]);
        EXPECT_NE(("," + f[12] + ",").find("," + entry + ","), std::string::npos) << entry << " in " << f[12];
    }

    // The coach's export carries the same figures.
    const run_result csv = coach(home, {"export", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = csv.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(csv.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), 3u) << csv.out;
    for (int block = 0; block < 2; ++block) {
        const std::vector<std::string> f = fields_of(lines[block + 1], ',');
        ASSERT_EQ(f.size(), 14u) << lines[block + 1];
        EXPECT_EQ(f[9], reports[block].net_cpm);
        EXPECT_EQ(f[10], reports[block].net_wpm);
        EXPECT_EQ(f[11], reports[block].accuracy);
        EXPECT_EQ(f[13], "log");
    }

    // progress: the latest net WPM and accuracy are the second report's, to one place.
    const run_result progress = coach(home, {}, {"NO_COLOR=1"});
    ASSERT_EQ(progress.status, 0) << progress.err;
    char latest_wpm[32], latest_accuracy[32];
    std::snprintf(latest_wpm, sizeof latest_wpm, "latest %.1f\n", std::stod(reports[1].net_wpm));
    std::snprintf(latest_accuracy, sizeof latest_accuracy, "latest %.1f %%", std::stod(reports[1].accuracy));
    EXPECT_NE(progress.out.find("2 blocks, "), std::string::npos) << progress.out;
    EXPECT_NE(progress.out.find(latest_wpm), std::string::npos) << latest_wpm << "\n" << progress.out;
    EXPECT_NE(progress.out.find(latest_accuracy), std::string::npos) << latest_accuracy << "\n" << progress.out;

    // keys: the weakest key is the one missed.
    const run_result keys = coach(home, {"keys", "--min-tries", "1"}, {"NO_COLOR=1"});
    ASSERT_EQ(keys.status, 0) << keys.err;
    const std::string header = "  key     miss rate  misses   tries  typed instead\n";
    const std::size_t table = keys.out.find(header);
    ASSERT_NE(table, std::string::npos) << keys.out;
    const std::string weakest = keys.out.substr(table + header.size(), keys.out.find('\n', table + header.size()) - table - header.size());
    EXPECT_EQ(weakest.substr(0, 3), std::string("  ") + letter) << keys.out;
    EXPECT_NE(weakest.find(std::to_string(misses[0] + misses[1])), std::string::npos) << weakest;
}

}  // namespace
