#include "tools/make_lessons/mixed_text.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tools/make_lessons/beginner_drill.hpp"
#include "tools/make_lessons/capital_drill.hpp"
#include "tools/make_lessons/flow.hpp"
#include "tools/make_lessons/number_drill.hpp"
#include "tools/make_lessons/prose.hpp"
#include "tools/make_lessons/random_words.hpp"
#include "tools/make_lessons/symbol_drill.hpp"

namespace make_lessons {

namespace {

// The pieces of some authored lessons, each dealt once before any comes round again, so the
// mix does not repeat itself.
class deck {
public:
    deck(const std::vector<std::string>& pieces, rng& r) : pieces_(pieces), r_(r) {}

    const std::string& deal() {
        if (order_.empty()) {
            for (std::size_t i = 0; i < pieces_.size(); ++i) order_.push_back(i);
            r_.shuffle(order_);
        }
        const std::size_t i = order_.back();
        order_.pop_back();
        return pieces_[i];
    }

private:
    const std::vector<std::string>& pieces_;
    rng& r_;
    std::vector<std::size_t> order_;
};

bool is_prose(int lesson) { return lesson == 6 || lesson == 7; }

}  // namespace

std::string mixed_text(const material& m, std::size_t size, int stream) {
    // Each kind of drill draws from its own stream, so the mix does not disturb the lessons.
    rng r = stream_for(stream, 1);
    rng beginner_r = stream_for(stream, 2);
    rng numbers_r = stream_for(stream, 5);
    rng symbols_r = stream_for(stream, 8);
    rng words_r = stream_for(stream, 13);
    rng capitals_r = stream_for(stream, 14);
    rng prose_r = stream_for(stream, 6);
    rng code_r = stream_for(stream, 9);
    const beginner_course beginner(m);
    const number_drill numbers(m);
    const symbol_drill symbols(m);
    const capital_drill capitals(m);

    std::vector<std::string> prose;
    std::vector<std::string> code;
    for (const authored_source& s : authored_sources)
        for (const std::string& piece : m.authored[s.lesson]) {
            if (is_prose(s.lesson)) {
                prose.push_back(as_paragraph(piece) + "\n");
            } else if (std::count(piece.begin(), piece.end(), '\n') < 6) {
                // A few lines of code at a time; a whole program would crowd out the rest.
                code.push_back(piece + "\n");
            }
        }
    deck prose_deck(prose, prose_r);
    deck code_deck(code, code_r);

    // Mostly running text, with a program or a command now and then: code keeps its line ends,
    // and each of them is a sign to type.
    const block_source next = [&]() -> std::string {
        const std::uint64_t draw = r.below(60);
        if (draw < 15 || (draw == 15 && code.empty())) return prose_deck.deal();
        if (draw < 16) return code_deck.deal();
        if (draw < 17) return symbols.block(symbols_r);
        if (draw < 30) return numbers.block(numbers_r);
        if (draw < 43) return capitals.block(capitals_r);
        if (draw < 53) return random_words(m, 360, words_r);
        return beginner.stage(static_cast<std::size_t>(beginner_r.below(beginner.stage_count())), beginner_r);
    };
    return fill_generated(size, next, m, r, fill_style{});
}

}  // namespace make_lessons
