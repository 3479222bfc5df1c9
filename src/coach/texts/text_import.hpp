#pragma once
// Any text made into an own text that keyquill shows exactly as it is: ASCII only, laid out by
// text_layout (words parted by single blanks, one line end a paragraph, no empty line), since
// keyquill shows a byte above 127 as a random sign and a line end as a sign and a blank.
//
// A paragraph's lines are joined unless the text's own line ends are to be kept. A paragraph
// ends at an empty or blank line, before a line that starts with a list marker (a bullet, "-",
// "*", "+", "#", a number or a letter with "." or ")", or one in brackets), and before a line
// indented otherwise than the paragraph's lines; a list item's lines go on at the column where
// its text starts after the marker.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "src/coach/texts/text_layout.hpp"
#include "src/coach/texts/transliterate.hpp"

namespace keyquill::coach {

struct import_counts {
    std::size_t transliterated = 0;  // characters ICU wrote in ASCII
    std::size_t replaced = 0;        // invalid bytes and characters ICU could not render: '?'
    std::size_t removed = 0;         // control bytes and invisible characters
    std::size_t lines = 0;           // lines of the result
};

struct import_layout {
    std::size_t wrap = 0;     // as text_layout's
    bool keep_lines = false;  // every line of the text a line of its own, empty ones aside
};

// Converts text given in blocks of any size and split anywhere, even inside a UTF-8 sequence or
// a line; memory stays bounded by the block, the longest word kept whole and the wrap width.
class text_importer {
public:
    using sink = std::function<void(std::string_view)>;

    text_importer(ascii_transliterator& transliterator, const import_layout& layout, sink out);

    void feed(const char* data, std::size_t size);
    // Ends the text: what is still held is converted and handed on.
    void finish();

    const import_counts& counts() const { return counts_; }
    // Whether the result holds anything to type.
    bool empty() const { return layout_.empty(); }

private:
    void decode(const unsigned char* bytes, std::size_t end);
    void ascii_byte(unsigned char byte);
    void code_point(int c);
    static bool is_han(int c);
    void han_character(int c);
    // at_blank: the word ends at a blank, so that a list marker may be told.
    void end_word(bool at_blank = false);
    void blank(bool tab);
    // hard: a paragraph separator, which ends the paragraph as an empty line does.
    void line_end(bool hard);
    // A character of the line's text is read: its indentation is known.
    void text_arrives();
    // The line's first word is known: joins the line to the paragraph or starts another.
    void line_text_starts(bool list_marker);
    void put_text(std::string_view text);

    ascii_transliterator& transliterator_;
    bool keep_lines_;
    text_layout layout_;
    import_counts counts_;

    std::string pending_;          // bytes of the block, with an unfinished UTF-8 sequence first
    std::string word_;             // the word being read, UTF-8
    std::size_t word_non_ascii_ = 0;
    bool after_cr_ = false;
    bool after_han_ = false;       // the last character was a Han one, written as a syllable

    // The paragraphs, as the text's lines come: the line's indentation is known at its first
    // character, whether it starts with a list marker once its first word ends at a blank.
    bool line_has_text_ = false;
    bool first_word_pending_ = true;
    std::size_t indent_ = 0;
    bool line_end_pending_ = false;   // a line end of the text not yet joined or kept
    bool paragraph_ended_ = false;    // by an empty line or a paragraph separator since
    long paragraph_indent_ = -1;      // where the paragraph's next line is to start
    bool after_marker_ = false;       // the blanks after a list marker are being counted
    std::size_t item_column_ = 0;
};

// "2 lines; 8 characters transliterated, 0 replaced by '?', 0 removed": what an import did.
std::string import_summary(const import_counts& counts);

}  // namespace keyquill::coach
