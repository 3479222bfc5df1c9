// The keystroke judge driven by real keys in a pseudo-terminal: the bytes written for every kind
// of key, the block tally with its error ledger, column 78, the quit keys, the settings read at
// every key, the end of input, and what an interrupt leaves of the user's terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/test_helpers.hpp"

namespace {

using kqtest::erase;
using kqtest::visible;

// 78 typed columns with no character twice in a row, and letters only: 'X' and '~' are always
// wrong, Tab and Esc never part of it.
const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
const std::string practice = alphabet + alphabet + alphabet;

const std::string enter = "\n";
const std::string tab = "\t";
const std::string esc = "\033";
const std::string del = "\x7f";

// What the judge writes for one key.
std::string right(char c) { return std::string(1, c) + erase + "\033[32m" + c + "\033[0m"; }
std::string wrong(char c, bool bell = false) {
    return std::string(1, c) + erase + (bell ? "\a" : "") + "\033[31m" + c;
}
// A blank where a letter was asked: on a red background, which ends right after it.
std::string wrong_blank(bool bell = false) {
    return std::string(" ") + erase + (bell ? "\a" : "") + "\033[31m\033[41m \033[49m";
}
// A wrong key that would take no column on the screen (a control key, a byte above 127).
std::string wrong_unseen() { return wrong('?'); }
// Delete is echoed (it moves nothing); Ctrl-H is not, since it would move the cursor itself.
std::string backspace(int width, char key = '\x7f') {
    std::string bytes = key == '\b' ? "" : std::string(1, key);
    for (int i = 0; i < width; ++i) bytes += erase;
    return bytes;
}
// Esc is neither echoed nor wiped: a terminal would read the erase after it as an escape
// sequence.
std::string quit(const std::string& key) { return (key == "\033" ? "" : key + erase) + "\n\n"; }
std::string all_right(const std::string& text) {
    std::string bytes;
    for (char c : text) bytes += right(c);
    return bytes;
}

// One key per element; an element of several bytes is one key (an arrow key).
std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    for (char c : text) keys.emplace_back(1, c);
    return keys;
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string settings_bytes(char bell, char erase_width) {
    return std::string{'\x01', '\x01', '\x04', bell, '\x01', erase_width};
}

std::string tally(int quit_key, long long keystrokes, int errors, const std::string& ledger) {
    std::ostringstream text;
    text << "quit=" << quit_key << " keystrokes=" << keystrokes << " errors=" << errors
         << " timer=1 ledger=" << ledger;
    return text.str();
}

// The real judge typing the given practice lines as one block, in a fresh installation whose
// settings file it reads for the bell and the erase width.
struct judge_run {
    kqtest::installation home;
    std::unique_ptr<kqtest::session> run;

    explicit judge_run(const std::vector<std::string>& lines, char bell = 0, char erase_width = 1,
                       bool stdin_pipe = false) {
        set(bell, erase_width);
        run = std::make_unique<kqtest::session>(lines, kqtest::probe_options(home, JUDGE_PROBE, stdin_pipe));
    }

    // Changes the settings file between two keys: only once the judge waits for the next key,
    // so that the key before has been judged with the old values.
    void set(char bell, char erase_width) {
        if (run) {
            ASSERT_TRUE(run->wait_reading(true));
        }
        home.set_settings(settings_bytes(bell, erase_width));
    }

    void type(const std::vector<std::string>& keys) {
        for (const std::string& key : keys) run->key(key);
    }

    // The tally lines the probe wrote after each line it finished.
    std::vector<std::string> tallies() const {
        std::vector<std::string> lines;
        std::istringstream in(run->error());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("quit=", 0) == 0) lines.push_back(line);
        return lines;
    }
    std::string last_tally() const {
        const std::vector<std::string> lines = tallies();
        return lines.empty() ? std::string("(no tally)") : lines.back();
    }
};

struct ledger_step {
    const char* after;
    std::vector<std::string> keys;
    std::string expected;
};

TEST(keystroke_judge, ledger_example_gives_errors_and_keystrokes_after_every_step) {
    const std::vector<std::string> to_ten = keys_of("abcdeXghijX");
    const std::vector<std::string> six_back = keys_of(del + del + del + del + del + del);
    const std::vector<ledger_step> steps = {
        {"correct keys at columns 0 to 4", keys_of("abcde"), tally(1, 5, 0, "")},
        {"a wrong key at column 5", keys_of("abcdeX"), tally(1, 6, 1, "5")},
        {"correct keys at columns 6 to 9", keys_of("abcdeXghij"), tally(1, 10, 1, "5")},
        {"a wrong key at column 10", to_ten, tally(1, 11, 2, "5,10")},
        {"one backspace", to_ten + keys_of(del), tally(1, 11, 1, "5")},
        {"two backspaces", to_ten + keys_of(del + del), tally(1, 11, 1, "5")},
        {"three backspaces", to_ten + keys_of(del + del + del), tally(1, 11, 1, "5")},
        {"four backspaces", to_ten + keys_of(del + del + del + del), tally(1, 11, 1, "5")},
        {"five backspaces", to_ten + keys_of(del + del + del + del + del), tally(1, 11, 1, "5")},
        {"six backspaces", to_ten + six_back, tally(1, 11, 0, "")},
        {"six backspaces and the same wrong key again", to_ten + six_back + keys_of("X"),
         tally(1, 12, 1, "5")},
    };
    for (const ledger_step& step : steps) {
        judge_run judge({practice});
        judge.type(step.keys + keys_of(tab));
        EXPECT_EQ(judge.run->wait_exit(), 0) << "after " << step.after;
        EXPECT_EQ(judge.last_tally(), step.expected) << "after " << step.after;
    }
}

struct key_case {
    const char* name;
    char bell;
    char erase_width;
    std::vector<std::string> keys;  // the last one ends the line
    std::string output;
    std::string tally;
};

TEST(keystroke_judge, writes_the_exact_bytes_of_every_kind_of_key) {
    const std::vector<key_case> cases = {
        {"a correct key", 0, 1, keys_of("a" + tab), right('a') + quit(tab), tally(1, 1, 0, "")},
        {"a wrong key with the bell off", 0, 1, keys_of("X" + tab), wrong('X') + quit(tab),
         tally(1, 1, 1, "0")},
        {"a wrong key with the bell on", 1, 1, keys_of("X" + tab), wrong('X', true) + quit(tab),
         tally(1, 1, 1, "0")},
        {"a wrong key with a bell byte of 2", 2, 1, keys_of("X" + tab), wrong('X') + quit(tab),
         tally(1, 1, 1, "0")},
        {"a wrong key shows the key typed, a correct one after it its own colour", 0, 1,
         keys_of("Xb" + tab), wrong('X') + right('b') + quit(tab), tally(1, 2, 1, "0")},
        {"a wrong key then backspace, erase width 1", 0, 1, keys_of("X" + del + tab),
         wrong('X') + backspace(1) + quit(tab), tally(1, 1, 0, "")},
        {"a wrong key then backspace, erase width 2", 0, 2, keys_of("X" + del + tab),
         wrong('X') + backspace(2) + quit(tab), tally(1, 1, 0, "")},
        {"a wrong key then backspace, erase width 0", 0, 0, keys_of("X" + del + tab),
         wrong('X') + backspace(0) + quit(tab), tally(1, 1, 0, "")},
        {"a wrong key then backspace, erase width byte 255 (below zero)", 0, '\xff',
         keys_of("X" + del + tab), wrong('X') + backspace(0) + quit(tab), tally(1, 1, 0, "")},
        {"backspace sent as code 8 is not echoed", 0, 1, keys_of("X\b" + tab),
         wrong('X') + backspace(1, '\b') + quit(tab), tally(1, 1, 0, "")},
        {"a correct key then backspace", 0, 1, keys_of("ab" + del + tab),
         right('a') + right('b') + backspace(1) + quit(tab), tally(1, 2, 0, "")},
        {"backspace at column 0 only erases; the next key is judged at column 0", 0, 1,
         keys_of(del + "a" + tab), backspace(1) + right('a') + quit(tab), tally(1, 1, 0, "")},
        {"backspace at column 0 with erase width 2", 0, 2, keys_of(del + del + "a" + tab),
         backspace(2) + backspace(2) + right('a') + quit(tab), tally(1, 1, 0, "")},
        {"Enter before column 78 writes and counts nothing", 0, 1, keys_of("\na\nb\n" + tab),
         right('a') + right('b') + quit(tab), tally(1, 2, 0, "")},
        {"Tab at column 0", 0, 1, keys_of(tab), quit(tab), tally(1, 0, 0, "")},
        {"Esc at column 0", 0, 1, keys_of(esc), quit(esc), tally(1, 0, 0, "")},
        {"Tab at column 3", 0, 1, keys_of("aXc" + tab), right('a') + wrong('X') + right('c') + quit(tab),
         tally(1, 3, 1, "1")},
        {"Esc at column 3", 0, 1, keys_of("aXc" + esc),
         right('a') + wrong('X') + right('c') + quit(esc), tally(1, 3, 1, "1")},
        {"a wrong blank with the bell off", 0, 1, keys_of(" " + tab), wrong_blank() + quit(tab),
         tally(1, 1, 1, "0")},
        {"a wrong blank with the bell on", 1, 1, keys_of(" " + tab), wrong_blank(true) + quit(tab),
         tally(1, 1, 1, "0")},
        {"a wrong blank between right keys", 0, 1, keys_of("a c" + tab),
         right('a') + wrong_blank() + right('c') + quit(tab), tally(1, 3, 1, "1")},
        {"a wrong blank then backspace", 0, 1, keys_of(" " + del + tab), wrong_blank() + backspace(1) + quit(tab),
         tally(1, 1, 0, "")},
        {"Ctrl-A is a wrong key shown as '?'", 0, 1, keys_of("a\x01" "c" + tab),
         right('a') + wrong_unseen() + right('c') + quit(tab), tally(1, 3, 1, "1")},
        {"each byte of a two-byte letter is a wrong key shown as '?'", 0, 1,
         keys_of("a\xc3\xa9" + tab), right('a') + wrong_unseen() + wrong_unseen() + quit(tab),
         tally(1, 3, 2, "1,2")},
        {"NUL is a wrong key shown as '?'", 0, 1, std::vector<std::string>{"a", std::string(1, '\0'), tab},
         right('a') + wrong_unseen() + quit(tab), tally(1, 2, 1, "1")},
        {"a control key at column 78 is shown as '?' and wiped", 0, 1,
         keys_of(practice + "\x01" + tab), all_right(practice) + "?" + erase + quit(tab),
         tally(1, 78, 0, "")},
        {"an arrow key ends the line like Esc", 0, 1, keys_of("ab") + std::vector<std::string>{"\033[A"},
         right('a') + right('b') + quit(esc), tally(1, 2, 0, "")},
        {"the ledger example, key by key", 1, 1, keys_of("abcdeXghijX" + std::string(6, '\x7f') + tab),
         all_right("abcde") + wrong('X', true) + all_right("ghij") + wrong('X', true) +
             backspace(1) + backspace(1) + backspace(1) + backspace(1) + backspace(1) +
             backspace(1) + quit(tab),
         tally(1, 11, 0, "")},
    };
    for (const key_case& row : cases) {
        judge_run judge({practice}, row.bell, row.erase_width);
        judge.type(row.keys);
        EXPECT_EQ(judge.run->wait_exit(), 0) << row.name;
        EXPECT_EQ(visible(judge.run->output()), visible(row.output)) << row.name;
        EXPECT_EQ(judge.last_tally(), row.tally) << row.name;
    }
}

struct line_end_case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> keys;
    std::string output;  // from the last key of the first line on
    std::vector<std::string> tallies;
};

// With the bell on throughout: a key wiped at column 78 is no wrong key and must not ring.
TEST(keystroke_judge, column_78_takes_only_enter_backspace_and_the_quit_keys) {
    const std::vector<std::string> typed = keys_of(practice);
    const std::string last = right(practice.back());
    const std::vector<line_end_case> cases = {
        {"Enter at column 78 completes the line and writes nothing",
         {practice, practice}, typed + keys_of(enter + tab), last + quit(tab),
         {tally(0, 78, 0, ""), tally(1, 78, 0, "")}},
        {"the Enter key's carriage return arrives as Enter and completes the line",
         {practice, practice}, typed + keys_of("\r" + tab), last + quit(tab),
         {tally(0, 78, 0, ""), tally(1, 78, 0, "")}},
        {"a letter at column 78 is echoed, wiped and not counted",
         {practice, practice}, typed + keys_of("q" + enter + tab),
         last + "q" + erase + quit(tab), {tally(0, 78, 0, ""), tally(1, 78, 0, "")}},
        {"the untyped blank of a 79-character line is not typed: a blank at column 78 is wiped",
         {practice + " ", practice}, typed + keys_of(" " + enter + tab),
         last + " " + erase + quit(tab), {tally(0, 78, 0, ""), tally(1, 78, 0, "")}},
        {"backspace at column 78 goes back to column 77",
         {practice, practice}, typed + keys_of(del + "X" + enter + tab),
         last + backspace(1) + wrong('X', true) + quit(tab), {tally(0, 79, 1, "77"), tally(1, 79, 1, "77")}},
        {"Tab at column 78 quits", {practice, practice}, typed + keys_of(tab), last + quit(tab),
         {tally(1, 78, 0, "")}},
        {"Esc at column 78 quits", {practice, practice}, typed + keys_of(esc), last + quit(esc),
         {tally(1, 78, 0, "")}},
    };
    for (const line_end_case& row : cases) {
        judge_run judge(row.lines, 1);
        judge.type(row.keys);
        EXPECT_EQ(judge.run->wait_exit(), 0) << row.name;
        const std::string output = judge.run->output();
        const std::string before_last = all_right(practice.substr(0, 77));
        ASSERT_EQ(visible(output.substr(0, before_last.size())), visible(before_last)) << row.name;
        EXPECT_EQ(visible(output.substr(before_last.size())), visible(row.output)) << row.name;
        EXPECT_EQ(judge.tallies(), row.tallies) << row.name;
    }
}

TEST(keystroke_judge, bell_setting_is_read_again_at_every_wrong_key) {
    judge_run judge({practice}, 0);
    judge.type(keys_of("X"));
    judge.set(1, 1);
    judge.type(keys_of("Y"));
    judge.set(2, 1);
    judge.type(keys_of("Z"));
    judge.set(1, 1);
    judge.type(keys_of("d"));  // a correct key never rings
    judge.type(keys_of("W"));
    judge.set(0, 1);
    judge.type(keys_of("V" + tab));
    EXPECT_EQ(judge.run->wait_exit(), 0);
    EXPECT_EQ(visible(judge.run->output()),
              visible(wrong('X') + wrong('Y', true) + wrong('Z') + right('d') + wrong('W', true) +
                      wrong('V') + quit(tab)));
    EXPECT_EQ(judge.last_tally(), tally(1, 6, 5, "0,1,2,4,5"));
}

TEST(keystroke_judge, erase_width_is_read_again_at_every_backspace) {
    judge_run judge({practice}, 0, 1);
    judge.type(keys_of("abcd" + del));
    judge.set(0, 2);
    judge.type(keys_of(del));
    judge.set(0, 1);
    judge.type(keys_of(del + "b" + tab));
    EXPECT_EQ(judge.run->wait_exit(), 0);
    EXPECT_EQ(visible(judge.run->output()),
              visible(all_right("abcd") + backspace(1) + backspace(2) + backspace(1) + right('b') +
                      quit(tab)));
    EXPECT_EQ(judge.last_tally(), tally(1, 5, 0, ""));
}

// Whatever way the settings file is changed while the judge waits for a key, the next wrong key
// and the next backspace follow it: also when the file was last changed well before the keys
// before, whose reads the judge need not repeat while nothing about the file changes.
TEST(keystroke_judge, a_setting_changed_between_two_keys_takes_effect_at_the_next_key) {
    const std::string bell_on_width_2 = settings_bytes(1, 2);
    const struct {
        const char* what;
        std::function<void(const kqtest::installation&)> change;
    } cases[] = {
        {"rewritten in place", [&](const kqtest::installation& home) { home.set_settings(bell_on_width_2); }},
        {"a new file renamed onto it", [&](const kqtest::installation& home) {
             home.write("keyquill.conf.new", bell_on_width_2);
             ASSERT_EQ(std::rename(home.path("keyquill.conf.new").c_str(), home.path("keyquill.conf").c_str()), 0);
         }},
        {"by keyquill in another terminal", [](const kqtest::installation& home) {
             for (const std::vector<std::string>& words : {std::vector<std::string>{"sound", "--on"}, {"atv"}}) {
                 kqtest::session other(home, words);
                 EXPECT_EQ(other.wait_exit(), 0);
             }
         }},
    };
    std::vector<std::unique_ptr<judge_run>> judges;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        judges.push_back(std::make_unique<judge_run>(std::vector<std::string>{practice}, 0, 1));
        // keyquill's own commands need a user, and its settings as installed otherwise.
        judges.back()->home.register_user("TESTER");
        judges.back()->set(0, 1);
    }
    // Older than the clock tick of any file system's time stamps when the first key reads it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        judge_run& judge = *judges[i];
        judge.type(keys_of("aX"));
        ASSERT_TRUE(judge.run->wait_reading(true));
        cases[i].change(judge.home);
        judge.type(keys_of("Y" + del + del + tab));
        EXPECT_EQ(judge.run->wait_exit(), 0);
        EXPECT_EQ(visible(judge.run->output()),
                  visible(right('a') + wrong('X') + wrong('Y', true) + backspace(2) + backspace(2) + quit(tab)));
    }
}

TEST(keystroke_judge, each_keys_bytes_reach_the_terminal_before_the_next_key_is_awaited) {
    judge_run judge({practice}, 1, 2);
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"a", right('a')}, {"X", wrong('X', true)}, {del, backspace(2)}, {"b", right('b')},
        {"\n", ""},       {"q", wrong('q', true)}, {del, backspace(2)},
    };
    for (const auto& step : steps) {
        const std::size_t mark = judge.run->output().size();
        judge.run->key(step.first);
        ASSERT_TRUE(judge.run->wait_reading(true));
        EXPECT_EQ(visible(judge.run->output_since(mark)), visible(step.second))
            << "key " << visible(step.first);
    }
    judge.run->key(tab);
    EXPECT_EQ(judge.run->wait_exit(), 0);
}

struct missing_settings_case {
    const char* name;
    std::string key;
};

TEST(keystroke_judge, a_missing_settings_file_at_a_wrong_key_or_a_backspace_ends_the_run) {
    const std::vector<missing_settings_case> cases = {
        {"a wrong key reads the bell", "X"},
        {"a backspace reads the erase width", del},
        {"a backspace at column 0 reads the erase width too", del},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const missing_settings_case& row = cases[i];
        judge_run judge({practice});
        if (i < 2) judge.run->key("a");  // a correct key reads no setting
        ASSERT_TRUE(judge.run->wait_reading(true)) << row.name;
        ASSERT_EQ(std::remove(judge.home.path("keyquill.conf").c_str()), 0);
        judge.run->key(row.key);
        EXPECT_EQ(judge.run->wait_exit(), 1) << row.name;
        EXPECT_EQ(judge.run->error(), "Fatal Error, Some files are missing\n") << row.name;
    }
}

TEST(keystroke_judge, a_correct_key_needs_no_settings_file) {
    judge_run judge({practice});
    ASSERT_TRUE(judge.run->wait_reading(true));
    ASSERT_EQ(std::remove(judge.home.path("keyquill.conf").c_str()), 0);
    judge.type(keys_of("abc" + tab));
    EXPECT_EQ(judge.run->wait_exit(), 0);
    EXPECT_EQ(judge.last_tally(), tally(1, 3, 0, ""));
}

struct earlier_line_case {
    const char* name;
    std::vector<std::string> second_line_keys;
    std::string tally;
};

// The ledger keeps columns, not lines: a backspace on a later line of the block takes back the
// newest entry for its column, wherever that entry was typed.
TEST(keystroke_judge, backspace_over_a_correct_key_takes_back_an_earlier_lines_error_at_that_column) {
    std::string first_line = practice;
    first_line[3] = 'X';
    first_line[5] = 'X';
    const std::vector<earlier_line_case> cases = {
        {"no backspace: both errors of the first line stand", keys_of("abcd" + tab),
         tally(1, 82, 2, "3,5")},
        {"backspace over the correct key at column 3 removes the first line's entry for 3",
         keys_of("abcd" + del + tab), tally(1, 82, 1, "65437")},
        {"a wrong key at column 3 again, then one backspace, takes back only the newer entry",
         keys_of("abcX" + del + tab), tally(1, 82, 2, "3,5")},
        {"the next wrong key then writes into the slot of the newest live entry",
         keys_of("abcd" + del + "X" + tab), tally(1, 83, 2, "65437,3")},
        {"so the replaced entry of column 5 can no longer be taken back",
         keys_of("abcd" + del + "Xef" + del + del + tab), tally(1, 85, 2, "65437,3")},
        {"while the new entry for column 3 still can",
         keys_of("abcd" + del + "X" + del + tab), tally(1, 83, 1, "65437")},
        {"backspace at column 0 of a later line leaves an error at column 0 alone",
         keys_of(del + tab), tally(1, 78, 2, "3,5")},
    };
    for (const earlier_line_case& row : cases) {
        judge_run judge({practice, practice});
        judge.type(keys_of(first_line + enter) + row.second_line_keys);
        EXPECT_EQ(judge.run->wait_exit(), 0) << row.name;
        const std::vector<std::string> tallies = judge.tallies();
        ASSERT_EQ(tallies.size(), 2u) << row.name;
        EXPECT_EQ(tallies[0], tally(0, 78, 2, "3,5")) << row.name;
        EXPECT_EQ(tallies[1], row.tally) << row.name;
    }
}

TEST(keystroke_judge, backspace_at_column_0_keeps_an_error_at_column_0_of_an_earlier_line) {
    std::string first_line = practice;
    first_line[0] = 'X';
    judge_run judge({practice, practice});
    judge.type(keys_of(first_line + enter + del + "a" + del + tab));
    EXPECT_EQ(judge.run->wait_exit(), 0);
    const std::vector<std::string> tallies = judge.tallies();
    ASSERT_EQ(tallies.size(), 2u);
    EXPECT_EQ(tallies[0], tally(0, 78, 1, "0"));
    // The backspace at column 0 takes nothing; the one after 'a' steps back onto column 0 and
    // takes the first line's entry.
    EXPECT_EQ(tallies[1], tally(1, 79, 0, ""));
}

struct end_of_input_case {
    const char* name;
    bool stdin_pipe;
    std::vector<std::string> keys;
    std::string output;
};

TEST(keystroke_judge, end_of_input_while_typing_ends_the_process_with_status_1) {
    const std::string message = "Closed unexpectedly, <an unexpected character keyed in>\n";
    const std::vector<end_of_input_case> cases = {
        {"standard input ends after two keys", true, keys_of("aX"), right('a') + wrong('X')},
        {"standard input ends before any key", true, {}, ""},
        {"a byte 255 from the terminal", false, keys_of("a\xff"), right('a')},
    };
    for (const end_of_input_case& row : cases) {
        judge_run judge({practice}, 0, 1, row.stdin_pipe);
        judge.type(row.keys);
        if (row.stdin_pipe) {
            ASSERT_TRUE(judge.run->wait_reading(true)) << row.name;
            judge.run->close_input();
        }
        EXPECT_EQ(judge.run->wait_exit(), 1) << row.name;
        const std::string& error = judge.run->error();
        // The message comes last on standard error.
        ASSERT_GE(error.size(), message.size()) << row.name;
        EXPECT_EQ(error.substr(error.size() - message.size()), message) << row.name;
        EXPECT_EQ(judge.tallies().size(), 0u) << row.name << ": the line must not end normally";
        EXPECT_EQ(visible(judge.run->output()), visible(row.output)) << row.name;
    }
}

std::string join_columns(const std::vector<int>& columns) {
    std::string text;
    for (std::size_t i = 0; i < columns.size(); ++i) text += (i ? "," : "") + std::to_string(columns[i]);
    return text;
}

TEST(keystroke_judge, errors_past_the_last_ledger_slot_are_counted_but_cannot_be_taken_back) {
    // Each of 39 lines wrong at columns 0 to 76 and right at 77: 3003 errors, of which slots 1 to
    // 2999 record the first; no entry anywhere for column 77.
    std::string wrong_line(77, 'X');
    wrong_line += practice[77];
    std::vector<std::string> lines(41, practice);
    std::string input;
    for (int line = 0; line < 39; ++line) input += wrong_line + enter;
    // Line 40: right up to 76, wrong at 77 (an error that no slot can hold), back over it, right.
    input += practice.substr(0, 77) + "X" + del + practice[77] + enter;
    // Line 41: back over a right key at column 0, which takes the newest recorded entry for 0.
    input += "a" + del + tab;

    judge_run judge(lines, 0, 1, true);
    ASSERT_TRUE(judge.run->wait_reading(true));
    judge.run->send(input);
    judge.run->close_input();
    EXPECT_EQ(judge.run->wait_exit(170), 0);
    const std::vector<std::string> tallies = judge.tallies();
    ASSERT_EQ(tallies.size(), 41u);

    std::vector<int> recorded;
    for (int error = 1; error <= 2999; ++error) recorded.push_back((error - 1) % 77);
    std::vector<int> first_38(recorded.begin(), recorded.begin() + 38 * 77);
    EXPECT_EQ(tallies[37], tally(0, 38 * 78, 2926, join_columns(first_38)));
    EXPECT_EQ(tallies[38], tally(0, 39 * 78, 3003, join_columns(recorded)));
    EXPECT_EQ(tallies[39], tally(0, 40 * 78 + 1, 3004, join_columns(recorded)))
        << "the backspace over the unrecorded error at column 77 must take nothing back";
    std::vector<int> after_take_back = recorded;
    after_take_back[2926] = 65437;  // slot 2927: line 39's error at column 0
    EXPECT_EQ(tallies[40], tally(1, 40 * 78 + 2, 3003, join_columns(after_take_back)));
}

// --- An interrupt while a key is awaited ---

struct interrupt_case {
    const char* name;
    int signal;
    const char* typed;  // the terminal's own key for it, or null to send it with kill
};

void PrintTo(const interrupt_case& row, std::ostream* out) { *out << row.name; }

class interrupt_during_key_read : public ::testing::TestWithParam<interrupt_case> {};

TEST_P(interrupt_during_key_read, restores_the_terminal_resets_the_colour_and_dies_by_the_signal) {
    const interrupt_case& row = GetParam();
    // SIGQUIT dumps core by default; no core file is wanted from a test.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    kqtest::installation home;
    home.register_user("tester");
    kqtest::session run(home, {"select", "1"});
    // The program sleeps a second at its start, long before it first touches the terminal.
    termios before{};
    ASSERT_EQ(tcgetattr(run.master(), &before), 0);

    ASSERT_TRUE(run.wait_reading(true));
    run.key("\x01");  // never in a lesson: a red key, so the terminal is left writing in red
    ASSERT_TRUE(run.wait_reading(true));
    const std::size_t mark = run.output().size();
    if (row.typed)
        run.key(row.typed);
    else
        ASSERT_EQ(kill(run.pid(), row.signal), 0);

    siginfo_t how{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(run.pid()), &how, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(how.si_code == CLD_KILLED || how.si_code == CLD_DUMPED)
        << "the process must end by the signal, not exit (si_code " << how.si_code << ")";
    EXPECT_EQ(how.si_status, row.signal);
    EXPECT_EQ(run.wait_exit(), 128 + row.signal);

    termios after{};
    ASSERT_EQ(tcgetattr(run.master(), &after), 0);
    EXPECT_TRUE(kqtest::same_attributes(before, after))
        << "local flags before " << std::hex << before.c_lflag << ", after " << after.c_lflag;
    EXPECT_EQ(visible(run.output().substr(mark)), visible(kqtest::reset));
}

INSTANTIATE_TEST_SUITE_P(
    keystroke_judge, interrupt_during_key_read,
    ::testing::Values(interrupt_case{"sigint", SIGINT, nullptr},
                      interrupt_case{"sigterm", SIGTERM, nullptr},
                      interrupt_case{"sighup", SIGHUP, nullptr},
                      interrupt_case{"sigquit", SIGQUIT, nullptr},
                      interrupt_case{"ctrl_c_typed", SIGINT, "\x03"},
                      interrupt_case{"ctrl_backslash_typed", SIGQUIT, "\x1c"}),
    [](const ::testing::TestParamInfo<interrupt_case>& info) { return std::string(info.param.name); });

TEST(raw_key_input, only_echo_and_line_editing_are_off_while_a_key_is_awaited_and_no_process_starts) {
    // A stand-in stty first on PATH notes every run: reading a key needs no shell at all.
    kqtest::installation home;
    home.register_user("tester");
    const std::string tools = home.root() + "/tools";
    const std::string runs = home.root() + "/stty-runs";
    ASSERT_EQ(system(("mkdir -p " + tools).c_str()), 0);
    {
        std::ofstream script(tools + "/stty");
        script << "#!/bin/sh\necho \"$@\" >> " << runs << "\nexec /usr/bin/stty \"$@\"\n";
    }
    ASSERT_EQ(system(("chmod +x " + tools + "/stty").c_str()), 0);
    kqtest::run_options options;
    options.home = home.home();
    options.working_dir = home.root();
    options.extra_env = {"PATH=" + tools + ":" + std::string(getenv("PATH"))};
    kqtest::session run({"select", "1"}, options);
    // The program sleeps a second at its start, long before it first touches the terminal.
    termios before{};
    ASSERT_EQ(tcgetattr(run.master(), &before), 0);
    for (const char* key : {"f", "\x01", "\x7f", "j", "\n"}) {
        ASSERT_TRUE(run.wait_reading(true));
        termios waiting{};
        ASSERT_EQ(tcgetattr(run.master(), &waiting), 0);
        termios expected = before;
        expected.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        EXPECT_TRUE(kqtest::same_attributes(waiting, expected))
            << "before the key " << visible(key) << ": local flags " << std::hex << waiting.c_lflag
            << ", expected " << expected.c_lflag << "; input flags " << waiting.c_iflag << ", expected "
            << expected.c_iflag;
        run.key(key);
    }
    run.key(tab);
    EXPECT_EQ(run.wait_exit(), 0);
    termios after{};
    ASSERT_EQ(tcgetattr(run.master(), &after), 0);
    EXPECT_TRUE(kqtest::same_attributes(before, after))
        << "local flags before " << std::hex << before.c_lflag << ", after " << after.c_lflag;
    EXPECT_FALSE(kqtest::exists(runs)) << "stty ran: " << kqtest::read_file(runs);
    EXPECT_EQ(run.error(), "Speed not recorded\n");
}

}  // namespace

// --- The line builder on screen ---

namespace {
namespace random_mode {

// Lesson 4 of the built-in lesson file, where the position table puts it.
constexpr std::size_t lesson_offset = 444591;
constexpr std::size_t lesson_length = 11142;

// A lesson file of numbered words, each met once, so that a practice line tells where in the
// text it was read from.
std::string numbered_words() {
    std::string text;
    char word[16];
    for (int i = 0; text.size() < lesson_offset + lesson_length + 40000; ++i) {
        std::snprintf(word, sizeof word, "w%06d ", i);
        text += word;
    }
    return text;
}

// Where the text holds this practice line (a blank read into column 77 shows as '-'), or npos.
std::size_t place_of(const std::string& text, const std::string& line) {
    if (line.size() != 78) return std::string::npos;
    for (std::size_t at = text.find(line.substr(0, 77)); at != std::string::npos;
         at = text.find(line.substr(0, 77), at + 1)) {
        const char last = text[at + 77];
        if (last == line[77] || (last == ' ' && line[77] == '-')) return at;
    }
    return std::string::npos;
}

// The practice line shown last: with one line per block every line is the block's last, blue.
std::string last_shown_line(const std::string& output) {
    const std::size_t blue = output.rfind("\033[34m");
    if (blue == std::string::npos) return "";
    const std::size_t end = output.find('\n', blue);
    return output.substr(blue + 5, end == std::string::npos ? std::string::npos : end - blue - 5);
}

}  // namespace random_mode
}  // namespace

TEST(line_builder_on_screen, random_mode_begins_every_block_right_after_a_blank_of_the_lesson_text) {
    using namespace random_mode;
    kqtest::installation home;
    home.register_user("tester");
    const std::string text = numbered_words();
    home.write("vemlorlessons.txt", text);
    // Random mode, one line per block, bell off, built-in lessons.
    home.set_settings(std::string{'\x01', '\x00', '\x01', '\x00', '\x01', '\x01'});
    kqtest::session run(home, {"select", "4"});

    ASSERT_TRUE(run.wait_reading(true));
    const std::string first = last_shown_line(run.output());
    const std::size_t first_at = place_of(text, first);
    ASSERT_NE(first_at, std::string::npos) << "first block's line is not lesson text: " << visible(first);
    EXPECT_EQ(text[first_at - 1], ' ') << "first block begins inside a word: " << first;
    EXPECT_GT(first_at + 16, lesson_offset) << "first block begins far before lesson 4";
    EXPECT_LT(first_at, lesson_offset + lesson_length) << "first block begins after lesson 4";

    for (char c : first) run.key(std::string(1, c));
    run.key(enter);
    // The report of the first block, then the second block's line.
    ASSERT_TRUE(run.wait_reading(true));
    const std::string second = last_shown_line(run.output());
    const std::size_t second_at = place_of(text, second);
    ASSERT_NE(second_at, std::string::npos) << "second block's line is not lesson text: " << visible(second);
    EXPECT_EQ(text[second_at - 1], ' ') << "second block begins inside a word: " << second;
    EXPECT_GT(second_at, first_at) << "the second block goes on from where the first ended";

    run.key('\t');
    EXPECT_EQ(run.wait_exit(), 0);
}
