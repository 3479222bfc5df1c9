#include "src/coach/texts/text_import.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "src/coach/base/wording.hpp"

namespace keyquill::coach {

namespace {

// A word is handed to ICU whole, for the context its rules look at (a capital before capitals,
// Han syllables side by side); a run with no blank this long is cut, so that a file without
// blanks cannot fill the memory.
constexpr std::size_t word_limit = 1024;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bullets as word processors and plain-text lists write them; the dashes stand for bullets only
// at the start of a line, where a sentence does not begin with one.
constexpr std::string_view bullets[] = {
    "-", "*", "+", "\xc2\xb7", "\xe2\x80\xa2", "\xe2\x80\xa3", "\xe2\x81\x83", "\xe2\x88\x99",
    "\xe2\x80\x93", "\xe2\x80\x94", "\xe2\x96\xaa", "\xe2\x96\xa0", "\xe2\x96\xa1", "\xe2\x97\x8f",
    "\xe2\x97\x8b", "\xe2\x97\xa6"};

// A bullet, a heading's #s, 1. 1) 1.2. a) (a) (12) (iv): the first word of a line that starts
// an item of its own. A letter with a full stop is left out: "J. Smith" starts lines as well.
bool is_list_marker(std::string_view word) {
    for (std::string_view bullet : bullets)
        if (word == bullet) return true;
    if (word.find_first_not_of('#') == std::string_view::npos && word.size() <= 6) return true;
    if (word.size() < 2) return false;
    const char last = word.back();
    if (word.front() == '(' && last == ')') {
        const std::string_view inside = word.substr(1, word.size() - 2);
        if (inside.empty() || inside.size() > 4) return false;
        const bool digits = std::all_of(inside.begin(), inside.end(), is_ascii_digit);
        const bool letters = std::all_of(inside.begin(), inside.end(), is_ascii_letter);
        return digits || (letters && (inside.size() == 1 || inside.find_first_not_of("ivxlc") == std::string_view::npos));
    }
    const std::string_view body = word.substr(0, word.size() - 1);
    if (last == ')' && body.size() == 1 && is_ascii_letter(body[0])) return true;
    if (last != '.' && last != ')') return false;
    // Numbers, or numbers of numbers as in 2.1.
    if (body.size() > 12 || !is_ascii_digit(body.front()) || !is_ascii_digit(body.back())) return false;
    for (std::size_t i = 0; i < body.size(); ++i)
        if (!is_ascii_digit(body[i]) && !(body[i] == '.' && is_ascii_digit(body[i + 1]))) return false;
    return true;
}

std::size_t code_points_in(std::string_view word) {
    return static_cast<std::size_t>(std::count_if(word.begin(), word.end(), [](char c) {
        return !U8_IS_TRAIL(static_cast<unsigned char>(c));
    }));
}

}  // namespace

text_importer::text_importer(ascii_transliterator& transliterator, const import_layout& layout,
                             sink out)
    : transliterator_(transliterator),
      keep_lines_(layout.keep_lines),
      layout_(layout.wrap, std::move(out)) {}

void text_importer::feed(const char* data, std::size_t size) {
    pending_.append(data, size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data());
    std::size_t end = pending_.size();
    // A sequence whose lead byte is among the last three may go on in the next block.
    for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
        const unsigned char byte = bytes[end - back];
        if (U8_IS_LEAD(byte)) {
            if (static_cast<std::size_t>(U8_COUNT_TRAIL_BYTES(byte)) + 1 > back) end -= back;
            break;
        }
        if (!U8_IS_TRAIL(byte)) break;
    }
    decode(bytes, end);
    pending_.erase(0, end);
}

void text_importer::finish() {
    decode(reinterpret_cast<const unsigned char*>(pending_.data()), pending_.size());
    pending_.clear();
    end_word();
    layout_.finish();
    counts_.lines = layout_.lines();
}

void text_importer::decode(const unsigned char* bytes, std::size_t end) {
    const int32_t length = static_cast<int32_t>(end);
    for (int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            ascii_byte(bytes[i++]);
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            after_cr_ = false;
            ++counts_.replaced;
            if (word_.size() >= word_limit) end_word();
            text_arrives();
            word_ += '?';
        } else
            code_point(c);
    }
}

void text_importer::ascii_byte(unsigned char byte) {
    if (byte == '\n' && after_cr_) {
        after_cr_ = false;
        return;
    }
    after_cr_ = byte == '\r';
    if (after_han_ && std::isalnum(byte)) layout_.put_blank();
    after_han_ = false;
    if (byte == '\n' || byte == '\r') {
        line_end(false);
    } else if (byte == ' ' || byte == '\t') {
        blank(byte == '\t');
    } else if (byte < 0x20 || byte == 0x7f) {
        ++counts_.removed;
    } else {
        if (word_.size() >= word_limit) end_word();
        text_arrives();
        word_ += static_cast<char>(byte);
    }
}

void text_importer::code_point(int c) {
    after_cr_ = false;
    if (c == 0x85 || c == 0x2028 || c == 0x2029) {
        ++counts_.transliterated;
        line_end(c == 0x2029);
        return;
    }
    const int8_t type = u_charType(c);
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ||
        u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR)) {
        ++counts_.removed;
        return;
    }
    if (type == U_SPACE_SEPARATOR) {
        ++counts_.transliterated;
        blank(false);
        return;
    }
    if (is_han(c)) {
        han_character(c);
        return;
    }
    if (after_han_ && u_isalnum(c)) layout_.put_blank();
    after_han_ = false;
    // A mark stays with its letter unless the word has grown far past the limit.
    if (word_.size() >= 4 * word_limit ||
        (word_.size() >= word_limit && !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)))
        end_word();
    text_arrives();
    char encoded[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(encoded, length, c);
    word_.append(encoded, static_cast<std::size_t>(length));
    ++word_non_ascii_;
}

bool text_importer::is_han(int c) {
    UErrorCode status = U_ZERO_ERROR;
    return c >= 0x2e80 && uscript_getScript(c, &status) == USCRIPT_HAN;
}

// ICU writes a Han character as one syllable with a blank on either side, and takes its time
// over it; written alone, each of the few thousand characters in use is looked up only once.
void text_importer::han_character(int c) {
    // Apart from what went before it, but for an opening bracket or quote.
    bool apart = after_han_;
    if (!word_.empty() && word_ != "\"" && word_ != "'") {
        const auto* bytes = reinterpret_cast<const uint8_t*>(word_.data());
        int32_t end = static_cast<int32_t>(word_.size());
        UChar32 last;
        U8_PREV(bytes, 0, end, last);
        const int8_t type = u_charType(last);
        apart = type != U_START_PUNCTUATION && type != U_INITIAL_PUNCTUATION;
    }
    text_arrives();
    end_word();
    if (first_word_pending_) line_text_starts(false);
    if (apart) layout_.put_blank();
    char encoded[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(encoded, length, c);
    const ascii_word ascii = transliterator_.convert(std::string_view(encoded, length));
    counts_.replaced += ascii.left;
    counts_.transliterated += ascii.left == 0 ? 1 : 0;
    put_text(ascii.text);
    after_han_ = true;
}

void text_importer::end_word(bool at_blank) {
    if (word_.empty()) return;
    if (first_word_pending_) line_text_starts(at_blank && is_list_marker(word_));
    if (word_non_ascii_ == 0) {
        put_text(word_);
    } else {
        const ascii_word ascii = transliterator_.convert(word_);
        counts_.replaced += ascii.left;
        counts_.transliterated += word_non_ascii_ > ascii.left ? word_non_ascii_ - ascii.left : 0;
        put_text(ascii.text);
    }
    word_.clear();
    word_non_ascii_ = 0;
}

// From here on the lines of the text are made paragraphs, or kept.

void text_importer::blank(bool tab) {
    end_word(true);
    if (!line_has_text_ || after_marker_) {
        std::size_t& column = line_has_text_ ? item_column_ : indent_;
        column += tab ? tab_width - column % tab_width : 1;
    }
    layout_.put_blank();
}

void text_importer::line_end(bool hard) {
    end_word();
    if (keep_lines_) {
        layout_.end_line();
    } else {
        if (!line_has_text_ || hard) paragraph_ended_ = true;
        line_end_pending_ = true;
    }
    line_has_text_ = false;
    first_word_pending_ = true;
    after_marker_ = false;
    indent_ = 0;
}

void text_importer::text_arrives() {
    if (after_marker_ && line_has_text_ && word_.empty()) {
        // The item's text starts here; its further lines are to start at this column.
        paragraph_indent_ = static_cast<long>(item_column_);
        after_marker_ = false;
    }
    line_has_text_ = true;
}

void text_importer::line_text_starts(bool list_marker) {
    first_word_pending_ = false;
    if (keep_lines_) return;
    const bool new_paragraph =
        paragraph_ended_ || list_marker || static_cast<long>(indent_) != paragraph_indent_;
    if (line_end_pending_) {
        if (new_paragraph)
            layout_.end_line();
        else
            layout_.put_blank();
    }
    line_end_pending_ = paragraph_ended_ = false;
    paragraph_indent_ = static_cast<long>(indent_);
    after_marker_ = list_marker;
    if (list_marker) item_column_ = indent_ + code_points_in(word_);
}

void text_importer::put_text(std::string_view text) {
    for (const char c : text) {
        if (c == ' ')
            layout_.put_blank();
        else
            layout_.put_char(c);
    }
}

std::string import_summary(const import_counts& counts) {
    char text[256];
    std::snprintf(text, sizeof text, "%s; %s transliterated, %zu replaced by '?', %zu removed",
                  plural(counts.lines, "line", "lines").c_str(),
                  plural(counts.transliterated, "character", "characters").c_str(), counts.replaced, counts.removed);
    return text;
}

}  // namespace keyquill::coach
