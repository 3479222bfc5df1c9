/*
 * Writes practice text for capital letters by filling sentence patterns and lists with entries
 * picked from the shared material. A section starts in block, which draws a kind, gathers words in
 * one flow and returns what the flow has built. The list and letter helpers write into that flow
 * by reference, while the sentence and title helpers return strings that block adds itself. The
 * object keeps only a reference to the material, which must outlive it. The random choices come
 * from the rng passed along, so adding or moving a draw changes the text that follows.
 */
#include "tools/make_lessons/capital_drill.hpp"

#include <algorithm>
#include <vector>

#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/flow.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

std::string capital_drill::block(rng& r) const {
    flow f(r, layout::paragraphs);
    // Seven draws cover six kinds: 0 and 1 both give sentences, so those come up two times in
    // seven and each other kind once in seven.
    switch (r.below(7)) {
        case 0:
        case 1: {
            const int n = r.between(4, 7);
            for (int i = 0; i < n; ++i) f.words(sentence(r));
            break;
        }
        case 2: {
            // Titles in running text, as a list of what is on a shelf.
            const int n = r.between(4, 7);
            std::string list = r.percent(50) ? "On the shelf: " : "This month's reading list: ";
            // The separator goes before each title: none before the first, " and " before the
            // last, a comma before the others. Four titles give "A", "B", "C" and "D", with the
            // full stop outside the last quotation mark.
            for (int i = 0; i < n; ++i)
                list += cat({i == 0 ? "" : i + 1 == n ? " and " : ", ", "\"", heading(r), "\""});
            f.words(list + ".");
            break;
        }
        case 3: {
            const int n = r.between(5, 8);
            for (int i = 0; i < n; ++i) f.words(acronym_sentence(r));
            break;
        }
        case 4: names_and_places(f, r); break;
        case 5: letter_pairs(f, r); break;
        default: mixed_case(f, r); break;
    }
    return f.take();
}

// The test is for a small "the " with its space, so only that article is cut, four characters in
// all; a country shorter than that simply fails to match.
std::string capital_drill::bare_country(const city& c) {
    return c.country.compare(0, 4, "the ") == 0 ? c.country.substr(4) : c.country;
}

// Draws again until the name differs, so a flight never ends where it began. Names are compared,
// not entries, and the list must hold at least two different names or the loop would not end.
std::string capital_drill::other_city(const city& c, rng& r) const {
    for (;;) {
        const city& d = r.pick(m_.cities);
        if (d.name != c.name) return d.name;
    }
}

std::string capital_drill::sentence(rng& r) const {
    const city& c = r.pick(m_.cities);
    const std::string& day = r.pick(m_.weekdays);
    const std::string& month = r.pick(m_.months);
    const std::string a = r.pick(m_.names);
    // A copy, not a reference, because the loop below assigns to it until the two people differ.
    // That takes at least two different names in the material.
    std::string b = r.pick(m_.names);
    while (b == a) b = r.pick(m_.names);
    switch (r.below(14)) {
        case 0:
            return cat({person(r), " flew from ", c.name, " to ", other_city(c, r), " on ", day, "."});
        case 1:
            return "On " + day + ", " + a + " met " + b + " at the " + r.pick(m_.places) + " in " + c.name +
                   ".";
        case 2:
            return "In " + month + ", " + a + " visited " + c.country + " and wrote to " + b +
                   " every week.";
        case 3: return c.name + " is a city in " + c.country + ".";
        case 4: return cat({"Dear ", a, ", thank you for your letter from ", c.name, "."});
        case 5:
            // Several draws in one sentence go through cat with braces, which C++ evaluates from
            // left to right. Operands of + have no fixed order, so the same random sequence could
            // give different text under another compiler; the patterns built with + make at most
            // one draw each.
            return cat({"Mr ", r.pick(m_.surnames), " and Dr ", r.pick(m_.surnames), " will speak at the ", r.pick(m_.places), " on ", day, "."});
        case 6:
            return "Last " + month + ", the " + r.pick(m_.surnames) + " family moved to " + c.name + ".";
        case 7:
            return "My friend " + a + " lives in " + c.name + ", not far from the " + r.pick(m_.places) +
                   ".";
        case 8: return "Professor " + r.pick(m_.surnames) + " teaches history in " + c.name + ".";
        case 9:
            return "Ask " + a + " or " + b + " about the " + r.pick(m_.acronyms).letters +
                   " report before " + day + ".";
        case 10:
            return "Every " + day + " in " + month + ", " + a + " takes the early train to " + c.name +
                   ".";
        case 11: return a + " and " + b + " spent a week in " + c.name + ", " + c.country + ".";
        case 12:
            return "The " + month + " issue of the " + c.name + " Times has a story about " + person(r) +
                   ".";
        default:
            return "When " + a + " came back from " + c.country + ", " + b +
                   " was waiting at the station.";
    }
}

std::string capital_drill::heading(rng& r) const {
    const std::string& topic = r.pick(m_.topics);
    switch (r.below(12)) {
        case 0: return title_case("notes on " + topic);
        case 1: return title_case("a short guide to " + topic);
        case 2: return title_case("the art of " + topic);
        case 3: return title_case("in praise of " + topic);
        case 4: return title_case(topic + " for beginners");
        case 5: return title_case(topic + " in " + r.pick(m_.cities).name);
        case 6: return title_case("ten tips for " + topic);
        case 7: return title_case("what I learned about " + topic);
        // Only the topic goes through title_case here; the chapter number and colon are put in
        // front of it afterwards.
        case 8: return "Chapter " + std::to_string(r.between(1, 24)) + ": " + title_case(topic);
        case 9: return title_case("the story of " + topic);
        case 10: return title_case(topic + ": questions and answers");
        default: return title_case("a year of " + topic);
    }
}

std::string capital_drill::acronym_sentence(rng& r) const {
    const acronym& a = r.pick(m_.acronyms);
    const acronym& b = r.pick(m_.acronyms);
    switch (r.below(4)) {
        case 0: return a.letters + " stands for " + a.meaning + ".";
        case 1: return "You will often see " + a.letters + ", short for " + a.meaning + ".";
        case 2:
            return "The " + a.letters + " and the " + b.letters + " are on page " +
                   std::to_string(r.between(2, 300)) + ".";
        default: {
            std::vector<std::string> list;
            // Repeats are thrown away and drawn again, so the material needs at least four
            // acronyms with different letters for this loop to end.
            while (list.size() < 4) {
                const std::string& l = r.pick(m_.acronyms).letters;
                if (std::find(list.begin(), list.end(), l) == list.end()) list.push_back(l);
            }
            return "Learn these: " + list[0] + ", " + list[1] + ", " + list[2] + " and " + list[3] + ".";
        }
    }
}

void capital_drill::names_and_places(flow& f, rng& r) const {
    const int n = r.between(20, 34);
    for (int i = 0; i < n; ++i) {
        std::string item;
        switch (r.below(3)) {
            case 0: item = person(r); break;
            case 1: item = r.pick(m_.cities).name; break;
            default: item = bare_country(r.pick(m_.cities)); break;
        }
        f.words(item + (i + 1 == n ? "." : ","));
    }
}

// The alphabet once round from any letter, then capitals at random, paired with their small
// letter or doubled.
void capital_drill::letter_pairs(flow& f, rng& r) const {
    const int start = r.between(0, 25);
    for (int i = 0; i < 26; ++i) {
        // The remainder wraps the alphabet: with start 23 the first three are x, y and z, and the
        // fourth is (23 + 3) % 26 = 0, an a.
        const char c = static_cast<char>('a' + (start + i) % 26);
        f.word(cat({std::string(1, upper(c)), std::string(1, c)}));
    }
    const int n = r.between(36, 60);
    for (int i = 0; i < n; ++i) {
        const char c = static_cast<char>('a' + r.below(26));
        if (r.percent(50)) {
            f.word(cat({std::string(1, upper(c)), std::string(1, c)}));
        } else {
            f.word(std::string(static_cast<std::size_t>(r.between(2, 3)), upper(c)));
        }
    }
}

void capital_drill::mixed_case(flow& f, rng& r) const {
    const int n = r.between(30, 44);
    for (int i = 0; i < n; ++i) {
        switch (r.below(4)) {
            case 0: f.word(r.pick(m_.mixed_case)); break;
            // Joined without a space, so the flow takes it as one word: "file" and "name" become
            // "fileName" here and "FileName" in the next case.
            case 1: f.word(cat({r.pick(m_.code_words), capitalised(r.pick(m_.code_words))})); break;
            case 2: f.word(cat({capitalised(r.pick(m_.code_words)), capitalised(r.pick(m_.code_words))})); break;
            default: f.word(capitalised(r.pick(m_.words))); break;
        }
    }
}

}  // namespace make_lessons
