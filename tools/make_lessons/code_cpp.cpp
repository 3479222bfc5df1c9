// C++ programs for lesson 12: functions over a vector, most of them drawn afresh (code_model.hpp),
// now and then one of the fixed kind below written with the standard algorithms, and a main that
// runs them on data of its own. Clean under g++ -Wall -Wextra.
#include <algorithm>
#include <string>
#include <vector>

#include "tools/make_lessons/code_generators.hpp"
#include "tools/make_lessons/code_model.hpp"
#include "tools/make_lessons/code_names.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

// @T@ the element type.
const std::vector<code_function> vector_functions = {
    {"total_of|sum_@items@|add_up", "adds up the @items@",
     "@T@ @fn@(const std::vector<@T@>& @items@) {\n    return std::accumulate(@items@.begin(), @items@.end(), @T@{});\n}\n",
     "    std::cout << \"total of the @items@: \" << @fn@(@items@) << '\\n';\n", "#include <numeric>\n", false},
    {"largest_@item@|highest_@item@|max_of", "finds the largest @item@",
     "// The vector must not be empty.\n@T@ @fn@(const std::vector<@T@>& @items@) {\n"
     "    return *std::max_element(@items@.begin(), @items@.end());\n}\n",
     "    std::cout << \"largest @item@: \" << @fn@(@items@) << '\\n';\n", "#include <algorithm>\n", false},
    {"mean_@item@|average_of|mean_of", "works out the mean @item@",
     "double @fn@(const std::vector<@T@>& @items@) {\n    if (@items@.empty()) {\n        return 0.0;\n    }\n"
     "    const double @acc@ = std::accumulate(@items@.begin(), @items@.end(), 0.0);\n"
     "    return @acc@ / static_cast<double>(@items@.size());\n}\n",
     "    std::cout << \"mean @item@: \" << @fn@(@items@) << '\\n';\n", "#include <numeric>\n", false},
    {"count_above|count_over|how_many_above", "counts the @items@ above a limit",
     "std::size_t @fn@(const std::vector<@T@>& @items@, @T@ @limit@) {\n"
     "    return static_cast<std::size_t>(std::count_if(@items@.begin(), @items@.end(),\n"
     "                                                  [@limit@](@T@ @item@) { return @item@ > @limit@; }));\n}\n",
     "    std::cout << \"@items@ above @L@: \" << @fn@(@items@, @L@) << '\\n';\n", "#include <algorithm>\n", false},
    {"sorted_@items@|sorted_copy|in_order", "sorts a copy of the @items@",
     "std::vector<@T@> @fn@(std::vector<@T@> @items@) {\n    std::sort(@items@.begin(), @items@.end());\n    return @items@;\n}\n",
     "    print(@fn@(@items@));\n", "#include <algorithm>\n", false},
    {"reversed_@items@|reversed|backwards", "reverses a copy of the @items@",
     "std::vector<@T@> @fn@(const std::vector<@T@>& @items@) {\n    return {@items@.rbegin(), @items@.rend()};\n}\n",
     "    print(@fn@(@items@));\n", "", false},
    {"spread_of|range_of|@item@_span", "measures the spread of the @items@",
     "@T@ @fn@(const std::vector<@T@>& @items@) {\n    const auto [low, high] = std::minmax_element(@items@.begin(), @items@.end());\n"
     "    return *high - *low;\n}\n",
     "    std::cout << \"spread of the @items@: \" << @fn@(@items@) << '\\n';\n", "#include <algorithm>\n", false},
    {"running_totals|prefix_sums|cumulative", "keeps a running total of the @items@",
     "std::vector<@T@> @fn@(const std::vector<@T@>& @items@) {\n    std::vector<@T@> totals(@items@.size());\n"
     "    std::partial_sum(@items@.begin(), @items@.end(), totals.begin());\n    return totals;\n}\n",
     "    print(@fn@(@items@));\n", "#include <numeric>\n", false},
    {"contains_@item@|holds|has_@item@", "searches the sorted @items@",
     "// A binary search, so the @items@ must be sorted.\nbool @fn@(const std::vector<@T@>& @items@, @T@ wanted) {\n"
     "    return std::binary_search(@items@.begin(), @items@.end(), wanted);\n}\n",
     "    std::vector<@T@> sorted = @items@;\n    std::sort(sorted.begin(), sorted.end());\n"
     "    std::cout << std::boolalpha << \"holds @W@: \" << @fn@(sorted, @W@) << '\\n';\n", "#include <algorithm>\n", true},
    {"distinct_@items@|without_repeats|unique_@items@", "keeps one of each @item@",
     "std::vector<@T@> @fn@(std::vector<@T@> @items@) {\n    std::sort(@items@.begin(), @items@.end());\n"
     "    @items@.erase(std::unique(@items@.begin(), @items@.end()), @items@.end());\n    return @items@;\n}\n",
     "    print(@fn@(@items@));\n", "#include <algorithm>\n", true},
    {"drop_below|remove_below|keep_at_least", "drops the @items@ below a limit",
     "void @fn@(std::vector<@T@>& @items@, @T@ @limit@) {\n"
     "    @items@.erase(std::remove_if(@items@.begin(), @items@.end(), [@limit@](@T@ @item@) { return @item@ < @limit@; }),\n"
     "                  @items@.end());\n}\n",
     "    std::vector<@T@> kept = @items@;\n    @fn@(kept, @L@);\n    print(kept);\n", "#include <algorithm>\n", false},
    {"tally|frequencies|count_each", "counts how often each @item@ occurs",
     "std::map<@T@, int> @fn@(const std::vector<@T@>& @items@) {\n    std::map<@T@, int> counts;\n"
     "    for (@T@ @item@ : @items@) {\n        ++counts[@item@];\n    }\n    return counts;\n}\n",
     "    for (const auto& [value, times] : @fn@(@items@)) {\n        std::cout << value << \" x\" << times << '\\n';\n    }\n",
     "#include <map>\n", true},
    {"median_@item@|middle_of|median_of", "finds the median @item@",
     "// Takes a copy, since nth_element reorders what it is given.\ndouble @fn@(std::vector<@T@> @items@) {\n"
     "    const auto middle = @items@.begin() + static_cast<std::ptrdiff_t>(@items@.size() / 2);\n"
     "    std::nth_element(@items@.begin(), middle, @items@.end());\n    if (@items@.size() % 2 == 1) {\n"
     "        return *middle;\n    }\n    const @T@ below = *std::max_element(@items@.begin(), middle);\n"
     "    return (below + *middle) / 2.0;\n}\n",
     "    std::cout << \"median @item@: \" << @fn@(@items@) << '\\n';\n", "#include <algorithm>\n#include <cstddef>\n", false},
    {"index_of|find_@item@|position_of", "looks for one @item@",
     "std::optional<std::size_t> @fn@(const std::vector<@T@>& @items@, @T@ wanted) {\n"
     "    const auto it = std::find(@items@.begin(), @items@.end(), wanted);\n    if (it == @items@.end()) {\n"
     "        return std::nullopt;\n    }\n    return static_cast<std::size_t>(it - @items@.begin());\n}\n",
     "    if (const auto at = @fn@(@items@, @W@)) {\n        std::cout << \"@W@ is at \" << *at << '\\n';\n"
     "    } else {\n        std::cout << \"no @item@ of @W@\\n\";\n    }\n", "#include <algorithm>\n#include <optional>\n", true},
    {"scaled|scale_@items@|times", "scales every @item@ by a factor",
     "std::vector<@T@> @fn@(const std::vector<@T@>& @items@, @T@ factor) {\n    std::vector<@T@> out;\n"
     "    out.reserve(@items@.size());\n    std::transform(@items@.begin(), @items@.end(), std::back_inserter(out),\n"
     "                   [factor](@T@ @item@) { return @item@ * factor; });\n    return out;\n}\n",
     "    print(@fn@(@items@, @K@));\n", "#include <algorithm>\n#include <iterator>\n", false},
};

// These entries work on numbers or a phrase: no body names @T@ or @items@, so they fit a program
// of whatever element type. The function's own name is @g@ here, where the table above has @fn@.
// The caesar entry takes the remainder twice because % keeps the sign of its left operand: 'a'
// shifted by -3 gives -3, then 23, hence 'x', which is how the second call, with -@E@, brings the
// phrase back. The palindrome entry compares only the first half with the reversed letters, so the
// middle letter of an odd count needs no partner.
const std::vector<code_function> extras = {
    {"gcd|common_divisor|greatest_divisor", "the greatest common divisor of two numbers",
     "constexpr unsigned @g@(unsigned a, unsigned b) {\n    while (b != 0) {\n        const unsigned r = a % b;\n"
     "        a = b;\n        b = r;\n    }\n    return a;\n}\n",
     "    std::cout << \"gcd(@X@, @Y@) = \" << @g@(@X@, @Y@) << '\\n';\n", "", false},
    {"is_prime|prime|has_no_divisor", "whether a number is prime",
     "constexpr bool @g@(unsigned long value) {\n    if (value < 2) {\n        return false;\n    }\n"
     "    for (unsigned long d = 2; d * d <= value; ++d) {\n        if (value % d == 0) {\n            return false;\n"
     "        }\n    }\n    return true;\n}\n",
     "    std::cout << @X@ << (@g@(@X@) ? \" is prime\\n\" : \" is not prime\\n\");\n", "", false},
    {"digit_sum|sum_of_digits|add_digits", "the sum of the digits of a number",
     "int @g@(long value) {\n    int @acc@ = 0;\n    for (value = std::labs(value); value > 0; value /= 10) {\n"
     "        @acc@ += static_cast<int>(value % 10);\n    }\n    return @acc@;\n}\n",
     "    std::cout << \"digits of @X@ add up to \" << @g@(@X@) << '\\n';\n", "#include <cstdlib>\n", false},
    {"fibonacci|fib|nth_fibonacci", "a Fibonacci number",
     "constexpr unsigned long long @g@(unsigned count) {\n    unsigned long long a = 0;\n    unsigned long long b = 1;\n"
     "    for (unsigned @i@ = 0; @i@ < count; ++@i@) {\n        const unsigned long long next = a + b;\n        a = b;\n"
     "        b = next;\n    }\n    return a;\n}\n",
     "    static_assert(@g@(10) == 55);\n    std::cout << \"fibonacci(@S@) = \" << @g@(@S@) << '\\n';\n", "", false},
    {"is_palindrome|reads_both_ways|palindrome", "whether a phrase reads the same both ways",
     "bool @g@(std::string_view @text@) {\n    std::string letters;\n    for (const char @ch@ : @text@) {\n"
     "        if (std::isalpha(static_cast<unsigned char>(@ch@))) {\n"
     "            letters += static_cast<char>(std::tolower(static_cast<unsigned char>(@ch@)));\n        }\n    }\n"
     "    return std::equal(letters.begin(), letters.begin() + static_cast<std::ptrdiff_t>(letters.size() / 2), letters.rbegin());\n}\n",
     "    std::cout << std::boolalpha << \"\\\"@P@\\\" is a palindrome: \" << @g@(\"@P@\") << '\\n';\n",
     "#include <algorithm>\n#include <cctype>\n#include <cstddef>\n#include <string>\n#include <string_view>\n", false},
    {"count_vowels|vowels_in|vowel_count", "the vowels in a phrase",
     "std::size_t @g@(std::string_view @text@) {\n    return static_cast<std::size_t>(std::count_if(@text@.begin(), @text@.end(), [](char @ch@) {\n"
     "        return std::string_view(\"aeiouAEIOU\").find(@ch@) != std::string_view::npos;\n    }));\n}\n",
     "    std::cout << \"vowels: \" << @g@(\"@P@\") << '\\n';\n", "#include <algorithm>\n#include <string_view>\n", false},
    {"word_counts|count_words|tally_words", "how often each word occurs in a phrase",
     "std::map<std::string, int> @g@(const std::string& @text@) {\n    std::map<std::string, int> counts;\n"
     "    std::istringstream in(@text@);\n    for (std::string word; in >> word;) {\n        ++counts[word];\n    }\n"
     "    return counts;\n}\n",
     "    for (const auto& [word, times] : @g@(\"@P@\")) {\n        std::cout << word << ' ' << times << '\\n';\n    }\n",
     "#include <map>\n#include <sstream>\n#include <string>\n", false},
    {"initials|acronym|first_letters", "the first letters of the words in a phrase",
     "std::string @g@(const std::string& @text@) {\n    std::string out;\n    std::istringstream in(@text@);\n"
     "    for (std::string word; in >> word;) {\n        out += static_cast<char>(std::toupper(static_cast<unsigned char>(word.front())));\n"
     "    }\n    return out;\n}\n",
     "    std::cout << \"initials: \" << @g@(\"@P@\") << '\\n';\n", "#include <cctype>\n#include <sstream>\n#include <string>\n", false},
    {"longest_word|widest_word|biggest_word", "the longest word in a phrase",
     "std::string @g@(const std::string& @text@) {\n    std::istringstream in(@text@);\n    std::string @best@;\n"
     "    for (std::string word; in >> word;) {\n        if (word.size() > @best@.size()) {\n            @best@ = word;\n        }\n"
     "    }\n    return @best@;\n}\n",
     "    std::cout << \"longest word: \" << @g@(\"@P@\") << '\\n';\n", "#include <sstream>\n#include <string>\n", false},
    {"caesar|shift_letters|rotate_text", "a phrase with its letters shifted along the alphabet",
     "std::string @g@(std::string @text@, int shift) {\n    for (char& @ch@ : @text@) {\n        if (@ch@ >= 'a' && @ch@ <= 'z') {\n"
     "            @ch@ = static_cast<char>('a' + ((@ch@ - 'a' + shift) % 26 + 26) % 26);\n        }\n    }\n    return @text@;\n}\n",
     "    const std::string secret = @g@(\"@P@\", @E@);\n    std::cout << secret << '\\n' << @g@(secret, -@E@) << '\\n';\n",
     "#include <string>\n", false},
};

// What the programs use of each header, to say so beside its include line.
const std::vector<header_uses> header_names = {
    {"#include <algorithm>",
     "std::max std::min std::max_element std::min_element std::count_if std::sort std::reverse std::unique "
     "std::remove_if std::find std::binary_search std::minmax_element std::nth_element std::transform std::copy "
     "std::equal"},
    {"#include <cctype>", "std::isalpha std::tolower std::toupper"},
    {"#include <cmath>", "std::sqrt std::hypot std::pow std::floor std::ceil std::fmax std::fmin std::lround std::abs"},
    {"#include <cstddef>", "std::size_t std::ptrdiff_t"},
    {"#include <cstdlib>", "std::abs std::labs"},
    {"#include <iterator>", "std::ostream_iterator std::back_inserter"},
    {"#include <map>", "std::map"},
    {"#include <numeric>", "std::accumulate std::partial_sum"},
    {"#include <optional>", "std::optional std::nullopt"},
    {"#include <sstream>", "std::istringstream"},
    {"#include <string>", "std::string"},
    {"#include <string_view>", "std::string_view"},
};

}  // namespace

// Builds the program as text in three stages. First the bindings are filled, since the templates
// take their types, names and constants from them. Then the functions and their calls are composed
// into parts. Last the pieces are put in order: includes, helper, functions, main. The stages
// cannot be swapped: the choice of helper depends on the finished calls, and the notes on the
// includes depend on the finished body. The draws all come from r, so moving one changes what the
// later ones receive.
std::string cpp_program(rng& r) {
    // One subject serves the whole program: its names, the choice of a fractional type and the
    // summary come from the same s, so they agree with each other.
    const subject& s = pick_subject(r);
    bindings b = program_names(r, s);
    const bool fractional = s.fractional;
    // The && means a fractional subject makes no draw here and is never wide. Of the whole-number
    // programs, about three in ten use long.
    const bool wide = !fractional && r.percent(30);
    // The functions, the print helper and the vector in main all take their element type from this
    // one binding, so their signatures match.
    b.set("T", fractional ? "double" : wide ? "long" : "int");
    // Drawn once and used for both the data and the summary. It must stay above zero: fixed bodies
    // such as largest, spread and median dereference an iterator into the vector without testing
    // for an empty one.
    const int count = r.between(6, 11);
    const words values = data_values(r, fractional, count);
    b.set("V", joined(values, ", "));
    // The limit is kept as text because it is pasted into the calls, both as an argument and
    // inside a printed label. A long program needs no suffix on it, since the parameter is
    // declared @T@ and a plain integer converts.
    b.set("L", fractional ? decimal(r, 10, 60) : std::to_string(r.between(20, 150)));
    // Starting at 2 keeps the scaled function visible in the output, as a factor of 1 would print
    // the data unchanged.
    const int factor = r.between(2, 9);
    b.set("K", std::to_string(factor));
    // At most one function of the fixed kind, whose body is the same wherever it stands; the
    // rest are drawn afresh, their statements and calls with them.
    const int wanted = r.percent(20) ? 1 : 0;
    // This call creates parts, so it comes before the drawn functions are added. It needs T, V, L
    // and K bound already, because the fixed templates and their calls use those markers. The
    // values go in as the same strings that main's initialiser is made of.
    composition parts = compose(r, b, vector_functions, extras, wanted, fractional, values, "999", "\n", 10);
    // The return value, if there is one, is not used: the three or four drawn functions reach the
    // program through parts, beside whatever compose put there.
    compose_drawn_functions(r, code_language::cpp, b, s, r.between(3, 4), "\n", parts);

    // A separate copy, because the print helper may be put in front of it below while parts itself
    // still goes to program_summary.
    std::string definitions = parts.definitions;
    // Both headers are needed whatever is drawn, as main always declares a std::vector and the
    // print helper and the fixed calls write to std::cout.
    words includes = {"#include <iostream>", "#include <vector>"};
    // Looks at the text of the calls, so it has to run after both compose steps, and a call
    // template must spell the helper exactly this way to get it. Leaving the helper out when
    // nothing calls it also matters for the warnings: g++ -Wall reports an unused function in an
    // unnamed namespace.
    if (parts.calls.find("print(") != std::string::npos) {
        // The helper is written one of three ways, in the program's own names, so that it is not
        // the same text in every program that prints a list.
        switch (r.below(3)) {
            case 0:
                // Put in front of the other definitions, so that print is declared before anything
                // that could call it. This form writes the space before each value but the first:
                // 4, 7 and 9 come out as "4 7 9", with nothing trailing.
                definitions = expand("\nvoid print(const std::vector<@T@>& @items@) {\n"
                                     "    for (std::size_t @i@ = 0; @i@ < @items@.size(); ++@i@) {\n"
                                     "        std::cout << (@i@ == 0 ? \"\" : \" \") << @items@[@i@];\n    }\n"
                                     "    std::cout << '\\n';\n}\n",
                                     b) +
                              definitions;
                // Needed for the std::size_t index, which only this form of the helper uses.
                includes.push_back("#include <cstddef>");
                break;
            case 1:
                // The gap starts empty and becomes a comma after the first value, giving "4, 7, 9"
                // without an index or a test in the loop. It needs no header beyond the two
                // already listed.
                definitions = expand("\nvoid print(const std::vector<@T@>& @items@) {\n    const char* gap = \"\";\n"
                                     "    for (const @T@ @item@ : @items@) {\n        std::cout << gap << @item@;\n"
                                     "        gap = \", \";\n    }\n    std::cout << '\\n';\n}\n",
                                     b) +
                              definitions;
                break;
            default:
                // An std::ostream_iterator writes its separator after every value, the last
                // included, so 4, 7 and 9 give "4 7 9 " with a space before the line end.
                definitions = expand("\nvoid print(const std::vector<@T@>& @items@) {\n"
                                     "    std::copy(@items@.begin(), @items@.end(), std::ostream_iterator<@T@>(std::cout, \" \"));\n"
                                     "    std::cout << '\\n';\n}\n",
                                     b) +
                              definitions;
                includes.push_back("#include <algorithm>");
                includes.push_back("#include <iterator>");
                break;
        }
    }
    // A template may need several headers, held as lines of one string, so the needs are joined
    // into a block of lines before they are added to the list.
    add_lines(includes, joined(parts.needs, "\n"));
    // The lines share the same opening, so this orders them by header name. <string> comes before
    // <string_view>, because '>' sorts below '_'. Sorting removes no repeated line; it only puts
    // equal ones side by side.
    std::sort(includes.begin(), includes.end());

    // The helpers of one program in a namespace of no name, or as plain functions, as small
    // programs have them either way.
    const bool unnamed_namespace = r.percent(60);
    // Only the helpers go inside the namespace. main is added afterwards and stays global in both
    // forms, as the language requires, and it can still call the helpers by their plain names,
    // since members of an unnamed namespace are visible in the scope around it.
    std::string body = unnamed_namespace ? "\nnamespace {\n" + definitions + "\n} // namespace\n" : definitions;
    // The vector is const, so a call that has to change data works on a copy: the template that
    // drops values below a limit first makes kept, and the binary search first makes sorted.
    body += expand("\nint main() {\n    const std::vector<@T@> @items@{@V@};\n", b);
    // Added without expand, so the markers in the calls must have been filled in by the compose
    // steps. The same holds for the definitions.
    body += parts.calls;
    body += "}";
    // The summary must be a single line, because only its start gets the comment sign. It uses the
    // same count as the data, so a number it quotes matches the vector.
    const std::string summary = "// " + program_summary(r, parts, count, s) + "\n";
    // The includes are annotated last because with_uses is given the body, against which the names
    // listed in header_names can be matched. A template that brings in a new std name should
    // therefore have that name in the table as well.
    return headed_program(r, summary, with_uses(includes, header_names, body, "// ", ""), body);
}

}  // namespace make_lessons
