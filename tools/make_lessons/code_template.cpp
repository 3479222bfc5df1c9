/*
 * Assembles program text from parts. A caller binds names to values, and expand copies a template,
 * asking bindings for each slot, so what a template uses must be set first. The other functions
 * prepare the parts: they draw names and functions at random, restyle snake names, gather include
 * lines and join the pieces. Draws come from the generator handed in, so their order shapes the
 * output.
 */
#include "tools/make_lessons/code_template.hpp"

#include <algorithm>

#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

// An existing name is overwritten in place, so each name is held once and the first match in get
// is the only one.
bindings& bindings::set(const std::string& name, const std::string& value) {
    for (auto& entry : values_)
        if (entry.first == name) {
            entry.second = value;
            return *this;
        }
    values_.emplace_back(name, value);
    return *this;
}

// The reference points into values_, so it must not be kept across a later set, which may move the
// entries.
const std::string& bindings::get(const std::string& name) const {
    for (const auto& entry : values_)
        if (entry.first == name) return entry.second;
    fail("internal error: a program template uses @" + name + "@, which nothing binds");
}

std::string expand(const std::string& text, const bindings& b) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('@', at);
        if (open == std::string::npos) break;
        const std::size_t close = text.find('@', open + 1);
        if (close == std::string::npos) fail("internal error: a program template has an open @ slot");
        out.append(text, at, open - at);
        // The value goes in as it is and the search resumes after the closing sign, so slots
        // inside values stay: with a bound to "@b@", "x@a@" gives "x@b@".
        out += b.get(text.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    out.append(text, at, std::string::npos);
    return out;
}

words pick_distinct(rng& r, const words& from, std::size_t count) {
    if (from.size() < count) fail("internal error: too few names to draw from");
    words pool = from;
    words out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = static_cast<std::size_t>(r.below(pool.size()));
        out.push_back(pool[k]);
        // Narrows the next draw: from a, b, c a draw of 1 takes b and leaves a and c for below(2).
        // Entries differ by position, so a word listed twice can come twice.
        pool.erase(pool.begin() + static_cast<long>(k));
    }
    return out;
}

std::string snake_to_camel(const std::string& snake) {
    std::string out;
    bool up = false;
    for (char c : snake) {
        // An underscore only raises the flag for the next character, so "_id" gives "Id" and a
        // trailing underscore vanishes.
        if (c == '_') {
            up = true;
            continue;
        }
        out += up ? upper(c) : c;
        up = false;
    }
    return out;
}

std::string snake_to_pascal(const std::string& snake) { return capitalised(snake_to_camel(snake)); }

std::string listed(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += i + 1 == parts.size() ? " and " : ", ";
        out += parts[i];
    }
    return out;
}

void add_lines(std::vector<std::string>& into, const std::string& lines) {
    for (const std::string& line : split(lines, '\n'))
        if (!line.empty() && std::find(into.begin(), into.end(), line) == into.end()) into.push_back(line);
}

namespace {

bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

// Where text first uses name as a whole name (not std::max in std::max_element), or npos.
std::size_t first_use_of(const std::string& text, const std::string& name) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        // A name with a colon is accepted whatever stands before it; a plain one must not continue
        // a longer name, so sqrt is not found in my_sqrt.
        const bool starts = at == 0 || !is_name_char(text[at - 1]) || name.find(':') != std::string::npos;
        const bool ends = at + name.size() == text.size() || !is_name_char(text[at + name.size()]);
        if (starts && ends) return at;
    }
    return std::string::npos;
}

}  // namespace

words with_uses(const words& includes, const std::vector<header_uses>& table, const std::string& text,
                const std::string& open, const std::string& close) {
    words out;
    for (const std::string& line : includes) {
        const auto entry = std::find_if(table.begin(), table.end(), [&](const header_uses& h) { return line == h.header; });
        if (entry == table.end()) {
            out.push_back(line);
            continue;
        }
        std::vector<std::pair<std::size_t, std::string>> used;
        for (const std::string& name : split(entry->names, ' ')) {
            const std::size_t at = first_use_of(text, name);
            if (at != std::string::npos) used.emplace_back(at, name);
        }
        // Pairs sort by position first, and this must precede the cut: uses at 90, 10, 50 and 70
        // keep those at 10, 50 and 70.
        std::sort(used.begin(), used.end());
        if (used.size() > 3) used.resize(3);
        words names;
        for (const auto& u : used) names.push_back(u.second);
        out.push_back(names.empty() ? line : line + " " + open + joined(names, ", ") + close);
    }
    return out;
}

std::string headed_program(rng& r, const std::string& summary, const words& include_lines, const std::string& body) {
    const std::string includes = joined(include_lines, "\n") + "\n";
    if (r.percent(50)) return summary + includes + body;
    // The body's leading newline moves up between includes and summary, so the comment touches the
    // code. The body must not be empty, or substr throws.
    return includes + "\n" + summary + body.substr(1);
}

// The pointers lead into from, which must outlive them unchanged. Fewer than wanted come back when
// the list runs out.
std::vector<const code_function*> choose_functions(rng& r, const std::vector<code_function>& from, int wanted,
                                                   bool fractional) {
    std::vector<std::size_t> order(from.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    r.shuffle(order);
    std::vector<const code_function*> chosen;
    for (std::size_t k : order) {
        if (static_cast<int>(chosen.size()) == wanted) break;
        if (from[k].numbers_only && fractional) continue;
        chosen.push_back(&from[k]);
    }
    return chosen;
}

}  // namespace make_lessons
