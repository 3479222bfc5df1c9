/*
 * Builds the table of keyboard layouts once, on first use, and answers lookups from it. Boards
 * whose keys type plain ASCII are made from pairs of strings, one character a key; the French and
 * German ones are written out key by key because they need AltGr and multi-byte text. Key caps are
 * bare pointers to text that lasts as long as the program, so copying a key copies no characters.
 * Lookup by name and the joined list of names both walk the same table, in its order.
 */
#include "src/coach/model/layouts.hpp"

namespace keyquill::coach {

namespace {

// Each byte as a one-character string, for the keys whose levels are plain ASCII.
struct single_characters {
    // The second byte of each entry stays 0 and ends the string.
    char text[128][2] = {};
    single_characters() {
        for (int c = 0; c < 128; ++c) text[c][0] = static_cast<char>(c);
    }
};
// The pointer returned leads into a static table, so it stays valid in the layouts that keep it.
// The mask holds the index within 128 entries but does not reject other bytes: 233 would come back
// as 105, the letter i. Callers must pass ASCII.
const char* single(char c) {
    static const single_characters all;
    return all.text[static_cast<unsigned char>(c) & 127];
}

// A row whose keys type one ASCII character alone and one with Shift: lower[i] and upper[i].
layout_row plain_row(const char* lower, const char* upper, int indent) {
    layout_row row{{}, indent};
    // The strings are paired by position and the shorter one ends the row, so a character left out
    // of either shifts the pairs after it and drops a key at the end, with no error.
    for (std::size_t i = 0; lower[i] && upper[i]; ++i) row.keys.push_back({single(lower[i]), single(upper[i]), ""});
    return row;
}

// The US digits row, which every layout here but the French and German ones keeps.
layout_row us_digits() { return plain_row("`1234567890-=", "~!@#$%^&*()_+", 0); }

// The order here is the order callers see, in the list and in the joined names; qwerty has to stay
// first, as the header promises.
std::vector<keyboard_layout> make_layouts() {
    std::vector<keyboard_layout> all;
    all.push_back({"qwerty",
                   {us_digits(), plain_row("qwertyuiop[]\\", "QWERTYUIOP{}|", 2),
                    plain_row("asdfghjkl;'", "ASDFGHJKL:\"", 3), plain_row("zxcvbnm,./", "ZXCVBNM<>?", 5)},
                   "asdfjkl;"});
    // The digits row is written out because it ends in [ and ] where the US row has - and =.
    all.push_back({"dvorak",
                   {plain_row("`1234567890[]", "~!@#$%^&*(){}", 0), plain_row("',.pyfgcrl/=\\", "\"<>PYFGCRL?+|", 2),
                    plain_row("aoeuidhtns-", "AOEUIDHTNS_", 3), plain_row(";qjkxbmwvz", ":QJKXBMWVZ", 5)},
                   "aoeuhtns"});
    all.push_back({"colemak",
                   {us_digits(), plain_row("qwfpgjluy;[]\\", "QWFPGJLUY:{}|", 2),
                    plain_row("arstdhneio'", "ARSTDHNEIO\"", 3), plain_row("zxcvbkm,./", "ZXCVBKM<>?", 5)},
                   "arstneio"});
    all.push_back({"colemak-dh",
                   {us_digits(), plain_row("qwfpbjluy;[]\\", "QWFPBJLUY:{}|", 2),
                    plain_row("arstgmneio'", "ARSTGMNEIO\"", 3), plain_row("zxcdvkh,./", "ZXCDVKH<>?", 5)},
                   "arstneio"});
    all.push_back({"workman",
                   {us_digits(), plain_row("qdrwbjfup;[]\\", "QDRWBJFUP:{}|", 2),
                    plain_row("ashtgyneoi'", "ASHTGYNEOI\"", 3), plain_row("zxmcvkl,./", "ZXMCVKL<>?", 5)},
                   "ashtneoi"});
    // The French and German boards type some signs only with AltGr, and carry letters and dead
    // keys outside ASCII, drawn but not counted.
    all.push_back({"azerty",
                   {{{{"²", "", ""}, {"&", "1", ""}, {"é", "2", "~"}, {"\"", "3", "#"}, {"'", "4", "{"},
                      {"(", "5", "["}, {"-", "6", "|"}, {"è", "7", "`"}, {"_", "8", "\\"}, {"ç", "9", ""},
                      {"à", "0", "@"}, {")", "°", "]"}, {"=", "+", "}"}},
                     0},
                    {{{"a", "A", ""}, {"z", "Z", ""}, {"e", "E", "€"}, {"r", "R", ""}, {"t", "T", ""},
                      {"y", "Y", ""}, {"u", "U", ""}, {"i", "I", ""}, {"o", "O", ""}, {"p", "P", ""},
                      {"^", "¨", ""}, {"$", "£", "¤"}},
                     2},
                    {{{"q", "Q", ""}, {"s", "S", ""}, {"d", "D", ""}, {"f", "F", ""}, {"g", "G", ""},
                      {"h", "H", ""}, {"j", "J", ""}, {"k", "K", ""}, {"l", "L", ""}, {"m", "M", ""},
                      {"ù", "%", ""}, {"*", "µ", ""}},
                     3},
                    {{{"<", ">", ""}, {"w", "W", ""}, {"x", "X", ""}, {"c", "C", ""}, {"v", "V", ""},
                      {"b", "B", ""}, {"n", "N", ""}, {",", "?", ""}, {";", ".", ""}, {":", "/", ""},
                      {"!", "§", ""}},
                     1}},
                   "qsdfjklm"});
    // Seven home letters, not eight: the key after l, where qwerty has the semicolon, is ö here,
    // which is outside ASCII. The bottom row is set in by only 1 because it has the < key before
    // its first letter.
    all.push_back({"qwertz",
                   {{{{"^", "°", ""}, {"1", "!", ""}, {"2", "\"", "²"}, {"3", "§", "³"}, {"4", "$", ""},
                      {"5", "%", ""}, {"6", "&", ""}, {"7", "/", "{"}, {"8", "(", "["}, {"9", ")", "]"},
                      {"0", "=", "}"}, {"ß", "?", "\\"}, {"´", "`", ""}},
                     0},
                    {{{"q", "Q", "@"}, {"w", "W", ""}, {"e", "E", "€"}, {"r", "R", ""}, {"t", "T", ""},
                      {"z", "Z", ""}, {"u", "U", ""}, {"i", "I", ""}, {"o", "O", ""}, {"p", "P", ""},
                      {"ü", "Ü", ""}, {"+", "*", "~"}},
                     2},
                    {{{"a", "A", ""}, {"s", "S", ""}, {"d", "D", ""}, {"f", "F", ""}, {"g", "G", ""},
                      {"h", "H", ""}, {"j", "J", ""}, {"k", "K", ""}, {"l", "L", ""}, {"ö", "Ö", ""},
                      {"ä", "Ä", ""}, {"#", "'", ""}},
                     3},
                    {{{"<", ">", "|"}, {"y", "Y", ""}, {"x", "X", ""}, {"c", "C", ""}, {"v", "V", ""},
                      {"b", "B", ""}, {"n", "N", ""}, {"m", "M", "µ"}, {",", ";", ""}, {".", ":", ""},
                      {"-", "_", ""}},
                     1}},
                   "asdfjkl"});
    return all;
}

}  // namespace

// Built on the first call and never changed afterwards, so references and pointers into it stay
// good.
const std::vector<keyboard_layout>& keyboard_layouts() {
    static const std::vector<keyboard_layout> all = make_layouts();
    return all;
}

// The match is exact, case included: "QWERTY" finds nothing. The pointer belongs to the shared
// table and must not be freed.
const keyboard_layout* find_layout(std::string_view name) {
    for (const keyboard_layout& layout : keyboard_layouts())
        if (name == layout.name) return &layout;
    return nullptr;
}

std::string layout_names() {
    std::string names;
    for (const keyboard_layout& layout : keyboard_layouts()) {
        // The separator goes before each name but the first, so none leads or trails.
        if (!names.empty()) names += '|';
        names += layout.name;
    }
    return names;
}

unsigned char typed_by(const char* level) {
    const unsigned char c = static_cast<unsigned char>(level[0]);
    // An empty level has 0 as its first byte and fails the first test, so level[1] is not read
    // past the end. Space is left out too, and é fails because its first UTF-8 byte is 195.
    return c > 32 && c < 127 && level[1] == '\0' ? c : 0;
}

}  // namespace keyquill::coach
