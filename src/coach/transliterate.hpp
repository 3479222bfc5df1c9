#pragma once
// Turns one word of UTF-8 text into ASCII with ICU's transliterators. Words repeat a great deal
// in real text, so each result is remembered: ICU's compound transliterator costs microseconds
// a call, far more than the rest of the import together.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Transliterator;
U_NAMESPACE_END

namespace keyquill::coach {

struct ascii_word {
    std::string text;       // printable ASCII and blanks only
    std::size_t left = 0;   // characters ICU could not render, each now a '?'
};

class ascii_transliterator {
public:
    // Fails through the failure helper when ICU cannot build its transliterator: without it
    // there is nothing the import could do.
    ascii_transliterator();
    ~ascii_transliterator();
    ascii_transliterator(const ascii_transliterator&) = delete;
    ascii_transliterator& operator=(const ascii_transliterator&) = delete;

    // The word is well-formed UTF-8 holding no blank or line end; the result is valid until the
    // next call.
    const ascii_word& convert(std::string_view word);

private:
    std::unique_ptr<icu::Transliterator> icu_;
    std::unordered_map<std::string, ascii_word> remembered_;
};

}  // namespace keyquill::coach
