#include "tools/make_lessons/code_lessons.hpp"

#include <algorithm>
#include <fstream>

#include "tools/lesson_figures/figures.hpp"
#include "tools/make_lessons/authored.hpp"
#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/code_generators.hpp"
#include "tools/make_lessons/fresh_runs.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

using lesson_figures::repeat_run;

struct code_lesson_rule {
    int lesson;
    const char* file_stem;  // for the pieces written out for checking
    const char* extension;
    std::string (*generate)(rng&);  // nullptr: the authored pieces are all there is
    std::size_t distinct_bytes;     // how far the generator carries the distinct part
};

// 60 KB of distinct text at the least, and as far past it as the generator finds new material
// (Python's run out near 190 KB) without making the compile checks over every piece slow: shell
// commands parse fast, C++ headers compile slowest.
const code_lesson_rule rules[] = {
    {2, "02_shell", "sh", nullptr, 0},
    {3, "03_commands", "sh", command_group, 400000},
    {4, "04_cmd", "txt", nullptr, 0},
    {9, "09_c", "c", c_program, 210000},
    {10, "10_java", "java", java_program, 300000},
    {11, "11_python", "py", python_program, 250000},
    {12, "12_cpp", "cpp", cpp_program, 200000},
};

constexpr std::size_t least_distinct = 61440;

const code_lesson_rule* rule_for(int lesson) {
    for (const code_lesson_rule& rule : rules)
        if (rule.lesson == lesson) return &rule;
    return nullptr;
}

std::size_t total_size(const std::vector<std::string>& pieces) {
    std::size_t n = 0;
    for (const std::string& p : pieces) n += p.size() + 1;
    return n;
}

}  // namespace

bool is_code_lesson(int lesson) { return rule_for(lesson) != nullptr; }

std::vector<std::string> code_pieces(const material& m, int lesson) {
    const code_lesson_rule* rule = rule_for(lesson);
    if (rule == nullptr) fail("internal error: lesson " + std::to_string(lesson) + " is not a code lesson");
    std::vector<std::string> pieces;
    fresh_runs seen(repeat_run);
    for (const std::string& piece : m.authored[lesson]) {
        if (!seen.admit(piece))
            fail("lesson " + std::to_string(lesson) + ": the authored piece that begins \"" + piece.substr(0, 40) +
                 "\" repeats " + std::to_string(repeat_run) + " shown characters of an earlier one");
        pieces.push_back(piece);
    }
    if (rule->generate == nullptr) return pieces;
    // Its own stream, so the distinct part does not shift with the way the region is filled.
    rng r = stream_for(lesson, 1);
    int refused = 0;
    while (total_size(pieces) < rule->distinct_bytes && refused < 400) {
        std::string piece = rule->generate(r);
        if (seen.admit(piece)) {
            pieces.push_back(piece);
            refused = 0;
        } else {
            ++refused;
        }
    }
    if (total_size(pieces) < least_distinct)
        fail("lesson " + std::to_string(lesson) + ": the generator ran out of new material after " +
             std::to_string(total_size(pieces)) + " bytes");
    return pieces;
}

std::string code_lesson(const material& m, int lesson, std::size_t size, rng& r) {
    return fill_authored(code_pieces(m, lesson), size, r, true);
}

void write_code_pieces(const material& m, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    for (const code_lesson_rule& rule : rules) {
        const std::vector<std::string> pieces = code_pieces(m, rule.lesson);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::string number = std::to_string(i + 1);
            number.insert(0, 4 - std::min<std::size_t>(4, number.size()), '0');
            const std::filesystem::path path =
                dir / (std::string(rule.file_stem) + "_" + number + "." + rule.extension);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << pieces[i] << '\n';
            out.close();
            if (!out) fail("cannot write " + path.string());
        }
    }
}

}  // namespace make_lessons
