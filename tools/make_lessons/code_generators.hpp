#pragma once
// Generators of the code lessons' material beyond the authored pieces: each call composes one new
// piece from templates of our own, with names, types, constants and data drawn afresh.
#include <string>

#include "tools/make_lessons/rng.hpp"

namespace make_lessons {

std::string command_group(rng& r);   // a few related GNU/Linux command lines
std::string c_program(rng& r);       // clean under gcc -Wall -Wextra
std::string java_program(rng& r);    // one public class, clean under javac
std::string python_program(rng& r);  // a module py_compile accepts
std::string cpp_program(rng& r);     // clean under g++ -Wall -Wextra

}  // namespace make_lessons
