// The soak's own helpers and the reference models it checks the program against: file bytes,
// bytes made readable, the case generator's random source, the program's time text and history
// record, the blanking of older frames, the immutable flag, scratch folders and the wait for a
// process blocked reading. Everything here is free of the soak's own types, so that each piece
// can be swapped for a shared one without touching the rest.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace soak {

// Seconds on a steady clock.
double now();

// splitmix64: small, fast, and the same on every machine, so a seed always means the same case.
struct random_source {
    std::uint64_t state;
    explicit random_source(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
    int between(int low, int high) { return low + static_cast<int>(below(static_cast<std::uint64_t>(high - low + 1))); }
    double real() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    bool chance(double p) { return real() < p; }
    // An index drawn with the given weights.
    std::size_t weighted(std::initializer_list<int> weights);
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N]) { return items[below(N)]; }
};

// Bytes written so that a reader sees control characters: \n, \t, \xHH; cut after limit bytes.
std::string escaped(const std::string& bytes, std::size_t limit = 600);
// Bytes as two hex digits each, blank-separated; "(empty)" for none.
std::string hex_bytes(const std::string& bytes);

bool read_file(const std::string& path, std::string& bytes);
bool write_file(const std::string& path, const std::string& bytes);
bool contains(const std::string& text, const std::string& part);

// The program's time text for a number of seconds: "1hr:2mins:3secs", "5min:0sec", "9secs".
std::string hms_text(long long seconds);

// A history record as the program writes it, with its frame, for a block of the given keystrokes,
// wrong keys left standing and whole seconds.
std::string history_record(const std::string& date, float keystrokes, int errors, unsigned seconds);

// The blanking of older frames before an append: the last 300 bytes, never the name line.
std::string blank_frames(std::string file);

// The immutable flag, which stops root where file modes do not.
bool set_immutable(const std::string& path, bool on);
bool is_immutable(const std::string& path);

// A fresh folder from a mkdtemp template; empty when none could be made.
std::string make_scratch_folder(const std::string& name_template);
// Removes a tree whatever the modes inside it.
void remove_tree(const std::string& path);

// Whether the process sits in a read of its standard input.
bool blocked_reading(pid_t pid);

}  // namespace soak
