#include "tools/make_lessons/beginner_drill.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "tools/make_lessons/beginner_stages.hpp"
#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/capital_drill.hpp"
#include "tools/make_lessons/flow.hpp"
#include "tools/make_lessons/number_drill.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

std::string known_before(std::size_t index, stage_kind what) {
    std::string known;
    for (std::size_t i = 0; i < index; ++i)
        if (beginner_stages[i].what == what) known += beginner_stages[i].keys;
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

std::size_t beginner_course::stage_count() const { return std::size(beginner_stages); }

std::string beginner_course::stage(std::size_t index, rng& r) const {
    const beginner_stage& s = beginner_stages[index];
    std::string out;
    for (int e = 0; e < s.exercises; ++e) {
        const unit_source next = exercise(index, e, r);
        flow f(r, layout::paragraphs);
        while (f.size() < s.bytes) f.word(next());
        out += f.take();
    }
    return out;
}

unit_source beginner_course::exercise(std::size_t index, int which, rng& r) const {
    const beginner_stage& s = beginner_stages[index];
    switch (s.what) {
        case stage_kind::letters: {
            const std::string known = known_before(index, stage_kind::letters);
            // The first exercise of a stage drills the new keys; the second puts them in words
            // where enough words can be made of the keys taught so far.
            unit_source words = which == 0 ? nullptr : letter_words(s.keys, known, r);
            return words ? words : groups(s.keys, known, r);
        }
        case stage_kind::shift: return shift_exercise(which, r);
        case stage_kind::digits: {
            const std::string known = known_before(index, stage_kind::digits);
            return which == 0 ? groups(s.keys, known, r) : digit_words(s.keys, known, r);
        }
        case stage_kind::signs: return sign_exercise(s.keys, r);
    }
    fail("internal error: a beginner stage of no kind");
}

std::string beginner_course::letters_by(std::size_t index) const {
    std::string letters;
    for (std::size_t i = 0; i <= index && i < stage_count(); ++i)
        for (const char* k = beginner_stages[i].keys; *k != '\0'; ++k)
            if (is_lower(*k)) letters += *k;
    return letters;
}

// Short groups of the new keys and the ones before them, the new ones more often; a group of
// one key held down comes now and then, as a finger finds its place.
unit_source beginner_course::groups(const std::string& fresh, const std::string& known, rng& r) const {
    return [fresh, known, &r]() {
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
        return group;
    };
}

// Everyday words made of the keys taught, most of them holding a new one; none when the keys
// make too few words.
unit_source beginner_course::letter_words(const std::string& fresh, const std::string& known, rng& r) const {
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
    if (fitting.size() < 8) return nullptr;
    // A sign brought in with the letters closes a word now and then, as it closes one in text.
    char mark = 0;
    for (char c : fresh)
        if (!is_lower(c)) mark = c;
    if (mark == 0 && keys.find('.') != std::string::npos) mark = '.';
    return [fitting, with_fresh, mark, previous = std::string(), &r]() mutable {
        for (;;) {
            const bool prefer_fresh = !with_fresh.empty() && r.percent(70);
            std::string w = prefer_fresh ? r.pick(with_fresh) : r.pick(fitting);
            if (w == previous) continue;
            previous = w;
            if (mark != 0 && r.percent(20)) w += mark;
            return w;
        }
    };
}

// Shift: a capital in pairs and words first, then names and sentences.
unit_source beginner_course::shift_exercise(int which, rng& r) const {
    return [this, which, &r]() -> std::string {
        switch (which) {
            case 0: {
                const char c = static_cast<char>('a' + r.below(26));
                return cat({std::string(1, upper(c)), std::string(1, c)});
            }
            case 1: return capitalised(r.pick(short_words_));
            case 2: return r.pick(m_.names);
            default: {
                const capital_drill capitals(m_);
                return capitals.sentence(r);
            }
        }
    };
}

// Numbers among words: counts, years, and a number of things.
unit_source beginner_course::digit_words(const std::string& fresh, const std::string& known, rng& r) const {
    return [this, fresh, known, &r]() {
        const std::string digits = known + fresh;
        std::string number;
        const int length = r.between(1, 4);
        for (int i = 0; i < length; ++i) {
            const bool new_key = known.empty() || r.percent(55);
            const std::string& from = new_key ? fresh : digits;
            number += from[static_cast<std::size_t>(r.below(from.size()))];
        }
        if (number.size() > 1 && number[0] == '0') number[0] = fresh[0] == '0' ? fresh[1] : fresh[0];
        const thing& t = r.pick(m_.things);
        return number + " " + (number == "1" ? t.one : t.many);
    };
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
unit_source beginner_course::sign_exercise(const std::string& fresh, rng& r) const {
    return [this, fresh, &r]() {
        const char sign = fresh[static_cast<std::size_t>(r.below(fresh.size()))];
        if (r.percent(30)) return r.pick(short_words_);
        return sign_unit(sign, r);
    };
}

// Paragraphs of everyday words, of numbers in sentences, or of names and places.
unit_source beginner_course::practice(rng& r) const {
    switch (r.below(4)) {
        case 0:
            return [this, &r]() {
                const number_drill numbers(m_);
                return numbers.sentence(r);
            };
        case 1:
            return [this, &r]() {
                const capital_drill capitals(m_);
                return capitals.sentence(r);
            };
        default:
            return [this, previous = std::string(), &r]() mutable {
                for (;;) {
                    const std::string& w = r.pick(m_.everyday);
                    if (w == previous) continue;
                    previous = w;
                    return w;
                }
            };
    }
}

namespace {

// Units inside a unit that must not part, such as "7 + 5", are glued; here they are blanks.
std::string spelt(std::string unit) {
    std::replace(unit.begin(), unit.end(), glue, ' ');
    return unit;
}

// Lesson 1 as the line builder reads it from the first byte in standard mode. The text is single
// spaced, so every byte but a line end takes one column of a practice line and a line end two
// (its sign and a blank); the layout keeps the column the next byte falls into, and lets no
// blank fall on column 0, which the builder shows as a drawn sign, nor on column 77, asked as
// "-", and no line end fall on column 76, whose blank would take column 77, or on 77.
class practice_layout {
public:
    practice_layout(const material& m, rng& r) : m_(m), r_(r) {}

    std::size_t size() const { return text_.size(); }

    // What a filler may be made of: the letters taught so far.
    void allow_letters(const std::string& letters) { letters_ = letters; }

    // Adds a unit that next draws, drawing again while its blanks would land on a line's first
    // or last column; a filler goes first when no draw fits where the text stands.
    void add(const unit_source& next) {
        for (int fillers = 0; fillers < 20; ++fillers) {
            for (int tries = 0; tries < 12; ++tries) {
                const std::string unit = spelt(next());
                if (column_after(column_, unit) >= 0) {
                    put(unit);
                    return;
                }
            }
            put(filler(false));
        }
        fail("lesson 1: no unit of an exercise fits the practice lines");
    }

    // Ends the paragraph with a line end, after a filler when the line end would fall badly.
    void end_paragraph() {
        if (!paragraph_open_) return;
        if (!line_end_fits(column_)) put(filler(true));
        text_ += '\n';
        column_ = next_column(column_, '\n');
        paragraph_open_ = false;
    }

    // Everyday words that bring the text to exactly size bytes, its last a line end.
    void finish(std::size_t size) {
        if (text_.size() >= size) fail("lesson 1: the course does not fit its region");
        std::vector<std::size_t> lengths;
        std::map<std::pair<std::size_t, int>, bool> dead_ends;
        if (!finish_from(size - text_.size(), column_, paragraph_open_, lengths, dead_ends))
            fail("lesson 1: cannot make the last words come out exact");
        for (std::size_t length : lengths) put(r_.pick(m_.words_by_length[length]));
        end_paragraph();
    }

    std::string take() { return std::move(text_); }

private:
    static int next_column(int column, char byte) {
        const int next = column + (byte == '\n' ? 2 : 1);
        return next >= static_cast<int>(line_columns) ? 0 : next;
    }
    static bool blank_fits(int column) { return column != 0 && column != static_cast<int>(line_columns) - 1; }
    static bool line_end_fits(int column) { return column < static_cast<int>(line_columns) - 2; }

    // The column after the blank that opens the unit (none at a paragraph's start) and the unit
    // itself, or -1 when a blank of them would land badly.
    int advance(int column, const std::string& unit) const {
        if (paragraph_open_) {
            if (!blank_fits(column)) return -1;
            column = next_column(column, ' ');
        }
        for (char c : unit) {
            if (c == ' ' && !blank_fits(column)) return -1;
            column = next_column(column, c);
        }
        return column;
    }

    // advance, where a blank must be able to follow the unit.
    int column_after(int column, const std::string& unit) const {
        const int after = advance(column, unit);
        return after >= 0 && blank_fits(after) ? after : -1;
    }

    void put(const std::string& unit) {
        column_ = advance(column_, unit);
        if (column_ < 0) fail("internal error: lesson 1 put a blank where the line builder changes it");
        if (paragraph_open_) text_ += ' ';
        text_ += unit;
        paragraph_open_ = true;
    }

    // A word of the letters taught, of a length that fits where the text stands, with a blank
    // after it or, before a paragraph's end, a line end.
    std::string filler(bool line_end_next) {
        std::vector<std::size_t> lengths = {1, 2, 3, 4, 5, 6};
        r_.shuffle(lengths);
        for (std::size_t length : lengths) {
            std::string word = filler_word(length);
            const int after = advance(column_, word);
            if (after >= 0 && (line_end_next ? line_end_fits(after) : blank_fits(after))) return word;
        }
        fail("lesson 1: no filler word fits the practice lines");
    }

    std::string filler_word(std::size_t length) {
        std::vector<std::string> words;
        if (length < m_.words_by_length.size())
            for (const std::string& w : m_.words_by_length[length])
                if (uses_only(w, letters_)) words.push_back(w);
        if (!words.empty()) return r_.pick(words);
        std::string group;
        for (std::size_t i = 0; i < length; ++i) group += letters_[static_cast<std::size_t>(r_.below(letters_.size()))];
        return group;
    }

    // Word lengths whose words, each after a blank (the first after none when no paragraph is
    // open), and a closing line end fill exactly left bytes with every blank and the line end
    // landing well.
    bool finish_from(std::size_t left, int column, bool open, std::vector<std::size_t>& lengths,
                     std::map<std::pair<std::size_t, int>, bool>& dead_ends) const {
        if (left == 1) return open && line_end_fits(column);
        if (dead_ends.count({left, column}) && open) return false;
        std::vector<std::size_t> tries;
        for (std::size_t length = 1; length <= finisher_reach; ++length) tries.push_back(length);
        r_.shuffle(tries);
        for (std::size_t length : tries) {
            const std::size_t bytes = length + (open ? 1 : 0);
            if (bytes + 1 > left) continue;
            int after = column;
            if (open) {
                if (!blank_fits(after)) continue;
                after = next_column(after, ' ');
            }
            for (std::size_t i = 0; i < length; ++i) after = next_column(after, 'a');
            const bool last = left - bytes == 1;
            if (last ? !line_end_fits(after) : !blank_fits(after)) continue;
            lengths.push_back(length);
            if (finish_from(left - bytes, after, true, lengths, dead_ends)) return true;
            lengths.pop_back();
        }
        if (open) dead_ends[{left, column}] = true;
        return false;
    }

    static constexpr std::size_t line_columns = 78;

    const material& m_;
    rng& r_;
    std::string text_;
    int column_ = 0;
    bool paragraph_open_ = false;
    std::string letters_;
};

}  // namespace

std::string beginner_lesson(const material& m, std::size_t size, rng& r) {
    const beginner_course course(m);
    practice_layout out(m, r);
    // The course is one paragraph: a line end would ask a sign drawn from some not yet taught.
    for (std::size_t index = 0; index < course.stage_count(); ++index) {
        const beginner_stage& s = beginner_stages[index];
        out.allow_letters(course.letters_by(index));
        for (int e = 0; e < s.exercises; ++e) {
            const unit_source next = course.exercise(index, e, r);
            const std::size_t end = out.size() + s.bytes;
            while (out.size() < end) out.add(next);
        }
    }
    out.end_paragraph();
    // The last bytes are made to measure from words, which need a little room to come out exact.
    constexpr std::size_t finish_room = 250;
    for (;;) {
        const unit_source next = course.practice(r);
        const std::size_t end = out.size() + static_cast<std::size_t>(r.between(300, 450));
        while (out.size() < end) {
            if (out.size() + finish_room > size) {
                out.finish(size);
                return out.take();
            }
            out.add(next);
        }
        out.end_paragraph();
    }
}

}  // namespace make_lessons
