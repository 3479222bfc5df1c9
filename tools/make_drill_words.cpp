// Gathers the words of the lesson sources into a C++ table for keyquill-coach's drills:
//
//   make_drill_words <lessons-dir> <output.cpp>
//
// A word is a run of ASCII letters, with an apostrophe allowed between two letters ("don't").
// Each distinct word is kept once, in byte order, with the number of times the sources use it,
// so the same sources always give the same table and the coach needs no file at run time.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Longer runs are identifiers glued together or lines of a table; no one practises them as words.
constexpr std::size_t longest_word = 14;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void count_words(const std::string& text, std::map<std::string, unsigned>& counts) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_letter(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() &&
               (is_letter(text[end]) || (text[end] == '\'' && end + 1 < text.size() && is_letter(text[end + 1]) &&
                                         is_letter(text[end - 1]))))
            ++end;
        const std::size_t length = end - i;
        const std::string word = text.substr(i, length);
        // "uuuu" and "AAAA" are placeholders in the sources, not words anyone reads.
        const bool one_letter = word.find_first_not_of(word[0]) == std::string::npos;
        if (length >= 2 && length <= longest_word && !one_letter) ++counts[word];
        i = end;
    }
}

[[noreturn]] void stop(const std::string& why) {
    std::fprintf(stderr, "make_drill_words: %s\n", why.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) stop("usage: make_drill_words <lessons-dir> <output.cpp>");
    const std::string dir = argv[1];
    std::vector<std::string> names;
    DIR* folder = opendir(dir.c_str());
    if (!folder) stop("cannot open " + dir);
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) names.push_back(name);
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    std::map<std::string, unsigned> counts;
    for (const std::string& name : names) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        if (!in) stop("cannot read " + dir + "/" + name);
        std::ostringstream text;
        text << in.rdbuf();
        count_words(text.str(), counts);
    }
    if (counts.empty()) stop("no words in " + dir);

    std::ostringstream out;
    out << "// Made by make_drill_words from the lesson sources; do not edit.\n"
           "#include \"src/coach/texts/drill_words.hpp\"\n\n"
           "namespace keyquill::coach {\n\n"
           "const source_word source_words[] = {\n";
    for (const auto& [word, count] : counts) out << "    {\"" << word << "\", " << count << "},\n";
    out << "};\n\nconst std::size_t source_word_count = " << counts.size() << ";\n\n}  // namespace keyquill::coach\n";
    const std::string path = argv[2];
    const std::string temporary = path + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) stop("cannot write " + temporary);
    }
    // A build stopped half-way must not leave a table that compiles but lacks words.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) stop("cannot write " + path);
    return 0;
}
