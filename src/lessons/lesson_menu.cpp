/*
 * Shows the lesson menu with a tip and reads the typist's choice from standard input. The prompt
 * loop takes a word, then a number, and judges them only once both have been read; a refused
 * answer has the rest of its line dropped before the next try. The readers share stdin and push
 * back the character that stopped them, so each starts exactly where the one before it ended.
 * Input that ends while a word or number is awaited ends the process.
 */
#include "src/lessons/lesson_menu.hpp"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "src/platform/colours.hpp"
#include "src/platform/failure.hpp"
#include "src/platform/platform.hpp"
#include "src/shared/validation.hpp"

namespace keyquill {

namespace {

// The numbers here are the ones select_lesson accepts, so a new entry also needs its upper bound
// of 15 raised.
constexpr const char* menu_text =
    "LESSONS, use command <select 'lesson number' to make a choice: \n"
    "1:  Beginner lessons\n"
    "2:  Shell programming\n"
    "3:  Linux commands\n"
    "4:  Cmd commands\n"
    "5:  Learning numbers\n"
    "6:  Vemlor's notes in computing\n"
    "7:  History of Cameroon\n"
    "8:  Getting acquanted to symbols\n"
    "9:  Coding in c\n"
    "10: Coding in java\n"
    "11: Coding in python\n"
    "12: Coding in c++\n"
    "13: Random word typing\n"
    "14: Capital letter training\n"
    "15: Mixed lessons";

// The size is repeated as the 22 in lesson_list's draw; a size larger than the list would leave
// null pointers at its end.
constexpr const char* tips[22] = {
    ":: You will only get better if you type more",
    ":: Go over your session speed analysis, 'time starts ONLY when you start'",
    ":: All the lessons in this program are informative, type and learn!!!",
    ":: When a line in session turns blue, that's last line for that session",
    ":: Consult the user_speed.info file to get your saved speed details",
    ":: Use the \"help 'command'\" to get details of any command when in doubt",
    ":: Use tab key during lesson session to exit and get your instant speed",
    ":: Focus much more on your accuracy, you'll get better",
    ":: If a novice typist, say the letters as you type. Will help you memorise faster",
    ":: Writing manually to the user info file distorts display!!!",
    ":: Use ENTER at the end of a line to move to next line",
    ":: Feel free to use backspace key to erase wrongly typed letters",
    ":: Paste your own lesosn in myown.txt in program directory and type",
    ":: You will only get better if you type more",
    ":: Love keyquill? give me a * on github https://github.com/keyquill/keyquill ",
    ":: You will get to master symbols mostly used by programmers ",
    ":: You will progress only if you type more often ",
    ":: With random mode the lessons might no longer make sense ): ",
    ":: standard mode: lessons appear as they are in lesson file. random mode: keyquill makes a "
    "guess and reads anywhere :) ",
    ":: 365+ days from now, you can wonder at how slow you were when you started. Analysis store "
    "in speed/user_speed.info file",
    ":: Found a bug? you can help fix it or lemme know on github",
    ":: Enjoy keyquill? Why not share with your friends",
};

// The answer word is compared on its first characters only; a longer word is still read whole
// as one word, its tail dropped.
constexpr std::size_t answer_word_capacity = 63;

[[noreturn]] void no_lesson_selected() { fail("Closed unexpectedly, <no lesson selected>", 1); }

// Skips white space, newlines included; false at the end of input.
bool skip_space() {
    for (;;) {
        const int c = std::getchar();
        if (c == EOF) return false;
        if (!std::isspace(c)) {
            std::ungetc(c, stdin);
            return true;
        }
    }
}

// The buffer must hold answer_word_capacity + 1 bytes, the last for the terminator.
void read_word(char* word) {
    if (!skip_space()) no_lesson_selected();
    std::size_t length = 0;
    for (int c; (c = std::getchar()) != EOF;) {
        if (std::isspace(c)) {
            std::ungetc(c, stdin);
            break;
        }
        if (length < answer_word_capacity) word[length++] = static_cast<char>(c);
    }
    word[length] = '\0';
}

// Reads a decimal integer the way "%d" does: an optional sign and digits after white space.
// On a non-number nothing past the sign is consumed and the number is left as it was.
bool read_number(int& number) {
    // Newlines count as white space here, so "select" and its number may stand on two lines.
    if (!skip_space()) no_lesson_selected();
    int c = std::getchar();
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = std::getchar();
    }
    if (c == EOF) return false;
    if (!std::isdigit(c)) {
        std::ungetc(c, stdin);
        return false;
    }
    long long value = 0;
    // Digits are still consumed once the value reaches INT_MAX but no longer added, so it cannot
    // overflow: 99999999999 stops growing at 9999999999 and is then cut to 2147483647.
    for (; c != EOF && std::isdigit(c); c = std::getchar())
        if (value < INT_MAX) value = value * 10 + (c - '0');
    if (c != EOF) std::ungetc(c, stdin);
    if (value > INT_MAX) value = INT_MAX;
    number = static_cast<int>(negative ? -value : value);
    return true;
}

}  // namespace

const char* lesson_tip(int number) { return tips[number]; }

void lesson_list() {
    const int tip = guess(22, 0);
    clear_screen();
    std::printf("%s\n", menu_text);
    std::fputs(colour_magenta, stdout);
    std::printf("%s\n", tips[tip]);
    // Without the reset, whatever is printed next would stay magenta.
    std::fputs(colour_reset, stdout);
}

// The argument count stays in the signature, which is part of the fixed interface; the prompt
// no longer depends on it.
void select_lesson([[maybe_unused]] int argument_count, int& lesson) {
    std::printf("Enter command >>");
    for (;;) {
        char word[answer_word_capacity + 1];
        read_word(word);
        // The number is read even after a wrong word, so lesson can hold a refused value until a
        // later answer replaces it.
        const bool number_read = read_number(lesson);
        // Only the first six characters count, so "selected 4" chooses lesson 4. number_read is
        // tested first because a failed read leaves lesson as it was.
        if (number_read && lesson >= 1 && lesson <= 15 && std::strncmp(word, "select", 6) == 0) {
            std::printf("\n");
            return;
        }
        // Near misses such as "sel 3" get the hint; an exact "select" goes to the next branch,
        // whether its number was unreadable or outside 1 to 15.
        if (std::strncmp(word, "se", 2) == 0 && std::strcmp(word, "select") != 0)
            say_error("\nDid you mean \"select usernumber\"\nEnter command >>");
        else if (std::strcmp(word, "select") == 0)
            std::printf("Lesson number cannot contain symbols or alphas\nEnter command >>");
        else
            std::printf("Command not found\nEnter command >>");
        // After "select abc" the letters are still unread and would otherwise be taken as the next
        // command word.
        if (!skip_rest_of_line()) no_lesson_selected();
    }
}

}  // namespace keyquill
