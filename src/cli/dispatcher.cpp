#include "src/cli/dispatcher.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include "src/cli/startup.hpp"
#include "src/lessons/lesson_menu.hpp"
#include "src/platform/colours.hpp"
#include "src/platform/failure.hpp"
#include "src/platform/owned_file.hpp"
#include "src/platform/platform.hpp"
#include "src/platform/replace_file.hpp"
#include "src/records/positions.hpp"
#include "src/records/user.hpp"
#include "src/session/session_driver.hpp"
#include "src/cli/reset.hpp"
#include "src/settings/settings_file.hpp"
#include "src/shared/validation.hpp"

namespace keyquill {

namespace {

bool is(const char* word, const char* command) { return std::strcmp(word, command) == 0; }

int show_help() {
    owned_file help = open_or_die("help.md", "r", files_missing, 1);
    copy_to_stdout(help.get());
    std::printf("\n");
    help.close_or_die(close_failed, 1);
    return 0;
}

int show_version() {
    std::printf("keyquill %s\n", KEYQUILL_VERSION);
    return 0;
}

int show_manual() {
    const owned_file manual = open_or_die("Readme.txt", "r", files_missing, 1);
    copy_to_stdout(manual.get());
    return 0;
}

int soft_reset() {
    std::printf("Will reset to default; continue? [y/n]:");
    if (get_only_char() == 'n') return 0;
    reset_default_config(nullptr, 2);
    std::printf("Settings reset to default\n");
    return 0;
}

// The typing runs: each may change the source or register the user, then picks a lesson and
// hands it to the session driver.
int menu_then_play(int argc, int& lesson) {
    lesson_list();
    select_lesson(argc, lesson);
    main_play(argc, lesson);
    return 0;
}

int run_without_word(int argc, int& lesson) {
    if (read_myown_config() != 0) {
        lesson_list();
        select_lesson(argc, lesson);
    }
    main_play(argc, lesson);
    return 0;
}

int run_own_text(int argc, int& lesson) {
    write_myown_config(0);
    lesson = 1;
    main_play(argc, lesson);
    return 0;
}

int run_builtin_lessons(int argc, int& lesson) {
    write_myown_config(1);
    lesson_list();
    select_lesson(argc, lesson);
    clear_screen();
    main_play(argc, lesson);
    return 0;
}

// Lesson 1 on a first start as on any later one: the login name is registered first when no
// user is registered yet, so the run is not refused, and never over a history, so no start
// offers to erase one.
int run_first_lesson(int argc, int& lesson) {
    register_login_name();
    // start is the way in for someone who has read nothing yet: the keys a run obeys, on the one
    // row above the first practice line, which leaves the lines, the typing and the reports below
    // where they always are. At every start, since keeping a note that it was seen would take a
    // file or a settings byte that neither has room for.
    std::printf("%sKeys: Enter once a line is typed, Backspace takes a key back, Tab or Esc quits%s\n",
                colour_magenta, colour_reset);
    lesson = 1;
    // Its place is noted as continue notes one, so that `continue` goes on from where it stopped.
    start_play(argc, lesson);
    return 0;
}

// A lesson number from the command line, looked at only while the built-in lessons are the
// source; the own text is lesson 1.
int lesson_argument(char* number) {
    if (read_myown_config() == 1) return range_verifier(is_integral(number, 3));
    warn("You have been redirected here because you are typing in \"myown\"\n");
    return 1;
}

int run_selected(int argc, char* number, int& lesson) {
    lesson = lesson_argument(number);
    main_play(argc, lesson);
    return 0;
}

// `continue` goes on from where its last reported block ended, with what it is told whatever the
// lesson source says: lesson N (the number checked as select checks it, with the same messages),
// the own text for "own", and without a word whatever a run that notes its place (continue,
// start) went on with last. Only when none has, the lesson source decides: the own text, or
// lesson 1.
int run_continued(int argc, char* word, int& lesson) {
    bool own_text = false;
    if (word && is(word, "own")) {
        own_text = true;
        lesson = 1;
    } else if (word) {
        lesson = range_verifier(is_integral(word, 3));
    } else {
        const reading_positions known = read_positions();
        if (known.latest_own) {
            own_text = true;
        } else if (known.last_lesson != 0) {
            lesson = known.last_lesson;
        } else {
            const std::int8_t source = read_myown_config();
            if (source != 0 && source != 1) fail("Fatal Error, lesson file corrupted or does not exist", 1);
            own_text = source == 0;
        }
    }
    continue_play(argc, lesson, own_text);
    return 0;
}

int dispatch_one_word(int argc, const char* word, int& lesson) {
    if (is(word, "myown")) return run_own_text(argc, lesson);
    if (is(word, "cch")) return run_builtin_lessons(argc, lesson);
    if (is(word, "--help") || is(word, "-h")) return show_help();
    if (is(word, "man")) return show_manual();
    if (is(word, "mkrand")) {
        write_conf_mode(0);
        return 0;
    }
    if (is(word, "mkstd")) {
        write_conf_mode(1);
        return 0;
    }
    if (is(word, "reset")) return soft_reset();
    if (is(word, "atv")) {
        adapt_to_ver();
        return 0;
    }
    if (is(word, "ls")) return menu_then_play(argc, lesson);
    if (is(word, "start")) return run_first_lesson(argc, lesson);
    if (is(word, "continue")) return run_continued(argc, nullptr, lesson);
    if (is(word, "practice")) {
        practice_play();
        return 0;
    }
    warn("Ensure the second argument is corrrectly spelled");
    return 0;
}

int dispatch_two_words(int argc, const char* word, char* argument, int& lesson) {
    if (is(word, "mkuser")) {
        test_new_user(argument);
        return menu_then_play(argc, lesson);
    }
    if (is(word, "reset")) {
        if (is(argument, "raw")) reset_default_config("raw", 3);
        return 0;
    }
    if (is(word, "select")) return run_selected(argc, argument, lesson);
    if (is(word, "continue")) return run_continued(argc, argument, lesson);
    if (is(word, "sound")) {
        if (is(argument, "--on"))
            sound_config_write(1);
        else if (is(argument, "--off"))
            sound_config_write(0);
        else
            warn("Check argument 3 for errors, can be \"--on or --off\"");
        return 0;
    }
    if (is(word, "chblk")) write_conf_block_read(is_integral(argument, 3));
    return 0;
}

// The command lines that end in a typing run.
bool starts_typing_run(int argc, char** argv) {
    if (argc == 1) return true;
    if (argc == 2) return is(argv[1], "myown") || is(argv[1], "cch") || is(argv[1], "ls") ||
                            is(argv[1], "start") || is(argv[1], "continue") || is(argv[1], "practice");
    if (argc == 3) return is(argv[1], "mkuser") || is(argv[1], "select") || is(argv[1], "continue");
    return false;
}

// The banner, every practice line and every frame of the report are drawn for 80 columns: on a
// narrower terminal they wrap and the report's name line scrolls away. A run there is refused
// before anything is shown or written; a terminal that reports no width is given the benefit.
void refuse_narrow_terminal(int argc, char** argv) {
    constexpr int narrowest = 80;
    const int columns = terminal_columns();
    if (columns <= 0 || columns >= narrowest || !starts_typing_run(argc, argv)) return;
    const std::string message =
        "keyquill needs a terminal of at least 80 columns; this one has " + std::to_string(columns);
    fail(message.c_str(), 1);
}

}  // namespace

int keyquill_main(int argc, char** argv) {
    open_closed_standard_descriptors();
    // A file being replaced (the own text's copy, the positions) is never left half made beside
    // its target by Ctrl-C, a hang-up or a kill.
    remove_temporaries_on_signal();
    check_output_at_exit();
    // Asked by scripts and package tools as of any program: the one line, at once, with no
    // banner, pause or welcome question before it, and with no installation needed to tell it.
    if (argc == 2 && is(argv[1], "--version")) return show_version();
    refuse_narrow_terminal(argc, argv);
    start_up();
    if (argc < 1 || argc > 3) fail("Invalid number of arguments to keyquill", 1);
    int lesson = 1;
    if (argc == 1) return run_without_word(argc, lesson);
    if (argc == 2) return dispatch_one_word(argc, argv[1], lesson);
    return dispatch_two_words(argc, argv[1], argv[2], lesson);
}

}  // namespace keyquill
