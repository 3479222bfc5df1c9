#include "tools/make_lessons/beginner_drill.hpp"

#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/capital_drill.hpp"
#include "tools/make_lessons/flow.hpp"
#include "tools/make_lessons/number_drill.hpp"
#include "tools/make_lessons/random_words.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

enum class kind { letters, shift, digits, signs };

struct stage_plan {
    const char* keys;       // what the stage brings in
    kind what;
    std::size_t bytes;      // of each exercise
    int exercises;
};

// The home row first, with e and i soon after it since no word goes far without them; then the
// letters by how often words use them, two keys a time, one finger's reach each. The first
// stages are short so the whole home row and e and i come within the first lines.
const std::vector<stage_plan>& stages() {
    static const std::vector<stage_plan> plan = {
        {"fj", kind::letters, 190, 1}, {"dk", kind::letters, 190, 1}, {"sl", kind::letters, 200, 1},
        {"a;", kind::letters, 200, 1}, {"gh", kind::letters, 210, 2}, {"ei", kind::letters, 240, 2},
        {"ru", kind::letters, 230, 2}, {"ty", kind::letters, 230, 2}, {"wo", kind::letters, 230, 2},
        {"np", kind::letters, 230, 2}, {"cm", kind::letters, 230, 2}, {"bv", kind::letters, 230, 2},
        {"x.", kind::letters, 230, 2}, {"q,", kind::letters, 230, 2}, {"z", kind::letters, 240, 2},
        {"", kind::shift, 300, 4},     {"47", kind::digits, 260, 2}, {"38", kind::digits, 260, 2},
        {"29", kind::digits, 260, 2},  {"10", kind::digits, 260, 2}, {"56", kind::digits, 280, 2},
        {"?!", kind::signs, 300, 2},   {"'\"", kind::signs, 300, 2}, {":-", kind::signs, 300, 2},
        {"()", kind::signs, 300, 2},   {"/$", kind::signs, 300, 2},  {"%+", kind::signs, 300, 2},
        {"=*", kind::signs, 300, 2},   {"&@", kind::signs, 300, 2},  {"#_", kind::signs, 300, 2},
    };
    return plan;
}

std::string known_before(std::size_t index, kind what) {
    std::string known;
    for (std::size_t i = 0; i < index; ++i)
        if (stages()[i].what == what) known += stages()[i].keys;
    return known;
}

bool uses_only(const std::string& word, const std::string& keys) {
    return word.find_first_not_of(keys) == std::string::npos;
}

}  // namespace

beginner_course::beginner_course(const material& m) : m_(m) {
    for (const std::string& w : m.everyday)
        if (w.size() >= 2 && w.size() <= 6) short_words_.push_back(w);
}

std::size_t beginner_course::stage_count() const { return stages().size(); }

std::string beginner_course::stage(std::size_t index, rng& r) const {
    const stage_plan& s = stages()[index];
    std::string out;
    for (int e = 0; e < s.exercises; ++e) {
        switch (s.what) {
            case kind::letters: {
                const std::string known = known_before(index, kind::letters);
                // The first exercise of a stage drills the new keys; the second puts them in words
                // where enough words can be made of the keys taught so far.
                std::string text = e == 0 ? "" : letter_words(s.keys, known, s.bytes, r);
                if (text.empty()) text = groups(s.keys, known, s.bytes, r);
                out += text;
                break;
            }
            case kind::shift: out += shift_exercise(e, s.bytes, r); break;
            case kind::digits: {
                const std::string known = known_before(index, kind::digits);
                out += e == 0 ? groups(s.keys, known, s.bytes, r) : digit_words(s.keys, known, s.bytes, r);
                break;
            }
            case kind::signs: out += sign_exercise(s.keys, s.bytes, r); break;
        }
    }
    return out;
}

// Short groups of the new keys and the ones before them, the new ones more often; a group of
// one key held down comes now and then, as a finger finds its place.
std::string beginner_course::groups(const std::string& fresh, const std::string& known, std::size_t bytes,
                                    rng& r) const {
    flow f(r, layout::paragraphs);
    while (f.size() < bytes) {
        std::string group;
        const int length = r.between(2, 5);
        if (r.percent(15)) {
            const char c = fresh[static_cast<std::size_t>(r.below(fresh.size()))];
            group.assign(static_cast<std::size_t>(length), c);
        } else {
            for (int i = 0; i < length; ++i) {
                const bool new_key = known.empty() || r.percent(55);
                const std::string& from = new_key ? fresh : known;
                group += from[static_cast<std::size_t>(r.below(from.size()))];
            }
        }
        f.word(group);
    }
    return f.take();
}

// Everyday words made of the keys taught, most of them holding a new one; empty when the keys
// make too few words.
std::string beginner_course::letter_words(const std::string& fresh, const std::string& known,
                                          std::size_t bytes, rng& r) const {
    const std::string keys = known + fresh;
    std::string letters;
    for (char c : keys)
        if (is_lower(c)) letters += c;
    std::vector<std::string> fitting;
    std::vector<std::string> with_fresh;
    for (const std::string& w : m_.everyday) {
        if (w.size() < 2 || !uses_only(w, letters)) continue;
        fitting.push_back(w);
        if (w.find_first_of(fresh) != std::string::npos) with_fresh.push_back(w);
    }
    if (fitting.size() < 8) return "";
    // A sign brought in with the letters closes a word now and then, as it closes one in text.
    char mark = 0;
    for (char c : fresh)
        if (!is_lower(c)) mark = c;
    if (mark == 0 && keys.find('.') != std::string::npos) mark = '.';
    flow f(r, layout::paragraphs);
    std::string previous;
    while (f.size() < bytes) {
        const bool prefer_fresh = !with_fresh.empty() && r.percent(70);
        std::string w = prefer_fresh ? r.pick(with_fresh) : r.pick(fitting);
        if (w == previous) continue;
        previous = w;
        if (mark != 0 && r.percent(20)) w += mark;
        f.word(w);
    }
    return f.take();
}

// Shift: a capital in pairs and words first, then names and sentences.
std::string beginner_course::shift_exercise(int which, std::size_t bytes, rng& r) const {
    flow f(r, layout::paragraphs);
    while (f.size() < bytes) {
        switch (which) {
            case 0: {
                const char c = static_cast<char>('a' + r.below(26));
                f.word(cat({std::string(1, upper(c)), std::string(1, c)}));
                break;
            }
            case 1: f.word(capitalised(r.pick(short_words_))); break;
            case 2: f.word(r.pick(m_.names)); break;
            default: {
                const capital_drill capitals(m_);
                f.words(capitals.sentence(r));
                break;
            }
        }
    }
    return f.take();
}

// Numbers among words: counts, years, and a number of things.
std::string beginner_course::digit_words(const std::string& fresh, const std::string& known, std::size_t bytes,
                                         rng& r) const {
    const std::string digits = known + fresh;
    flow f(r, layout::paragraphs);
    while (f.size() < bytes) {
        std::string number;
        const int length = r.between(1, 4);
        for (int i = 0; i < length; ++i) {
            const bool new_key = known.empty() || r.percent(55);
            const std::string& from = new_key ? fresh : digits;
            number += from[static_cast<std::size_t>(r.below(from.size()))];
        }
        if (number.size() > 1 && number[0] == '0') number[0] = fresh[0] == '0' ? fresh[1] : fresh[0];
        const thing& t = r.pick(m_.things);
        f.word(number);
        f.word(number == "1" ? t.one : t.many);
    }
    return f.take();
}

std::string beginner_course::sign_unit(char sign, rng& r) const {
    const std::string w = r.pick(short_words_);
    switch (sign) {
        case '?': {
            static const std::vector<std::string> asks = {"Where is the ", "Who has the ", "Is this your ",
                                                          "Did you see the ", "Can I have the "};
            return cat({r.pick(asks), r.pick(m_.things).one, "?"});
        }
        case '!': {
            static const std::vector<std::string> calls = {"Look at the ", "What a fine ", "Mind the ",
                                                           "Bring the ", "Here is the "};
            return cat({r.pick(calls), r.pick(m_.things).one, "!"});
        }
        case '\'': {
            static const std::vector<std::string> short_forms = {"it's", "don't", "can't", "isn't", "we're",
                                                                 "you'll", "that's", "let's", "won't", "I'm"};
            if (r.percent(50)) return r.pick(short_forms);
            return cat({r.pick(m_.names), "'s ", w});
        }
        case '"': return cat({"\"", w, "\""});
        case ':': {
            static const std::vector<std::string> heads = {"Note: ", "Time: ", "Place: ", "Bring: ", "Menu: "};
            return cat({r.pick(heads), r.pick(short_words_)});
        }
        case '-': {
            static const std::vector<std::string> joined_words = {
                "well-known", "part-time", "so-called", "long-term", "old-fashioned", "half-price", "one-way",
                "first-class", "low-cost", "hand-made", "twenty-one", "forty-two", "ice-cream", "up-to-date"};
            return r.percent(60) ? r.pick(joined_words) : cat({w, " - ", r.pick(short_words_)});
        }
        case '(': case ')': return cat({"(", w, ")"});
        case '/': return cat({w, "/", r.pick(short_words_)});
        case '$': return cat({"$", std::to_string(r.between(1, 99))});
        case '%': return cat({std::to_string(r.between(2, 99)), "%"});
        case '+': return number_drill::glued({std::to_string(r.between(1, 9)), "+", std::to_string(r.between(1, 9))});
        case '=': {
            const int a = r.between(1, 9);
            const int b = r.between(1, 9);
            return number_drill::glued({std::to_string(a), "+", std::to_string(b), "=", std::to_string(a + b)});
        }
        case '*': {
            const int a = r.between(2, 9);
            const int b = r.between(2, 9);
            return number_drill::glued({std::to_string(a), "*", std::to_string(b), "=", std::to_string(a * b)});
        }
        case '&': return cat({capitalised(w), " & ", capitalised(r.pick(short_words_))});
        case '@': return cat({lowered(r.pick(m_.names)), "@", w, ".com"});
        case '#': return cat({"#", std::to_string(r.between(1, 99))});
        case '_': return cat({w, "_", r.pick(short_words_)});
        default: fail(std::string("internal error: no drill for the sign ") + sign);
    }
}

// The new signs alone first, then in the words they go with, among plain words.
std::string beginner_course::sign_exercise(const std::string& fresh, std::size_t bytes, rng& r) const {
    flow f(r, layout::paragraphs);
    while (f.size() < bytes) {
        const char sign = fresh[static_cast<std::size_t>(r.below(fresh.size()))];
        if (r.percent(30)) {
            f.word(r.pick(short_words_));
        } else {
            f.words(sign_unit(sign, r));
        }
    }
    return f.take();
}

std::string beginner_course::practice(rng& r) const {
    // A short paragraph would bring its line end sooner than the exercises before it.
    for (;;) {
        std::string text = practice_paragraph(r);
        if (text.size() >= 200) return text;
    }
}

std::string beginner_course::practice_paragraph(rng& r) const {
    switch (r.below(4)) {
        case 0: {
            const number_drill numbers(m_);
            return numbers.block(r);
        }
        case 1: {
            const capital_drill capitals(m_);
            return capitals.block(r);
        }
        default: return random_words(m_, static_cast<std::size_t>(r.between(280, 420)), r);
    }
}

std::string beginner_lesson(const material& m, std::size_t size, rng& r) {
    const beginner_course course(m);
    std::size_t next_stage = 0;
    const block_source next = [&]() {
        if (next_stage < course.stage_count()) return course.stage(next_stage++, r);
        return course.practice(r);
    };
    return fill_generated(size, next, m, r, fill_style{});
}

}  // namespace make_lessons
