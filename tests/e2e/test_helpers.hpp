#pragma once
// Small helpers the whole-program tests share: settings bytes, bytes made readable for failure
// messages, whole files, the screen every start shows first, and the options of the usual runs.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/harness.hpp"

namespace kqtest {

// Settings as six bytes: first-run flag, mode, lines per block, bell, lesson source, erase width.
inline std::string conf(int flag, int mode, int block, int bell, int source, int erase_width) {
    return std::string{static_cast<char>(flag), static_cast<char>(mode), static_cast<char>(block),
                       static_cast<char>(bell), static_cast<char>(source), static_cast<char>(erase_width)};
}

// Settings bytes in failure messages: most of them do not print.
inline std::string hex(const std::string& bytes) {
    std::string text;
    char buffer[4];
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x ", c);
        text += buffer;
    }
    return text;
}

// Terminal bytes in failure messages. A line end is shown and kept, so that a whole screen still
// reads line by line.
inline std::string visible(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c == '\033')
            text += "\\033";
        else if (c == '\a')
            text += "\\a";
        else if (c == '\b')
            text += "\\b";
        else if (c == '\n')
            text += "\\n\n";
        else if (c == '\t')
            text += "\\t";
        else if (c == 0x7f)
            text += "\\x7f";
        else if (c < 32 || c > 126) {
            char hex_code[8];
            std::snprintf(hex_code, sizeof hex_code, "\\x%02x", c);
            text += hex_code;
        } else
            text += static_cast<char>(c);
    }
    return text;
}

// A missing file reads as empty: the checks on the contents then say what was wrong.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file of the installation image, as every fresh installation gets it.
inline std::string read_image(const std::string& name) {
    return read_file(std::string(KEYQUILL_IMAGE_DIR) + "/" + name);
}

inline const std::string slogan_block = "\n\n                    keyquill: Where programmers type!!!\n\n";

// Every start prints the path line (given whole, or empty when none is expected), clears the
// screen and shows the banner and the slogan; this gives what the terminal showed after that, or
// a note saying what of it was missing.
inline std::string after_start_up(const std::string& path_line, const std::string& out) {
    const std::string head = path_line + clear_sequence + "\n\n\n";
    if (out.compare(0, head.size(), head) != 0) return "<no path line and clear first>" + out;
    const std::size_t slogan = out.find(slogan_block, head.size());
    if (slogan == std::string::npos) return "<no slogan after the banner>" + out;
    return out.substr(slogan + slogan_block.size());
}

inline std::string after_start_up(const installation& home, const std::string& out) {
    return after_start_up(home.dir() + "\n", out);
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
