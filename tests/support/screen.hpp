#pragma once
// What a person sees: the bytes a program wrote to its terminal, drawn by a real terminal
// emulator (libvterm), read back cell by cell. A fault that hides in the bytes (a key drawn at
// the wrong column, an escape sequence that swallows the next letter) shows here as it would on
// the user's screen.
#include <cstdint>
#include <string>

struct VTerm;
struct VTermScreen;

namespace kqtest {

class screen_model {
public:
    // Of the size the program's terminal has (run_options' rows and cols).
    screen_model(int rows, int cols);
    ~screen_model();
    screen_model(const screen_model&) = delete;
    screen_model& operator=(const screen_model&) = delete;

    // Draws bytes as the terminal would, the pty's "\r\n" included.
    void feed(const std::string& bytes);

    int rows() const { return rows_; }
    int cols() const { return cols_; }

    // The character of a cell (a code point; a blank for an empty cell).
    std::uint32_t character(int row, int col) const;
    // The cell's foreground as a palette index (1 red, 2 green, 4 blue ...), -1 for the default.
    int colour(int row, int col) const;
    // The cell's background, likewise.
    int background(int row, int col) const;
    // The row's characters, trailing blanks left out; a code point above 127 shows as '#'.
    std::string row_text(int row) const;
    // The first row whose text holds this, from the given row on; -1 when none does.
    int find_row(const std::string& text, int from = 0) const;
    // Every row's text, one line each, for a failure message.
    std::string dump() const;

    int cursor_row() const;
    int cursor_col() const;

private:
    int rows_;
    int cols_;
    VTerm* term_;
    VTermScreen* screen_;
};

// Palette indices of the colours the program writes.
constexpr int screen_red = 1;
constexpr int screen_green = 2;
constexpr int screen_blue = 4;

}  // namespace kqtest
