// Builds vemlorlessons.txt, the built-in lesson file, from the authored lesson sources, the word
// list and the drill material in one folder.
//
//   make_lessons <lessons-dir> <output-file>
//
// Every region is laid out from lesson_table, so the program and the file agree by construction.
// The output depends only on the sources: all randomness comes from a fixed-seed generator written
// here, because rand() and the standard distributions differ between library versions and the
// file must come out byte for byte the same on every machine.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/lessons/lesson_table.hpp"

namespace {

namespace fs = std::filesystem;
using keyquill::lesson_file_size;
using keyquill::lesson_table;
using keyquill::lesson_tail_length;

// Lessons are numbered from 1 and lesson_table is indexed from 0, so lesson n starts at
// lesson_table[n - 1].offset and lesson_table[n] is already the next lesson. The number after the
// last, 16, serves as the stream number of the tail.
constexpr int lesson_count = 15;

// Checks the offsets at compile time: the first is 0, they rise strictly, and the last lies before
// the tail. build takes each region's size as the next offset less the bytes already laid down, so
// an offset that stood still or fell back would give an empty region or a size that wraps.
constexpr bool table_is_laid_out_in_order() {
    if (lesson_table[0].offset != 0) return false;
    for (int i = 1; i < lesson_count; ++i)
        if (lesson_table[i].offset <= lesson_table[i - 1].offset) return false;
    return lesson_table[lesson_count - 1].offset < lesson_file_size - lesson_tail_length;
}
static_assert(table_is_laid_out_in_order(), "lesson regions must follow each other");

// Thrown for anything that stops the build; main prints the one line and exits 1.
struct build_error {
    std::string message;
};

// Declared as not returning, so a function with a return value, such as symbol_drill::fill, may
// end in a call to it.
[[noreturn]] void fail(const std::string& message) { throw build_error{message}; }

// ---------------------------------------------------------------------------------------------
// Randomness

// splitmix64: tiny, fast, and fully defined, so every platform draws the same sequence.
class rng {
public:
    // Any seed will do, 0 included, because next advances the state before it mixes.
    explicit rng(std::uint64_t seed) : state_(seed) {}

    // The state just steps by an odd constant, so it passes through all 64-bit values before one
    // comes back; the mixing works on a copy and leaves the state alone. Unsigned arithmetic wraps
    // by definition, so the overflow in the sum and the products is part of the method.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n): draws that would favour the low values are thrown back.
    std::uint64_t below(std::uint64_t n) {
        // No number is drawn here, so a choice among one or none leaves the stream where it was.
        if (n <= 1) return 0;
        // 0 - n wraps to 2^64 - n, which makes this 2^64 mod n, the number of surplus values.
        // Refusing that many low draws leaves a range that is a whole multiple of n. For n = 10
        // the threshold is 6: draws of 0 to 5 are thrown back and the rest share out evenly over
        // the ten remainders.
        const std::uint64_t threshold = (0 - n) % n;
        for (;;) {
            const std::uint64_t r = next();
            if (r >= threshold) return r % n;
        }
    }

    // Callers keep hi at or above lo. The width is worked out as an int and then made unsigned, so
    // a hi well below lo would turn into a huge range. between(2, 6) asks below for 5 values, 0 to
    // 4, and adds 2.
    int between(int lo, int hi) {  // inclusive
        return lo + static_cast<int>(below(static_cast<std::uint64_t>(hi - lo + 1)));
    }

    // A p of 0 is never true and one of 100 always is, yet both still draw, so changing a
    // percentage does not by itself change how many numbers this call takes from the stream.
    bool percent(int p) { return static_cast<int>(below(100)) < p; }

    // The result refers into the list, so it holds as long as the list is neither changed nor
    // destroyed. An entry listed twice is twice as likely to come up. An empty list stops the
    // build here, before any index is formed.
    template <class T>
    const T& pick(const std::vector<T>& items) {
        if (items.empty()) fail("internal error: picking from an empty list");
        return items[static_cast<std::size_t>(below(items.size()))];
    }

    // Fisher-Yates, drawing from this generator only.
    template <class T>
    void shuffle(std::vector<T>& items) {
        // The item at i - 1 changes places with one from 0 to i - 1, itself included, and is then
        // left alone. Leaving itself out would make some orders impossible. Lists of one item or
        // none draw nothing.
        for (std::size_t i = items.size(); i > 1; --i) {
            const std::size_t j = static_cast<std::size_t>(below(i));
            std::swap(items[i - 1], items[j]);
        }
    }

private:
    std::uint64_t state_;
};

// Each lesson has its own stream, so a change in one lesson's rules leaves the others as they were.
rng stream_for(int lesson, int purpose = 0) {
    // The lesson number is moved above the low eight bits, so lesson and purpose cannot run into
    // each other while purpose stays below 256: lesson 2 with purpose 5 mixes in 0x205. The seeds
    // of neighbouring lessons differ in few bits, and the one draw from mixer spreads that
    // difference over the whole new seed.
    rng mixer(0x6b65797175696c6cULL ^ (static_cast<std::uint64_t>(lesson) << 8) ^
              static_cast<std::uint64_t>(purpose));
    return rng(mixer.next());
}

// ---------------------------------------------------------------------------------------------
// Small text helpers

bool is_blank(char c) { return c == ' '; }
// These tests use plain ASCII ranges. Unlike the <cctype> functions they do not depend on the
// locale and may be given a negative char, which falls in none of the ranges.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char c) { return is_lower(c) || is_upper(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// upper and lower hand back whatever is not a letter of the other case unchanged, so they can be
// run over digits, marks and blanks, and they keep a text's length.
char upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the first character is touched: "eBook" becomes "EBook", and a word that starts with a
// digit stays as it is. exact_line relies on the length staying the same.
std::string capitalised(std::string s) {
    if (!s.empty()) s[0] = upper(s[0]);
    return s;
}

std::string lowered(std::string s) {
    for (char& c : s) c = lower(c);
    return s;
}

std::string uppered(std::string s) {
    for (char& c : s) c = upper(c);
    return s;
}

// A text with n separators gives n + 1 parts, empty ones included: "a  b" split at blanks is "a",
// "", "b", and an empty text is one empty part. Callers depend on this: read_pieces needs to see
// the empty lines inside a piece, while read_list and flow::word drop empty parts themselves.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// b and e close in on the text from both sides as a half-open range; when all of it is blank they
// meet and the result is empty. Blank means the space character alone, which is enough because
// read_source lets no tab through.
std::string trimmed(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Meant for 0 to 99, the minutes, months and cents of its callers. A larger number comes out at
// its full width.
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string with_commas(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to be written are a multiple of three. For
        // 1234567 that is before the 2, with six left, and before the 5, with three left, giving
        // 1,234,567. The test on i keeps 123456 from opening with a comma.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return (n < 0 ? "-" : "") + out;
}

// Takes zero or more cents, since the remainder of a negative amount would be negative too. Money
// stays in whole cents up to this point, so the sums in a sentence are exact: 123405 gives
// $1,234.05.
std::string dollars(long long cents) {
    return "$" + with_commas(cents / 100) + "." + two_digits(static_cast<int>(cents % 100));
}

std::string tenths(int n) {  // 47 -> "4.7"
    return std::to_string(n / 10) + "." + std::to_string(n % 10);
}

std::string ordinal(int n) {
    const int last_two = n % 100;
    const char* suffix = "th";
    // Numbers whose last two digits are 11, 12 or 13 keep "th" although they end in 1, 2 or 3: 21
    // is 21st and 112 is 112th.
    if (last_two < 11 || last_two > 13) {
        if (n % 10 == 1) suffix = "st";
        if (n % 10 == 2) suffix = "nd";
        if (n % 10 == 3) suffix = "rd";
    }
    return std::to_string(n) + suffix;
}

std::string clock_time(int minutes) {  // minutes after midnight -> "9:05", "14:30"
    // Callers add a duration to a start time and may pass midnight. A train that leaves at 20:00
    // and travels 5 hours 55 minutes gives 1555, which wraps to 115 and prints as 1:55.
    minutes %= 24 * 60;
    return std::to_string(minutes / 60) + ":" + two_digits(minutes % 60);
}

std::string count_of(int n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Headings keep the short joining words low, as English titles do, except at either end.
std::string title_case(const std::string& phrase) {
    static const std::set<std::string> minor = {"a",  "an",  "and", "as", "at", "but", "by", "for", "from",
                                                "in", "nor", "of",  "on", "or", "the", "to", "with"};
    std::vector<std::string> words = split(phrase, ' ');
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string& w = words[i];
        // The word after a colon opens a new part of the heading and takes a capital even if it is
        // a short one: "tea: a history of cups" becomes "Tea: A History of Cups".
        const bool after_colon = i > 0 && !words[i - 1].empty() && words[i - 1].back() == ':';
        const bool edge = i == 0 || i + 1 == words.size() || after_colon;
        // Case is ignored in the look-up, so a short word that comes in with a capital is lowered
        // too. Other words have just their first letter raised, which leaves an abbreviation such
        // as USB whole.
        if (edge || !minor.count(lowered(w))) {
            w = capitalised(w);
        } else {
            w = lowered(w);
        }
    }
    return joined(words, " ");
}

// ---------------------------------------------------------------------------------------------
// Reading the sources

std::string read_source(const fs::path& path) {
    // Binary mode hands over the bytes as they are in the file, so a carriage return reaches the
    // check below on every platform and is refused there, as a tab is.
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("cannot read " + path.string());
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte above 127 would otherwise be negative, and the message
        // would report it as a negative number.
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
    // Repeated entries count towards the minimum and stay in the list, where they make that entry
    // more likely to be drawn.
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
        // A blank goes if another follows it or the line ends after it, so the last blank of an
        // inner run is the one that stays: "a   b  " becomes "a b". check_region later refuses
        // inner runs, so an authored line has to pass through here.
        if (is_blank(line[i]) && (i + 1 == line.size() || is_blank(line[i + 1]))) continue;
        out += line[i];
    }
    // Nothing but indentation was found. Returning an empty line lets close_piece see it as one
    // and strip it at the ends of a piece.
    if (out.size() == lead) return "";
    return out;
}

// Pieces are separated by a line holding @@@; each comes back without leading or trailing empty
// lines and without its final newline.
std::vector<std::string> read_pieces(const fs::path& dir, const std::string& name) {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    // Strips the empty lines at both ends, joins what is left and starts the next piece. A piece
    // without text is not stored, so two separators in a row, or one at the top of the file, do no
    // harm. Empty lines in the middle stay. fill_authored reads the first byte of a piece without
    // a test, which this makes possible.
    auto close_piece = [&]() {
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        std::size_t first = 0;
        while (first < lines.size() && lines[first].empty()) ++first;
        if (first < lines.size())
            pieces.push_back(joined(
                std::vector<std::string>(lines.begin() + static_cast<long>(first), lines.end()), "\n"));
        lines.clear();
    };
    for (const std::string& raw : split(read_source(dir / name), '\n')) {
        // The separator is compared without its outer blanks, so an indented one still counts. Any
        // other text on the line makes it ordinary lesson text.
        if (trimmed(raw) == "@@@") {
            close_piece();
        } else {
            lines.push_back(tidy_line(raw));
        }
    }
    // The last piece has no separator after it and would be lost without this call. The empty line
    // that split makes from the file's final newline is stripped here as well.
    close_piece();
    if (pieces.empty()) fail(name + " holds no lesson text");
    return pieces;
}

// The country may begin with "the ", as it should read in a sentence; bare_country takes that off
// for lists.
struct city {
    std::string name;
    std::string country;
};

struct acronym {
    std::string letters;
    std::string meaning;
};

// The singular and the plural of a noun. Both are single words, because load splits the line at
// its blank.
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
    // Held with their %{slot} marks in place; symbol_drill::expand fills them each time one is
    // drawn. After loading, one of these may contain a newline, which the other lists cannot.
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

// All that is read from the sources. The drills keep references to it and pick hands out
// references into its lists, so it must outlive them and stay unchanged while text is made; main
// holds it as a const object for the whole run.
struct material {
    std::vector<std::string> authored[lesson_count + 1];  // by lesson number; empty for drills
    std::vector<std::string> words;
    // Indexed by length, so words_by_length[4] holds the four-letter words and index 0 stays
    // empty. exact_line looks up the word that closes a line here.
    std::vector<std::vector<std::string>> words_by_length;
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

// The lessons missing here, 1, 5, 8, 13, 14 and 15, have a case of their own in build. A lesson in
// neither place would reach fill_authored without pieces and stop the build. mixed_text also draws
// its authored pieces by this table, so an entry added here changes lesson 15 and the tail as
// well.
constexpr authored_source authored_sources[] = {
    {2, "02_shell.txt"}, {3, "03_commands.txt"}, {4, "04_cmd.txt"},
    {6, "06_notes.txt"}, {7, "07_cameroon.txt"}, {9, "09_c.txt"},
    {10, "10_java.txt"}, {11, "11_python.txt"},  {12, "12_cpp.txt"},
};

// The longest word the line finisher needs in every length from 1 up.
constexpr std::size_t finisher_reach = 9;

// Lists whose entries are taken as they are; any number of entries will do.
template <class owner>
struct plain_list {
    const char* file;
    // A pointer to member says which list a file fills without tying the table to an object, so
    // the tables can be constants and read_plain_lists applies them to the one being loaded.
    std::vector<std::string> owner::*list;
};

// A new list needs both a field in symbol_lists and a row here. A field without a row stays empty,
// and the first pick from it ends the build. The order of the rows has no effect on the result,
// since each fills its own list.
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

// These lists need just one entry each to load. Months are the exception: load checks afterwards
// that there are twelve.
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

// The array is taken by reference, so its length n is deduced and both tables share this loop. The
// owner type ties table and target together: a row for material cannot be applied to symbol_lists.
template <class owner, std::size_t n>
void read_plain_lists(const fs::path& dir, const plain_list<owner> (&files)[n], owner& into) {
    for (const plain_list<owner>& f : files) into.*f.list = read_list(dir, f.file, 1);
}

symbol_lists load_symbol_lists(const fs::path& dir) {
    symbol_lists s;
    // Loading comes first, because the steps below rewrite redirections and code templates in
    // place and then compare the three name lists.
    read_plain_lists(dir, symbol_list_files, s);
    // A list file cannot keep blanks at the ends of a line, so they are put back here.
    for (std::string& r : s.redirections) r = " " + r + " ";
    // One template a line, so one that spans two lines marks its break as %{nl}.
    for (std::string& t : s.code_templates)
        for (std::size_t at = t.find("%{nl}"); at != std::string::npos; at = t.find("%{nl}", at + 1))
            t.replace(at, 5, "\n");
    // x, y and z in one template must never name the same variable.
    const auto overlap = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        // find_first_of gives the end of a when no entry of b occurs in it, so anything else means
        // a shared name. One direction is enough, as sharing is mutual.
        return std::find_first_of(a.begin(), a.end(), b.begin(), b.end()) != a.end();
    };
    if (overlap(s.x_names, s.y_names) || overlap(s.x_names, s.z_names) || overlap(s.y_names, s.z_names))
        fail("the x, y and z name lists must not share a name");
    return s;
}

// Reads and checks every source before any text is made. A missing file, a bad byte or a malformed
// line throws from here, at a point where main has written nothing yet.
material load(const fs::path& dir) {
    material m;
    for (const authored_source& s : authored_sources) m.authored[s.lesson] = read_pieces(dir, s.file);

    // A word listed twice would be drawn twice as often and could follow itself in a drill, so it
    // is refused. m.words keeps the order of the file, and picks go by index, so moving lines
    // about in words.txt changes the text that comes out.
    std::set<std::string> seen;
    for (const std::string& w : read_list(dir, "words.txt")) {
        for (char c : w)
            if (!is_lower(c)) fail("words.txt: \"" + w + "\" is not a lower-case word");
        if (!seen.insert(w).second) fail("words.txt: \"" + w + "\" is listed twice");
        m.words.push_back(w);
    }
    // The outer list grows to one more than the longest length met so far, as a five-letter word
    // needs index 5 and therefore six entries. Lengths no word has are left as empty lists.
    for (const std::string& w : m.words) {
        if (m.words_by_length.size() <= w.size()) m.words_by_length.resize(w.size() + 1);
        m.words_by_length[w.size()].push_back(w);
    }
    // exact_line ends each line with one word that fills the columns left, and that can be any
    // number from 1 to finisher_reach. A length without words would stop it in the middle of a
    // region, so the gap is reported here with the length that is missing.
    for (std::size_t n = 1; n <= finisher_reach; ++n)
        if (m.words_by_length.size() <= n || m.words_by_length[n].empty())
            fail("words.txt has no word of " + std::to_string(n) + " letters to end lines with");

    m.names = read_list(dir, "drill_names.txt");
    m.surnames = read_list(dir, "drill_surnames.txt");
    for (const std::string& line : read_list(dir, "drill_cities.txt")) {
        // The line is cut at the first comma followed by a blank, so the country may hold more of
        // them but the city may not. The acronyms below are cut in the same way at the first colon
        // and blank.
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
        // split keeps empty parts, so two blanks between the forms make three parts and the line
        // is refused, as is one with a form missing.
        const std::vector<std::string> forms = split(line, ' ');
        if (forms.size() != 2) fail("drill_things.txt: \"" + line + "\" needs \"one many\"");
        m.things.push_back({forms[0], forms[1]});
    }
    m.topics = read_list(dir, "drill_topics.txt");
    m.mixed_case = read_list(dir, "drill_mixedcase.txt");
    m.code_words = read_list(dir, "drill_code_words.txt");

    read_plain_lists(dir, material_list_files, m);
    // number_drill draws a month from 1 to 12 and indexes this list with one less, so fewer names
    // would put the index past its end, and more would never be reached there.
    if (m.months.size() != 12) fail("drill_months.txt needs the 12 months, January first");
    m.symbols = load_symbol_lists(dir);
    return m;
}

// ---------------------------------------------------------------------------------------------
// Laying text into lines

// Joins the parts of something a line must not split, such as "17 + 25 = 42"; flow lays it
// down as a blank.
constexpr char glue = '\x1f';

constexpr int shortest_line = 60;
// Also the limit for the code lines of the symbol drill, which flow lays down unbroken and does
// not measure.
constexpr int longest_line = 75;

// Collects words into lines of 60 to 75 columns, each line a new width, single-spaced.
class flow {
public:
    // A width is drawn at once, so even a flow that gets no text moves the generator on. The
    // generator is kept by reference and must outlive the flow.
    explicit flow(rng& r) : r_(r) { width_ = new_width(); }

    void word(const std::string& w) {
        if (w.empty()) return;
        // The joining blank counts. With a width of 60 and 54 columns filled, a word of five
        // letters still fits and one of six starts a new line. An empty line takes any word, so
        // one longer than the width gets a line to itself instead of looping or being cut.
        if (!line_.empty() && line_.size() + 1 + w.size() > width_) end_line();
        if (!line_.empty()) line_ += ' ';
        // Glue becomes a blank only now, after the word has been measured as one piece. Both are
        // one column wide, so the width stays right.
        for (char c : w) line_ += c == glue ? ' ' : c;
    }

    // Blanks are the only places where the text may break. Runs of them yield empty words, which
    // word ignores, so the output stays single-spaced.
    void words(const std::string& text) {
        for (const std::string& w : split(text, ' ')) word(w);
    }

    // A line that must not be broken or joined, such as a shell command.
    void whole_line(const std::string& text) {
        // The words collected so far must go out first, or they would land after this line. The
        // text is not measured, and it may hold a newline of its own, as a two-line code template
        // does.
        end_line();
        out_ += text;
        out_ += '\n';
    }

    // Counts the line still being collected but not the newline it will get. Loops that compare
    // this with a target therefore stop near it, not on it; the exact size is left to
    // fill_generated.
    std::size_t size() const { return out_.size() + line_.size(); }

    // Ends the last line, so the text is either empty or closed by a newline, which fill_generated
    // insists on. The swap leaves the flow empty with size 0, and the same flow can then collect a
    // second part.
    std::string take() {
        end_line();
        std::string out;
        out.swap(out_);
        return out;
    }

private:
    std::size_t new_width() { return static_cast<std::size_t>(r_.between(shortest_line, longest_line)); }

    void end_line() {
        // With nothing collected there is no empty line to write and no new width to draw, so
        // calling this twice has the effect of calling it once.
        if (line_.empty()) return;
        out_ += line_;
        out_ += '\n';
        line_.clear();
        width_ = new_width();
    }

    // The widths come from the same stream as the words, so a change in the number of lines shifts
    // the words drawn after it.
    rng& r_;
    std::string out_;
    std::string line_;
    std::size_t width_;
};

// A line of exactly n columns made of words, for the last bytes of a region.
std::string exact_line(std::size_t n, const material& m, rng& r, bool capitals) {
    std::string line;
    // Columns still to be filled. The loop keeps it exact by taking off each word and each blank.
    std::size_t left = n;
    while (left > 0) {
        std::string w;
        // One word closes the line exactly. load has checked that every length up to
        // finisher_reach has at least one word.
        if (left <= finisher_reach) {
            w = r.pick(m.words_by_length[left]);
        } else {
            // Leave at least three columns so the line never has to end on "a".
            do {
                // The loop ends because short words are known to exist. The tightest case is left
                // = 10: a word of up to six letters is accepted, and after it and its blank 3
                // columns remain for the closing word.
                w = r.pick(m.words);
            } while (w.size() + 4 > left);
        }
        // A capital takes the same room as the small letter, so the measured length still holds.
        if (capitals) w = capitalised(w);
        line += w;
        left -= w.size();
        if (left > 0) {
            line += ' ';
            --left;
        }
    }
    return line;
}

std::string exact_lines(std::size_t n, const material& m, rng& r, bool capitals) {
    if (n == 0) return "";
    // Rounds up, so that the lines average at most 68 bytes with their newlines. For n = 200 this
    // gives 267 / 68 = 3 lines; 200 / 3 leaves 2 over, so the first two get 67 bytes and the third
    // 66.
    const std::size_t count = std::max<std::size_t>(1, (n + 67) / 68);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t bytes = n / count + (i < n % count ? 1 : 0);
        // One byte of the share is kept for the newline. A share of one byte gives an empty line.
        out += exact_line(bytes - 1, m, r, capitals);
        out += '\n';
    }
    return out;
}

using block_source = std::function<std::string()>;

// Fills a region from blocks of whole lines; the last few lines are made to measure from words.
// The region opens with a block whose first byte is a letter, so it starts on a word.
std::string fill_generated(std::size_t size, const block_source& next_block, const material& m, rng& r,
                           bool capitals) {
    // Room held back for the closing lines. A line is taken only if this much is left after it, so
    // in a region of at least 200 bytes the finisher has 200 or more to spread over several lines
    // of ordinary length. With little room left it might have to make a line of a few columns.
    constexpr std::size_t reserve = 200;
    std::string out;
    std::string block = next_block();
    // Just the opening block is tested; later ones may start with a digit or a mark. Refused
    // blocks are dropped, and whatever they drew stays drawn. The limit turns a source that never
    // opens with a letter into an error instead of an endless loop.
    for (int tries = 0; block.empty() || !is_letter(block[0]); ++tries) {
        if (tries > 1000) fail("cannot find an opening line that starts with a letter");
        block = next_block();
    }
    for (;;) {
        std::size_t start = 0;
        // The block is taken line by line, so the region may stop inside a block but not inside a
        // line.
        while (start < block.size()) {
            const std::size_t end = block.find('\n', start);
            if (end == std::string::npos) fail("internal error: a block does not end its line");
            const std::size_t length = end + 1 - start;
            // With 260 bytes left, a line of 61 is refused, since 61 + 200 is more than 260.
            // exact_lines then fills the 260 with four lines of 65 bytes, newlines included. The
            // rest of the block is dropped.
            if (out.size() + length + reserve > size) {
                out += exact_lines(size - out.size(), m, r, capitals);
                return out;
            }
            out.append(block, start, length);
            start = end + 1;
        }
        block = next_block();
    }
}

// ---------------------------------------------------------------------------------------------
// Authored lessons

bool opens_with_letter(const std::string& piece) { return !piece.empty() && is_letter(piece[0]); }

// How well the first n - 1 bytes of a piece, closed by a newline, end a region.
int cut_quality(const std::string& piece, std::size_t n) {
    // n is the number of bytes left in the region, at least 1. The grades are 3 for the end of a
    // line, 2 between words, 1 inside a word, 0 for a cut after a blank or newline and -1 for a
    // piece too short. For "ls -l\npwd", n = 6 keeps "ls -l" and scores 3, n = 3 keeps "ls" and
    // scores 2, n = 5 keeps "ls -" and scores 1, and n = 4 would end on the blank and scores 0.
    if (n == 1) return 1;  // the region just ends on an empty line
    if (piece.size() < n - 1) return -1;
    const char last = piece[n - 2];
    if (is_blank(last) || last == '\n') return 0;
    // The size is compared first, so piece[n - 1] is looked at only when a byte follows the cut.
    if (piece.size() == n - 1 || piece[n - 1] == '\n') return 3;
    if (is_blank(piece[n - 1])) return 2;
    return 1;  // mid-word
}

// Repeats the pieces, each pass in a new order, one newline after each piece; the piece that
// reaches the region's end is cut there. Any piece may take that place, and the one whose cut
// falls best (at a line end, then between words) is chosen.
std::string fill_authored(const std::vector<std::string>& pieces, std::size_t size, rng& r) {
    // Shuffling indices leaves the pieces themselves where they are and lets last_placed name a
    // piece across passes.
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::string out;
    bool first_pass = true;
    // One past the last index matches no piece, so the first pass has nothing to avoid.
    std::size_t last_placed = pieces.size();
    for (;;) {
        r.shuffle(order);
        // A pass must not open with the piece that closed the one before.
        if (order.size() > 1 && order[0] == last_placed)
            std::swap(order[0], order[1 + r.below(order.size() - 1)]);
        // The region must start on a word, so one piece is moved to the front of the first pass.
        // Later passes follow a newline and may begin with any piece.
        if (first_pass) {
            auto opener = std::find_if(order.begin(), order.end(),
                                       [&](std::size_t i) { return opens_with_letter(pieces[i]); });
            // Lessons of code may have no piece that opens with a letter. One that opens with a
            // mark, such as #include, is accepted as well, and check_region agrees; an indented
            // opening is not.
            if (opener == order.end())
                opener = std::find_if(order.begin(), order.end(),
                                      [&](std::size_t i) { return !is_blank(pieces[i][0]); });
            if (opener == order.end()) fail("no lesson piece starts on a word");
            // Moves the opener to the front and pushes those before it back by one: 4, 1, 3 with
            // opener 3 becomes 3, 4, 1. The remaining order stays as shuffled.
            std::rotate(order.begin(), opener, opener + 1);
            first_pass = false;
        }
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::string& piece = pieces[order[k]];
            const std::size_t left = size - out.size();
            // A piece fits if it ends the region exactly or leaves room for a cut of two bytes.
            if (piece.size() + 1 == left || piece.size() + 3 <= left) {
                out += piece;
                out += '\n';
                last_placed = order[k];
                // The piece and its newline used up the region exactly, so no cut is needed.
                if (out.size() == size) return out;
                continue;
            }
            const std::string* best = nullptr;
            int best_quality = -1;
            // The search begins with the piece whose turn it is and goes round the pass. A later
            // piece wins only with a better grade, so among equals the nearest in order is taken,
            // and a grade of 3 ends the search, as none is higher.
            for (std::size_t j = 0; j < order.size() && best_quality < 3; ++j) {
                const std::string& candidate = pieces[order[(k + j) % order.size()]];
                const int quality = cut_quality(candidate, left);
                if (quality > best_quality) {
                    best = &candidate;
                    best_quality = quality;
                }
            }
            // Grades 0 and -1 are refused: the last line would end in a blank or be an empty one,
            // or no piece is long enough to reach the end.
            if (best_quality <= 0) fail("cannot end a lesson region cleanly with these pieces");
            // left - 1 bytes and the newline make up left, which brings the region to its exact
            // size.
            out.append(*best, 0, left - 1);
            out += '\n';
            return out;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Lesson 1: beginner drills, from the home row outward

struct stage {
    // Empty for the Shift stage, whose text does not depend on it. A letter stage must name at
    // least one key, because stage_text draws from this string and looks at its last character.
    std::string keys;  // the keys this stage brings in
    enum kind_t { letters, shift, punctuation } kind;
};

// The order is the order of teaching: a letter stage draws from the keys of all stages up to its
// own, so moving a row changes what the rows after it may use. Where a row brings in a punctuation
// key it stands last, since stage_text takes the last key as the mark to attach to words. The list
// is built on the first call and lives until the program ends.
const std::vector<stage>& beginner_stages() {
    static const std::vector<stage> stages = {
        {"fj", stage::letters},
        {"dk", stage::letters},
        {"sl", stage::letters},
        {"a;", stage::letters},
        {"gh", stage::letters},
        {"ei", stage::letters},
        {"ru", stage::letters},
        {"ty", stage::letters},
        {"wo", stage::letters},
        {"qp", stage::letters},
        {"vm", stage::letters},
        {"bn", stage::letters},
        {"c,", stage::letters},
        {"x.", stage::letters},
        {"z/", stage::letters},
        {"", stage::shift},
        {"'\"?!:-()", stage::punctuation},
    };
    return stages;
}

class beginner_drill {
public:
    explicit beginner_drill(const material& m) : m_(m) {}

    std::size_t stage_count() const { return beginner_stages().size(); }

    // About `bytes` of practice for one stage: letter groups first, then words.
    std::string stage_text(std::size_t index, std::size_t bytes, rng& r) const {
        const stage& s = beginner_stages()[index];
        if (s.kind == stage::shift) return shift_text(bytes, r);
        if (s.kind == stage::punctuation) return punctuation_text(bytes, r);

        std::string known;
        // The stage's own keys are part of known, so in the first stage known and fresh are the
        // same two keys.
        for (std::size_t i = 0; i <= index; ++i) known += beginner_stages()[i].keys;
        const std::string fresh = s.keys;

        // fitting takes the words that can be typed with the known keys, with_fresh those among
        // them that use a new one. In the fourth stage known is "fjdksla;", so "all" goes into
        // both lists, while "ask" would too and "the" into neither.
        std::vector<std::string> fitting;
        std::vector<std::string> with_fresh;
        for (const std::string& w : m_.words) {
            // "a" on its own would crowd the early stages, where few words fit.
            if (w.size() < 2 || w.find_first_not_of(known) != std::string::npos) continue;
            fitting.push_back(w);
            if (w.find_first_of(fresh) != std::string::npos) with_fresh.push_back(w);
        }
        // With fewer than eight words to choose from, the same ones would come round again and
        // again, so the whole stage is then spent on letter groups.
        const bool have_words = fitting.size() >= 8;
        const std::size_t group_bytes = have_words ? bytes * 45 / 100 : bytes;

        flow f(r);
        while (f.size() < group_bytes) {
            std::string group;
            const int length = r.between(2, 6);
            for (int i = 0; i < length; ++i) {
                // known holds the fresh keys too, so a new key turns up in more than 55 of 100
                // places.
                const std::string& from = r.percent(55) ? fresh : known;
                group += from[static_cast<std::size_t>(r.below(from.size()))];
            }
            f.word(group);
        }
        // Taking the text sets the flow's size back to 0, so the loop below measures the words
        // alone. The groups also end on a line of their own.
        std::string out = f.take();
        if (!have_words) return out;

        const char mark = fresh.back();  // a punctuation key, where the stage brings one in
        std::string previous;
        while (f.size() < bytes - group_bytes) {
            // Mostly words with a new key, if there are any. The remaining 30 in 100 come from all
            // fitting words, which also keeps the loop going when with_fresh holds a single word:
            // a different one will turn up, because fitting has at least eight and no word is
            // listed twice.
            std::string w = (!with_fresh.empty() && r.percent(70)) ? r.pick(with_fresh) : r.pick(fitting);
            if (w == previous) continue;
            previous = w;
            // In a stage of two letters mark is a letter, and neither this line nor the next adds
            // anything. The repeat test above compares bare words, so "all" directly followed by
            // "all;" is ruled out as well.
            if ((mark == ';' || mark == ',' || mark == '.') && r.percent(25)) w += mark;
            // The slash joins two words, as in "and/or", so it is practised where it usually
            // stands.
            if (mark == '/' && r.percent(25)) w += "/" + r.pick(fitting);
            f.word(w);
        }
        return out + f.take();
    }

    // The closing part: common words of every kind.
    std::string common_words(std::size_t bytes, rng& r) const {
        flow f(r);
        std::string previous;
        while (f.size() < bytes) {
            const std::string& w = r.pick(m_.words);
            // load accepts at least four words, all different, so another draw always finds one
            // that differs and the loop ends.
            if (w == previous) continue;
            previous = w;
            f.word(w);
        }
        return f.take();
    }

private:
    // Spends 45 of 100 bytes on letter groups and the rest on capitalised words and names, with a
    // line break between the parts as in stage_text. All letters are known by this stage, so
    // nothing is filtered.
    std::string shift_text(std::size_t bytes, rng& r) const {
        flow f(r);
        const std::size_t group_bytes = bytes * 45 / 100;
        while (f.size() < group_bytes) {
            std::string group;
            if (r.percent(40)) {
                const char c = static_cast<char>('a' + r.below(26));
                // The same letter in both cases, such as "Gg", so Shift is the one thing that
                // changes between the two strokes. The other branch mixes letters and cases
                // freely.
                group = std::string(1, upper(c)) + c;
            } else {
                const int length = r.between(2, 5);
                for (int i = 0; i < length; ++i) {
                    const char c = static_cast<char>('a' + r.below(26));
                    group += r.percent(50) ? upper(c) : c;
                }
            }
            f.word(group);
        }
        std::string out = f.take();
        while (f.size() < bytes - group_bytes)
            f.word(r.percent(70) ? capitalised(r.pick(m_.words)) : r.pick(m_.names));
        return out + f.take();
    }

    std::string punctuation_text(std::size_t bytes, rng& r) const {
        // The marks are drawn from this string and not from the stage's keys, so a mark added to
        // one has to be added to the other by hand.
        static const std::string marks = "'\"?!:-()";
        flow f(r);
        const std::size_t group_bytes = bytes * 35 / 100;
        while (f.size() < group_bytes) {
            std::string group;
            const int length = r.between(2, 4);
            for (int i = 0; i < length; ++i)
                group += r.percent(70) ? marks[static_cast<std::size_t>(r.below(marks.size()))]
                                       : static_cast<char>('a' + r.below(26));
            f.word(group);
        }
        std::string out = f.take();
        while (f.size() < bytes - group_bytes) {
            const std::string w = r.pick(m_.words);
            // Eight of ten words carry punctuation, each in a form it has in real text; the two
            // left over go in plain. In case 6 the second word is drawn without regard to the
            // first.
            switch (r.below(10)) {
                case 0: f.word(w + "?"); break;
                case 1: f.word(w + "!"); break;
                case 2: f.word(w + ":"); break;
                case 3: f.word("(" + w + ")"); break;
                case 4: f.word("\"" + w + "\""); break;
                case 5: f.word(w + "'s"); break;
                case 6: f.word(w + "-" + r.pick(m_.words)); break;
                case 7: f.word("'" + w + "'"); break;
                default: f.word(w); break;
            }
        }
        return out + f.take();
    }

    const material& m_;
};

// Stages share most of the region; the common words close it.
std::string beginner_lesson(const material& m, std::size_t size, rng& r) {
    const beginner_drill drill(m);
    // 82 of 100 bytes are shared out evenly over the stages. A stage may run slightly past its
    // share, and what is left over takes up that surplus. For 100000 bytes and 17 stages each gets
    // 82000 / 17 = 4823.
    const std::size_t per_stage = size * 82 / 100 / drill.stage_count();
    std::size_t next_stage = 0;
    // This source keeps its place in next_stage, so a block thrown away would lose its stage. That
    // does not happen at the opening: the first stage uses just f and j, so its text starts with a
    // letter and fill_generated takes it at once.
    const block_source next = [&]() {
        if (next_stage < drill.stage_count()) return drill.stage_text(next_stage++, per_stage, r);
        // All stages are done. Blocks of common words follow for as long as fill_generated asks,
        // and it cuts the last one to size.
        return drill.common_words(3000, r);
    };
    return fill_generated(size, next, m, r, false);
}

// ---------------------------------------------------------------------------------------------
// Lesson 5: numbers in text


int days_in_month(int month) {  // 1..12; February is taken as 28 so every year fits
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return days[month - 1];
}

class number_drill {
public:
    explicit number_drill(const material& m) : m_(m) {}

    // Several sentences run together into one paragraph of wrapped lines. Some begin with a digit,
    // such as the percentages, so fill_generated may have to ask again for its opening block.
    std::string block(rng& r) const {
        flow f(r);
        const int sentences = r.between(6, 12);
        for (int i = 0; i < sentences; ++i) f.words(sentence(r));
        return f.take();
    }

    std::string sentence(rng& r) const {
        // The cases 0 to 38 and the default each have one chance in 40, so a new case means
        // raising this number too. Figures that depend on one another are computed from values
        // drawn first, so the arithmetic in a sentence holds.
        switch (r.below(40)) {
            case 0: {
                return "There are " + std::to_string(r.between(2, 60)) + " " + r.pick(m_.furnishings) +
                       " in room " + std::to_string(r.between(1, 40)) + ".";
            }
            case 1: {
                const thing& t = r.pick(m_.things);
                const int a = r.between(2, 30);
                const int b = r.between(2, 30);
                return name(r) + " put " + std::to_string(a) + " " + t.many + " on the top shelf and " +
                       std::to_string(b) + " on the bottom one, " + std::to_string(a + b) + " in all.";
            }
            case 2: {
                const thing& t = r.pick(m_.things);
                const int n = r.between(2, 12);
                // Prices go in steps of five cents, from $0.25 to $15.00. Products are formed in
                // cents and cannot pick up rounding errors.
                const long long each = 5LL * r.between(5, 300);
                if (r.percent(40))
                    return "One " + t.one + " costs " + dollars(each) + ", so " + std::to_string(n) +
                           " of them cost " + dollars(each * n) + ".";
                return name(r) + " bought " + std::to_string(n) + " " + t.many + " at " + dollars(each) +
                       " each and paid " + dollars(each * n) + ".";
            }
            case 3: {
                static const std::vector<int> notes = {5, 10, 20, 50, 100};
                const int note = r.pick(notes);
                // The price stops five cents short of the note, so there is change to give: with a
                // $5 note it lies between 50 and 495 cents.
                const long long price = r.between(50, note * 100 - 5);
                return name(r) + " paid " + dollars(price) + " with a $" + std::to_string(note) +
                       " note and got " + dollars(note * 100LL - price) + " back.";
            }
            case 4: {
                static const std::vector<int> offs = {10, 15, 20, 25, 30, 40, 50};
                const int off = r.pick(offs);
                // Whole dollars make every percentage come out in whole cents: 15% off $230.00 is
                // 23000 * 85 / 100 = 19550, or $195.50.
                const long long price = 100LL * r.between(10, 300);
                return "The " + r.pick(m_.goods) + " was " + dollars(price) + ", and at " + std::to_string(off) +
                       "% off it now costs " + dollars(price * (100 - off) / 100) + ".";
            }
            case 5: {
                // The month has to be known before the day, whose upper limit depends on it.
                const int month = r.between(1, 12);
                return name(r) + " was born on " + m_.months[static_cast<std::size_t>(month - 1)] + " " +
                       std::to_string(r.between(1, days_in_month(month))) + ", " +
                       std::to_string(r.between(1940, 2015)) + ".";
            }
            case 6: {
                const int month = r.between(1, 12);
                return "The form dated " + std::to_string(r.between(1995, 2030)) + "-" + two_digits(month) +
                       "-" + two_digits(r.between(1, days_in_month(month))) + " must be returned within " +
                       std::to_string(r.between(2, 6) * 7) + " days.";
            }
            case 7: {
                // Starts between 8:00 and 16:00 in steps of five minutes. The longest meeting is
                // two hours, so the end is at most 18:00 and falls on the same day.
                const int start = 5 * r.between(8 * 12, 16 * 12);
                const int length = 5 * r.between(3, 24);
                return "The meeting starts at " + clock_time(start) + " and ends at " +
                       clock_time(start + length) + ", so it lasts " + std::to_string(length) + " minutes.";
            }
            case 8: {
                const int start = 5 * r.between(5 * 12, 20 * 12);
                const int hours = r.between(1, 5);
                // Between 5 and 55, so the plural "minutes" below is right without a test. The
                // hours can be 1 and go through count_of.
                const int minutes = 5 * r.between(1, 11);
                return "The train leaves at " + clock_time(start) + " and arrives at " +
                       clock_time(start + hours * 60 + minutes) + ", a trip of " +
                       count_of(hours, "hour", "hours") + " and " + std::to_string(minutes) + " minutes.";
            }
            case 9: {
                const int length = r.between(75, 190);
                const std::string hours = count_of(length / 60, "hour", "hours");
                // Among lengths of 75 to 190 this catches 120 and 180, which would otherwise read
                // "2 hours and 0 minutes". A length of 121 shows why the minutes need count_of
                // too: "2 hours and 1 minute".
                if (length % 60 == 0)
                    return "The film runs " + std::to_string(length) + " minutes, exactly " + hours + ".";
                return "The film runs " + std::to_string(length) + " minutes, which is " + hours + " and " +
                       count_of(length % 60, "minute", "minutes") + ".";
            }
            case 10: {
                const int a = r.between(2, 99);
                const int b = r.between(2, 99);
                // The second equation undoes the first, so both use the same three numbers.
                return equation(a, "+", b, a + b) + ", and " + equation(a + b, "-", b, a) + ".";
            }
            case 11: {
                const int a = r.between(2, 12);
                const int b = r.between(2, 12);
                return equation(a, r.percent(50) ? "*" : "x", b, a * b) + ", so " +
                       equation(a * b, "/", b, a) + ".";
            }
            case 12: {
                // A multiple of 20 times a multiple of 5 is a multiple of 100, so the division
                // leaves no remainder: 15% of 60 is 900 / 100 = 9.
                const int base = 20 * r.between(1, 50);
                const int share = 5 * r.between(1, 19);
                return std::to_string(share) + "% of " + std::to_string(base) + " is " +
                       std::to_string(share * base / 100) + ".";
            }
            case 13: {
                // Multiples of 5 make the division by 5 exact, below zero as well: -15 gives -135
                // / 5 = -27, and 32 more is 5.
                const int c = 5 * r.between(-6, 8);
                return std::to_string(c) + " degrees Celsius is " + std::to_string(c * 9 / 5 + 32) +
                       " degrees Fahrenheit.";
            }
            case 14: {
                const int day = r.between(18, 34);
                return "It was " + std::to_string(day) + " degrees at noon and " +
                       std::to_string(day - r.between(6, 15)) + " at midnight.";
            }
            case 15: return "You can reach " + name(r) + " at " + phone(r) + ".";
            case 16: {
                const int built = r.between(1820, 1980);
                const int rebuilt = built + r.between(12, 40);
                return "The bridge was built in " + std::to_string(built) + " and rebuilt in " +
                       std::to_string(rebuilt) + ", " + std::to_string(rebuilt - built) + " years later.";
            }
            case 17:
                return "The final score was " + std::to_string(r.between(0, 6)) + " to " +
                       std::to_string(r.between(0, 6)) + " after " + std::to_string(r.between(90, 120)) +
                       " minutes of play.";
            case 18: {
                return name(r) + " lives at " + std::to_string(r.between(1, 240)) + " " + r.pick(m_.streets) +
                       " Street, flat " + std::to_string(r.between(1, 40)) + ", on the " +
                       ordinal(r.between(1, 12)) + " floor.";
            }
            case 19: {
                const std::string a = name(r);
                // The sentence compares two people, so the second name is drawn again until it
                // differs. The list must hold two different names for this to end.
                std::string b = name(r);
                while (b == a) b = name(r);
                const int age = r.between(6, 60);
                const int gap = r.between(2, 15);
                return a + " is " + std::to_string(age) + " and " + b + " is " + std::to_string(gap) +
                       " years older, so " + b + " is " + std::to_string(age + gap) + ".";
            }
            case 20: {
                const int from = r.between(3, 250);
                const int to = from + r.between(8, 40);
                // Both end pages are read, hence the 1: pages 10 to 20 are 11 pages.
                return "Read pages " + std::to_string(from) + " to " + std::to_string(to) + " tonight, " +
                       std::to_string(to - from + 1) + " pages in all.";
            }
            case 21: {
                static const std::vector<int> speeds = {40, 50, 60, 70, 80, 90, 100, 120};
                const int speed = r.pick(speeds);
                const int hours = r.between(2, 6);
                // The distance is made from the speed and the hours, so the trip takes a whole
                // number of hours.
                return "At " + std::to_string(speed) + " km/h, a trip of " + std::to_string(speed * hours) +
                       " km takes " + std::to_string(hours) + " hours.";
            }
            case 22:
                return "The table is " + tenths(r.between(12, 30)) + " m long and " +
                       std::to_string(r.between(60, 110)) + " cm wide.";
            case 23:
                return "Add " + std::to_string(25 * r.between(4, 20)) + " ml of milk and " +
                       std::to_string(25 * r.between(4, 24)) + " g of flour.";
            case 24: {
                const int pieces = r.between(2, 9);
                const int each = r.between(2, 15);
                return "The rope is " + std::to_string(pieces * each) + " m long; cut it into " +
                       std::to_string(pieces) + " pieces of " + std::to_string(each) + " m each.";
            }
            case 25:
                return "Version " + std::to_string(r.between(1, 9)) + "." + std::to_string(r.between(0, 20)) +
                       "." + std::to_string(r.between(0, 30)) + " fixed " + std::to_string(r.between(2, 80)) +
                       " bugs and added " + count_of(r.between(1, 12), "feature", "features") + ".";
            case 26:
                // The place is at most 99 and the field at least 100, so the runner can have
                // finished there.
                return name(r) + " finished " + ordinal(r.between(1, 99)) + " out of " +
                       std::to_string(r.between(100, 900)) + " runners in " +
                       std::to_string(r.between(38, 70)) + ":" + two_digits(r.between(0, 59)) + ".";
            case 27: {
                const int classes = r.between(4, 24);
                const int each = r.between(18, 32);
                return "The school has " + std::to_string(classes * each) + " pupils in " +
                       std::to_string(classes) + " classes, " + std::to_string(each) + " in each class.";
            }
            case 28: {
                std::vector<int> balls;
                // A number already drawn is not taken again, so the six differ. Sorting comes
                // afterwards and does not affect which are drawn.
                while (balls.size() < 6) {
                    const int n = r.between(1, 49);
                    if (std::find(balls.begin(), balls.end(), n) == balls.end()) balls.push_back(n);
                }
                std::sort(balls.begin(), balls.end());
                std::string s = "This week's numbers are";
                for (std::size_t i = 0; i < balls.size(); ++i)
                    s += (i == 0 ? " " : i + 1 == balls.size() ? " and " : ", ") + std::to_string(balls[i]);
                return s + ".";
            }
            case 29: {
                // Starting from the quarter and multiplying up keeps the half and the quarter
                // whole numbers.
                const int quarter = r.between(2, 250);
                return "Half of " + std::to_string(4 * quarter) + " is " + std::to_string(2 * quarter) +
                       ", and a quarter of it is " + std::to_string(quarter) + ".";
            }
            case 30:
                return "Your order number is " + std::to_string(r.between(100000, 9999999)) +
                       " and it ships in " + std::to_string(r.between(2, 9)) + " days.";
            case 31: {
                const int from = r.between(1900, 2010);
                const int to = from + r.between(3, 60);
                return "From " + std::to_string(from) + " to " + std::to_string(to) + " is a span of " +
                       std::to_string(to - from) + " years.";
            }
            case 32: {
                // The first bus leaves between 5:00 and 8:00 and the last 10 to 15 hours later,
                // 23:00 at the latest, so the span does not cross midnight.
                const int first = 5 * r.between(5 * 12, 8 * 12);
                return "Bus " + std::to_string(r.between(1, 199)) + " leaves stop " +
                       std::to_string(r.between(1, 30)) + " every " + std::to_string(5 * r.between(2, 6)) +
                       " minutes from " + clock_time(first) + " to " +
                       clock_time(first + 60 * r.between(10, 15)) + ".";
            }
            case 33:
                return "Bake at " + std::to_string(10 * r.between(16, 22)) + " degrees for " +
                       std::to_string(5 * r.between(4, 12)) + " minutes, then let it cool for " +
                       std::to_string(5 * r.between(1, 6)) + ".";
            case 34: {
                const int n = r.between(2, 25);
                return std::to_string(n) + " squared is " + std::to_string(n * n) + ", and " +
                       std::to_string(n) + " cubed is " + std::to_string(n * n * n) + ".";
            }
            case 35: {
                const long long weekly = 50LL * r.between(10, 200);
                const int weeks = r.between(4, 52);
                return "If " + name(r) + " saves " + dollars(weekly) + " a week, after " +
                       std::to_string(weeks) + " weeks there will be " + dollars(weekly * weeks) + ".";
            }
            case 36: {
                return r.pick(m_.number_facts);
            }
            case 37: {
                return "A bag of rice costs " + with_commas(500LL * r.between(10, 50)) +
                       " CFA francs at the market in " + r.pick(m_.towns) + ".";
            }
            case 38: {
                const int total = 10 * r.between(8, 90);
                // A multiple of 5 that stays at least 5 below the total. For 80 km the upper limit
                // is 80 / 5 - 1 = 15, or 75 km driven, so some distance is left.
                const int done = 5 * r.between(1, total / 5 - 1);
                return "The next town is " + std::to_string(total) + " km away; we have driven " +
                       std::to_string(done) + " km, so " + std::to_string(total - done) + " km are left.";
            }
            default: {
                // The numbers are counted in tenths, as whole numbers, so the sum has no rounding:
                // 47 and 38 make 85, printed as 4.7 + 3.8 = 8.5 and then 8.5 - 4.7 = 3.8.
                const int a = r.between(11, 99);
                const int b = r.between(11, 99);
                return glued({tenths(a), "+", tenths(b), "=", tenths(a + b)}) + ", and " +
                       glued({tenths(a + b), "-", tenths(a), "=", tenths(b)}) + ".";
            }
        }
    }

private:
    // With glue for the blanks, flow::words sees the parts as one word and moves them to the next
    // line together. They must go through flow, which turns the glue back into blanks;
    // check_region would refuse the glue byte itself.
    static std::string glued(const std::vector<std::string>& parts) {
        return joined(parts, std::string(1, glue));
    }

    static std::string equation(int a, const std::string& op, int b, int result) {
        return glued({std::to_string(a), op, std::to_string(b), "=", std::to_string(result)});
    }

    std::string name(rng& r) const { return r.pick(m_.names); }

    std::string phone(rng& r) const {
        // Digits are made one at a time, not as a number, so leading zeros are kept and the group
        // has its full length.
        auto digits = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i) s += static_cast<char>('0' + r.below(10));
            return s;
        };
        // Four ways of writing a telephone number. The blanks in them are ordinary ones, so a line
        // may end inside a number.
        switch (r.below(4)) {
            case 0: return "+237 6" + digits(2) + " " + digits(2) + " " + digits(2) + " " + digits(2);
            case 1: return "(" + std::to_string(r.between(201, 989)) + ") " + digits(3) + "-" + digits(4);
            case 2: return "0" + std::to_string(r.between(20, 99)) + " " + digits(4) + " " + digits(4);
            default:
                return "+" + std::to_string(r.between(30, 49)) + " " + digits(3) + " " + digits(3) + " " +
                       digits(3);
        }
    }

    const material& m_;
};

// ---------------------------------------------------------------------------------------------
// Lesson 8: the symbols programmers use, in context

class symbol_drill {
public:
    explicit symbol_drill(const material& m) : m_(m) {}

    // Code lines are laid down whole and prose is wrapped. A code line ends the prose line before
    // it, so prose can leave a line shorter than the usual width.
    std::string block(rng& r) const {
        flow f(r);
        const int items = r.between(5, 9);
        for (int i = 0; i < items; ++i) {
            if (r.percent(82)) {
                f.whole_line(code_line(r));
            } else {
                f.words(expand(r.pick(m_.symbols.prose_templates), r));
            }
        }
        return f.take();
    }

    // A line that comes out too long is thrown away and a new one is made, kind and all, because
    // cutting it would leave broken code. The limit on tries catches lists whose entries are too
    // long for any line to fit.
    std::string code_line(rng& r) const {
        for (int tries = 0;; ++tries) {
            if (tries > 1000)
                fail("the symbol drills make no line that fits in " + std::to_string(longest_line) +
                     " columns");
            std::string line;
            // The five built kinds have one chance in ten each, the templates the other half.
            switch (r.below(10)) {
                case 0: line = statement(r); break;
                case 1: line = pipeline(r); break;
                case 2: line = r.percent(50) ? path(r) : url(r); break;
                case 3: line = regex(r); break;
                case 4: line = format_call(r); break;
                default: line = expand(r.pick(m_.symbols.code_templates), r); break;
            }
            // A two-line template is measured in one, its newline included, so each of its lines
            // is within the limit as well.
            if (line.size() <= static_cast<std::size_t>(longest_line)) return line;
        }
    }

private:
    std::string atom(rng& r) const {
        // Two of the eight numbers lead to a plain identifier, which makes it twice as likely as
        // each of the other forms.
        switch (r.below(8)) {
            case 0:
            case 1: return fill("id", r);
            case 2: return fill("n", r);
            case 3: return fill("id", r) + "[" + (r.percent(50) ? fill("x", r) : fill("d", r)) + "]";
            case 4: return fill("id", r) + "(" + fill("id", r) + ", " + fill("n", r) + ")";
            case 5: return fill("w", r) + "." + fill("w", r);
            case 6: return fill("w", r) + "->" + fill("w", r);
            default: return fill("x", r);
        }
    }

    std::string expression(rng& r, int depth) const {
        // depth falls by one at each level, so the recursion ends. An expression of depth 3 has at
        // most eight atoms, and usually fewer, since 35 of 100 calls stop early.
        if (depth == 0 || r.percent(35)) return atom(r);
        const std::string e = expression(r, depth - 1) + " " + r.pick(m_.symbols.operators) + " " + expression(r, depth - 1);
        // Brackets go round the whole of this level, so they match however deeply the levels are
        // nested.
        return r.percent(45) ? "(" + e + ")" : e;
    }

    // In C's spelling, or in Python's when `python` is set.
    std::string condition(rng& r, bool python = false) const {
        std::string c = expression(r, 1) + " " + r.pick(m_.symbols.comparisons) + " " + expression(r, 1);
        if (r.percent(40)) {
            const bool both = r.percent(50);
            // The flag changes the joining words and the negation; the comparison sign comes from
            // the same list for both languages.
            c += (python ? (both ? " and " : " or ") : (both ? " && " : " || ")) + fill("id", r);
        }
        // The negation is put on last, so its brackets also cover the part joined on above.
        if (r.percent(20)) c = (python ? "not (" : "!(") + c + ")";
        return c;
    }

    std::string statement(rng& r) const {
        // The plain assignment has the deepest expression. The forms with more text around them
        // use shallower ones, so more of them fit the line and fewer have to be drawn again by
        // code_line.
        switch (r.below(6)) {
            case 0: return fill("id", r) + " = " + expression(r, 3) + ";";
            case 1: return fill("id", r) + " " + r.pick(m_.symbols.assignments) + " " + expression(r, 2) + ";";
            case 2: return "if (" + condition(r) + ") { " + fill("id", r) + " = " + expression(r, 1) + "; }";
            case 3: return "while (" + condition(r) + ") { " + fill("id", r) + "++; }";
            case 4: return "return (" + condition(r) + ") ? " + atom(r) + " : " + atom(r) + ";";
            // The one Python form: it ends in a colon, and its condition is asked for in Python's
            // spelling to match the "and not" here.
            default: return "if " + condition(r, true) + " and not " + fill("id", r) + ":";
        }
    }

    std::string pipeline(rng& r) const {
        // Both lists are built anew on every call, so all the random parts in them draw from the
        // stream, whether or not their entry is then picked. Adding an entry with a random part
        // therefore changes everything drawn later.
        const std::vector<std::string> sources = {"cat " + fill("file", r),
                                                  "ls -1 " + fill("w", r) + "/",
                                                  "grep -rn '" + fill("w", r) + "' src/",
                                                  "find . -type f -name '*." + fill("ext", r) + "'",
                                                  "ps aux",
                                                  "history",
                                                  "echo \"$PATH\"",
                                                  "git log --format='%an'",
                                                  "du -a ~/" + fill("w", r)};
        const std::vector<std::string> filters = {"sort",
                                                  "sort -n",
                                                  "sort -rn",
                                                  "sort -t, -k2",
                                                  "uniq -c",
                                                  "uniq",
                                                  "wc -l",
                                                  "head -n " + fill("k", r),
                                                  "tail -n " + fill("k", r),
                                                  "cut -d, -f" + fill("d", r),
                                                  "tr 'a-z' 'A-Z'",
                                                  "tr ':' '\\n'",
                                                  "awk '{print $" + std::to_string(r.between(1, 5)) + "}'",
                                                  "sed 's/" + fill("w", r) + "/" + fill("w", r) + "/g'",
                                                  "grep -v '^#'",
                                                  "xargs -n 1 echo",
                                                  "tee " + fill("file", r)};
        std::string line = r.pick(sources);
        const int n = r.between(1, 3);
        for (int i = 0; i < n; ++i) {
            const std::string& filter = r.pick(filters);
            line += " | " + filter;
            if (filter == "wc -l") break;  // nothing is left to sort or cut after a count
        }
        // The redirection brings the blanks around it, put there by load_symbol_lists, so none are
        // added.
        if (r.percent(40)) line += r.pick(m_.symbols.redirections) + fill("file", r);
        return line;
    }

    std::string path(rng& r) const {
        std::string p = r.pick(m_.symbols.path_roots);
        const int depth = r.between(1, 3);
        // Each of one to three folders closes with its own slash, so the file name can follow
        // directly. One in five folders has a hyphenated name.
        for (int i = 0; i < depth; ++i) p += fill("w", r) + (r.percent(20) ? "-" + fill("w", r) : "") + "/";
        return p + fill(r.percent(70) ? "file" : "src", r);
    }

    std::string url(rng& r) const {
        std::string u = r.percent(80) ? "https://" : "http://";
        // A local server is given with a port, a public name without one. The scheme was chosen
        // before and does not depend on this.
        u += r.percent(15) ? "localhost:" + fill("port", r) : fill("domain", r);
        const int segments = r.between(1, 3);
        for (int i = 0; i < segments; ++i) u += "/" + fill("w", r);
        if (r.percent(60)) {
            // The first parameter follows a question mark and the others an ampersand, so the
            // query is well formed for any count from 1 to 3.
            const int params = r.between(1, 3);
            for (int i = 0; i < params; ++i)
                u += (i ? "&" : "?") + fill("w", r) + "=" + (r.percent(50) ? fill("n", r) : fill("w", r));
        }
        if (r.percent(25)) u += "#" + fill("w", r);
        return u;
    }

    std::string regex(rng& r) const {
        // The two anchors are chosen independently, so a pattern may have both, one or neither.
        std::string x = r.percent(60) ? "^" : "";
        const int n = r.between(2, 4);
        for (int i = 0; i < n; ++i) {
            if (r.percent(25)) {
                x += "(" + fill("w", r) + "|" + fill("w", r) + ")";
            } else {
                x += r.pick(m_.symbols.regex_parts);
            }
            if (r.percent(25)) x += r.percent(50) ? "-" : ":";
        }
        // The doubled backslash puts a single one in the text, which makes the dot before the
        // extension a literal dot.
        if (r.percent(30)) x += "\\." + fill("ext", r);
        if (r.percent(60)) x += "$";
        // The same pattern is dressed as a shell command, a Python call, a slash-delimited literal
        // or a C++ object. The Python and C++ forms use raw strings, where the pattern's
        // backslashes need no doubling.
        switch (r.below(4)) {
            case 0: return "grep -E '" + x + "' " + fill("file", r);
            case 1: return "re.compile(r\"" + x + "\")";
            case 2: return "/" + x + "/";
            default: return "std::regex " + fill("id", r) + "{R\"(" + x + ")\"};";
        }
    }

    // A printf whose arguments match its conversions one for one.
    std::string format_call(rng& r) const {
        std::string format;
        std::string args;
        const int n = r.between(1, 3);
        for (int i = 0; i < n; ++i) {
            format += (i ? " " : "") + fill("w", r) + (r.percent(50) ? "=" : ": ") + r.pick(m_.symbols.conversions);
            args += ", " + fill("id", r);
        }
        // Writes a backslash and an n for the typist to type. A real newline here would break the
        // code line in two.
        const std::string end = r.percent(80) ? "\\n" : "";
        if (r.percent(25)) return "fprintf(stderr, \"" + format + end + "\"" + args + ");";
        return "printf(\"" + format + end + "\"" + args + ");";
    }

    // Templates name their random parts as %{slot}; a slot with a digit after its name, such as
    // %{id1}, stands for the same value wherever it appears in one template. "%{" never occurs in
    // the code itself.
    std::string expand(const std::string& pattern, rng& r) const {
        // Values already given to numbered slots, under the full slot name. The list belongs to
        // this one call, so %{id1} in the next template gets a new value.
        std::vector<std::pair<std::string, std::string>> fixed;
        std::string out;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            // Near the end of the pattern fewer than two characters are compared, and they just do
            // not match, so no bounds test is needed.
            if (pattern.compare(i, 2, "%{") != 0) {
                out += pattern[i];
                continue;
            }
            const std::size_t close = pattern.find('}', i);
            if (close == std::string::npos) fail("internal error: unclosed slot in " + pattern);
            const std::string slot = pattern.substr(i + 2, close - i - 2);
            // Puts i on the closing brace; the loop's own step then moves past it.
            i = close;
            // The digit is part of the key, so %{id1} and %{id2} are drawn separately. The digit
            // is taken off before fill sees the name. "%{id1} = %{id1} + %{n};" may give "count =
            // count + 7;", with the first slot drawn once and then looked up.
            if (!slot.empty() && is_digit(slot.back())) {
                auto known = std::find_if(fixed.begin(), fixed.end(),
                                          [&](const auto& entry) { return entry.first == slot; });
                if (known == fixed.end()) {
                    fixed.push_back({slot, fill(slot.substr(0, slot.size() - 1), r)});
                    // Adding to the vector may move its contents, so the iterator is taken anew.
                    known = fixed.end() - 1;
                }
                out += known->second;
            } else {
                out += fill(slot, r);
            }
        }
        return out;
    }

    std::string hex(int digits, rng& r) const {
        static const char symbols[] = "0123456789ABCDEF";
        std::string s;
        for (int i = 0; i < digits; ++i) s += symbols[r.below(16)];
        return s;
    }

    std::string fill(const std::string& slot, rng& r) const {
        static const std::vector<int> ports = {3000, 5000, 8000, 8080, 8443, 9000};
        // Drawn on every call, also for slots that do not use it. Moving it into the branches
        // would save draws but change all the text made after that point in the stream.
        const std::string& w1 = r.pick(m_.code_words);
        if (slot == "w") return w1;
        if (slot == "W") return capitalised(w1);
        if (slot == "UP") return uppered(w1);
        // Half the identifiers are one word and half are two joined by an underscore. The slots
        // cid and Cls below are the versions without underscores.
        if (slot == "id") return r.percent(50) ? w1 : w1 + "_" + r.pick(m_.code_words);
        if (slot == "cid") return w1 + capitalised(r.pick(m_.code_words));
        if (slot == "Cls") return capitalised(w1) + (r.percent(50) ? capitalised(r.pick(m_.code_words)) : "");
        if (slot == "n") return std::to_string(r.between(1, 99));
        if (slot == "d") return std::to_string(r.between(0, 9));
        if (slot == "k") return std::to_string(r.between(2, 16));
        if (slot == "big") return std::to_string(r.between(100, 9999));
        if (slot == "hex") return hex(2, r);
        if (slot == "hexword") return hex(4, r);
        // hex writes capitals, so the colour digits are lowered here while the other two forms
        // keep them.
        if (slot == "rgb") return lowered(hex(6, r));
        if (slot == "x") return r.pick(m_.symbols.x_names);
        if (slot == "y") return r.pick(m_.symbols.y_names);
        if (slot == "z") return r.pick(m_.symbols.z_names);
        // "[t]otal" matches the process but not the grep that looks for it.
        if (slot == "grep") return "[" + w1.substr(0, 1) + "]" + w1.substr(1);
        if (slot == "type") return r.pick(m_.symbols.types);
        if (slot == "op") return r.pick(m_.symbols.arithmetic);
        if (slot == "ext") return r.pick(m_.symbols.extensions);
        if (slot == "file") return w1 + "." + r.pick(m_.symbols.extensions);
        if (slot == "src") return w1 + "." + r.pick(m_.symbols.code_extensions);
        if (slot == "domain") return r.pick(m_.symbols.domains);
        if (slot == "port") return std::to_string(r.pick(ports));
        if (slot == "user") return lowered(r.pick(m_.names));
        if (slot == "Name") return r.pick(m_.names);
        if (slot == "email") {
            const std::string first = lowered(r.pick(m_.names));
            const std::string last = lowered(r.pick(m_.surnames));
            switch (r.below(3)) {
                case 0: return first + "." + last + "@" + r.pick(m_.symbols.domains);
                case 1: return first + "_" + std::to_string(r.between(1, 99)) + "@" + r.pick(m_.symbols.domains);
                // The first letter of the given name directly before the surname, in lower case
                // like the other two forms.
                default: return first.substr(0, 1) + last + "@" + r.pick(m_.symbols.domains);
            }
        }
        if (slot == "time") return clock_time(5 * r.between(8 * 12, 18 * 12));
        // Reached by a slot name that has no branch above, so a misspelt slot in a template stops
        // the build when that template is drawn.
        fail("internal error: unknown slot %{" + slot + "}");
    }

    const material& m_;
};

// ---------------------------------------------------------------------------------------------
// Lesson 13: random words

std::string random_words(const material& m, std::size_t bytes, rng& r) {
    flow f(r);
    std::string previous;
    // The text may run past bytes by part of a word and a newline. That does no harm, since
    // fill_generated takes it line by line and makes the end to measure itself.
    while (f.size() < bytes) {
        const std::string& w = r.pick(m.words);
        if (w == previous) continue;
        previous = w;
        f.word(w);
    }
    return f.take();
}

// ---------------------------------------------------------------------------------------------
// Lesson 14: capital letters

class capital_drill {
public:
    explicit capital_drill(const material& m) : m_(m) {}

    // One section of a single kind, a few lines long.
    std::string block(rng& r) const {
        flow f(r);
        // Sentences have two chances in seven, the other five kinds one each.
        switch (r.below(7)) {
            case 0:
            case 1: {
                const int n = r.between(4, 7);
                for (int i = 0; i < n; ++i) f.words(sentence(r));
                break;
            }
            case 2: {
                const int n = r.between(3, 5);
                // Each heading stands on a line of its own and is not wrapped, so the length of
                // the topics decides how wide these lines get.
                for (int i = 0; i < n; ++i) f.whole_line(heading(r));
                break;
            }
            case 3: {
                const int n = r.between(3, 6);
                for (int i = 0; i < n; ++i) f.words(acronym_sentence(r));
                break;
            }
            case 4: names_and_places(f, r); break;
            case 5: letter_pairs(f, r); break;
            default: mixed_case(f, r); break;
        }
        return f.take();
    }

private:
    std::string person(rng& r) const { return r.pick(m_.names) + " " + r.pick(m_.surnames); }

    // "the Netherlands" in a sentence, "Netherlands" in a list.
    static std::string bare_country(const city& c) {
        // The first four characters are compared, blank included, so a name that merely begins
        // with those three letters is left whole.
        return c.country.compare(0, 4, "the ") == 0 ? c.country.substr(4) : c.country;
    }

    // Compares by name and draws until the name differs, so a flight does not end where it began.
    // The city list must hold at least two different names.
    std::string other_city(const city& c, rng& r) const {
        for (;;) {
            const city& d = r.pick(m_.cities);
            if (d.name != c.name) return d.name;
        }
    }

    std::string sentence(rng& r) const {
        // The parts shared by several sentences are drawn before the kind is chosen, so they move
        // the stream on even when the sentence makes no use of them.
        const city& c = r.pick(m_.cities);
        const std::string& day = r.pick(m_.weekdays);
        const std::string& month = r.pick(m_.months);
        const std::string a = r.pick(m_.names);
        std::string b = r.pick(m_.names);
        while (b == a) b = r.pick(m_.names);
        switch (r.below(14)) {
            case 0:
                return person(r) + " flew from " + c.name + " to " + other_city(c, r) + " on " + day + ".";
            case 1:
                return "On " + day + ", " + a + " met " + b + " at the " + r.pick(m_.places) + " in " + c.name +
                       ".";
            case 2:
                return "In " + month + ", " + a + " visited " + c.country + " and wrote to " + b +
                       " every week.";
            case 3: return c.name + " is a city in " + c.country + ".";
            case 4: return "Dear " + a + ", thank you for your letter from " + c.name + ".";
            case 5:
                return "Mr " + r.pick(m_.surnames) + " and Dr " + r.pick(m_.surnames) +
                       " will speak at the " + r.pick(m_.places) + " on " + day + ".";
            case 6:
                return "Last " + month + ", the " + r.pick(m_.surnames) + " family moved to " + c.name + ".";
            case 7:
                return "My friend " + a + " lives in " + c.name + ", not far from the " + r.pick(m_.places) +
                       ".";
            case 8: return "Professor " + r.pick(m_.surnames) + " teaches history in " + c.name + ".";
            case 9:
                return "Ask " + a + " or " + b + " about the " + r.pick(m_.acronyms).letters +
                       " report before " + day + ".";
            case 10:
                return "Every " + day + " in " + month + ", " + a + " takes the early train to " + c.name +
                       ".";
            case 11: return a + " and " + b + " spent a week in " + c.name + ", " + c.country + ".";
            case 12:
                return "The " + month + " issue of the " + c.name + " Times has a story about " + person(r) +
                       ".";
            default:
                return "When " + a + " came back from " + c.country + ", " + b +
                       " was waiting at the station.";
        }
    }

    std::string heading(rng& r) const {
        // The topic is placed inside a phrase and title_case is applied to the whole, so a short
        // joining word is treated by its place in the finished heading.
        const std::string& topic = r.pick(m_.topics);
        switch (r.below(12)) {
            case 0: return title_case("notes on " + topic);
            case 1: return title_case("a short guide to " + topic);
            case 2: return title_case("the art of " + topic);
            case 3: return title_case("in praise of " + topic);
            case 4: return title_case(topic + " for beginners");
            case 5: return title_case(topic + " in " + r.pick(m_.cities).name);
            case 6: return title_case("ten tips for " + topic);
            case 7: return title_case("what I learned about " + topic);
            case 8: return "Chapter " + std::to_string(r.between(1, 24)) + ": " + title_case(topic);
            case 9: return title_case("the story of " + topic);
            case 10: return title_case(topic + ": questions and answers");
            default: return title_case("a year of " + topic);
        }
    }

    std::string acronym_sentence(rng& r) const {
        const acronym& a = r.pick(m_.acronyms);
        const acronym& b = r.pick(m_.acronyms);
        switch (r.below(4)) {
            case 0: return a.letters + " stands for " + a.meaning + ".";
            case 1: return "You will often see " + a.letters + ", short for " + a.meaning + ".";
            case 2:
                return "The " + a.letters + " and the " + b.letters + " are on page " +
                       std::to_string(r.between(2, 300)) + ".";
            default: {
                std::vector<std::string> list;
                while (list.size() < 4) {
                    const std::string& l = r.pick(m_.acronyms).letters;
                    // Compared by the letters, so two entries with the same letters and different
                    // meanings count as one. The loop needs four different ones to end.
                    if (std::find(list.begin(), list.end(), l) == list.end()) list.push_back(l);
                }
                return "Learn these: " + list[0] + ", " + list[1] + ", " + list[2] + " and " + list[3] + ".";
            }
        }
    }

    void names_and_places(flow& f, rng& r) const {
        // The items follow one another with commas and the last closes with a full stop, so the
        // block reads as one long list. A name of several words may be split between lines.
        const int n = r.between(10, 20);
        for (int i = 0; i < n; ++i) {
            std::string item;
            switch (r.below(3)) {
                case 0: item = person(r); break;
                case 1: item = r.pick(m_.cities).name; break;
                default: item = bare_country(r.pick(m_.cities)); break;
            }
            f.words(item + (i + 1 == n ? "." : ","));
        }
    }

    void letter_pairs(flow& f, rng& r) const {
        // Half the time the block goes through the alphabet in pairs from a random letter and
        // starts over after z: from y it runs Yy, Zz, Aa. Otherwise it repeats single capitals two
        // or three times, as in QQ or TTT.
        if (r.percent(50)) {
            const int start = r.between(0, 25);
            const int n = r.between(18, 40);
            for (int i = 0; i < n; ++i) {
                const char c = static_cast<char>('a' + (start + i) % 26);
                f.word(std::string(1, upper(c)) + c);
            }
        } else {
            const int n = r.between(18, 40);
            for (int i = 0; i < n; ++i) {
                const char c = upper(static_cast<char>('a' + r.below(26)));
                f.word(std::string(static_cast<std::size_t>(r.between(2, 3)), c));
            }
        }
    }

    void mixed_case(flow& f, rng& r) const {
        const int n = r.between(14, 26);
        for (int i = 0; i < n; ++i) {
            // Beside the ready-made entries, two code words are joined as in fileName or FileName,
            // and an ordinary word is given a capital, so capitals turn up both inside and at the
            // start of words.
            switch (r.below(4)) {
                case 0: f.word(r.pick(m_.mixed_case)); break;
                case 1: f.word(r.pick(m_.code_words) + capitalised(r.pick(m_.code_words))); break;
                case 2:
                    f.word(capitalised(r.pick(m_.code_words)) + capitalised(r.pick(m_.code_words)));
                    break;
                default: f.word(capitalised(r.pick(m_.words))); break;
            }
        }
    }

    const material& m_;
};

// ---------------------------------------------------------------------------------------------
// Lesson 15 and the tail: a mix of everything

std::string mixed_text(const material& m, std::size_t size, int stream) {
    // Each kind of drill draws from its own stream, so the mix does not disturb the lessons.
    rng r = stream_for(stream, 1);
    // Each purpose is the number of the lesson whose drill the stream feeds, and 1 belongs to the
    // stream that makes the choices. The lessons themselves use purpose 0, so none of these
    // repeats a lesson's draws.
    rng beginner_r = stream_for(stream, 2);
    rng numbers_r = stream_for(stream, 5);
    rng symbols_r = stream_for(stream, 8);
    rng words_r = stream_for(stream, 13);
    rng capitals_r = stream_for(stream, 14);
    const beginner_drill beginner(m);
    const number_drill numbers(m);
    const symbol_drill symbols(m);
    const capital_drill capitals(m);

    // The lambdas refer to the drills and streams above, so they may be called only while this
    // function runs; fill_generated is done with them before it returns.
    std::vector<block_source> drills;
    drills.emplace_back([&]() {
        // One more than the number of stages, so common words come up as often as any single
        // stage.
        const std::size_t stage = static_cast<std::size_t>(beginner_r.below(beginner.stage_count() + 1));
        if (stage == beginner.stage_count()) return beginner.common_words(400, beginner_r);
        return beginner.stage_text(stage, 400, beginner_r);
    });
    drills.emplace_back([&]() { return numbers.block(numbers_r); });
    drills.emplace_back([&]() { return symbols.block(symbols_r); });
    drills.emplace_back([&]() { return random_words(m, 300, words_r); });
    drills.emplace_back([&]() { return capitals.block(capitals_r); });

    std::vector<int> authored_lessons;
    // Taken from the table of sources, so the lesson numbers picked below are those that have
    // pieces loaded.
    for (const authored_source& s : authored_sources) authored_lessons.push_back(s.lesson);

    const block_source next = [&]() {
        if (r.percent(50)) {
            const std::vector<std::string>& pieces = m.authored[r.pick(authored_lessons)];
            // Pieces are kept without their last newline, and fill_generated stops the build on a
            // block that does not end its line.
            return r.pick(pieces) + "\n";
        }
        // Half the blocks get here and the five drills share them evenly, so each drill makes
        // about one block in ten.
        return drills[static_cast<std::size_t>(r.below(drills.size()))]();
    };
    return fill_generated(size, next, m, r, false);
}

// ---------------------------------------------------------------------------------------------
// Putting the file together

std::size_t region_end(int lesson) {  // lesson 1..15
    // Lesson numbers start at 1 and the table at 0, so lesson_table[lesson] is the entry after
    // this lesson's own, and its offset is where this one ends. The last lesson has no such entry
    // and ends where the tail begins.
    const std::int64_t end =
        lesson < lesson_count ? lesson_table[lesson].offset : lesson_file_size - lesson_tail_length;
    return static_cast<std::size_t>(end);
}

// The promises every region keeps; checked here so a rule change cannot quietly break them.
void check_region(const std::string& text, std::size_t size, const std::string& what) {
    if (text.size() != size)
        fail(what + " came out " + std::to_string(text.size()) + " bytes instead of " + std::to_string(size));
    // A mark such as # is accepted at the start; a blank or an empty line is not.
    if (text.empty() || is_blank(text[0]) || text[0] == '\n') fail(what + " does not start on a word");
    if (text.back() != '\n') fail(what + " does not end with a newline");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '\n' && (c < 32 || c > 126)) fail(what + " holds a byte that cannot be typed");
        // Runs of blanks are allowed only as indentation at the start of a line.
        if (i > 0 && is_blank(text[i]) && is_blank(text[i - 1])) {
            // Goes back to the first blank of the run. If a newline stands before it the run is
            // indentation. The run cannot begin the text, as a leading blank was refused above.
            std::size_t j = i;
            while (j > 0 && is_blank(text[j - 1])) --j;
            if (j > 0 && text[j - 1] != '\n') fail(what + " has a run of blanks inside a line");
        }
    }
}

std::string build(const material& m) {
    std::string file;
    file.reserve(static_cast<std::size_t>(lesson_file_size));
    for (int lesson = 1; lesson <= lesson_count; ++lesson) {
        // The bytes laid down so far equal this lesson's offset: the first offset is 0, and
        // check_region has confirmed the size of each region before it was added.
        const std::size_t size = region_end(lesson) - file.size();
        // The same generator feeds the lesson's blocks and the closing lines. A new one is made
        // for each lesson, so how much one lesson draws has no effect on the next.
        rng r = stream_for(lesson);
        std::string text;
        switch (lesson) {
            case 1: text = beginner_lesson(m, size, r); break;
            case 5: {
                const number_drill drill(m);
                text = fill_generated(
                    size, [&]() { return drill.block(r); }, m, r, false);
                break;
            }
            case 8: {
                const symbol_drill drill(m);
                text = fill_generated(
                    size, [&]() { return drill.block(r); }, m, r, false);
                break;
            }
            case 13:
                text = fill_generated(
                    size, [&]() { return random_words(m, 5000, r); }, m, r, false);
                break;
            case 14: {
                const capital_drill drill(m);
                // The closing lines of this lesson are made of capitalised words, so its practice
                // of capitals goes on to the last byte.
                text = fill_generated(
                    size, [&]() { return drill.block(r); }, m, r, true);
                break;
            }
            case 15: text = mixed_text(m, size, lesson); break;
            default: text = fill_authored(m.authored[lesson], size, r); break;
        }
        // Checked before it is added, because an error in size would move all later regions away
        // from their offsets in lesson_table.
        check_region(text, size, "lesson " + std::to_string(lesson));
        file += text;
    }
    const std::size_t tail = static_cast<std::size_t>(lesson_tail_length);
    // The tail is mixed like lesson 15 but from stream number 16, so it does not repeat that
    // lesson's choices. With it the file reaches lesson_file_size.
    std::string text = mixed_text(m, tail, lesson_count + 1);
    check_region(text, tail, "the tail");
    file += text;
    return file;
}

// Written beside the target and renamed over it, so a reader never sees half a file.
void write_atomically(const fs::path& target, const std::string& bytes) {
    fs::path temporary = target;
    // Adds to the file name and not a new path component, so "a.txt" becomes "a.txt.tmp" in the
    // same folder. Renaming there stays within one file system.
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) fail("cannot create " + temporary.string());
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Bytes may still be in the stream's buffer, and a full disk may show only when they are
        // written out. Closing first makes the test below cover them, and the file is closed
        // before it is renamed.
        out.close();
        if (!out) {
            // A failure to remove the partial file is passed over, so the message reports the
            // write that failed.
            std::error_code ignored;
            fs::remove(temporary, ignored);
            fail("cannot write " + temporary.string());
        }
    }
    std::error_code error;
    // This overload reports through error and does not throw, which leaves the chance to remove
    // the temporary file before stopping.
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fail("cannot move " + temporary.string() + " to " + target.string() + ": " + error.message());
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Inside the try block, so wrong usage is printed and ends with status 1 in the same way
        // as any other failure.
        if (argc != 3) fail("usage: make_lessons <lessons-dir> <output-file>");
        const material m = load(argv[1]);
        // The whole text is built and checked in memory before write_atomically starts. A build
        // that fails leaves no temporary file and an existing output as it was.
        write_atomically(argv[2], build(m));
        return 0;
    } catch (const build_error& e) {
        std::fprintf(stderr, "make_lessons: %s\n", e.message.c_str());
    } catch (const std::exception& e) {
        // build_error is not derived from std::exception, so both handlers are needed. This one
        // covers what the library throws, such as a lack of memory. Both go on to the return of 1.
        std::fprintf(stderr, "make_lessons: %s\n", e.what());
    }
    return 1;
}
