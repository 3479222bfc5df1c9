#pragma once
// The code lessons: shell scripts (2), commands (3), Cmd (4), C (9), Java (10), Python (11) and
// C++ (12). Each opens with its authored pieces, the best first, and goes on with programs or
// commands the generators compose, each admitted only when it repeats no run of what the typist
// has been shown since the lesson began. The programs of 9 to 12 fill their lessons to the end,
// no run of 100 characters twice; past the distinct part of the shell lessons their pieces come
// round again.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"

namespace make_lessons {

bool is_code_lesson(int lesson);

// The distinct pieces of a code lesson in the order the lesson lays them down.
std::vector<std::string> code_pieces(const material& m, int lesson);

std::string code_lesson(const material& m, int lesson, std::size_t size, rng& r);

// Writes every distinct piece of every code lesson as a file of its own (09_c_0001.c, ...), so
// that a compiler or a parser can be run over each.
void write_code_pieces(const material& m, const std::filesystem::path& dir);

}  // namespace make_lessons
