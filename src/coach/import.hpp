#pragma once
// Any text made into an own text that keyquill shows exactly as it is: ASCII only, every line
// a run of words with single blanks between them, and nothing keyquill's line builder would
// change. keyquill's practice line drops a pair of blanks (the words around it fuse), turns a
// blank at the start of a line and one after a line end into marks, and shows a byte above 127
// as a random sign; none of these can be typed as the text reads.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "src/coach/installation.hpp"
#include "src/coach/transliterate.hpp"

namespace CLI {
class App;
}

namespace keyquill::coach {

struct import_counts {
    std::size_t transliterated = 0;  // characters ICU wrote in ASCII
    std::size_t replaced = 0;        // invalid bytes and characters ICU could not render: '?'
    std::size_t removed = 0;         // control bytes and invisible characters
    std::size_t lines = 0;           // lines of the result
};

// Converts text given in blocks of any size and split anywhere, even inside a UTF-8 sequence or
// a line; memory stays bounded by the block, the longest word kept whole and the wrap width.
class text_importer {
public:
    using sink = std::function<void(std::string_view)>;

    // wrap 0 keeps every line as long as it is; otherwise a longer line is re-flowed at its
    // blanks so that no line passes wrap columns unless one word alone does.
    text_importer(ascii_transliterator& transliterator, std::size_t wrap, sink out);

    void feed(const char* data, std::size_t size);
    // Ends the text: what is still held is converted and handed on.
    void finish();

    const import_counts& counts() const { return counts_; }
    // Whether the result holds anything to type.
    bool empty() const { return !written_any_; }

private:
    void decode(const unsigned char* bytes, std::size_t end);
    void ascii_byte(unsigned char byte);
    void code_point(int c);
    static bool is_han(int c);
    void han_character(int c);
    void end_word();

    void put_text(std::string_view text);
    void put_char(char c);
    void put_blank();
    void put_line_end();
    void close_word();
    void start_word();
    void place_word();
    void emit(char c);
    void emit_line_end();
    void flush_out();

    ascii_transliterator& transliterator_;
    std::size_t wrap_;
    sink sink_;
    import_counts counts_;

    std::string pending_;          // bytes of the block, with an unfinished UTF-8 sequence first
    std::string word_;             // the word being read, UTF-8
    std::size_t word_non_ascii_ = 0;
    bool after_cr_ = false;
    bool after_han_ = false;       // the last character was a Han one, written as a syllable

    bool in_word_ = false;         // a character of the result's current word has come
    bool blank_pending_ = false;
    std::size_t breaks_pending_ = 0;
    bool written_any_ = false;
    std::size_t column_ = 0;
    std::string wrap_word_;        // with wrap: the word not yet placed
    bool long_word_ = false;       // with wrap: a word longer than the width, written as it comes
    std::string out_;
};

// Registers `import FILE|-` with its options on the coach's command line.
void add_import_command(CLI::App& app, const common_options& common);

}  // namespace keyquill::coach
