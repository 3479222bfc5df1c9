#pragma once
// What the whole-program tests add to the shared test support: settings bytes, the terminal
// sequences, the screen every start shows first, and the options of the usual runs.
#include <string>

#include "tests/support/files.hpp"
#include "tests/support/printable.hpp"
#include "tests/support/session.hpp"

namespace kqtest {

// Terminal sequences the program writes.
// "clear -x" with TERM=xterm: home and erase the screen, and no "\033[3J", which would erase the
// scrollback too.
inline const std::string clear_sequence = "\033[H\033[2J";
inline const std::string scrollback_erase = "\033[3J";
inline const std::string green = "\033[32m";
inline const std::string red = "\033[31m";
inline const std::string reset = "\033[0m";
inline const std::string erase = "\b \b";

// Settings as six bytes: first-run flag, mode, lines per block, bell, lesson source, erase width.
inline std::string conf(int flag, int mode, int block, int bell, int source, int erase_width) {
    return std::string{static_cast<char>(flag), static_cast<char>(mode), static_cast<char>(block),
                       static_cast<char>(bell), static_cast<char>(source), static_cast<char>(erase_width)};
}

// A file of the installation image, as every fresh installation gets it.
inline std::string read_image(const std::string& name) {
    return read_file(std::string(KEYQUILL_IMAGE_DIR) + "/" + name);
}

// What a start without an installation writes on standard error, and the failure that follows
// when the working directory holds no files of the program either.
inline const std::string not_installed =
    "Program not installed to $HOME/keyQuill directory\n\n"
    "\t- Navigate to keyquill directory manually, before running it\n\n"
    "\t- OR uninstall and reinstall a fresh copy\n\n";
inline const std::string files_missing = "Fatal Error, Some files are missing\n";

inline const std::string slogan_block = "\n\n                    keyquill: Where programmers type!!!\n\n";

// Every start prints the path line (given whole, or empty when none is expected), clears the
// screen and shows the banner and the slogan; this gives what the terminal showed after that, or
// a note saying what of it was missing.
inline std::string after_start_up(const std::string& path_line, const std::string& out,
                                  const std::string& clear = clear_sequence) {
    const std::string head = path_line + clear + "\n\n\n";
    if (out.compare(0, head.size(), head) != 0) return "<no path line and clear first>" + out;
    const std::size_t slogan = out.find(slogan_block, head.size());
    if (slogan == std::string::npos) return "<no slogan after the banner>" + out;
    return out.substr(slogan + slogan_block.size());
}

inline std::string after_start_up(const installation& home, const std::string& out) {
    return after_start_up(home.dir() + "\n", out);
}

// The same start written to a pipe or a file: the same text, and no clear in it.
inline std::string after_start_up_at_no_terminal(const installation& home, const std::string& out) {
    return after_start_up(home.dir() + "\n", out, "");
}

// A probe program run in the installation, started where keyquill itself would be.
inline run_options probe_options(const installation& home, const std::string& program,
                                 bool stdin_pipe = false) {
    run_options options;
    options.home = home.home();
    options.working_dir = home.dir();
    options.program = program;
    options.stdin_pipe = stdin_pipe;
    return options;
}

// keyquill run in the installation with standard input from a pipe, so that a test can end it.
inline run_options piped_options(const installation& home) {
    run_options options;
    options.home = home.home();
    options.working_dir = home.root();
    options.stdin_pipe = true;
    return options;
}

}  // namespace kqtest
