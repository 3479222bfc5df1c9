#include "tools/make_lessons/beginner_drill.hpp"

#include <vector>

#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/flow.hpp"
#include "tools/make_lessons/random_words.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

struct stage {
    std::string keys;  // the keys this stage brings in
    enum kind_t { letters, shift, punctuation } kind;
};

const std::vector<stage>& beginner_stages() {
    static const std::vector<stage> stages = {
        {"fj", stage::letters},
        {"dk", stage::letters},
        {"sl", stage::letters},
        {"a;", stage::letters},
        {"gh", stage::letters},
        {"ei", stage::letters},
        {"ru", stage::letters},
        {"ty", stage::letters},
        {"wo", stage::letters},
        {"qp", stage::letters},
        {"vm", stage::letters},
        {"bn", stage::letters},
        {"c,", stage::letters},
        {"x.", stage::letters},
        {"z/", stage::letters},
        {"", stage::shift},
        {"'\"?!:-()", stage::punctuation},
    };
    return stages;
}

}  // namespace

std::size_t beginner_drill::stage_count() const { return beginner_stages().size(); }

std::string beginner_drill::stage_text(std::size_t index, std::size_t bytes, rng& r) const {
    const stage& s = beginner_stages()[index];
    if (s.kind == stage::shift) return shift_text(bytes, r);
    if (s.kind == stage::punctuation) return punctuation_text(bytes, r);

    std::string known;
    for (std::size_t i = 0; i <= index; ++i) known += beginner_stages()[i].keys;
    const std::string fresh = s.keys;

    std::vector<std::string> fitting;
    std::vector<std::string> with_fresh;
    for (const std::string& w : m_.words) {
        // "a" on its own would crowd the early stages, where few words fit.
        if (w.size() < 2 || w.find_first_not_of(known) != std::string::npos) continue;
        fitting.push_back(w);
        if (w.find_first_of(fresh) != std::string::npos) with_fresh.push_back(w);
    }
    const bool have_words = fitting.size() >= 8;
    const std::size_t group_bytes = have_words ? bytes * 45 / 100 : bytes;

    flow f(r);
    while (f.size() < group_bytes) {
        std::string group;
        const int length = r.between(2, 6);
        for (int i = 0; i < length; ++i) {
            const std::string& from = r.percent(55) ? fresh : known;
            group += from[static_cast<std::size_t>(r.below(from.size()))];
        }
        f.word(group);
    }
    std::string out = f.take();
    if (!have_words) return out;

    const char mark = fresh.back();  // a punctuation key, where the stage brings one in
    std::string previous;
    while (f.size() < bytes - group_bytes) {
        std::string w = (!with_fresh.empty() && r.percent(70)) ? r.pick(with_fresh) : r.pick(fitting);
        if (w == previous) continue;
        previous = w;
        if ((mark == ';' || mark == ',' || mark == '.') && r.percent(25)) w += mark;
        if (mark == '/' && r.percent(25)) w += "/" + r.pick(fitting);
        f.word(w);
    }
    return out + f.take();
}

std::string beginner_drill::common_words(std::size_t bytes, rng& r) const {
    return random_words(m_, bytes, r);
}

std::string beginner_drill::shift_text(std::size_t bytes, rng& r) const {
    flow f(r);
    const std::size_t group_bytes = bytes * 45 / 100;
    while (f.size() < group_bytes) {
        std::string group;
        if (r.percent(40)) {
            const char c = static_cast<char>('a' + r.below(26));
            group = std::string(1, upper(c)) + c;
        } else {
            const int length = r.between(2, 5);
            for (int i = 0; i < length; ++i) {
                const char c = static_cast<char>('a' + r.below(26));
                group += r.percent(50) ? upper(c) : c;
            }
        }
        f.word(group);
    }
    std::string out = f.take();
    while (f.size() < bytes - group_bytes)
        f.word(r.percent(70) ? capitalised(r.pick(m_.words)) : r.pick(m_.names));
    return out + f.take();
}

std::string beginner_drill::punctuation_text(std::size_t bytes, rng& r) const {
    static const std::string marks = "'\"?!:-()";
    flow f(r);
    const std::size_t group_bytes = bytes * 35 / 100;
    while (f.size() < group_bytes) {
        std::string group;
        const int length = r.between(2, 4);
        for (int i = 0; i < length; ++i)
            group += r.percent(70) ? marks[static_cast<std::size_t>(r.below(marks.size()))]
                                   : static_cast<char>('a' + r.below(26));
        f.word(group);
    }
    std::string out = f.take();
    while (f.size() < bytes - group_bytes) {
        const std::string w = r.pick(m_.words);
        switch (r.below(10)) {
            case 0: f.word(w + "?"); break;
            case 1: f.word(w + "!"); break;
            case 2: f.word(w + ":"); break;
            case 3: f.word("(" + w + ")"); break;
            case 4: f.word("\"" + w + "\""); break;
            case 5: f.word(w + "'s"); break;
            case 6: f.word(w + "-" + r.pick(m_.words)); break;
            case 7: f.word("'" + w + "'"); break;
            default: f.word(w); break;
        }
    }
    return out + f.take();
}

// Stages share most of the region; the common words close it.
std::string beginner_lesson(const material& m, std::size_t size, rng& r) {
    const beginner_drill drill(m);
    const std::size_t per_stage = size * 82 / 100 / drill.stage_count();
    std::size_t next_stage = 0;
    const block_source next = [&]() {
        if (next_stage < drill.stage_count()) return drill.stage_text(next_stage++, per_stage, r);
        return drill.common_words(3000, r);
    };
    return fill_generated(size, next, m, r, false);
}

}  // namespace make_lessons
