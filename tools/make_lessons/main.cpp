// Builds vemlorlessons.txt, the built-in lesson file, from the authored lesson sources, the word
// list and the drill material in one folder.
//
//   make_lessons <lessons-dir> <output-file>
//   make_lessons --code-pieces <lessons-dir> <folder>   (each program of the code lessons apart)
//
// Every region is laid out from lesson_table, so the program and the file agree by construction.
// The output depends only on the sources: all randomness comes from a fixed-seed generator written
// here, because rand() and the standard distributions differ between library versions and the
// file must come out byte for byte the same on every machine.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/lessons/lesson_table.hpp"
#include "tools/lesson_figures/figures.hpp"
#include "tools/make_lessons/authored.hpp"
#include "tools/make_lessons/beginner_drill.hpp"
#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/capital_drill.hpp"
#include "tools/make_lessons/code_lessons.hpp"
#include "tools/make_lessons/flow.hpp"
#include "tools/make_lessons/fresh_runs.hpp"
#include "tools/make_lessons/mixed_text.hpp"
#include "tools/make_lessons/number_drill.hpp"
#include "tools/make_lessons/prose.hpp"
#include "tools/make_lessons/random_words.hpp"
#include "tools/make_lessons/rng.hpp"
#include "tools/make_lessons/sources.hpp"
#include "tools/make_lessons/symbol_drill.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {
namespace {

namespace fs = std::filesystem;
using keyquill::lesson_file_size;
using keyquill::lesson_table;
using keyquill::lesson_tail_length;

constexpr bool table_is_laid_out_in_order() {
    if (lesson_table[0].offset != 0) return false;
    for (int i = 1; i < lesson_count; ++i)
        if (lesson_table[i].offset <= lesson_table[i - 1].offset) return false;
    return lesson_table[lesson_count - 1].offset < lesson_file_size - lesson_tail_length;
}
static_assert(table_is_laid_out_in_order(), "lesson regions must follow each other");

std::size_t region_end(int lesson) {  // lesson 1..15
    const std::int64_t end =
        lesson < lesson_count ? lesson_table[lesson].offset : lesson_file_size - lesson_tail_length;
    return static_cast<std::size_t>(end);
}

// The lessons a typist may keep to for months, the drills and the longest code, which never
// show a run of whole_lesson_run twice.
bool is_unrepeated(int lesson) { return lesson == 5 || lesson == 8 || lesson == 11 || lesson == 12; }

// The promises every region keeps; checked here so a rule change cannot quietly break them.
void check_region(const std::string& text, std::size_t size, const std::string& what) {
    if (text.size() != size)
        fail(what + " came out " + std::to_string(text.size()) + " bytes instead of " + std::to_string(size));
    if (text.empty() || is_blank(text[0]) || text[0] == '\n') fail(what + " does not start on a word");
    if (text.back() != '\n') fail(what + " does not end with a newline");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '\n' && (c < 32 || c > 126)) fail(what + " holds a byte that cannot be typed");
        // Runs of blanks are allowed only as indentation at the start of a line.
        if (i > 0 && is_blank(text[i]) && is_blank(text[i - 1])) {
            std::size_t j = i;
            while (j > 0 && is_blank(text[j - 1])) --j;
            if (j > 0 && text[j - 1] != '\n') fail(what + " has a run of blanks inside a line");
        }
    }
}

std::string build(const material& m) {
    // A typist may stay with one of the drills for months: they never show a line twice.
    fill_style unrepeated;
    unrepeated.fresh_run = lesson_figures::whole_lesson_run;
    std::string file;
    file.reserve(static_cast<std::size_t>(lesson_file_size));
    for (int lesson = 1; lesson <= lesson_count; ++lesson) {
        const std::size_t size = region_end(lesson) - file.size();
        rng r = stream_for(lesson);
        std::string text;
        switch (lesson) {
            case 1: text = beginner_lesson(m, size, r); break;
            case 5: {
                const number_drill drill(m);
                text = fill_generated(
                    size, [&]() { return drill.block(r); }, m, r, unrepeated);
                break;
            }
            case 6:
            case 7: text = fill_prose(m.authored[lesson], size, m, r); break;
            case 8: {
                const symbol_drill drill(m);
                text = fill_generated(
                    size, [&]() { return drill.block(r); }, m, r, unrepeated);
                break;
            }
            case 13: {
                word_march march(m);
                text = fill_generated(
                    size, [&]() { return march.paragraph(r); }, m, r, fill_style{});
                break;
            }
            case 14: {
                const capital_drill drill(m);
                text = fill_generated(
                    size, [&]() { return drill.block(r); }, m, r, fill_style{true, layout::paragraphs});
                break;
            }
            case 15: text = mixed_text(m, size, lesson); break;
            default:
                text = is_code_lesson(lesson) ? code_lesson(m, lesson, size, r)
                                              : fill_authored(m.authored[lesson], size, r);
                break;
        }
        check_region(text, size, "lesson " + std::to_string(lesson));
        if (is_unrepeated(lesson) && !fresh_runs(lesson_figures::whole_lesson_run).admit(text))
            fail("lesson " + std::to_string(lesson) + " holds a run of " +
                 std::to_string(lesson_figures::whole_lesson_run) + " twice");
        file += text;
    }
    const std::size_t tail = static_cast<std::size_t>(lesson_tail_length);
    std::string text = mixed_text(m, tail, lesson_count + 1);
    check_region(text, tail, "the tail");
    file += text;
    return file;
}

// Written beside the target and renamed over it, so a reader never sees half a file.
void write_atomically(const fs::path& target, const std::string& bytes) {
    fs::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) fail("cannot create " + temporary.string());
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            fail("cannot write " + temporary.string());
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fail("cannot move " + temporary.string() + " to " + target.string() + ": " + error.message());
    }
}

}  // namespace
}  // namespace make_lessons

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "--code-pieces") {
            make_lessons::write_code_pieces(make_lessons::load(argv[2]), argv[3]);
            return 0;
        }
        if (argc != 3) make_lessons::fail("usage: make_lessons <lessons-dir> <output-file>");
        const make_lessons::material m = make_lessons::load(argv[1]);
        make_lessons::write_atomically(argv[2], make_lessons::build(m));
        return 0;
    } catch (const make_lessons::build_error& e) {
        std::fprintf(stderr, "make_lessons: %s\n", e.message.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_lessons: %s\n", e.what());
    }
    return 1;
}
