// C programs for lesson 9: functions over an array, most of them drawn afresh (code_model.hpp),
// now and then one of the fixed kind below on an array, a number or a string, and a main that
// runs them on data of its own. Everything is clean under gcc -Wall -Wextra.
#include <algorithm>
#include <string>
#include <vector>

#include "tools/make_lessons/code_generators.hpp"
#include "tools/make_lessons/code_model.hpp"
#include "tools/make_lessons/code_names.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

// @T@ is the element type, @F@ its printf conversion, @fn@ the function's name.
const std::vector<code_function> array_functions = {
    {"sum_@items@|total_of|add_up", "adds up the @items@",
     "static @T@ @fn@(const @T@ *@items@, size_t @n@)\n{\n    @T@ @acc@ = 0;\n\n"
     "    for (size_t @i@ = 0; @i@ < @n@; @i@++)\n        @acc@ += @items@[@i@];\n    return @acc@;\n}\n",
     "    printf(\"total of the @items@: %@F@\\n\", @fn@(@items@, @n@));\n", "", false},
    {"largest_@item@|max_of|highest_@item@", "finds the largest of the @items@",
     "/* The caller guarantees at least one @item@. */\nstatic @T@ @fn@(const @T@ *@items@, size_t @n@)\n{\n"
     "    @T@ @best@ = @items@[0];\n\n    for (size_t @i@ = 1; @i@ < @n@; @i@++) {\n"
     "        if (@items@[@i@] > @best@)\n            @best@ = @items@[@i@];\n    }\n    return @best@;\n}\n",
     "    printf(\"largest @item@: %@F@\\n\", @fn@(@items@, @n@));\n", "", false},
    {"smallest_@item@|min_of|lowest_@item@", "finds the smallest of the @items@",
     "static @T@ @fn@(const @T@ *@items@, size_t @n@)\n{\n    @T@ @best@ = @items@[0];\n\n"
     "    for (size_t @i@ = 1; @i@ < @n@; @i@++)\n        if (@items@[@i@] < @best@)\n"
     "            @best@ = @items@[@i@];\n    return @best@;\n}\n",
     "    printf(\"smallest @item@: %@F@\\n\", @fn@(@items@, @n@));\n", "", false},
    {"count_high|count_over|count_above", "counts the @items@ above a limit",
     "static size_t @fn@(const @T@ *@items@, size_t @n@, @T@ @limit@)\n{\n    size_t @acc@ = 0;\n\n"
     "    for (size_t @i@ = 0; @i@ < @n@; @i@++) {\n        if (@items@[@i@] > @limit@)\n"
     "            @acc@++;\n    }\n    return @acc@;\n}\n",
     "    printf(\"@items@ above @L@: %zu\\n\", @fn@(@items@, @n@, @L@));\n", "", false},
    {"mean_@item@|average_of|mean_of", "works out the mean @item@",
     "static double @fn@(const @T@ *@items@, size_t @n@)\n{\n    double @acc@ = 0.0;\n\n"
     "    if (@n@ == 0)\n        return 0.0;\n    for (size_t @i@ = 0; @i@ < @n@; @i@++)\n"
     "        @acc@ += @items@[@i@];\n    return @acc@ / (double)@n@;\n}\n",
     "    printf(\"mean @item@: %.2f\\n\", @fn@(@items@, @n@));\n", "", false},
    {"reverse_@items@|reverse|flip_@items@", "reverses the @items@ in place",
     "static void @fn@(@T@ *@items@, size_t @n@)\n{\n    if (@n@ < 2)\n        return;\n"
     "    for (size_t @i@ = 0, @j@ = @n@ - 1; @i@ < @j@; @i@++, @j@--) {\n        @T@ tmp = @items@[@i@];\n"
     "        @items@[@i@] = @items@[@j@];\n        @items@[@j@] = tmp;\n    }\n}\n",
     "    @fn@(@items@, @n@);\n    print_@items@(@items@, @n@);\n", "", false},
    {"sort_@items@|insertion_sort|sort_up", "sorts the @items@ by insertion",
     "/* Insertion sort: quick for the few @items@ a program like this keeps. */\n"
     "static void @fn@(@T@ *@items@, size_t @n@)\n{\n    for (size_t @i@ = 1; @i@ < @n@; @i@++) {\n"
     "        @T@ key = @items@[@i@];\n        size_t @j@ = @i@;\n\n        while (@j@ > 0 && @items@[@j@ - 1] > key) {\n"
     "            @items@[@j@] = @items@[@j@ - 1];\n            @j@--;\n        }\n        @items@[@j@] = key;\n    }\n}\n",
     "    @fn@(@items@, @n@);\n    print_@items@(@items@, @n@);\n", "", false},
    {"is_sorted|in_order|ascending", "checks whether the @items@ are in order",
     "static bool @fn@(const @T@ *@items@, size_t @n@)\n{\n    for (size_t @i@ = 1; @i@ < @n@; @i@++) {\n"
     "        if (@items@[@i@ - 1] > @items@[@i@])\n            return false;\n    }\n    return true;\n}\n",
     "    printf(\"@items@ in order: %s\\n\", @fn@(@items@, @n@) ? \"yes\" : \"no\");\n", "#include <stdbool.h>\n", false},
    {"find|index_of|position_of", "looks for one @item@",
     "/* The index of the first match, or -1 when there is none. */\nstatic long @fn@(const @T@ *@items@, size_t @n@, @T@ wanted)\n{\n"
     "    for (size_t @i@ = 0; @i@ < @n@; @i@++) {\n        if (@items@[@i@] == wanted)\n            return (long)@i@;\n"
     "    }\n    return -1;\n}\n",
     "    printf(\"@item@ @W@ is at %ld\\n\", @fn@(@items@, @n@, @W@));\n", "", true},
    {"spread_of|range_of|@item@_span", "measures the spread of the @items@",
     "static @T@ @fn@(const @T@ *@items@, size_t @n@)\n{\n    @T@ low = @items@[0];\n    @T@ high = @items@[0];\n\n"
     "    for (size_t @i@ = 1; @i@ < @n@; @i@++) {\n        if (@items@[@i@] < low)\n            low = @items@[@i@];\n"
     "        if (@items@[@i@] > high)\n            high = @items@[@i@];\n    }\n    return high - low;\n}\n",
     "    printf(\"spread of the @items@: %@F@\\n\", @fn@(@items@, @n@));\n", "", false},
    {"cap_@items@|clamp_@items@|cap_all", "caps every @item@ at a limit",
     "static void @fn@(@T@ *@items@, size_t @n@, @T@ @limit@)\n{\n    for (size_t @i@ = 0; @i@ < @n@; @i@++) {\n"
     "        if (@items@[@i@] > @limit@)\n            @items@[@i@] = @limit@;\n    }\n}\n",
     "    @fn@(@items@, @n@, @L@);\n    print_@items@(@items@, @n@);\n", "", false},
    {"running_total|prefix_sums|accumulate", "turns the @items@ into running totals",
     "static void @fn@(@T@ *@items@, size_t @n@)\n{\n    for (size_t @i@ = 1; @i@ < @n@; @i@++)\n"
     "        @items@[@i@] += @items@[@i@ - 1];\n}\n",
     "    @fn@(@items@, @n@);\n    print_@items@(@items@, @n@);\n", "", false},
    {"count_even|evens|even_count", "counts the even @items@",
     "static size_t @fn@(const @T@ *@items@, size_t @n@)\n{\n    size_t @acc@ = 0;\n\n"
     "    for (size_t @i@ = 0; @i@ < @n@; @i@++)\n        if (@items@[@i@] % 2 == 0)\n            @acc@++;\n    return @acc@;\n}\n",
     "    printf(\"even @items@: %zu\\n\", @fn@(@items@, @n@));\n", "", true},
    {"binary_search|bsearch_@item@|search_sorted", "searches the sorted @items@ by halving",
     "/* @items@ must be sorted; returns the index of wanted or -1. */\n"
     "static long @fn@(const @T@ *@items@, size_t @n@, @T@ wanted)\n{\n    size_t low = 0;\n    size_t high = @n@;\n\n"
     "    while (low < high) {\n        size_t mid = low + (high - low) / 2;\n\n        if (@items@[mid] == wanted)\n"
     "            return (long)mid;\n        if (@items@[mid] < wanted)\n            low = mid + 1;\n        else\n"
     "            high = mid;\n    }\n    return -1;\n}\n",
     "    printf(\"@item@ @W@ found at %ld\\n\", @fn@(@items@, @n@, @W@));\n", "", true},
};

// Functions on a number or a phrase, for the second half of a program.
const std::vector<code_function> extras = {
    {"gcd|common_divisor|greatest_divisor", "the greatest common divisor of two numbers",
     "static unsigned @g@(unsigned a, unsigned b)\n{\n    while (b != 0) {\n        unsigned r = a % b;\n\n"
     "        a = b;\n        b = r;\n    }\n    return a;\n}\n",
     "    printf(\"gcd(@X@, @Y@) = %u\\n\", @g@(@X@u, @Y@u));\n", "", false},
    {"is_prime|prime|has_no_divisor", "whether a number is prime",
     "static bool @g@(unsigned long value)\n{\n    if (value < 2)\n        return false;\n"
     "    for (unsigned long d = 2; d * d <= value; d++) {\n        if (value % d == 0)\n            return false;\n"
     "    }\n    return true;\n}\n",
     "    printf(\"@X@ is %s\\n\", @g@(@X@ul) ? \"prime\" : \"not prime\");\n", "#include <stdbool.h>\n", false},
    {"digit_sum|sum_of_digits|add_digits", "the sum of the digits of a number",
     "static int @g@(long value)\n{\n    int @acc@ = 0;\n\n    if (value < 0)\n        value = -value;\n"
     "    while (value > 0) {\n        @acc@ += (int)(value % 10);\n        value /= 10;\n    }\n    return @acc@;\n}\n",
     "    printf(\"digits of @X@ add up to %d\\n\", @g@(@X@L));\n", "", false},
    {"collatz_steps|steps_to_one|hailstone_length", "the steps a number takes to reach one by the Collatz rule",
     "static unsigned @g@(unsigned long value)\n{\n    unsigned steps = 0;\n\n    while (value > 1) {\n"
     "        value = value % 2 == 0 ? value / 2 : 3 * value + 1;\n        steps++;\n    }\n    return steps;\n}\n",
     "    printf(\"@X@ reaches 1 in %u steps\\n\", @g@(@X@ul));\n", "", false},
    {"fibonacci|fib|nth_fibonacci", "a Fibonacci number",
     "static unsigned long long @g@(unsigned @n@)\n{\n    unsigned long long a = 0, b = 1;\n\n"
     "    for (unsigned @i@ = 0; @i@ < @n@; @i@++) {\n        unsigned long long next = a + b;\n\n"
     "        a = b;\n        b = next;\n    }\n    return a;\n}\n",
     "    printf(\"fibonacci(@S@) = %llu\\n\", @g@(@S@u));\n", "", false},
    {"count_vowels|vowels|vowel_count", "the vowels in a phrase",
     "static size_t @g@(const char *@text@)\n{\n    size_t @acc@ = 0;\n\n    for (const char *p = @text@; *p != '\\0'; p++) {\n"
     "        if (strchr(\"aeiouAEIOU\", *p) != NULL)\n            @acc@++;\n    }\n    return @acc@;\n}\n",
     "    printf(\"vowels in \\\"@P@\\\": %zu\\n\", @g@(\"@P@\"));\n", "#include <string.h>\n", false},
    {"is_palindrome|reads_both_ways|palindrome", "whether a phrase reads the same both ways",
     "/* Letters only, and case does not count. */\nstatic bool @g@(const char *@text@)\n{\n"
     "    size_t left = 0;\n    size_t right = strlen(@text@);\n\n    while (left < right) {\n"
     "        if (!isalpha((unsigned char)@text@[left])) {\n            left++;\n        } else if (!isalpha((unsigned char)@text@[right - 1])) {\n"
     "            right--;\n        } else if (tolower((unsigned char)@text@[left]) != tolower((unsigned char)@text@[right - 1])) {\n"
     "            return false;\n        } else {\n            left++;\n            right--;\n        }\n    }\n    return true;\n}\n",
     "    printf(\"\\\"@P@\\\" %s a palindrome\\n\", @g@(\"@P@\") ? \"is\" : \"is not\");\n",
     "#include <ctype.h>\n#include <stdbool.h>\n#include <string.h>\n", false},
    {"count_words|word_count|words_in", "the words in a phrase",
     "static size_t @g@(const char *@text@)\n{\n    size_t words = 0;\n    bool inside = false;\n\n"
     "    for (; *@text@ != '\\0'; @text@++) {\n        if (isspace((unsigned char)*@text@)) {\n            inside = false;\n"
     "        } else if (!inside) {\n            inside = true;\n            words++;\n        }\n    }\n    return words;\n}\n",
     "    printf(\"\\\"@P@\\\" has %zu words\\n\", @g@(\"@P@\"));\n", "#include <ctype.h>\n#include <stdbool.h>\n", false},
    {"to_upper|upcase|capitalize_all", "a phrase in capitals",
     "static void @g@(char *@text@)\n{\n    for (; *@text@ != '\\0'; @text@++)\n"
     "        *@text@ = (char)toupper((unsigned char)*@text@);\n}\n",
     "    char loud[] = \"@P@\";\n\n    @g@(loud);\n    puts(loud);\n", "#include <ctype.h>\n", false},
    {"power|ipow|raise_to", "a whole number raised to a power by squaring",
     "static unsigned long long @g@(unsigned long long base, unsigned exponent)\n{\n    unsigned long long @acc@ = 1;\n\n"
     "    while (exponent > 0) {\n        if (exponent & 1u)\n            @acc@ *= base;\n        base *= base;\n        exponent >>= 1;\n"
     "    }\n    return @acc@;\n}\n",
     "    printf(\"@S@ to the power @E@ is %llu\\n\", @g@(@S@ull, @E@u));\n", "", false},
    {"count_char|occurrences|count_letter", "how often a letter occurs in a phrase",
     "static size_t @g@(const char *@text@, char @ch@)\n{\n    size_t @acc@ = 0;\n\n"
     "    while ((@text@ = strchr(@text@, @ch@)) != NULL) {\n        @acc@++;\n        @text@++;\n    }\n    return @acc@;\n}\n",
     "    printf(\"'@C@' occurs %zu times in \\\"@P@\\\"\\n\", @g@(\"@P@\", '@C@'));\n", "#include <string.h>\n", false},
};


// What the programs use of each header, to say so beside its include line.
const std::vector<header_uses> header_names = {
    {"#include <ctype.h>", "isalpha isspace tolower toupper"},
    {"#include <math.h>", "sqrt fabs pow hypot floor ceil fmax fmin lround"},
    {"#include <stdbool.h>", "bool true false"},
    {"#include <stdio.h>", "printf puts putchar"},
    {"#include <stdlib.h>", "abs labs"},
    {"#include <string.h>", "strlen strchr"},
};

}  // namespace

// Builds one whole C program as text. The names and the number type are settled first, then the
// functions and their calls are composed, and only then is the data put in its final order,
// because the chosen calls decide whether it must be sorted. The pieces are joined at the end.
// Choices are drawn from r along the way, so adding, removing or moving a draw changes what the
// later ones yield for the same generator state.
std::string c_program(rng& r) {
    const subject& s = pick_subject(r);
    // One set of bindings serves the functions, their calls, the printing helper and main, so a
    // name such as @items@ comes out the same in all of them. It is not const because the type,
    // format, limit and data are added below.
    bindings b = program_names(r, s);
    const bool fractional = s.fractional;
    // The test on fractional comes first and cuts the expression short, so a fractional subject
    // makes no draw here. Of the whole-number subjects, about three in ten get long and the rest
    // int.
    const bool wide = !fractional && r.percent(30);
    // @T@ and @F@ must be chosen by the same two tests. A long printed with %d, or a double with
    // %ld, is undefined in C and draws a format warning under -Wall.
    b.set("T", fractional ? "double" : wide ? "long" : "int");
    // The templates write the percent sign themselves, as in "%@F@", so the value set here leaves
    // it out: "ld" becomes %ld and ".2f" becomes %.2f. With a percent sign here as well, printf
    // would see %%ld and print the letters instead of the number.
    b.set("F", fractional ? ".2f" : wide ? "ld" : "d");
    // The count must never fall to zero. Templates such as the largest, the smallest and the
    // spread read element 0 without looking at the length, and rely on the caller for at least one
    // element.
    const int count = r.between(6, 11);
    // The values are kept as the text of C literals, since they are pasted into the array
    // initializer as they stand. The list stays changeable because it may be sorted further down.
    words values = data_values(r, fractional, count);
    // The limit is used twice by a template like count_high: as the argument of the call and
    // inside the printed label. A draw of 75 gives both "above 75" in the output and 75 in the
    // call. Just one arm of the choice runs, so just one of the two kinds of draw is made.
    b.set("L", fractional ? decimal(r, 10, 60) : std::to_string(r.between(20, 150)));
    // At most one function of the fixed kind, whose body is the same wherever it stands; the
    // rest are drawn afresh, their statements and calls with them.
    const int wanted = r.percent(20) ? 1 : 0;
    // The type, format and limit have to be in b by now, because the calls that come back are
    // pasted into main without another expansion. The fractional flag goes along because some
    // table entries suit whole numbers only: count_even uses the % operator, which C does not
    // allow on a double.
    composition parts = compose(r, b, array_functions, extras, wanted, fractional, values, "999", "\n", 10);
    // This adds to the same parts, so it has to run before the calls are searched below for "found
    // at" and "print_". The number of functions, three or four, is drawn while the arguments are
    // worked out, ahead of any draw made inside the call.
    compose_drawn_functions(r, code_language::c, b, s, r.between(3, 4), "\n", parts);

    // A search by halving needs sorted data.
    if (parts.calls.find("found at") != std::string::npos)
        std::sort(values.begin(), values.end(),
                  [](const std::string& x, const std::string& y) { return std::stol(x) < std::stol(y); });
    // @V@ is set only now so that it carries the order left by the sort. Values "40", "7" and "12"
    // become "7, 12, 40" when a halving search is present, and stay "40, 7, 12" otherwise. The
    // comparison goes through std::stol because as plain text "12" would come before "7". In the
    // tables above, "found at" occurs only in the call of binary_search, while find prints "is
    // at", so rewording either message changes which programs get sorted data.
    b.set("V", joined(values, ", "));

    // A copy of its own, so that the printing helper can be put in front while parts stays as
    // composed for the summary.
    std::string definitions = parts.definitions;
    // The helper is written only when a call uses it, since -Wall warns about a static function
    // nobody calls. The calls that change the array in place, such as reversing, sorting, capping
    // and running totals, are the ones in the tables that need it. The search text ends in an
    // underscore, so an ordinary printf does not match. Inside the helper, the first element gets
    // an empty separator and the others a blank, so 3, 5 and 8 print as "3 5 8" with no blank at
    // either end.
    if (parts.calls.find("print_") != std::string::npos)
        definitions = "\n" +
                      expand("static void print_@items@(const @T@ *@items@, size_t @n@)\n{\n"
                             "    for (size_t @i@ = 0; @i@ < @n@; @i@++)\n"
                             "        printf(\"%s%@F@\", @i@ == 0 ? \"\" : \" \", @items@[@i@]);\n"
                             "    putchar('\\n');\n}\n",
                             b) +
                      definitions;
    // This header is put in without being asked for, so the entries in the tables do not name it
    // for their printf and puts calls. It also defines size_t, which the array functions and main
    // use, so no further header is needed for that type.
    words includes = {"#include <stdio.h>"};
    // One function's need can hold several include lines, as is_palindrome's does with three. The
    // needs are therefore joined into one text and handed over as lines, not stored as single
    // entries.
    add_lines(includes, joined(parts.needs, "\n"));
    // All the lines share the same beginning, so plain text order sorts them by header name:
    // ctype.h, stdbool.h, stdio.h, string.h. Without this, stdio.h would stay first because the
    // list starts with it.
    std::sort(includes.begin(), includes.end());

    // The functions go ahead of main because they are static and have no separate prototypes, and
    // C wants a function declared before it is called.
    std::string body = definitions;
    // The length is worked out by the generated program itself. With six values of a four-byte
    // int, sizeof gives 24 / 4 = 6. This holds only in main, where the name is still an array; in
    // the other functions it is a pointer, which is why they take the length as a parameter.
    body += expand("\nint main(void)\n{\n    @T@ @items@[] = { @V@ };\n    size_t @n@ = sizeof @items@ / sizeof @items@[0];\n\n", b);
    // The calls run one after another on the same array, so a change made in place by one is what
    // the next one sees. Each call in the tables brings its own four-blank indent and line end,
    // and nothing is added between them here.
    body += parts.calls;
    body += "    return 0;\n}";
    // The summary is made from the finished parts, so it can speak of the functions that are
    // really there. The count still holds after the sort, which moves values but drops none. The
    // text must not contain the closing mark of a C comment, or the rest of it would be read as
    // code.
    const std::string summary = "/* " + program_summary(r, parts, count, s) + " */\n";
    // The include lines get their notes last because the notes depend on the complete body, main
    // and its calls included. A template that starts using another library function needs that
    // name added to header_names, or the note beside its header will not mention it.
    return headed_program(r, summary, with_uses(includes, header_names, body, "/* ", " */"), body);
}

}  // namespace make_lessons
