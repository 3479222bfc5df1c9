#pragma once
// Bytes made readable for failure messages: most of what keyquill writes and stores is control
// characters, colour sequences and bytes above 127.
#include <cstddef>
#include <string>

namespace kqtest {

// As C source would write them, without quotes: \n, \t, \\, \", \xHH. Past limit bytes the rest
// is only counted. A test whose expected text uses one byte as a placeholder passes it, so that
// the byte reads as "<symbol>" instead of as a stray control byte.
std::string escaped(const std::string& bytes, std::size_t limit = std::string::npos,
                    int placeholder = -1);
// escaped, in quotes: a row of a table compares its shown() forms, so a blank shows too.
std::string shown(const std::string& bytes, int placeholder = -1);
// Terminal bytes with escape, bell, backspace and DEL named and every line end kept after its
// \n, so that a whole screen still reads line by line.
std::string visible(const std::string& bytes);
// Two hex digits a byte, blank-separated: settings bytes, which mostly do not print.
std::string hex(const std::string& bytes);

}  // namespace kqtest
