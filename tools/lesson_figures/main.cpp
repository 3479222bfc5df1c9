// Prints how each lesson of a built lesson file reads to the typist:
//
//   lesson_figures <vemlorlessons.txt>
//
// For every lesson its size, the share of its text that does not repeat (in runs of two practice
// lines), where the first repeat starts, the share of its bytes that lie in a run of 100 bytes
// found twice anywhere in it, and the signs the line builder adds, read in standard mode from the
// lesson's first byte: per practice line, then one by one (line ends; blanks at a line's first
// column, shown as a drawn sign; blanks at its last column, typed as "-" or as the blank after a
// line end). For lesson 1, where each key first turns up.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "src/lessons/lesson_table.hpp"
#include "tools/lesson_figures/figures.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lesson_figures <lesson-file>\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "lesson_figures: cannot read %s\n", argv[1]);
        return 1;
    }
    if (static_cast<std::int64_t>(file.size()) != keyquill::lesson_file_size) {
        std::fprintf(stderr, "lesson_figures: %s is %zu bytes, not %lld\n", argv[1], file.size(),
                     static_cast<long long>(keyquill::lesson_file_size));
        return 1;
    }
    std::printf("lesson  bytes     distinct  first repeat  repeated  added/line  line ends  first col  last col\n");
    for (int n = 1; n <= 15; ++n) {
        const keyquill::lesson_region& r = keyquill::lesson_table[n - 1];
        const std::string lesson = file.substr(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length));
        const lesson_figures::figures f = lesson_figures::measure(lesson);
        const std::string repeat = f.first_repeat == std::string::npos ? "none" : std::to_string(f.first_repeat);
        std::printf("%-7d %-9zu %7.1f%%  %-12s  %7.1f%%  %10.2f  %9zu  %9zu  %8zu\n", n, f.bytes,
                    100 * f.distinct_share, repeat.c_str(), 100 * f.repeated_share, f.added_per_line,
                    f.added.line_ends, f.added.first_column, f.added.last_column);
    }
    const keyquill::lesson_region& first = keyquill::lesson_table[0];
    std::printf("\nlesson 1, where each key first appears (byte offset):\n");
    int column = 0;
    for (const lesson_figures::first_use& u :
         lesson_figures::first_uses(file.substr(0, static_cast<std::size_t>(first.length)))) {
        std::printf("%6s %-6zu", u.key.c_str(), u.offset);
        if (++column % 8 == 0) std::printf("\n");
    }
    std::printf("\n");
    return 0;
}
