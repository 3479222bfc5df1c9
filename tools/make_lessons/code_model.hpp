#pragma once
// Functions the code lessons compose afresh: their statements, their control flow and the
// library calls they make are drawn anew for each, within the types a compiler checks, so that
// programs differ in their shapes and not only in their names and numbers. One model, written
// out in C, C++, Java or Python.
#include "tools/make_lessons/code_names.hpp"
#include "tools/make_lessons/rng.hpp"

namespace make_lessons {

enum class code_language { c, cpp, java, python };

// Adds count functions over the program's list to parts: their definitions (each after gap),
// the lines of main that run them, what they do and the include or import lines they need. The
// list is the one main holds, @items@ of @T@ (in C with its length @n@); b names it. In C an
// in-place function's main prints the list with print_@items@, in C++ with print.
void compose_drawn_functions(rng& r, code_language language, const bindings& b, const subject& s, int count,
                             const std::string& gap, composition& parts);

}  // namespace make_lessons
