#include "tools/make_lessons/code_lessons.hpp"

#include <algorithm>
#include <fstream>

#include "src/lessons/lesson_table.hpp"
#include "tools/lesson_figures/figures.hpp"
#include "tools/make_lessons/authored.hpp"
#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/code_generators.hpp"
#include "tools/make_lessons/fresh_runs.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

using lesson_figures::repeat_run;

// The programs of C, Java, Python and C++ are all distinct, as far as the lesson reaches: no
// run of whole_lesson_run comes twice in them.
constexpr std::size_t whole_lesson = static_cast<std::size_t>(-1);

struct code_lesson_rule {
    int lesson;
    const char* file_stem;  // for the pieces written out for checking
    const char* extension;
    std::string (*generate)(rng&);  // nullptr: the authored pieces are all there is
    std::size_t distinct_bytes;     // how far the generator carries the distinct part
    std::size_t run;                // the runs that must not come twice within it
};

// The shell lessons: 60 KB of distinct text at the least, and as far past it as the generator
// finds new material without making the parse checks over every piece slow.
const code_lesson_rule rules[] = {
    {2, "02_shell", "sh", nullptr, 0, repeat_run},
    {3, "03_commands", "sh", command_group, 400000, repeat_run},
    {4, "04_cmd", "txt", nullptr, 0, repeat_run},
    {9, "09_c", "c", c_program, whole_lesson, lesson_figures::whole_lesson_run},
    {10, "10_java", "java", java_program, whole_lesson, lesson_figures::whole_lesson_run},
    {11, "11_python", "py", python_program, whole_lesson, lesson_figures::whole_lesson_run},
    {12, "12_cpp", "cpp", cpp_program, whole_lesson, lesson_figures::whole_lesson_run},
};

// Past a whole lesson: the region's last bytes are cut from a program not yet shown, whichever
// ends it best.
constexpr std::size_t beyond_the_lesson = 30000;

std::size_t distinct_target(const code_lesson_rule& rule) {
    if (rule.distinct_bytes != whole_lesson) return rule.distinct_bytes;
    return static_cast<std::size_t>(keyquill::lesson_table[rule.lesson - 1].length) + beyond_the_lesson;
}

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
    fresh_runs seen(rule->run);
    for (const std::string& piece : m.authored[lesson]) {
        if (!seen.admit(piece + "\n"))
            fail("lesson " + std::to_string(lesson) + ": the authored piece that begins \"" + piece.substr(0, 40) +
                 "\" repeats " + std::to_string(rule->run) + " characters of an earlier one");
        pieces.push_back(piece);
    }
    if (rule->generate == nullptr) return pieces;
    // Its own stream, so the distinct part does not shift with the way the region is filled.
    rng r = stream_for(lesson, 1);
    const std::size_t authored = pieces.size();
    int refused = 0;
    int taken_back = 0;
    const std::size_t target = distinct_target(*rule);
    while (total_size(pieces) < target && refused < 400) {
        std::string piece = rule->generate(r);
        if (seen.admit(piece + "\n")) {
            pieces.push_back(piece);
            refused = 0;
        } else if (++refused == 60 && pieces.size() > authored && taken_back < 1000) {
            // Every program opens alike, so one whose last lines end as an earlier one's did
            // leaves none that may follow it: it gives way to another.
            seen.take_back();
            pieces.pop_back();
            ++taken_back;
            refused = 0;
        }
    }
    if (total_size(pieces) < std::min(target, least_distinct) ||
        (rule->distinct_bytes == whole_lesson && total_size(pieces) < target))
        fail("lesson " + std::to_string(lesson) + ": the generator ran out of new material after " +
             std::to_string(total_size(pieces)) + " bytes");
    return pieces;
}

std::string code_lesson(const material& m, int lesson, std::size_t size, rng& r) {
    return fill_authored(code_pieces(m, lesson), size, r, true, distinct_target(*rule_for(lesson)) >= size);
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
