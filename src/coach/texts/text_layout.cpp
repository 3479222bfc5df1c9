#include "src/coach/texts/text_layout.hpp"

namespace keyquill::coach {

namespace {

// The result goes out in pieces of this size.
constexpr std::size_t out_limit = 1 << 16;

}  // namespace

text_layout::text_layout(std::size_t wrap, sink out) : wrap_(wrap), sink_(std::move(out)) {
    out_.reserve(out_limit + 64);
}

void text_layout::put_char(char c) {
    if (!in_word_) start_word();
    in_word_ = true;
    if (wrap_ == 0 || long_word_) {
        emit(c);
        return;
    }
    wrap_word_ += c;
    if (wrap_word_.size() > wrap_) {
        // Too long for any line: it gets one of its own and is written as it comes.
        place_word();
        long_word_ = true;
    }
}

void text_layout::put_word(std::string_view word) {
    for (const char c : word) put_char(c);
}

void text_layout::put_blank() {
    close_word();
    blank_pending_ = true;
}

void text_layout::end_line() {
    close_word();
    blank_pending_ = false;
    line_end_pending_ = true;
}

void text_layout::finish() {
    close_word();
    if (written_any_) emit_line_end();
    blank_pending_ = line_end_pending_ = false;
    flush_out();
}

void text_layout::close_word() {
    if (!in_word_) return;
    if (wrap_ != 0 && !long_word_) place_word();
    in_word_ = false;
    long_word_ = false;
}

void text_layout::start_word() {
    if (line_end_pending_) {
        if (written_any_) emit_line_end();
        line_end_pending_ = false;
        blank_pending_ = false;
    }
    // With a width the blank waits until the word's length is known.
    if (wrap_ == 0) {
        if (blank_pending_ && column_ > 0) emit(' ');
        blank_pending_ = false;
    }
}

void text_layout::place_word() {
    if (column_ > 0 && blank_pending_) {
        if (column_ + 1 + wrap_word_.size() > wrap_)
            emit_line_end();
        else
            emit(' ');
    }
    blank_pending_ = false;
    for (const char c : wrap_word_) emit(c);
    wrap_word_.clear();
}

void text_layout::emit(char c) {
    out_ += c;
    ++column_;
    written_any_ = true;
    if (out_.size() >= out_limit) flush_out();
}

void text_layout::emit_line_end() {
    out_ += '\n';
    column_ = 0;
    ++lines_;
}

void text_layout::flush_out() {
    if (out_.empty()) return;
    sink_(out_);
    out_.clear();
}

}  // namespace keyquill::coach
