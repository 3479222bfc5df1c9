#include "tools/make_lessons/random_words.hpp"

#include "tools/make_lessons/flow.hpp"

namespace make_lessons {

std::string random_words(const material& m, std::size_t bytes, rng& r) {
    flow f(r, layout::paragraphs);
    std::string previous;
    while (f.size() < bytes) {
        const std::string& w = r.pick(m.everyday);
        if (w == previous) continue;
        previous = w;
        f.word(w);
    }
    return f.take();
}

// The list in words.txt, and so the order in which this lesson meets the words, comes from
// SCOWL (Debian's scowl package, 2020.12.07): its size 10 list, the most common English words,
// then its size 20 list, lower-case words only and a few coarse ones left out. The size 10 words
// that are also everyday speech come first. Within each of these three parts the order is a fixed
// shuffle, so that any stretch of the list is a fair sample of its part.
std::string word_march::paragraph(rng& r) {
    const int count = r.between(48, 80);
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
        // Two words in three are new, the rest come back from those met before.
        const bool review = next_ > 40 && r.below(3) == 0;
        if (review) {
            words.push_back(m_.words[static_cast<std::size_t>(r.below(next_))]);
        } else {
            words.push_back(m_.words[next_ % m_.words.size()]);
            ++next_;
        }
    }
    r.shuffle(words);
    flow f(r, layout::paragraphs);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (i == 0 || words[i] != words[i - 1]) f.word(words[i]);
    return f.take();
}

}  // namespace make_lessons
