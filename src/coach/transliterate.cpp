#include "src/coach/transliterate.hpp"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "src/platform/failure.hpp"

namespace keyquill::coach {

namespace {

// ICU's own rules, in two rounds. First every script ICU can write in Latin letters, then Latin
// to ASCII (accents, ligatures, quotes, dashes, the ellipsis). What is still left goes through
// the publishing signs (TM, arrows, <=), the compatibility forms (superscripts, circled,
// half-width characters) and both again. Latin to ASCII goes before the publishing signs,
// which would make an em dash "--" and 1 1/2 "11/2". The last lines cover only what ICU leaves
// as it is and a reader would still type.
constexpr const char* rules =
    ":: Any-Latin ;\n"
    ":: Latin-ASCII ;\n"
    ":: Publishing-Any ;\n"
    ":: NFKC ;\n"
    ":: Any-Latin ;\n"
    ":: Latin-ASCII ;\n"
    "\\u20AC > EUR ;\n"
    "\\u00A3 > GBP ;\n"
    "[\\u2022\\u2023\\u2043\\u2219\\u25E6] > '*' ;\n"
    // The Catalan middle dot of "l.l", its usual ASCII spelling.
    "\\u00B7 > '.' ;\n"
    // East Asian quotes and brackets, and the dot between the words of a foreign name.
    "[\\u300C\\u300D\\u300E\\u300F] > \\u0022 ;\n"
    "\\u3010 > '[' ;\n"
    "\\u3011 > ']' ;\n"
    "\\u301C > '~' ;\n"
    "\\u30FB > ' ' ;\n";

// Enough for the vocabulary of a long book; past it the table starts afresh, so a text of
// endless distinct words keeps the import's memory bounded.
constexpr std::size_t remembered_limit = 1 << 16;

}  // namespace

ascii_transliterator::ascii_transliterator() {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    icu_.reset(icu::Transliterator::createFromRules("keyquill-ascii", icu::UnicodeString(rules),
                                                    UTRANS_FORWARD, where, status));
    if (U_FAILURE(status) || !icu_) fail("ICU cannot build its transliterator to ASCII", 1);
}

ascii_transliterator::~ascii_transliterator() = default;

const ascii_word& ascii_transliterator::convert(std::string_view word) {
    auto found = remembered_.find(std::string(word));
    if (found != remembered_.end()) return found->second;
    if (remembered_.size() >= remembered_limit) remembered_.clear();

    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    icu_->transliterate(text);

    ascii_word result;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (c >= 0x21 && c <= 0x7e)
            result.text += static_cast<char>(c);
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            result.text += ' ';
        else if (c >= 0x80) {
            result.text += '?';
            ++result.left;
        }
        // ASCII controls are dropped: no rule should make one, and keyquill could not show it.
    }
    return remembered_.emplace(std::string(word), std::move(result)).first->second;
}

}  // namespace keyquill::coach
