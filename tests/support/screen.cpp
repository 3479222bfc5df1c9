/*
 * Wraps one libvterm terminal: feed pushes bytes through its parser, and the const readers then
 * query the resulting cells and cursor. Text lookups build on one another, from character through
 * row_text to find_row and dump, so a change to how a cell reads reaches them all.
 */
#include "tests/support/screen.hpp"

#include <vterm.h>

#include <stdexcept>

namespace kqtest {

screen_model::screen_model(int rows, int cols) : rows_(rows), cols_(cols) {
    term_ = vterm_new(rows, cols);
    if (!term_) throw std::runtime_error("vterm_new failed");
    // The program writes single bytes; a byte above 127 must take one cell, as an 8-bit
    // terminal would draw it, not start a UTF-8 sequence that eats the next bytes.
    vterm_set_utf8(term_, 0);
    screen_ = vterm_obtain_screen(term_);
    // The hard reset puts the screen into a defined blank state before the first feed.
    vterm_screen_reset(screen_, 1);
}

// The screen layer belongs to the terminal and goes with it, so screen_ is not freed separately.
screen_model::~screen_model() { vterm_free(term_); }

void screen_model::feed(const std::string& bytes) {
    vterm_input_write(term_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

namespace {

VTermScreenCell cell_at(VTermScreen* screen, int row, int col) {
    VTermScreenCell cell{};
    VTermPos pos{row, col};
    vterm_screen_get_cell(screen, pos, &cell);
    return cell;
}

}  // namespace

std::uint32_t screen_model::character(int row, int col) const {
    const VTermScreenCell cell = cell_at(screen_, row, col);
    return cell.chars[0] == 0 ? U' ' : cell.chars[0];
}

int screen_model::colour(int row, int col) const {
    const VTermScreenCell cell = cell_at(screen_, row, col);
    // A direct RGB colour has no palette index, so it gives -1 just like the default.
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || !VTERM_COLOR_IS_INDEXED(&cell.fg)) return -1;
    return cell.fg.indexed.idx;
}

int screen_model::background(int row, int col) const {
    const VTermScreenCell cell = cell_at(screen_, row, col);
    if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) || !VTERM_COLOR_IS_INDEXED(&cell.bg)) return -1;
    return cell.bg.indexed.idx;
}

std::string screen_model::row_text(int row) const {
    std::string text;
    for (int col = 0; col < cols_; ++col) {
        const std::uint32_t c = character(row, col);
        text.push_back(c < 128 ? static_cast<char>(c) : '#');
    }
    // In a blank row the search gives npos, and npos + 1 wraps to 0, so everything is erased; "ab
    // " is cut from index 2.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

int screen_model::find_row(const std::string& text, int from) const {
    // Rows come trimmed, so a text ending in blanks is not found at a row's end.
    for (int row = from; row < rows_; ++row)
        if (row_text(row).find(text) != std::string::npos) return row;
    return -1;
}

std::string screen_model::dump() const {
    std::string all;
    for (int row = 0; row < rows_; ++row) all += row_text(row) + "\n";
    return all;
}

int screen_model::cursor_row() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(term_), &pos);
    return pos.row;
}

int screen_model::cursor_col() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(term_), &pos);
    return pos.col;
}

}  // namespace kqtest
