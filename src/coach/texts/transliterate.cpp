#include "src/coach/texts/transliterate.hpp"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "src/coach/base/coach_error.hpp"

namespace keyquill::coach {

namespace {

// ICU's own rules, in two rounds. First every script ICU can write in Latin letters, then Latin
// to ASCII (accents, ligatures, quotes, dashes, the ellipsis); a word of Latin letters needs
// only the second, and most words need nothing more. What is still left goes through the
// publishing signs (TM, arrows, <=), the compatibility forms (superscripts, circled,
// half-width characters) and both again. Latin to ASCII goes before the publishing signs,
// which would make an em dash "--" and 1 1/2 "11/2". The last lines cover only what ICU leaves
// as it is and a reader would still type.
constexpr const char* latin_rules = ":: Latin-ASCII ;\n";
constexpr const char* any_script_rules =
    ":: Any-Latin ;\n"
    ":: Latin-ASCII ;\n";
constexpr const char* leftover_rules =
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

// Enough for the vocabulary of a long book, in some 30 MB at most (12 of slots, 16 of words);
// past it the table starts afresh, so a text of endless distinct words keeps the memory bounded.
constexpr std::size_t remembered_limit = 1 << 18;
constexpr std::size_t first_slots = 1 << 12;
constexpr std::size_t bytes_limit = 16u << 20;

std::unique_ptr<icu::Transliterator> made_from(const char* rules) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createFromRules(
        "keyquill-ascii", icu::UnicodeString(rules), UTRANS_FORWARD, where, status));
    if (U_FAILURE(status) || !made) throw coach_error("ICU cannot build its transliterator to ASCII", 1);
    return made;
}

bool all_ascii(const icu::UnicodeString& text) {
    for (int32_t i = 0; i < text.length(); ++i)
        if (text[i] >= 0x80) return false;
    return true;
}

// Latin letters, and the signs and marks every script shares.
bool latin_only(const icu::UnicodeString& text) {
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (c < 0x80) continue;
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &status);
        if (script != USCRIPT_LATIN && script != USCRIPT_COMMON && script != USCRIPT_INHERITED)
            return false;
    }
    return true;
}

}  // namespace

ascii_transliterator::ascii_transliterator()
    : latin_(made_from(latin_rules)),
      any_script_(made_from(any_script_rules)),
      leftover_(made_from(leftover_rules)) {}

ascii_transliterator::~ascii_transliterator() = default;

ascii_transliterator::slot* ascii_transliterator::find_slot(std::string_view word,
                                                            std::uint32_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        slot& candidate = slots_[at];
        if (candidate.word_size == 0) return &candidate;
        if (candidate.hash == hash && candidate.word_size == word.size() &&
            std::string_view(bytes_).substr(candidate.word_at, candidate.word_size) == word)
            return &candidate;
    }
}

// At most half the slots are used, so a probe soon meets an empty one.
void ascii_transliterator::grow() {
    std::vector<slot> old(slots_.empty() ? first_slots : slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const slot& moved : old) {
        if (moved.word_size == 0) continue;
        std::size_t at = moved.hash & mask;
        while (slots_[at].word_size != 0) at = (at + 1) & mask;
        slots_[at] = moved;
    }
}

void ascii_transliterator::forget_all() {
    slots_.assign(first_slots, slot{});
    used_ = 0;
    bytes_.clear();
    // Reserved once, so the block is never copied as it grows; only the part in use is memory.
    bytes_.reserve(bytes_limit);
}

ascii_word ascii_transliterator::convert(std::string_view word) {
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(word));
    if (slots_.empty()) forget_all();
    if (slot* found = find_slot(word, hash); found->word_size != 0)
        return {std::string_view(bytes_).substr(found->text_at, found->text_size), found->left};

    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    (latin_only(text) ? latin_ : any_script_)->transliterate(text);
    if (!all_ascii(text)) leftover_->transliterate(text);
    fresh_.clear();
    std::uint32_t left = 0;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (c >= 0x21 && c <= 0x7e)
            fresh_ += static_cast<char>(c);
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            fresh_ += ' ';
        else if (c >= 0x80) {
            fresh_ += '?';
            ++left;
        }
        // ASCII controls are dropped: no rule should make one, and keyquill could not show it.
    }

    if (used_ >= remembered_limit || bytes_.size() + word.size() + fresh_.size() > bytes_limit)
        forget_all();
    if (2 * (used_ + 1) > slots_.size()) grow();
    slot& place = *find_slot(word, hash);
    place.hash = hash;
    place.left = left;
    place.word_at = static_cast<std::uint32_t>(bytes_.size());
    place.word_size = static_cast<std::uint32_t>(word.size());
    bytes_.append(word);
    place.text_at = static_cast<std::uint32_t>(bytes_.size());
    place.text_size = static_cast<std::uint32_t>(fresh_.size());
    bytes_.append(fresh_);
    ++used_;
    return {fresh_, left};
}

}  // namespace keyquill::coach
