#include "src/coach/texts/drill.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>
#include <memory>
#include <random>
#include <string_view>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/base/seeded_draw.hpp"
#include "src/coach/base/wording.hpp"
#include "src/coach/model/layouts.hpp"
#include "src/coach/texts/drill_words.hpp"
#include "src/coach/texts/text_layout.hpp"

namespace keyquill::coach {

namespace {

bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A word a typist meets often enough to read past: the filler between the drilled units.
constexpr unsigned common_uses = 3;
constexpr std::size_t longest_filler = 8;
// Candidates drawn for each drilled word; the one richest in the key wins.
constexpr std::size_t word_candidates = 4;
// Fewer words than this for a capital and capitalised words that start with it join them.
constexpr std::size_t fewest_words = 8;

std::size_t count_of(std::string_view word, unsigned char key) {
    return static_cast<std::size_t>(std::count(word.begin(), word.end(), static_cast<char>(key)));
}

bool holds_any(std::string_view word, const std::vector<drill_key>& keys) {
    for (const drill_key& k : keys)
        if (word.find(static_cast<char>(k.key)) != std::string_view::npos) return true;
    return false;
}

class drill_maker {
public:
    drill_maker(const std::vector<drill_key>& keys, std::uint64_t seed) : keys_(keys), draw_(seed) {
        for (std::size_t i = 0; i < source_word_count; ++i) {
            const std::string_view word = source_words[i].text;
            const bool lower_only = std::all_of(word.begin(), word.end(), [](char c) {
                return is_lower(static_cast<unsigned char>(c));
            });
            if (lower_only && source_words[i].uses >= common_uses && word.size() <= longest_filler) {
                common_.push_back(word);
                if (!holds_any(word, keys_)) filler_.push_back(word);
            }
        }
        // With most letters drilled no word is left without them; then common words carry the
        // signs, drilled letters and all.
        if (filler_.empty()) filler_ = common_;
        pools_.resize(keys_.size());
        for (std::size_t k = 0; k < keys_.size(); ++k) fill_pool(keys_[k].key, pools_[k]);
        units_.assign(keys_.size(), 0);
    }

    std::string text(std::size_t size) {
        std::string text;
        text_layout layout(0, [&text](std::string_view bytes) { text.append(bytes); });
        std::size_t length = 0;     // of the text so far, with the line end it ends with
        std::size_t paragraph = 0;  // columns of the paragraph so far
        bool last_was_filler = true;
        for (;;) {
            std::string unit;
            if (!last_was_filler && draw_.one_in(4)) {
                unit = std::string(filler_[draw_.below(filler_.size())]);
                last_was_filler = true;
            } else {
                unit = drilled_unit(next_key());
                last_was_filler = false;
            }
            // A blank or a line end before the unit, and the line end every text ends with.
            const std::size_t needed = length == 0 ? unit.size() + 1 : length + 1 + unit.size();
            if (needed > size) break;
            length = needed;
            if (paragraph > 0 && paragraph + 1 + unit.size() > paragraph_limit) {
                layout.end_line();
                paragraph = 0;
            }
            layout.put_blank();
            layout.put_word(unit);
            paragraph += (paragraph == 0 ? 0 : 1) + unit.size();
        }
        layout.finish();
        return text;
    }

private:
    void fill_pool(unsigned char key, std::vector<std::string>& pool) {
        if (!is_lower(key) && !is_upper(key)) return;
        for (std::size_t i = 0; i < source_word_count; ++i) {
            const std::string_view word = source_words[i].text;
            if (word.find(static_cast<char>(key)) != std::string_view::npos) pool.emplace_back(word);
        }
        // Two letters are a word in a listing ("FF", "ls") more than in a sentence; they stay
        // only where longer words are too few.
        const auto short_word = [](const std::string& word) { return word.size() < 3; };
        if (static_cast<std::size_t>(std::count_if(pool.begin(), pool.end(), short_word)) + fewest_words <= pool.size())
            pool.erase(std::remove_if(pool.begin(), pool.end(), short_word), pool.end());
        if (is_upper(key) && pool.size() < fewest_words)
            for (std::string_view word : common_)
                if (word[0] == key - 'A' + 'a') {
                    std::string capital(word);
                    capital[0] = static_cast<char>(key);
                    pool.push_back(capital);
                }
    }

    // Keeps every key's count of units within about one of its share: a random key among those
    // behind their share, the further behind the likelier.
    std::size_t next_key() {
        double total = 0;
        for (std::size_t n : units_) total += static_cast<double>(n);
        std::vector<double> behind(keys_.size());
        double sum = 0;
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            behind[k] = std::max(0.0, keys_[k].share * (total + 1) - static_cast<double>(units_[k]));
            sum += behind[k];
        }
        std::size_t chosen = 0;
        double at = draw_.unit() * sum;
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            if (behind[k] <= 0) continue;
            chosen = k;
            if (at < behind[k]) break;
            at -= behind[k];
        }
        ++units_[chosen];
        return chosen;
    }

    std::string drilled_unit(std::size_t k) {
        const unsigned char key = keys_[k].key;
        if (!pools_[k].empty()) return richest_of(pools_[k], key);
        if (is_digit(key)) return number_group(key);
        return sign_group(key);
    }

    // The key counts twice, the other drilled keys once: a word that holds several of them
    // practises them all, which the commonest letters need to stand out of the text at all.
    double richness(std::string_view word, unsigned char key) const {
        std::size_t score = count_of(word, key);
        for (const drill_key& k : keys_) score += count_of(word, k.key);
        return static_cast<double>(score) / static_cast<double>(word.size() + 1);
    }

    template <typename Word>
    Word richest_of(const std::vector<Word>& pool, unsigned char key) {
        const Word* best = nullptr;
        double best_score = -1;
        for (std::size_t i = 0; i < word_candidates; ++i) {
            const Word& word = pool[draw_.below(pool.size())];
            // The richest words are few and short; without this they would fill every line.
            const bool recent = std::find(recent_.begin(), recent_.end(), std::string_view(word)) != recent_.end();
            const double score = recent ? -0.5 : richness(word, key);
            if (score > best_score) {
                best = &word;
                best_score = score;
            }
        }
        recent_[next_recent_++ % recent_.size()] = std::string(*best);
        return *best;
    }

    // Two to five digits, about half of them the key.
    std::string number_group(unsigned char key) {
        const std::size_t length = 2 + draw_.below(4);
        std::string group;
        for (std::size_t i = 0; i < length; ++i)
            group += draw_.one_in(2) ? static_cast<char>(key) : static_cast<char>('0' + draw_.below(10));
        if (group.find(static_cast<char>(key)) == std::string::npos) group[draw_.below(length)] = static_cast<char>(key);
        return group;
    }

    std::string any_number() { return std::to_string(draw_.below(draw_.one_in(2) ? 10 : 100)); }

    std::string sign_group(unsigned char key) {
        // A sign needs a word to stand by; one that holds drilled letters practises them too.
        const std::string word(richest_of(common_, key));
        const char sign = static_cast<char>(key);
        static const char pairs[] = "()[]{}<>";
        if (const char* at = std::strchr(pairs, sign)) {
            const std::size_t open = static_cast<std::size_t>(at - pairs) & ~std::size_t{1};
            return pairs[open] + word + pairs[open + 1];
        }
        if (sign == '"' || sign == '\'' || sign == '`') return sign + word + sign;
        // Signs between words or numbers come in chains, as in paths, lists and versions, so a
        // group holds the sign up to twice.
        const std::size_t links = 1 + draw_.below(2);
        std::string group;
        switch (draw_.below(4)) {
            case 0: return word + sign;
            case 1: return sign + word;
            case 2:
                group = word;
                for (std::size_t i = 0; i < links; ++i) group += sign + std::string(richest_of(common_, key));
                return group;
            default:
                group = any_number();
                for (std::size_t i = 0; i < links; ++i) group += sign + any_number();
                return group;
        }
    }


    const std::vector<drill_key>& keys_;
    seeded_draw draw_;
    std::vector<std::string_view> common_, filler_;
    std::vector<std::vector<std::string>> pools_;
    std::vector<std::size_t> units_;
    std::array<std::string, 30> recent_;  // the words drawn last, about three lines of them
    std::size_t next_recent_ = 0;
};

double miss_rate(const key_totals& totals, unsigned char c) { return rate_of(totals, c).miss_rate(); }

bool is_rated(const key_totals& totals, unsigned char c, std::uint64_t fewest) { return rate_of(totals, c).rated(fewest); }

// Shares in proportion to the weights, but none under a third of an equal share: a key held to
// that floor leaves the rest to be shared out among the others, again in proportion.
void share_out(std::vector<drill_key>& keys, const std::vector<double>& weights) {
    const double floor = 1.0 / (3.0 * static_cast<double>(keys.size()));
    std::vector<bool> held(keys.size(), false);
    for (bool changed = true; changed;) {
        changed = false;
        double left = 1, weight = 0;
        std::size_t free = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (held[i]) {
                left -= floor;
            } else {
                weight += weights[i];
                ++free;
            }
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (held[i]) {
                keys[i].share = floor;
                continue;
            }
            keys[i].share = weight > 0 ? left * weights[i] / weight : left / static_cast<double>(free);
            if (keys[i].share < floor) held[i] = changed = true;
        }
    }
}

// Keys the log cannot rate weigh as much as the weakest rated one, or all alike when none is.
void weigh(key_choice& choice, const key_totals& totals, std::uint64_t fewest) {
    double heaviest = 0;
    for (const drill_key& k : choice.keys)
        if (is_rated(totals, k.key, fewest)) heaviest = std::max(heaviest, miss_rate(totals, k.key));
    if (heaviest == 0) heaviest = 1;
    std::vector<double> weights;
    for (const drill_key& k : choice.keys)
        weights.push_back(is_rated(totals, k.key, fewest) && totals.missed[k.key] > 0 ? miss_rate(totals, k.key)
                                                                                      : heaviest);
    share_out(choice.keys, weights);
}

}  // namespace

bool is_drillable(unsigned char c) { return c > ' ' && c < 127; }

key_choice choose_weak_keys(const key_totals& totals, std::size_t count, std::uint64_t fewest, std::uint64_t seed) {
    std::vector<unsigned char> weak, rest;
    for (int c = 0; c < 256; ++c) {
        const unsigned char key = static_cast<unsigned char>(c);
        if (!is_drillable(key)) continue;
        if (is_rated(totals, key, fewest) && totals.missed[key] > 0) weak.push_back(key);
        else rest.push_back(key);
    }
    std::stable_sort(weak.begin(), weak.end(), [&](unsigned char a, unsigned char b) {
        if (miss_rate(totals, a) != miss_rate(totals, b)) return miss_rate(totals, a) > miss_rate(totals, b);
        return totals.missed[a] > totals.missed[b];
    });
    key_choice choice;
    for (std::size_t i = 0; i < weak.size() && choice.keys.size() < count; ++i) choice.keys.push_back({weak[i], 0});
    choice.rated = choice.keys.size();
    if (choice.keys.size() < count) {
        seeded_draw shuffle(seed);
        for (std::size_t i = rest.size(); i > 1; --i) std::swap(rest[i - 1], rest[shuffle.below(i)]);
        std::stable_sort(rest.begin(), rest.end(),
                         [&](unsigned char a, unsigned char b) { return totals.asked[a] < totals.asked[b]; });
        for (std::size_t i = 0; i < rest.size() && choice.keys.size() < count; ++i) choice.keys.push_back({rest[i], 0});
    }
    weigh(choice, totals, fewest);
    return choice;
}

key_choice hand_picked_keys(const std::string& list, const key_totals& totals, std::uint64_t fewest) {
    key_choice choice;
    for (char c : list) {
        const unsigned char key = static_cast<unsigned char>(c);
        if (key == ' ') continue;
        if (!is_drillable(key)) throw coach_error("--keys-list wants printable ASCII keys, not " + key_name(key), 2);
        const bool seen = std::any_of(choice.keys.begin(), choice.keys.end(),
                                      [key](const drill_key& k) { return k.key == key; });
        if (!seen) choice.keys.push_back({key, 0});
    }
    if (choice.keys.empty()) throw coach_error("--keys-list wants at least one key other than the blank", 2);
    for (const drill_key& k : choice.keys) choice.rated += is_rated(totals, k.key, fewest) && totals.missed[k.key] > 0;
    weigh(choice, totals, fewest);
    return choice;
}

// Of the keys to start with, those that are not the home row's.
constexpr std::size_t first_frequent_letters = 2;

key_choice first_keys(const std::string& home_letters, std::size_t count) {
    const char* const by_frequency = english_letter_order;
    std::string picked;
    const std::size_t from_home = count > first_frequent_letters ? count - first_frequent_letters : count;
    for (const char* l = by_frequency; *l && picked.size() < from_home; ++l)
        if (home_letters.find(*l) != std::string::npos) picked += *l;
    for (const char* l = by_frequency; *l && picked.size() < count; ++l)
        if (picked.find(*l) == std::string::npos) picked += *l;
    key_choice choice;
    for (char c : picked) choice.keys.push_back({static_cast<unsigned char>(c), 1.0 / static_cast<double>(picked.size())});
    return choice;
}

std::string build_drill(const std::vector<drill_key>& keys, std::size_t size, std::uint64_t seed) {
    if (keys.empty()) return {};
    return drill_maker(keys, seed).text(size);
}

}  // namespace keyquill::coach
