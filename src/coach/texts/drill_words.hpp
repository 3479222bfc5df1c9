#pragma once
// The words of the built-in lessons' sources, compiled in when the coach is built (see
// tools/make_drill_words.cpp). The installed lesson file is not read instead: keyquill rewrites
// it in place, most of it is generated drills rather than words, and a drill must come out the
// same for the same seed and log whatever state that file is in.
#include <cstddef>

namespace keyquill::coach {

struct source_word {
    const char* text;  // ASCII letters, maybe an apostrophe between two of them
    unsigned uses;     // how often the sources use it
};

extern const source_word source_words[];  // in byte order
extern const std::size_t source_word_count;

}  // namespace keyquill::coach
