#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/make_lessons/build_error.hpp"

namespace make_lessons {

// splitmix64: tiny, fast, and fully defined, so every platform draws the same sequence.
class rng {
public:
    explicit rng(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n): draws that would favour the low values are thrown back.
    std::uint64_t below(std::uint64_t n) {
        if (n <= 1) return 0;
        const std::uint64_t threshold = (0 - n) % n;
        for (;;) {
            const std::uint64_t r = next();
            if (r >= threshold) return r % n;
        }
    }

    int between(int lo, int hi) {  // inclusive
        return lo + static_cast<int>(below(static_cast<std::uint64_t>(hi - lo + 1)));
    }

    bool percent(int p) { return static_cast<int>(below(100)) < p; }

    template <class T>
    const T& pick(const std::vector<T>& items) {
        if (items.empty()) fail("internal error: picking from an empty list");
        return items[static_cast<std::size_t>(below(items.size()))];
    }

    // Fisher-Yates, drawing from this generator only.
    template <class T>
    void shuffle(std::vector<T>& items) {
        for (std::size_t i = items.size(); i > 1; --i) {
            const std::size_t j = static_cast<std::size_t>(below(i));
            std::swap(items[i - 1], items[j]);
        }
    }

private:
    std::uint64_t state_;
};

// Each lesson has its own stream, so a change in one lesson's rules leaves the others as they were.
inline rng stream_for(int lesson, int purpose = 0) {
    rng mixer(0x6b65797175696c6cULL ^ (static_cast<std::uint64_t>(lesson) << 8) ^
              static_cast<std::uint64_t>(purpose));
    return rng(mixer.next());
}

}  // namespace make_lessons
