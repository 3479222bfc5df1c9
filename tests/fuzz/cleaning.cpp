// Fuzz target: the cleaning pass remove_ext_ascii over arbitrary lesson bytes.
//
// Input: one byte of flags, then the file's bytes.
//   bit 0  the file is the own text (my_own.txt, whose first change saves a copy) instead of the
//          built-in lesson file
//   bit 1  the bytes are repeated past 64 KiB, so that the pass crosses its block boundary
//   bit 2  an older copy of the own text is already there
// After the pass: the same size; a tab or a CR a blank; the line end and every other byte from 32
// to 126 unchanged; every other one a character from '!' to '/'; the copy holds the own text as it was, and only when something changed; a
// second pass changes nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "src/lessons/lesson_source.hpp"
#include "src/shared/run_state.hpp"
#include "tests/fuzz/fuzz_support.hpp"

const char kqtest::fuzz::target_name[] = "cleaning";
using namespace kqtest::fuzz;

namespace {

bool exists(const char* name) { return access(name, F_OK) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keyquill;
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::string original(reinterpret_cast<const char*>(data) + 1, size - 1);
    constexpr std::size_t scan_block = 1 << 16;
    if ((flags & 2) && !original.empty()) {
        const std::string piece = original;
        while (original.size() <= scan_block) original += piece;
    }
    const bool own_text = flags & 1;
    const char* name = own_text ? own_text_file : builtin_lesson_file;
    inside_scratch here;

    std::remove(own_text_file);
    std::remove(builtin_lesson_file);
    std::remove(own_text_copy);
    const std::string older_copy = "an older copy\n";
    if (flags & 4) write_file(own_text_copy, older_copy);
    write_file(name, original);

    std::strcpy(file_to_read, name);
    remove_ext_ascii();

    const std::string cleaned = read_file(name);
    check(cleaned.size() == original.size(), "the pass must keep the file's size");
    bool changed = false;
    for (std::size_t i = 0; i < original.size(); ++i) {
        const unsigned char before = static_cast<unsigned char>(original[i]);
        const unsigned char after = static_cast<unsigned char>(cleaned[i]);
        if (before == '\t' || before == '\r') {
            check(after == ' ', "a tab or a CR must become a blank");
            changed = true;
        } else if (before == '\n' || (before >= 32 && before < 127)) {
            check(after == before, "a line end or a printable byte must stay as it was");
        } else {
            check(after >= '!' && after <= '/', "a control byte or one from 127 up must become a character from '!' to '/'");
            changed = true;
        }
    }
    check(!exists((std::string(own_text_copy) + ".tmp").c_str()), "no temporary copy may stay behind");
    if (own_text && changed) {
        check(exists(own_text_copy) && read_file(own_text_copy) == original,
              "the copy must hold the own text as it was before the pass");
    } else if (flags & 4) {
        check(exists(own_text_copy) && read_file(own_text_copy) == older_copy,
              "a pass that changes nothing of the own text must leave the older copy alone");
    } else {
        check(!exists(own_text_copy), "only a changed own text is copied");
    }

    // Once clean, the file stays as it is.
    remove_ext_ascii();
    check(read_file(name) == cleaned, "a second pass must change nothing");
    return 0;
}
