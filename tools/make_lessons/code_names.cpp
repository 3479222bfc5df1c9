/*
 * Supplies the names, phrases and numbers that generated programs are built from, and joins chosen
 * function templates into the parts of one program. A subject is drawn first, and the bindings
 * made from it fill the placeholders in every template expanded later. compose adds to those same
 * bindings as it works, so a name must be bound before the text that uses it is expanded.
 * Randomness comes from the caller's rng, so adding, removing or reordering a draw shifts the ones
 * after it.
 */
#include "tools/make_lessons/code_names.hpp"

#include <vector>

#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

// The words are plain lowercase so that they can stand inside identifiers: "score" turns
// "largest_@item@" into largest_score.
const std::vector<subject> subjects = {
    {"scores", "score", false},      {"prices", "price", true},       {"readings", "reading", true},
    {"votes", "vote", false},        {"pages", "page", false},        {"weights", "weight", true},
    {"speeds", "speed", true},       {"heights", "height", true},     {"ages", "age", false},
    {"delays", "delay", false},      {"marks", "mark", false},        {"depths", "depth", true},
    {"temperatures", "temperature", true}, {"distances", "distance", true}, {"visits", "visit", false},
    {"orders", "order", false},      {"sizes", "size", false},        {"moves", "move", false},
    {"lengths", "length", false},    {"balances", "balance", true},   {"points", "point", false},
    {"samples", "sample", true},     {"steps", "step", false},        {"latencies", "latency", false},
    {"levels", "level", false},      {"ratings", "rating", false},    {"costs", "cost", true},
    {"loads", "load", true},         {"laps", "lap", true},           {"downloads", "download", false},
};

const words counts = {"n", "count", "len", "size", "total_items", "length", "num"};
// Leave "j" out of this pool: program_names would then give both loop indexes the same name.
const words indexes = {"i", "k", "idx", "pos"};
const words accumulators = {"total", "sum", "acc", "running", "result"};
const words bests = {"best", "top", "largest", "peak", "highest"};
const words limits = {"limit", "threshold", "cutoff", "bound", "ceiling"};
const words texts = {"text", "line", "phrase", "message", "sentence", "input"};
const words letters = {"c", "ch", "letter", "symbol"};

// Lowercase letters and spaces only, so a phrase needs no escaping in a string literal and letter
// arithmetic from "a" works on it. Some are palindromes and some are not, which gives a palindrome
// test both answers.
const words phrases = {
    "the quick brown fox jumps over the lazy dog", "a stitch in time saves nine",
    "never odd or even", "practice makes progress", "typing is a skill built one key at a time",
    "was it a car or a cat i saw", "keep calm and carry on", "all that glitters is not gold",
    "step on no pets", "the early bird catches the worm", "slow and steady wins the race",
    "every cloud has a silver lining", "rise to vote sir", "fortune favours the bold",
    "a journey of a thousand miles begins with one step", "my gym taught a mob a lesson",
    "measure twice and cut once", "no lemon no melon", "the pen is mightier than the sword",
    "where there is a will there is a way", "a watched pot never boils", "madam in eden im adam",
    "better late than never", "two heads are better than one", "the best things come in small packages",
};

}  // namespace

const subject& pick_subject(rng& r) { return r.pick(subjects); }

bindings program_names(rng& r, const subject& s) {
    bindings b;
    b.set("items", s.many).set("item", s.one);
    const std::string n = r.pick(counts);
    b.set("n", n);
    const std::string i = r.pick(indexes);
    // The second index is "m" beside "k" and "j" beside the other names, so the two differ.
    b.set("i", i).set("j", i == "k" ? "m" : "j");
    const std::string acc = r.pick(accumulators);
    b.set("acc", acc);
    const std::string best = r.pick(bests);
    b.set("best", best);
    const std::string limit = r.pick(limits);
    b.set("limit", limit);
    const std::string text = r.pick(texts);
    b.set("text", text);
    const std::string letter = r.pick(letters);
    b.set("ch", letter);
    return b;
}

std::string pick_phrase(rng& r) { return r.pick(phrases); }

// Must run before an extra's body or call is expanded, since those hold the placeholders set here.
void bind_extra_data(rng& r, bindings& b) {
    const int x = r.between(12, 9999);
    b.set("X", std::to_string(x));
    const int y = r.between(6, 600);
    b.set("Y", std::to_string(y));
    const int small = r.between(3, 40);
    b.set("S", std::to_string(small));
    // A shift of 2 to 9 is not a multiple of 26, so a Caesar shift by it changes every letter.
    const int exponent = r.between(2, 9);
    b.set("E", std::to_string(exponent));
    const std::string phrase = pick_phrase(r);
    b.set("P", phrase);
    const char letter = phrase[static_cast<std::size_t>(r.below(phrase.size()))];
    // A space becomes 'e', which keeps @C@ a letter.
    b.set("C", std::string(1, letter == ' ' ? 'e' : letter));
}

words data_values(rng& r, bool fractional, int count) {
    words out;
    for (int i = 0; i < count; ++i) {
        if (fractional) {
            out.push_back(decimal(r, 1, 99));
        } else {
            // Stays well below 999, which python_program passes to compose as the value a search
            // must not find.
            const int n = r.between(2, 250);
            out.push_back(std::to_string(n));
        }
    }
    return out;
}

composition compose(rng& r, bindings& b, const std::vector<code_function>& functions,
                    const std::vector<code_function>& extras, int wanted, bool fractional, const words& values,
                    const std::string& missing, const std::string& gap, int extra_percent) {
    composition out;
    const std::vector<const code_function*> chosen = choose_functions(r, functions, wanted, fractional);
    const code_function* extra = nullptr;
    if (r.percent(extra_percent)) extra = &r.pick(extras);
    for (const code_function* f : chosen) {
        const std::string name = r.pick(split(f->names, '|'));
        // The name is itself a template, so it is expanded before @fn@ is bound and the body and
        // call can use it.
        b.set("fn", expand(name, b));
        const std::string held = r.pick(values);
        // The held value is drawn before this choice, so hits and misses use up the same number of
        // draws.
        const bool hit = r.percent(60);
        b.set("W", hit ? held : missing);
        add_lines(out.needs, f->needs);
        out.definitions += gap + expand(f->body, b);
        out.calls += expand(f->call, b);
        out.whats.push_back(expand(f->what, b));
    }
    if (extra != nullptr) {
        const std::string name = r.pick(split(extra->names, '|'));
        // Extras have their own key, @g@, and their names are used unexpanded, so they must hold
        // no placeholders.
        b.set("g", name);
        bind_extra_data(r, b);
        add_lines(out.needs, extra->needs);
        out.definitions += gap + expand(extra->body, b);
        out.calls += expand(extra->call, b);
        // An extra's description is a noun phrase, such as "the vowels in a phrase", and needs
        // this verb to match the others.
        out.whats.push_back("works out " + expand(extra->what, b));
    }
    return out;
}

std::string program_summary(rng& r, const composition& parts, int count, const subject& s) {
    static const words runs = {"Main runs them on @N@ @items@.", "They run on @N@ @items@ made up for the example.",
                               "The @N@ @items@ in main are made up.", "Main tries each on @N@ @items@.",
                               "The data: @N@ @items@.", "Try it with @N@ @items@ of your own."};
    // Separate bindings: the sentences in runs may use only @N@ and @items@.
    bindings b;
    b.set("N", std::to_string(count)).set("items", s.many);
    return capitalised(listed(parts.whats)) + ". " + expand(r.pick(runs), b);
}

std::string decimal(rng& r, int whole_lo, int whole_hi) {
    const int whole = r.between(whole_lo, whole_hi);
    // Gives 5 to 95 in steps of 5, so the fraction is never zero.
    const int hundredths = r.between(1, 19) * 5;
    std::string frac = std::to_string(hundredths);
    // Pads 5 to "05", so that 12 and 5 hundredths give 12.05 and not 12.5.
    if (frac.size() < 2) frac = "0" + frac;
    // Drops a closing zero: 50 hundredths after 12 give 12.5.
    if (frac.back() == '0') frac.pop_back();
    return std::to_string(whole) + "." + frac;
}

}  // namespace make_lessons
