#pragma once
// How every text the coach makes is laid out for keyquill, whoever makes it. keyquill's practice
// line turns each line end into a random sign and a blank, drops a pair of blanks (the words
// around it fuse), and turns a blank at the start of a line into a sign. So a text is words
// parted by single blanks, and a line end comes only where the text means one - the end of a
// paragraph, of a kept line, of an exercise - never two together, never at the start or the end
// of the text, and never beside a blank.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace keyquill::coach {

// Tabs stop every eight columns, as terminals and most editors set them.
constexpr std::size_t tab_width = 8;

// About five of keyquill's 78-column practice lines: the sign a line end becomes there comes
// once in five lines at most, as in the lessons' prose. A text the coach makes itself ends a
// paragraph there.
constexpr std::size_t paragraph_limit = 400;

class text_layout {
public:
    using sink = std::function<void(std::string_view)>;

    // wrap 0 keeps every line as long as it is; otherwise a longer line is re-flowed at its
    // blanks so that no line passes wrap columns unless one word alone does.
    text_layout(std::size_t wrap, sink out);

    // A character of a word: printable ASCII other than the blank.
    void put_char(char c);
    void put_word(std::string_view word);
    // Blanks and line ends take effect only once a word follows them, and a line end wins over
    // a blank beside it.
    void put_blank();
    void end_line();
    // Hands on what is still held; the text then ends with one line end.
    void finish();

    std::size_t lines() const { return lines_; }
    bool empty() const { return !written_any_; }

private:
    void close_word();
    void start_word();
    void place_word();
    void emit(char c);
    void emit_line_end();
    void flush_out();

    std::size_t wrap_;
    sink sink_;
    bool in_word_ = false;         // a character of the current word has come
    bool blank_pending_ = false;
    bool line_end_pending_ = false;
    bool written_any_ = false;
    std::size_t column_ = 0;
    std::size_t lines_ = 0;
    std::string wrap_word_;        // with wrap: the word not yet placed
    bool long_word_ = false;       // with wrap: a word longer than the width, written as it comes
    std::string out_;
};

}  // namespace keyquill::coach
