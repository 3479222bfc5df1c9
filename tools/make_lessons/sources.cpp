/*
 * Reads the source folder into one material object and stops the build through fail when an entry
 * breaks a rule. Text moves in layers: the raw file is checked byte by byte, then becomes either a
 * list of trimmed entries or a set of pieces, and load adds the rules that belong to single lists.
 * Lists without a format of their own are named in two tables and read in a loop. In load the
 * order counts for words: the everyday words are cut from the full list, and the length buckets
 * are filled from the everyday words.
 */
#include "tools/make_lessons/sources.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

namespace fs = std::filesystem;

// Opened in binary so that no byte is changed on the way in: a carriage return or a tab is refused
// like any other byte outside 32 to 126, and only the newline passes. The line number is counted
// along for the message.
std::string read_source(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("cannot read " + path.string());
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
        } else if (c < 32 || c > 126) {
            fail(path.string() + ":" + std::to_string(line) + ": byte " + std::to_string(c) +
                 " is not printable ASCII");
        }
    }
    return text;
}

// Lines of a list file, trimmed, without the empty ones. The drills draw distinct items from some
// lists (two names for one sentence, four acronyms for one line), hence the minimum.
std::vector<std::string> read_list(const fs::path& dir, const std::string& name, std::size_t at_least = 4) {
    std::vector<std::string> items;
    for (const std::string& line : split(read_source(dir / name), '\n')) {
        std::string item = trimmed(line);
        if (!item.empty()) items.push_back(item);
    }
    if (items.size() < at_least) fail(name + " needs at least " + std::to_string(at_least) + " entries");
    return items;
}

// A typist cannot see blanks at a line's end, and runs of blanks inside a line only stretch it;
// the indentation at the start of a code line is kept, since it is part of what is typed.
std::string tidy_line(const std::string& line) {
    std::size_t lead = 0;
    while (lead < line.size() && is_blank(line[lead])) ++lead;
    std::string out = line.substr(0, lead);
    for (std::size_t i = lead; i < line.size(); ++i) {
        // Of a run of blanks only the last one before a visible character is kept, and a run at
        // the end goes entirely: two blanks, a, three blanks, b, one blank comes out as two
        // blanks, a, one blank, b.
        if (is_blank(line[i]) && (i + 1 == line.size() || is_blank(line[i + 1]))) continue;
        out += line[i];
    }
    // Nothing but indentation was found, so the line counts as empty and read_pieces can trim it
    // at a piece's ends.
    if (out.size() == lead) return "";
    return out;
}

// Pieces are separated by a line holding @@@; each comes back without leading or trailing empty
// lines and without its final newline.
std::vector<std::string> read_pieces(const fs::path& dir, const std::string& name) {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    auto close_piece = [&]() {
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        std::size_t first = 0;
        while (first < lines.size() && lines[first].empty()) ++first;
        // A piece of empty lines only adds nothing, so two separators in a row do no harm.
        if (first < lines.size())
            pieces.push_back(joined(
                std::vector<std::string>(lines.begin() + static_cast<long>(first), lines.end()), "\n"));
        lines.clear();
    };
    for (const std::string& raw : split(read_source(dir / name), '\n')) {
        if (trimmed(raw) == "@@@") {
            close_piece();
        } else {
            lines.push_back(tidy_line(raw));
        }
    }
    // No separator need follow the last piece, so it is closed here.
    close_piece();
    if (pieces.empty()) fail(name + " holds no lesson text");
    return pieces;
}

// Lists whose entries are taken as they are; any number of entries will do.
template <class owner>
struct plain_list {
    const char* file;
    // A pointer to member: it names the vector of the owner that the file fills.
    std::vector<std::string> owner::*list;
};

// A list missing from this table would stay empty, and rng::pick fails on an empty list.
constexpr plain_list<symbol_lists> symbol_list_files[] = {
    {"drill_symbol_operators.txt", &symbol_lists::operators},
    {"drill_symbol_comparisons.txt", &symbol_lists::comparisons},
    {"drill_symbol_assignments.txt", &symbol_lists::assignments},
    {"drill_symbol_redirections.txt", &symbol_lists::redirections},
    {"drill_symbol_path_roots.txt", &symbol_lists::path_roots},
    {"drill_symbol_regex_parts.txt", &symbol_lists::regex_parts},
    {"drill_symbol_conversions.txt", &symbol_lists::conversions},
    {"drill_symbol_code_templates.txt", &symbol_lists::code_templates},
    {"drill_symbol_prose_templates.txt", &symbol_lists::prose_templates},
    {"drill_symbol_types.txt", &symbol_lists::types},
    {"drill_symbol_arithmetic.txt", &symbol_lists::arithmetic},
    {"drill_symbol_extensions.txt", &symbol_lists::extensions},
    {"drill_symbol_code_extensions.txt", &symbol_lists::code_extensions},
    {"drill_symbol_domains.txt", &symbol_lists::domains},
    {"drill_symbol_x_names.txt", &symbol_lists::x_names},
    {"drill_symbol_y_names.txt", &symbol_lists::y_names},
    {"drill_symbol_z_names.txt", &symbol_lists::z_names},
};

constexpr plain_list<material> material_list_files[] = {
    {"drill_months.txt", &material::months},
    {"drill_weekdays.txt", &material::weekdays},
    {"drill_furnishings.txt", &material::furnishings},
    {"drill_goods.txt", &material::goods},
    {"drill_streets.txt", &material::streets},
    {"drill_number_facts.txt", &material::number_facts},
    {"drill_towns.txt", &material::towns},
    {"drill_places.txt", &material::places},
};

template <class owner, std::size_t n>
void read_plain_lists(const fs::path& dir, const plain_list<owner> (&files)[n], owner& into) {
    // The minimum of one entry is what rng::pick needs to draw at all.
    for (const plain_list<owner>& f : files) into.*f.list = read_list(dir, f.file, 1);
}

symbol_lists load_symbol_lists(const fs::path& dir) {
    symbol_lists s;
    read_plain_lists(dir, symbol_list_files, s);
    // A list file cannot keep blanks at the ends of a line, so they are put back here.
    for (std::string& r : s.redirections) r = " " + r + " ";
    // One template a line, so one that spans two lines marks its break as %{nl}.
    for (std::string& t : s.code_templates)
        for (std::size_t at = t.find("%{nl}"); at != std::string::npos; at = t.find("%{nl}", at + 1))
            t.replace(at, 5, "\n");
    // x, y and z in one template must never name the same variable.
    const auto overlap = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        // True as soon as one name of a is also in b; repeats inside one list are not looked at,
        // so a list may still weight its names.
        return std::find_first_of(a.begin(), a.end(), b.begin(), b.end()) != a.end();
    };
    if (overlap(s.x_names, s.y_names) || overlap(s.x_names, s.z_names) || overlap(s.y_names, s.z_names))
        fail("the x, y and z name lists must not share a name");
    return s;
}

}  // namespace

material load(const fs::path& dir) {
    material m;
    for (const authored_source& s : authored_sources) m.authored[s.lesson] = read_pieces(dir, s.file);

    std::set<std::string> seen;
    for (const std::string& w : read_list(dir, "words.txt")) {
        for (char c : w)
            if (!is_lower(c)) fail("words.txt: \"" + w + "\" is not a lower-case word");
        if (!seen.insert(w).second) fail("words.txt: \"" + w + "\" is listed twice");
        m.words.push_back(w);
    }
    // Checked before the copy below, which would otherwise run past the end of words.
    if (m.words.size() < everyday_count) fail("words.txt needs at least " + std::to_string(everyday_count) + " words");
    m.everyday.assign(m.words.begin(), m.words.begin() + static_cast<long>(everyday_count));
    for (const std::string& w : m.everyday) {
        // The index is the word's length, so a word of seven letters needs eight buckets; the
        // table only grows, and bucket 0 stays empty because read_list drops empty entries.
        if (m.words_by_length.size() <= w.size()) m.words_by_length.resize(w.size() + 1);
        m.words_by_length[w.size()].push_back(w);
    }
    // Looks at the everyday words only: a word of nine letters further down words.txt does not
    // fill bucket 9.
    for (std::size_t n = 1; n <= finisher_reach; ++n)
        if (m.words_by_length.size() <= n || m.words_by_length[n].empty())
            fail("words.txt has no word of " + std::to_string(n) + " letters to end lines with");

    m.names = read_list(dir, "drill_names.txt");
    m.surnames = read_list(dir, "drill_surnames.txt");
    for (const std::string& line : read_list(dir, "drill_cities.txt")) {
        // Only the first comma and blank split the line, so a country may hold a comma itself. In
        // "Paris, France" the comma is at 5 and the country starts at 7.
        const std::size_t comma = line.find(", ");
        if (comma == std::string::npos) fail("drill_cities.txt: \"" + line + "\" needs \"City, Country\"");
        m.cities.push_back({line.substr(0, comma), line.substr(comma + 2)});
    }
    for (const std::string& line : read_list(dir, "drill_acronyms.txt")) {
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) fail("drill_acronyms.txt: \"" + line + "\" needs \"ABC: meaning\"");
        m.acronyms.push_back({line.substr(0, colon), line.substr(colon + 2)});
    }
    for (const std::string& line : read_list(dir, "drill_things.txt")) {
        const std::vector<std::string> forms = split(line, ' ');
        if (forms.size() != 2) fail("drill_things.txt: \"" + line + "\" needs \"one many\"");
        m.things.push_back({forms[0], forms[1]});
    }
    m.topics = read_list(dir, "drill_topics.txt");
    m.mixed_case = read_list(dir, "drill_mixedcase.txt");
    m.code_words = read_list(dir, "drill_code_words.txt");

    read_plain_lists(dir, material_list_files, m);
    // The count is all that is tested; the order January to December has to be right in the file.
    if (m.months.size() != 12) fail("drill_months.txt needs the 12 months, January first");
    m.symbols = load_symbol_lists(dir);
    return m;
}

}  // namespace make_lessons
