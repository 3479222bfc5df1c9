/*
 * Builds the practice text for a course state by filtering the lesson words down to those spelled
 * from the letters in play that hold the focus, then drawing from them at random. When that pool
 * is small, made-up words are mixed in. Both kinds take their numbers from one draw, so an added
 * or reordered draw changes all that follows it.
 */
#include "src/coach/texts/course_text.hpp"

#include "src/coach/base/seeded_draw.hpp"
#include "src/coach/texts/drill_words.hpp"
#include "src/coach/texts/text_layout.hpp"

namespace keyquill::coach {

namespace {


bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }

// An empty word is refused, though no letter of it fails the test.
bool only_letters_of(const char* word, const std::string& letters) {
    for (const char* p = word; *p; ++p)
        if (letters.find(*p) == std::string::npos) return false;
    return *word != '\0';
}

// A word that can be said: consonants and vowels of the letters in play by turns, the focus in
// it.
std::string made_up_word(const std::string& letters, char focus, seeded_draw& draw) {
    std::string vowels, consonants;
    for (char c : letters) (is_vowel(c) ? vowels : consonants) += c;
    // With only one kind of letter no alternation is possible, so two to five letters are drawn
    // freely and one is overwritten with the focus.
    if (vowels.empty() || consonants.empty()) {
        std::string word;
        for (std::size_t i = 0, n = 2 + draw.below(4); i < n; ++i) word += letters[draw.below(letters.size())];
        word[draw.below(word.size())] = focus;
        return word;
    }
    const std::size_t length = 3 + draw.below(4);
    bool vowel_now = draw.below(2) == 0;
    std::string word;
    for (std::size_t i = 0; i < length; ++i, vowel_now = !vowel_now) {
        const std::string& from = vowel_now ? vowels : consonants;
        word += from[draw.below(from.size())];
    }
    if (word.find(focus) == std::string::npos) {
        // Put the focus where a letter of its kind stands, so the word stays sayable.
        std::vector<std::size_t> places;
        // The length is at least three and the kinds alternate, so both occur in the word.
        for (std::size_t i = 0; i < word.size(); ++i)
            if (is_vowel(word[i]) == is_vowel(focus)) places.push_back(i);
        word[places.empty() ? 0 : places[draw.below(places.size())]] = focus;
    }
    return word;
}

}  // namespace

std::string build_course_text(const course_state& state, std::size_t size, std::uint64_t seed) {
    std::string letters;
    for (const course_letter& letter : state.in_play) letters += letter.letter;
    std::vector<const char*> real;
    for (std::size_t i = 0; i < source_word_count; ++i) {
        const char* word = source_words[i].text;
        if (only_letters_of(word, letters) && std::string(word).find(state.focus) != std::string::npos)
            real.push_back(word);
    }
    seeded_draw draw(seed);
    std::string text, paragraph;
    while (text.size() + paragraph.size() < size) {
        // The fewer the real words, the likelier a made-up one: with 12 of them, draws 12 to 29
        // out of 30 choose it, 18 in 30.
        const bool made_up = real.size() < course_fewest_real_words && draw.below(course_fewest_real_words) >= real.size();
        const std::string word = made_up || real.empty() ? made_up_word(letters, state.focus, draw)
                                                         : std::string(real[draw.below(real.size())]);
        // The 2 counts the blank before the word and the closing line end. A paragraph's first
        // word skips this test, so the text may run past size.
        if (text.size() + paragraph.size() + word.size() + 2 > size && !paragraph.empty()) break;
        if (!paragraph.empty()) paragraph += ' ';
        paragraph += word;
        if (paragraph.size() >= paragraph_limit) {
            text += paragraph + '\n';
            paragraph.clear();
        }
    }
    if (!paragraph.empty()) text += paragraph + '\n';
    return text;
}

}  // namespace keyquill::coach
