/*
 * Turns raw bytes into printable ASCII in three styles: C-like escapes on one line, screen output
 * that keeps its line breaks, and plain hex pairs. Each function walks the bytes once and builds a
 * new string. The loops take bytes as unsigned char, so that values above 127 compare and print as
 * 128 to 255, not as negative numbers.
 */
#include "tests/support/printable.hpp"

#include <cstdio>

namespace kqtest {

namespace {

std::string hex_escape(unsigned char c) {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02x", c);
    return code;
}

}  // namespace

std::string escaped(const std::string& bytes, std::size_t limit, int placeholder) {
    std::string text;
    std::size_t count = 0;
    for (unsigned char c : bytes) {
        // The limit counts input bytes, not written characters: "abcdef" with limit 4 gives
        // "abcd...(6 bytes)", where the number is the whole length.
        if (count++ >= limit) {
            text += "...(" + std::to_string(bytes.size()) + " bytes)";
            break;
        }
        // Tested first, so a placeholder wins over the usual escape of that byte. The default -1
        // equals no byte.
        if (static_cast<int>(c) == placeholder)
            text += "<symbol>";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\t')
            text += "\\t";
        else if (c == '"' || c == '\\')
            text += std::string("\\") + static_cast<char>(c);
        else if (c < 32 || c > 126)
            text += hex_escape(c);
        else
            text += static_cast<char>(c);
    }
    return text;
}

std::string shown(const std::string& bytes, int placeholder) {
    return "\"" + escaped(bytes, std::string::npos, placeholder) + "\"";
}

// Quotes and backslashes pass unchanged here, so the result is for reading and cannot be turned
// back into bytes without doubt.
std::string visible(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c == '\033')
            text += "\\033";
        else if (c == '\a')
            text += "\\a";
        else if (c == '\b')
            text += "\\b";
        else if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n\n";
        else if (c == '\t')
            text += "\\t";
        else if (c < 32 || c > 126)
            text += hex_escape(c);
        else
            text += static_cast<char>(c);
    }
    return text;
}

std::string hex(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        char code[4];
        std::snprintf(code, sizeof code, "%02x", c);
        // The blank goes before each pair but the first, so none trails: bytes 1 and 255 give "01
        // ff".
        if (!text.empty()) text += ' ';
        text += code;
    }
    return text;
}

}  // namespace kqtest
