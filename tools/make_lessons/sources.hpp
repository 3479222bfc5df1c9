#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace make_lessons {

// Lessons 1 to 15, numbered as the menu shows them.
constexpr int lesson_count = 15;

struct city {
    std::string name;
    std::string country;
};

struct acronym {
    std::string letters;
    std::string meaning;
};

struct thing {
    std::string one;
    std::string many;
};

// What the symbol drill builds its lines from. A list may repeat an entry to draw it more often.
struct symbol_lists {
    std::vector<std::string> operators;
    std::vector<std::string> comparisons;
    std::vector<std::string> assignments;
    std::vector<std::string> redirections;  // with the blanks around them
    std::vector<std::string> path_roots;
    std::vector<std::string> regex_parts;
    std::vector<std::string> conversions;
    std::vector<std::string> code_templates;
    std::vector<std::string> prose_templates;
    std::vector<std::string> types;
    std::vector<std::string> arithmetic;
    std::vector<std::string> extensions;
    std::vector<std::string> code_extensions;
    std::vector<std::string> domains;
    std::vector<std::string> x_names;
    std::vector<std::string> y_names;
    std::vector<std::string> z_names;
};

struct material {
    std::vector<std::string> authored[lesson_count + 1];  // by lesson number; empty for drills
    std::vector<std::string> words;     // most common first
    std::vector<std::string> everyday;  // the head of words, for drills and fillers
    std::vector<std::vector<std::string>> words_by_length;  // of the everyday words
    std::vector<std::string> names;
    std::vector<std::string> surnames;
    std::vector<city> cities;
    std::vector<acronym> acronyms;
    std::vector<thing> things;
    std::vector<std::string> topics;
    std::vector<std::string> mixed_case;
    std::vector<std::string> code_words;
    std::vector<std::string> months;  // January first: a month's number picks its name
    std::vector<std::string> weekdays;
    std::vector<std::string> furnishings;
    std::vector<std::string> goods;
    std::vector<std::string> streets;
    std::vector<std::string> number_facts;
    std::vector<std::string> towns;
    std::vector<std::string> places;
    symbol_lists symbols;
};

struct authored_source {
    int lesson;
    const char* file;
};

constexpr authored_source authored_sources[] = {
    {2, "02_shell.txt"}, {3, "03_commands.txt"}, {4, "04_cmd.txt"},
    {6, "06_notes.txt"}, {7, "07_cameroon.txt"}, {9, "09_c.txt"},
    {10, "10_java.txt"}, {11, "11_python.txt"},  {12, "12_cpp.txt"},
};

// words.txt opens with this many words of daily speech.
constexpr std::size_t everyday_count = 1100;

// The longest word the line finisher needs in every length from 1 up.
constexpr std::size_t finisher_reach = 9;

// Everything the lessons are made from, read from the one folder; a bad source stops the build.
material load(const std::filesystem::path& dir);

}  // namespace make_lessons
