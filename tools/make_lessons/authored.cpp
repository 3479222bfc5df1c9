#include "tools/make_lessons/authored.hpp"

#include <algorithm>

#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

bool opens_with_letter(const std::string& piece) { return !piece.empty() && is_letter(piece[0]); }

// How well the first n - 1 bytes of a piece, closed by a newline, end a region.
int cut_quality(const std::string& piece, std::size_t n) {
    if (n == 1) return 1;  // the region just ends on an empty line
    if (piece.size() < n - 1) return -1;
    const char last = piece[n - 2];
    if (is_blank(last) || last == '\n') return 0;
    if (piece.size() == n - 1 || piece[n - 1] == '\n') return 3;
    if (is_blank(piece[n - 1])) return 2;
    return 1;  // mid-word
}

}  // namespace

// Repeats the pieces, each pass in a new order, one newline after each piece; the piece that
// reaches the region's end is cut there. Any piece may take that place, and the one whose cut
// falls best (at a line end, then between words) is chosen. With in_order_first the first pass
// keeps the given order, for a lesson whose best pieces come first.
std::string fill_authored(const std::vector<std::string>& pieces, std::size_t size, rng& r,
                          bool in_order_first, bool cut_from_unused) {
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::string out;
    bool first_pass = true;
    std::size_t last_placed = pieces.size();
    for (;;) {
        if (first_pass && in_order_first) {
            if (pieces.empty() || pieces[0].empty() || is_blank(pieces[0][0]))
                fail("the first lesson piece does not start on a word");
            first_pass = false;
        } else {
            r.shuffle(order);
        }
        // A pass must not open with the piece that closed the one before.
        if (order.size() > 1 && order[0] == last_placed)
            std::swap(order[0], order[1 + r.below(order.size() - 1)]);
        if (first_pass) {
            auto opener = std::find_if(order.begin(), order.end(),
                                       [&](std::size_t i) { return opens_with_letter(pieces[i]); });
            if (opener == order.end())
                opener = std::find_if(order.begin(), order.end(),
                                      [&](std::size_t i) { return !is_blank(pieces[i][0]); });
            if (opener == order.end()) fail("no lesson piece starts on a word");
            std::rotate(order.begin(), opener, opener + 1);
            first_pass = false;
        }
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::string& piece = pieces[order[k]];
            const std::size_t left = size - out.size();
            // A piece fits if it ends the region exactly or leaves room for a cut of two bytes.
            if (piece.size() + 1 == left || piece.size() + 3 <= left) {
                out += piece;
                out += '\n';
                last_placed = order[k];
                if (out.size() == size) return out;
                continue;
            }
            const std::string* best = nullptr;
            int best_quality = -1;
            const std::size_t candidates = cut_from_unused ? order.size() - k : order.size();
            for (std::size_t j = 0; j < candidates && best_quality < 3; ++j) {
                const std::string& candidate = pieces[order[(k + j) % order.size()]];
                const int quality = cut_quality(candidate, left);
                if (quality > best_quality) {
                    best = &candidate;
                    best_quality = quality;
                }
            }
            if (best_quality <= 0) fail("cannot end a lesson region cleanly with these pieces");
            out.append(*best, 0, left - 1);
            out += '\n';
            return out;
        }
    }
}

}  // namespace make_lessons
