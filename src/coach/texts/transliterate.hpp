#pragma once
// Turns one word of UTF-8 text into ASCII with ICU's transliterators. Words repeat a great deal
// in real text, so each result is remembered: ICU's compound transliterator costs microseconds
// a call, far more than the rest of the import together.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Transliterator;
U_NAMESPACE_END

namespace keyquill::coach {

struct ascii_word {
    std::string_view text;  // printable ASCII and blanks only
    std::size_t left = 0;   // characters ICU could not render, each now a '?'
};

class ascii_transliterator {
public:
    // Throws coach_error (status 1) when ICU cannot build its transliterator: without it there is
    // nothing the import could do.
    ascii_transliterator();
    ~ascii_transliterator();
    ascii_transliterator(const ascii_transliterator&) = delete;
    ascii_transliterator& operator=(const ascii_transliterator&) = delete;

    // The word is well-formed UTF-8 holding no blank or line end; the result's text is valid
    // until the next call.
    ascii_word convert(std::string_view word);

private:
    // The words met so far, in one open-addressed table over one block of bytes: a lookup is
    // a probe or two, where a table of nodes chased pointers through memory for most of the
    // import's time.
    // A word is never empty, so an empty slot is one of no word.
    struct slot {
        std::uint32_t hash = 0;
        std::uint32_t word_at = 0, word_size = 0;
        std::uint32_t text_at = 0, text_size = 0;
        std::uint32_t left = 0;
    };
    slot* find_slot(std::string_view word, std::uint32_t hash);
    void grow();
    void forget_all();

    std::unique_ptr<icu::Transliterator> latin_;
    std::unique_ptr<icu::Transliterator> any_script_;
    std::unique_ptr<icu::Transliterator> leftover_;
    std::vector<slot> slots_;
    std::size_t used_ = 0;
    std::string bytes_;  // every remembered word and its ASCII, one after another
    std::string fresh_;  // the ASCII of a word not remembered
};

}  // namespace keyquill::coach
