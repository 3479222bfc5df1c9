#pragma once
// The one way the coach draws at random from a seed. The standard fixes mt19937_64's sequence
// but not its distributions' algorithms: drawing here keeps a seed's text the same whichever
// library the coach is built with.
#include <cstddef>
#include <cstdint>
#include <random>

namespace keyquill::coach {

class seeded_draw {
public:
    explicit seeded_draw(std::uint64_t seed) : engine_(seed) {}
    // The engine's next 64 bits.
    std::uint64_t next() { return engine_(); }
    // 0 to n - 1; 0 when n is 0.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(engine_() % n); }
    // In [0, 1), from the top 53 bits.
    double unit() { return static_cast<double>(engine_() >> 11) / 9007199254740992.0; }
    bool one_in(std::size_t n) { return below(n) == 0; }

private:
    std::mt19937_64 engine_;
};

}  // namespace keyquill::coach
