/*
 * Sums key counts from single rows, other totals or a lesson's sums, and takes one set of lesson
 * sums out of another. The adders add to whatever the totals already hold, so the caller must
 * start them at zero. Totals are indexed by the raw byte, while groups hold lists of entries that
 * subtraction walks in step.
 */
#include "src/coach/model/key_totals.hpp"

#include <algorithm>

namespace keyquill::coach {

void add_row_keys(const logged_keys& parsed, const std::vector<logged_key_time>& times, key_totals& totals) {
    for (const logged_key& k : parsed.keys) {
        totals.asked[k.key] += k.asked;
        totals.missed[k.key] += k.missed;
        // The row's wrong keys lie in one list shared by its keys; first and count mark this key's
        // slice.
        for (std::uint32_t i = k.first; i < k.first + k.count; ++i)
            totals.instead[k.key][parsed.instead[i].typed] += parsed.instead[i].times;
    }
    for (const logged_key_time& t : times) {
        totals.timed[t.key] += t.timed;
        totals.timed_ms[t.key] += t.ms;
    }
    ++totals.blocks;
}

void add_totals(const key_totals& from, key_totals& into) {
    for (int k = 0; k < 256; ++k) {
        into.asked[k] += from.asked[k];
        into.missed[k] += from.missed[k];
        into.timed[k] += from.timed[k];
        into.timed_ms[k] += from.timed_ms[k];
        // Saves 256 additions for a key never missed; it relies on instead counts standing only
        // under keys with misses.
        if (from.missed[k] == 0) continue;
        for (int t = 0; t < 256; ++t) into.instead[k][t] += from.instead[k][t];
    }
    into.blocks += from.blocks;
}

void add_group(const key_group& group, key_totals& totals) {
    for (const auto& k : group.keys) {
        totals.asked[k.key] += k.asked;
        totals.missed[k.key] += k.missed;
        totals.timed[k.key] += k.timed;
        totals.timed_ms[k.key] += k.ms;
    }
    for (const auto& p : group.pairs) totals.instead[p.key][p.typed] += p.times;
    totals.blocks += group.rows;
}

// Works in place, so a false return can leave from partly reduced, and the caller must then not
// use it.
bool subtract_groups(std::vector<key_group>& from, const std::vector<key_group>& part) {
    for (const key_group& p : part) {
        const auto at = std::find_if(from.begin(), from.end(), [&p](const key_group& g) { return g.lesson == p.lesson; });
        if (at == from.end() || at->rows < p.rows) return false;
        key_group& g = *at;
        g.rows -= p.rows;
        auto key = g.keys.begin();
        for (const auto& k : p.keys) {
            // The search goes on from the last match, so both lists must hold their keys in the
            // same order; one out of order is not found.
            key = std::find_if(key, g.keys.end(), [&k](const auto& e) { return e.key == k.key; });
            // Tested before subtracting, since the unsigned counts would wrap round below 0.
            if (key == g.keys.end() || key->asked < k.asked || key->missed < k.missed || key->timed < k.timed ||
                key->ms < k.ms)
                return false;
            key->asked -= k.asked, key->missed -= k.missed, key->timed -= k.timed, key->ms -= k.ms;
        }
        auto pair = g.pairs.begin();
        for (const auto& q : p.pairs) {
            pair = std::find_if(pair, g.pairs.end(), [&q](const auto& e) { return e.key == q.key && e.typed == q.typed; });
            if (pair == g.pairs.end() || pair->times < q.times) return false;
            pair->times -= q.times;
        }
        // What is left is what the other chunks sum to: an entry of 0 is no entry.
        g.keys.erase(std::remove_if(g.keys.begin(), g.keys.end(),
                                    [](const auto& e) { return (e.asked | e.missed | e.timed | e.ms) == 0; }),
                     g.keys.end());
        g.pairs.erase(std::remove_if(g.pairs.begin(), g.pairs.end(), [](const auto& e) { return e.times == 0; }),
                      g.pairs.end());
        // With its last row gone a group must have no counts left; a remainder means the sums did
        // not belong together.
        if (g.rows == 0 && !(g.keys.empty() && g.pairs.empty())) return false;
    }
    from.erase(std::remove_if(from.begin(), from.end(), [](const key_group& g) { return g.rows == 0; }), from.end());
    return true;
}

}  // namespace keyquill::coach
