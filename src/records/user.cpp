#include "src/records/user.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "src/platform/failure.hpp"
#include "src/platform/owned_file.hpp"
#include "src/platform/platform.hpp"
#include "src/records/block_log.hpp"
#include "src/records/history_file.hpp"
#include "src/records/positions.hpp"
#include "src/settings/settings_file.hpp"
#include "src/shared/validation.hpp"

namespace keyquill {

namespace {

constexpr std::size_t shortest_name = 2;

[[noreturn]] void refuse_name(const char* name, const char* reason) {
    const std::string message = std::string(name) + " " + reason;
    fail(message.c_str(), 1);
}

bool is_control(unsigned char c) { return c < 32 || c == 127; }

// A line end would split the history's name line and an escape would reach the terminal at every
// report; the refusal itself must not send them either, so each is shown as '?'.
void refuse_control_characters(const char* name) {
    std::string shown = name;
    bool found = false;
    for (char& c : shown) {
        if (!is_control(static_cast<unsigned char>(c))) continue;
        c = '?';
        found = true;
    }
    if (found) refuse_name(shown.c_str(), "has control characters, cannot be a user name");
}

}  // namespace

char* upper_case(char* text) {
    for (char* c = text; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    return text;
}

char* fget_ignore_newline(char* text) {
    char* end = std::strchr(text, '\n');
    if (end) *end = '\0';
    return text;
}

namespace {

// A user counts as registered when the history holds a byte, the one look that user_test and
// start take too, so that a lone line end (a name left empty) counts as well.
bool history_names_a_user(FILE* history) {
    struct stat facts {};
    return fstat(fileno(history), &facts) == 0 && facts.st_size > 0;
}

// What every registration does once it may go ahead: the first-run flag, the checks on the
// name, then the history emptied down to the name line. A caller that already holds the history
// locked passes it; otherwise it is opened only after the checks, not emptied until then, so that
// a refused name leaves it as it was. Only a history that named a user has the user's other
// records replaced with it: with none, the block log and the positions hold what was merged or
// set up for the typist registering now.
void register_name(char* name, owned_file history) {
    confirm_user_exist();
    upper_case(name);
    refuse_control_characters(name);
    const std::size_t length = std::strlen(name);
    if (length < shortest_name) refuse_name(name, "too short, cannot be a user name");
    // Every reader of the name holds 80 characters; a longer one would be cut differently in
    // different places, so it is refused before the history is touched.
    if (length > static_cast<std::size_t>(user_name_capacity))
        refuse_name(name, "too long, cannot be a user name");
    std::string line = std::string(name) + "\n";
    // Looked at and emptied under the lock every writer of the history takes, so that a record
    // being appended meanwhile is either wholly before the new name or wholly gone. Appending,
    // so that the name lands at the start once the file is emptied; made when missing.
    if (!history) history = open_locked_or_die(history_path, "a", files_missing, 1);
    const bool replaces_a_user = history_names_a_user(history.get());
    if (ftruncate(fileno(history.get()), 0) != 0) fail(files_missing, 1);
    if (replaces_a_user) {
        // The user's other records start afresh with the history, each emptied by its owner; a
        // new record of the runs adds its owner's call here (and in the raw reset's table).
        empty_block_log();
        empty_positions();
    }
    std::fprintf(history.get(), "%s\n", line.c_str());
    fget_ignore_newline(&line[0]);
    std::printf("\n%s %s\n", line.c_str(), "written with success");
    history.close_or_die(close_failed, 1);
}

// Said before the warning, whose words stay as they are, when the block log would go with the
// history: the warning names only the history.
void note_block_log_goes() {
    if (read_small_file(history_path, 1).empty() || !block_log_has_rows()) return;
    std::printf("\nThe block log speed/blocks.tsv is emptied with the history <copy and save "
                "blocks.tsv if you would need it in future>");
}

}  // namespace

void test_new_user(char* name) {
    if (first_time() != 0) {
        note_block_log_goes();
        std::printf("\nWARNING: All saved data will be erased <copy and save user_speed.info file "
                    "if you would need it in future>\nDo you want to continue: [y/n]:");
        if (get_only_char() == 'n') std::exit(1);
    }
    register_name(name, owned_file{});
}

void register_login_name() {
    // Looked at and written under one lock: two first starts at once register once, and a run
    // that registered meanwhile is seen.
    owned_file history = open_locked_or_die(history_path, "r+", files_missing, 1);
    if (history_names_a_user(history.get())) {
        history.close_or_die(close_failed, 1);
        return;
    }
    std::string name = login_name();
    if (name.empty()) fail("No login name to register, use <command mkuser \"username\"> to add new user", 1);
    register_name(&name[0], std::move(history));
}

void user_test() {
    owned_file history = open_or_die(history_path, "r", files_missing, 1);
    if (std::fgetc(history.get()) == EOF)
        fail("No user exists yet, use <command mkuser \"username\"> to add new user", 1);
    history.close_or_die("Unable to close lesson file", 1);
}

}  // namespace keyquill
