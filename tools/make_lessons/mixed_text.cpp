#include "tools/make_lessons/mixed_text.hpp"

#include <vector>

#include "tools/make_lessons/beginner_drill.hpp"
#include "tools/make_lessons/capital_drill.hpp"
#include "tools/make_lessons/flow.hpp"
#include "tools/make_lessons/number_drill.hpp"
#include "tools/make_lessons/random_words.hpp"
#include "tools/make_lessons/symbol_drill.hpp"

namespace make_lessons {

std::string mixed_text(const material& m, std::size_t size, int stream) {
    // Each kind of drill draws from its own stream, so the mix does not disturb the lessons.
    rng r = stream_for(stream, 1);
    rng beginner_r = stream_for(stream, 2);
    rng numbers_r = stream_for(stream, 5);
    rng symbols_r = stream_for(stream, 8);
    rng words_r = stream_for(stream, 13);
    rng capitals_r = stream_for(stream, 14);
    const beginner_drill beginner(m);
    const number_drill numbers(m);
    const symbol_drill symbols(m);
    const capital_drill capitals(m);

    std::vector<block_source> drills;
    drills.emplace_back([&]() {
        const std::size_t stage = static_cast<std::size_t>(beginner_r.below(beginner.stage_count() + 1));
        if (stage == beginner.stage_count()) return beginner.common_words(400, beginner_r);
        return beginner.stage_text(stage, 400, beginner_r);
    });
    drills.emplace_back([&]() { return numbers.block(numbers_r); });
    drills.emplace_back([&]() { return symbols.block(symbols_r); });
    drills.emplace_back([&]() { return random_words(m, 300, words_r); });
    drills.emplace_back([&]() { return capitals.block(capitals_r); });

    std::vector<int> authored_lessons;
    for (const authored_source& s : authored_sources) authored_lessons.push_back(s.lesson);

    const block_source next = [&]() {
        if (r.percent(50)) {
            const std::vector<std::string>& pieces = m.authored[r.pick(authored_lessons)];
            return r.pick(pieces) + "\n";
        }
        return drills[static_cast<std::size_t>(r.below(drills.size()))]();
    };
    return fill_generated(size, next, m, r, false);
}

}  // namespace make_lessons
