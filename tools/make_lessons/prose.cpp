/*
 * Turns authored prose into a lesson text of a wanted size. Each piece is first flattened into one
 * line, then whole paragraphs are copied one after another until the next would not leave room for
 * the ending. That paragraph is cut after a sentence, and filler words close the gap. Only passes
 * after the first draw a new order.
 */
#include "tools/make_lessons/prose.hpp"

#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/flow.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

std::string as_paragraph(const std::string& piece) {
    std::string out;
    // A blank goes in only between kept lines, so empty lines leave no double blank.
    for (const std::string& line : split(piece, '\n')) {
        const std::string t = trimmed(line);
        if (t.empty()) continue;
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

std::string fill_prose(const std::vector<std::string>& pieces, std::size_t size, const material& m, rng& r) {
    std::vector<std::string> paragraphs;
    for (const std::string& p : pieces) paragraphs.push_back(as_paragraph(p));
    if (paragraphs.empty() || !is_letter(paragraphs[0][0])) fail("a prose lesson must open with a word");
    // The last bytes are made up of words, which need a little room to come out exact.
    constexpr std::size_t finish = 24;
    std::vector<std::size_t> order(paragraphs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::string out;
    for (bool first_pass = true;; first_pass = false) {
        if (!first_pass) {
            const std::size_t last = order.back();
            r.shuffle(order);
            // A pass must not open with the paragraph that closed the one before.
            if (order.size() > 1 && order[0] == last) std::swap(order[0], order[1]);
        }
        for (std::size_t k : order) {
            const std::string& p = paragraphs[k];
            if (out.size() + p.size() + 1 + finish <= size) {
                out += p;
                out += '\n';
                continue;
            }
            // Every paragraph taken whole left finish bytes free, so this difference cannot wrap
            // as long as size itself is at least 24.
            const std::size_t cut = last_sentence_end(p, size - out.size() - finish);
            if (cut > 0) {
                out.append(p, 0, cut);
                out += '\n';
            }
            out += finishing_words(size - out.size(), m, r, fill_style{});
            return out;
        }
    }
}

}  // namespace make_lessons
