#include "src/cli/startup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/cli/installation.hpp"
#include "src/platform/failure.hpp"
#include "src/platform/installation_root.hpp"
#include "src/platform/owned_file.hpp"
#include "src/platform/platform.hpp"
#include "src/records/history_file.hpp"
#include "src/settings/settings_file.hpp"
#include "src/shared/validation.hpp"

namespace keyquill {

namespace {

constexpr const char* banner_rows[8] = {
    "|    *  +*****+ |     | +*****+ |     | +*****+ |       |",
    "|   *   |        *   *  |     | |     |    |    |       |",
    "|  *    |         * *   |     | |     |    |    |       |",
    "|+*     +****+     +    |     | |     |    |    |       |",
    "|+*     |          |    |     | |     |    |    |       |",
    "|  *    |          |    |   * | |     |    |    |       |",
    "|   *   |          |    |    *| |     |    |    |       |",
    "|    *  +*****+    |    +****+* +*****+ +*****+ +*****+ +*****+",
};

constexpr const char* welcome_text =
    "keyquill, a typing tutor for the terminal\n"
    "Copyright (C) 2026 the keyquill authors\n"
    "\n"
    "This program is free software: you can redistribute it and/or modify\n"
    "it under the terms of the GNU General Public License as published by\n"
    "the Free Software Foundation, either version 3 of the License, or\n"
    "(at your option) any later version.\n"
    "\n"
    "This program is distributed in the hope that it will be useful,\n"
    "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
    "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the\n"
    "GNU General Public License for more details.\n";

}  // namespace

// Copies a text file to the terminal unchanged, byte for byte.
void copy_to_stdout(FILE* file) {
    char buffer[1 << 14];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        std::fwrite(buffer, 1, got, stdout);
}

namespace {

// Waits for Enter; the end of input counts as Enter, since nothing else can come.
void wait_for_enter() {
    std::printf("ENTER to continue\n");
    skip_rest_of_line();
}

// Nothing at all at the path, not even a link to nothing: only then is an installation missing
// rather than damaged, and only a missing one is laid out.
bool is_absent(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Files laid out by root in another user's home would be root's, and that user's keyquill could
// then not write their own settings or history.
bool is_own_folder(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// A package, or an install for every user, puts the image beside the binary and writes into no
// one's home; so a user's first start lays their folder out from it, by the rules setup follows.
// The line that says so, or empty when nothing was laid out: no image beside the binary (a build
// folder's binary), a HOME keyquill cannot reach or that is no folder of the user's, an
// installation already there, or a lay-out that failed, which is said on standard error.
std::string lay_out_missing_home(const char* home, const home_installation& place) {
    if (place.unreachable || !is_own_folder(home) || !is_absent(place.marker)) return "";
    const std::string image = installed_image(running_binary());
    if (image.empty()) return "";
    std::vector<setup_step> steps;
    std::string error;
    if (!lay_out_home(image, place.folder, steps, error)) {
        warn(("keyquill: cannot set up " + place.folder + " from " + image + ": " + error).c_str());
        return "";
    }
    return "keyquill: set up " + place.folder + " from " + image;
}

}  // namespace

std::string redirect() {
    const char* home = std::getenv("HOME");
    const home_installation place = installation_of_home(home);
    if (home) std::printf("%s\n", place.folder.c_str());
    const std::string laid_out = lay_out_missing_home(home, place);
    owned_file marker;
    if (home) {
        // The marker lies inside the folder, and is looked for as every file there is.
        const installation_root_scope inside(place.folder);
        marker = open_regular(place.marker.c_str(), "r");
    }
    if (!marker) {
        warn("Program not installed to $HOME/keyQuill directory\n");
        warn("\t- Navigate to keyquill directory manually, before running it\n");
        warn("\t- OR uninstall and reinstall a fresh copy\n");
        return "";
    }
    if (chdir(place.folder.c_str()) != 0) fail("Error changing directory to $HOME/keyQuill", 1);
    marker.close_or_die(close_failed, 1);
    return laid_out;
}

void name_display(const std::string& note) {
    clear_screen();
    std::printf("\n\n\n");
    for (const char* row : banner_rows) std::printf("\t\t%s\n", row);
    std::printf("\n\n%s\n\n", "                    keyquill: Where programmers type!!!");
    // Below the slogan, where it stays in sight for the pause; a line before the clear would not.
    if (!note.empty()) std::printf("%s\n", note.c_str());
    // The pause lets a person see the banner before the next screen; a pipe or a file has no one
    // watching, and a pager would only wait the second for nothing.
    if (output_is_terminal()) sleepf(1);
}

void read_message_conf() {
    if (first_time() != 0) return;
    clear_screen();
    std::printf("%s\n", "      ============================WELCOME!!!============================      \n");
    std::printf("%s\n", welcome_text);
    std::printf("\n%s\n", "Do you want to view full license[y/n]:");
    if (get_only_char() == 'y') {
        if (owned_file licence = open_regular("LICENSE.md", "r")) {
            copy_to_stdout(licence.get());
            licence.close_or_die("Fatal Error, license file is corrupted\n", 2);
        } else {
            warn("GNU GPL license not found in program directory, visit "
                 "<https://www.gnu.org/licenses/>");
        }
    }
    wait_for_enter();
    std::printf("\n%s",
                "First time tip:\n Enter \"select \"lesson-number\"\" when prompted for a command; "
                "lesson-number=valid lesson number\n\n Have a look at the help menu? You can "
                "revisit it later using \"keyquill --help\" command [y/n]:");
    if (get_only_char() == 'y') {
        if (owned_file help = open_regular("help.md", "r")) {
            std::printf("\n\n");
            copy_to_stdout(help.get());
            help.close_or_die(close_failed, 2);
        } else {
            warn("Error: Unable to find help menu");
        }
    }
    std::printf("\n");
    wait_for_enter();
}

void start_up() {
    const std::string laid_out = redirect();
    lmt_pg_size();
    name_display(laid_out);
    read_message_conf();
}

}  // namespace keyquill
