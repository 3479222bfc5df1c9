/*
 * Decides whether text may follow what came before without repeating a run of run_ characters. To
 * do so, admit rolls a hash over the kept tail plus the new text, once as bytes and once as shown,
 * and looks for it among those seen. The sets, tails and history_ change only when both tests
 * pass, and take_back undoes the latest such change.
 */
#include "tools/make_lessons/fresh_runs.hpp"

#include <algorithm>

namespace make_lessons {

void fresh_runs::show(std::string& shown, const std::string& bytes) {
    for (char c : bytes) {
        if (c == '\n') {
            shown += '\x01';
            shown += ' ';
        } else if (c == ' ' && !shown.empty() && shown.back() == ' ') {
            // Blanks cancel in pairs, even across the tail: a newline and four blanks leave the
            // sign and one blank, a newline and one blank the sign alone.
            shown.pop_back();
        } else {
            shown += c;
        }
    }
}

bool fresh_runs::new_runs(const std::string& text, std::size_t old,
                          const std::unordered_set<std::uint64_t>& seen,
                          std::unordered_set<std::uint64_t>& fresh) const {
    if (text.size() < run_) return true;
    // A polynomial hash rolled along the text, modulo 2^64.
    constexpr std::uint64_t base = 1099511628211ULL;
    std::uint64_t top = 1;
    // Raises top to base to the power run_ - 1, the weight of the oldest character, which the roll
    // below subtracts.
    for (std::size_t i = 1; i < run_; ++i) top *= base;
    const auto code = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])); };
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < run_; ++i) h = h * base + code(i);
    for (std::size_t at = 0;; ++at) {
        // Runs that lie wholly in what was there before were checked when it came.
        if (at + run_ > old && (seen.count(h) || !fresh.insert(h).second)) return false;
        if (at + run_ == text.size()) return true;
        h = (h - code(at) * top) * base + code(at + run_);
    }
}

bool fresh_runs::admit(const std::string& more) {
    const std::string raw = raw_tail_ + more;
    std::string shown = shown_tail_;
    show(shown, more);
    std::unordered_set<std::uint64_t> raw_fresh;
    std::unordered_set<std::uint64_t> shown_fresh;
    if (!new_runs(raw, raw_tail_.size(), raw_seen_, raw_fresh)) return false;
    if (!new_runs(shown, shown_tail_.size(), shown_seen_, shown_fresh)) return false;
    raw_seen_.insert(raw_fresh.begin(), raw_fresh.end());
    shown_seen_.insert(shown_fresh.begin(), shown_fresh.end());
    // The old tails must be stored before the next lines overwrite them.
    history_.push_back({{raw_fresh.begin(), raw_fresh.end()}, {shown_fresh.begin(), shown_fresh.end()}, raw_tail_, shown_tail_});
    raw_tail_ = raw.substr(raw.size() - std::min(raw.size(), run_ - 1));
    shown_tail_ = shown.substr(shown.size() - std::min(shown.size(), run_ - 1));
    return true;
}

void fresh_runs::take_back() {
    if (history_.empty()) return;
    const admission& last = history_.back();
    // These hashes were new when admitted, so erasing them takes nothing from an earlier
    // admission.
    for (std::uint64_t h : last.raw) raw_seen_.erase(h);
    for (std::uint64_t h : last.shown) shown_seen_.erase(h);
    raw_tail_ = last.raw_tail;
    shown_tail_ = last.shown_tail;
    history_.pop_back();
}

}  // namespace make_lessons
