#include "tools/make_lessons/random_words.hpp"

#include "tools/make_lessons/flow.hpp"

namespace make_lessons {

std::string random_words(const material& m, std::size_t bytes, rng& r) {
    flow f(r);
    std::string previous;
    while (f.size() < bytes) {
        const std::string& w = r.pick(m.words);
        if (w == previous) continue;
        previous = w;
        f.word(w);
    }
    return f.take();
}

}  // namespace make_lessons
