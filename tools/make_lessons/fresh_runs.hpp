#pragma once
// Keeps a lesson free of repeats while it is laid down: every run of a given length it holds so
// far, as bytes and as the practice lines show them, so that text bringing one back is refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace make_lessons {

class fresh_runs {
public:
    explicit fresh_runs(std::size_t run) : run_(run) {}

    // Adds more to the text when none of the runs it completes, as bytes or as shown, has come
    // before or comes twice within it; says whether it did. A refused text leaves no trace.
    bool admit(const std::string& more);

    // Takes back the text admitted last, as if it had never come: a text can end so that
    // nothing may follow it, and then it has to give way.
    void take_back();

    // How many admitted texts there are to take back.
    std::size_t admitted() const { return history_.size(); }

private:
    // The text as practice lines show it: a line end becomes a sign and a blank, and a pair of
    // blanks leaves the line, so indentation all but vanishes. Every sign is the same here, for
    // a repeat is a repeat whichever sign the line builder draws.
    static void show(std::string& shown, const std::string& bytes);

    // Hashes every run of the text that ends past its first `old` characters into fresh, and
    // says whether each was new to both seen and fresh.
    bool new_runs(const std::string& text, std::size_t old, const std::unordered_set<std::uint64_t>& seen,
                  std::unordered_set<std::uint64_t>& fresh) const;

    std::size_t run_;
    std::string raw_tail_;    // the last run_ - 1 bytes so far: the runs still open
    std::string shown_tail_;  // likewise, as shown
    std::unordered_set<std::uint64_t> raw_seen_;
    std::unordered_set<std::uint64_t> shown_seen_;

    // What each admission added, and the tails before it, so that it can be taken back.
    struct admission {
        std::vector<std::uint64_t> raw;
        std::vector<std::uint64_t> shown;
        std::string raw_tail;
        std::string shown_tail;
    };
    std::vector<admission> history_;
};

}  // namespace make_lessons
