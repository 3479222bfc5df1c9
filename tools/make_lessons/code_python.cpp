// Python programs for lesson 11: functions over a list, most of them drawn afresh
// (code_model.hpp), now and then one of the fixed kind below on a list, a number or a phrase, and
// a main that runs them on data of its own. Every program is a module py_compile accepts.
#include <algorithm>
#include <string>
#include <vector>

#include "tools/make_lessons/code_generators.hpp"
#include "tools/make_lessons/code_model.hpp"
#include "tools/make_lessons/code_names.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

// Each row holds the alternative names, a description that starts with a verb, the definition, the
// lines for main, the import it needs and a flag. The flag is true on the four rows meant for
// whole numbers: even counts, binary search, grouping by tens and pairs with a sum. Calls are
// indented four spaces because they land inside main. Some calls prepare their input: the search
// gets a sorted list, and the repeat remover gets the first three values again, so it has
// something to drop. In the pairs row a value joins seen after its own check, so it cannot pair
// with itself.
const std::vector<code_function> list_functions = {
    {"total_@items@|add_up|sum_of_@items@", "adds up the @items@",
     "def @fn@(@items@):\n    \"\"\"Return the sum of the @items@.\"\"\"\n    @acc@ = 0\n    for @item@ in @items@:\n"
     "        @acc@ += @item@\n    return @acc@\n",
     "    print(f\"total of the @items@: {@fn@(@items@)}\")\n", "", false},
    {"largest_@item@|highest_@item@|peak_@item@", "finds the largest @item@",
     "def @fn@(@items@):\n    \"\"\"Return the largest @item@; the list must not be empty.\"\"\"\n    @best@ = @items@[0]\n"
     "    for @item@ in @items@[1:]:\n        if @item@ > @best@:\n            @best@ = @item@\n    return @best@\n",
     "    print(\"largest @item@:\", @fn@(@items@))\n", "", false},
    {"mean_@item@|average_@item@|mean_of", "works out the mean @item@",
     "def @fn@(@items@):\n    \"\"\"Return the arithmetic mean, or 0.0 for an empty list.\"\"\"\n    if not @items@:\n"
     "        return 0.0\n    return sum(@items@) / len(@items@)\n",
     "    print(f\"mean @item@: {@fn@(@items@):.2f}\")\n", "", false},
    {"median_@item@|middle_@item@|median_of", "finds the median @item@",
     "def @fn@(@items@):\n    \"\"\"Return the middle value, or the mean of the two middle ones.\"\"\"\n"
     "    ordered = sorted(@items@)\n    middle = len(ordered) // 2\n    if len(ordered) % 2:\n"
     "        return ordered[middle]\n    return (ordered[middle - 1] + ordered[middle]) / 2\n",
     "    print(\"median @item@:\", @fn@(@items@))\n", "", false},
    {"above_@limit@|over_@limit@|@items@_above", "picks the @items@ above a limit",
     "def @fn@(@items@, @limit@):\n    \"\"\"Return the @items@ greater than @limit@, in their order.\"\"\"\n"
     "    return [@item@ for @item@ in @items@ if @item@ > @limit@]\n",
     "    print(\"@items@ above @L@:\", @fn@(@items@, @L@))\n", "", false},
    {"count_even|even_@items@|evens_in", "counts the even @items@",
     "def @fn@(@items@):\n    \"\"\"Return how many of the @items@ are even.\"\"\"\n"
     "    return sum(1 for @item@ in @items@ if @item@ % 2 == 0)\n",
     "    print(\"even @items@:\", @fn@(@items@))\n", "", true},
    {"insertion_sort|sort_@items@|sorted_@items@", "sorts the @items@ by insertion",
     "def @fn@(@items@):\n    \"\"\"Return a sorted copy, built by insertion.\"\"\"\n    result = list(@items@)\n"
     "    for @i@ in range(1, len(result)):\n        key = result[@i@]\n        @j@ = @i@ - 1\n"
     "        while @j@ >= 0 and result[@j@] > key:\n            result[@j@ + 1] = result[@j@]\n            @j@ -= 1\n"
     "        result[@j@ + 1] = key\n    return result\n",
     "    print(\"sorted:\", @fn@(@items@))\n", "", false},
    {"running_totals|cumulative_@items@|prefix_sums", "keeps a running total of the @items@",
     "def @fn@(@items@):\n    \"\"\"Return the running totals of the @items@.\"\"\"\n    @acc@ = 0\n    totals = []\n"
     "    for @item@ in @items@:\n        @acc@ += @item@\n        totals.append(@acc@)\n    return totals\n",
     "    print(\"running totals:\", @fn@(@items@))\n", "", false},
    {"binary_search|find_sorted|search_@items@", "searches the sorted @items@ by halving",
     "def @fn@(@items@, wanted):\n    \"\"\"Return the index of wanted in the sorted @items@, or -1.\"\"\"\n    low, high = 0, len(@items@)\n"
     "    while low < high:\n        mid = (low + high) // 2\n        if @items@[mid] == wanted:\n            return mid\n"
     "        if @items@[mid] < wanted:\n            low = mid + 1\n        else:\n            high = mid\n    return -1\n",
     "    print(\"@W@ is at\", @fn@(sorted(@items@), @W@))\n", "", true},
    {"spread_of|@item@_range|span_of", "measures the spread of the @items@",
     "def @fn@(@items@):\n    \"\"\"Return the distance between the smallest and largest @item@.\"\"\"\n"
     "    return max(@items@) - min(@items@)\n",
     "    print(\"spread of the @items@:\", @fn@(@items@))\n", "", false},
    {"scaled|scale_@items@|times", "scales every @item@ by a factor",
     "def @fn@(@items@, factor):\n    \"\"\"Return each @item@ multiplied by factor.\"\"\"\n"
     "    return [@item@ * factor for @item@ in @items@]\n",
     "    print(\"scaled by @K@:\", @fn@(@items@, @K@))\n", "", false},
    {"buckets|group_by_tens|histogram", "groups the @items@ by tens",
     "def @fn@(@items@):\n    \"\"\"Map each multiple of ten to the @items@ that fall in it.\"\"\"\n    groups = defaultdict(list)\n"
     "    for @item@ in @items@:\n        groups[@item@ // 10 * 10].append(@item@)\n    return dict(sorted(groups.items()))\n",
     "    for start, members in @fn@(@items@).items():\n        print(f\"{start:>4}: {members}\")\n",
     "from collections import defaultdict\n", true},
    {"unique_@items@|without_repeats|dedupe", "drops repeated @items@ but keeps the order",
     "def @fn@(@items@):\n    \"\"\"Return the @items@ with repeats removed, first ones kept.\"\"\"\n    seen = set()\n    kept = []\n"
     "    for @item@ in @items@:\n        if @item@ not in seen:\n            seen.add(@item@)\n            kept.append(@item@)\n"
     "    return kept\n",
     "    print(\"without repeats:\", @fn@(@items@ + @items@[:3]))\n", "", false},
    {"pairs_summing_to|matching_pairs|pairs_with_sum", "finds the pairs of @items@ with a given sum",
     "def @fn@(@items@, target):\n    \"\"\"Return each pair of @items@ that adds up to target.\"\"\"\n    seen = set()\n    found = []\n"
     "    for @item@ in @items@:\n        if target - @item@ in seen:\n            found.append((target - @item@, @item@))\n"
     "        seen.add(@item@)\n    return found\n",
     "    print(\"pairs adding up to @D@:\", @fn@(@items@, @D@))\n", "", true},
    {"standard_deviation|spread_sd|stdev_of", "works out how widely the @items@ vary",
     "def @fn@(@items@):\n    \"\"\"Return the sample standard deviation of the @items@.\"\"\"\n"
     "    return statistics.stdev(@items@)\n",
     "    print(f\"standard deviation: {@fn@(@items@):.3f}\")\n", "import statistics\n", false},
};

// Rows have the same layout as above, but the description is a noun phrase, the names are plain
// and the body uses @g@. The data comes from bind_extra_data, not from the list. The greatest
// common divisor of 48 and 18 goes (48, 18), (18, 12), (12, 6), (6, 0) and returns 6. The Caesar
// row undoes itself with a negative shift because Python's % gives a result from 0 to 25 here: "y"
// shifted by 3 is 27 % 26 = 1, "b", and back is -2 % 26 = 24, "y". In the title row the index is 0
// for the first word, so even a small word is capitalised there.
const std::vector<code_function> extras = {
    {"gcd|common_divisor|greatest_divisor", "the greatest common divisor of two numbers",
     "def @g@(a, b):\n    \"\"\"Euclid's rule: the remainder takes the place of the divisor.\"\"\"\n    while b:\n"
     "        a, b = b, a % b\n    return a\n",
     "    print(f\"gcd(@X@, @Y@) = {@g@(@X@, @Y@)}\")\n", "", false},
    {"is_prime|prime|has_no_divisor", "whether a number is prime",
     "def @g@(value):\n    \"\"\"Trial division up to the square root.\"\"\"\n    if value < 2:\n        return False\n"
     "    for divisor in range(2, math.isqrt(value) + 1):\n        if value % divisor == 0:\n            return False\n"
     "    return True\n",
     "    print(@X@, \"is prime\" if @g@(@X@) else \"is not prime\")\n", "import math\n", false},
    {"digit_sum|sum_of_digits|add_digits", "the sum of the digits of a number",
     "def @g@(value):\n    return sum(int(digit) for digit in str(abs(value)))\n",
     "    print(\"digits of @X@ add up to\", @g@(@X@))\n", "", false},
    {"collatz_steps|steps_to_one|hailstone_length", "the steps a number takes to reach one by the Collatz rule",
     "def @g@(value):\n    steps = 0\n    while value > 1:\n        value = value // 2 if value % 2 == 0 else 3 * value + 1\n"
     "        steps += 1\n    return steps\n",
     "    print(\"@X@ reaches 1 in\", @g@(@X@), \"steps\")\n", "", false},
    {"fibonacci|fib|nth_fibonacci", "a Fibonacci number",
     "def @g@(count):\n    a, b = 0, 1\n    for _ in range(count):\n        a, b = b, a + b\n    return a\n",
     "    print(\"fibonacci(@S@) =\", @g@(@S@))\n", "", false},
    {"word_counts|count_words|tally_words", "how often each word occurs in a phrase",
     "def @g@(@text@):\n    \"\"\"Return the words of the text with how often each occurs.\"\"\"\n"
     "    return Counter(@text@.lower().split()).most_common()\n",
     "    for word, times in @g@(\"@P@\"):\n        print(f\"{word:<12}{times}\")\n", "from collections import Counter\n", false},
    {"is_palindrome|reads_both_ways|palindrome", "whether a phrase reads the same both ways",
     "def @g@(@text@):\n    letters = [@ch@.lower() for @ch@ in @text@ if @ch@.isalpha()]\n    return letters == letters[::-1]\n",
     "    print(repr(\"@P@\"), \"is a palindrome:\", @g@(\"@P@\"))\n", "", false},
    {"count_vowels|vowels_in|vowel_count", "the vowels in a phrase",
     "def @g@(@text@):\n    return sum(1 for @ch@ in @text@.lower() if @ch@ in \"aeiou\")\n",
     "    print(\"vowels:\", @g@(\"@P@\"))\n", "", false},
    {"title_words|headline|capitalize_words", "a phrase as a title",
     "def @g@(@text@):\n    small = {\"a\", \"an\", \"and\", \"in\", \"of\", \"on\", \"or\", \"the\", \"to\"}\n    words = @text@.split()\n"
     "    titled = [w if w in small and @i@ else w.capitalize() for @i@, w in enumerate(words)]\n    return \" \".join(titled)\n",
     "    print(@g@(\"@P@\"))\n", "", false},
    {"initials|acronym|first_letters", "the first letters of the words in a phrase",
     "def @g@(@text@):\n    return \"\".join(word[0].upper() for word in @text@.split())\n",
     "    print(\"initials:\", @g@(\"@P@\"))\n", "", false},
    {"caesar|shift_letters|rotate_text", "a phrase with its letters shifted along the alphabet",
     "def @g@(@text@, shift):\n    out = []\n    for @ch@ in @text@:\n        if @ch@.isalpha():\n"
     "            out.append(chr((ord(@ch@) - ord(\"a\") + shift) % 26 + ord(\"a\")))\n        else:\n"
     "            out.append(@ch@)\n    return \"\".join(out)\n",
     "    secret = @g@(\"@P@\", @E@)\n    print(secret)\n    print(@g@(secret, -@E@))\n", "", false},
    {"longest_word|widest_word|biggest_word", "the longest word in a phrase",
     "def @g@(@text@):\n    return max(@text@.split(), key=len)\n",
     "    print(\"longest word:\", @g@(\"@P@\"))\n", "", false},
};

}  // namespace

// Binds the data first, then gathers functions into parts, and last lays out docstring, imports,
// definitions, main and the call to main. The order matters: expanding a call needs its constants
// bound, and the imports and summary can be read only once every function has been added.
std::string python_program(rng& r) {
    const subject& s = pick_subject(r);
    bindings b = program_names(r, s);
    // "sum" would hide the built-in the templates call.
    if (b.get("acc") == "sum") b.set("acc", "subtotal");
    // One flag steers the data, the limit, the target sum and the choice of fixed functions, so
    // that they agree with each other.
    const bool fractional = s.fractional;
    // Six or more values meet the needs of the list functions: the largest, median and spread need
    // one, and the sample standard deviation needs two.
    const int count = r.between(6, 12);
    // The values stay as text, and the same strings fill the list and the searches, so a value to
    // be found is written just as it is in the list.
    const words values = data_values(r, fractional, count);
    b.set("V", joined(values, ", "));
    // The limit lies inside the range the data is drawn from, 2 to 250 for whole numbers and 1.05
    // to 99.95 for decimals, so a list often has values on both sides of it. An empty result is
    // still possible.
    b.set("L", fractional ? decimal(r, 10, 60) : std::to_string(r.between(20, 150)));
    // Starts at 2, since scaling by 0 or 1 would show nothing of interest.
    const int factor = r.between(2, 9);
    b.set("K", std::to_string(factor));
    // Both picks are made for decimal data too, where their values go unused. They are independent
    // and may land on the same element.
    const std::string first = r.pick(values);
    const std::string second = r.pick(values);
    // Picks of 14 and 30 give a target of 44, so the pairs function has (14, 30) or (30, 14) to
    // find. std::stol would cut 12.5 down to 12, so decimal data gets a plain 0 instead; the pairs
    // row is flagged for whole numbers. The largest sum is 500, far inside the range of long.
    b.set("D", fractional ? "0" : std::to_string(std::stol(first) + std::stol(second)));
    // At most one function of the fixed kind, whose body is the same wherever it stands; the
    // rest are drawn afresh, their statements and calls with them.
    const int wanted = r.percent(20) ? 1 : 0;
    // Needs @L@, @K@ and @D@ bound by now, because the calls are expanded here. 999 is above any
    // value the list can hold, so a search for it ends in -1. Each definition ends with a newline,
    // so the gap of two more leaves two blank lines between functions. One program in ten also
    // gets an extra.
    composition parts = compose(r, b, list_functions, extras, wanted, fractional, values, "999", "\n\n", 10);
    // Adds three or four functions to the same parts, after the fixed ones, so a program has from
    // three to six. It takes the bindings as const, so what it needs from them has to be set
    // before this point.
    compose_drawn_functions(r, code_language::python, b, s, r.between(3, 4), "\n\n", parts);

    words imports = parts.needs;
    // Sorting alone would put "from" lines ahead of "import" lines, since f comes before i. The
    // stable partition that follows swaps the two groups and keeps each one alphabetical: import
    // math, import statistics, then from collections import Counter.
    std::sort(imports.begin(), imports.end());
    // Plain imports come before the from-imports, as isort lays them out.
    std::stable_partition(imports.begin(), imports.end(),
                          [](const std::string& line) { return line.compare(0, 7, "import ") == 0; });

    // The summary has to come first in the text for Python to take it as the module's docstring.
    // It is built from parts.whats, so it also covers the functions drawn afresh.
    std::string out = "\"\"\"" + program_summary(r, parts, count, s) + "\"\"\"\n";
    // The blank line belongs to the imports, so a program without any goes straight from the
    // docstring to the gap before its first function.
    if (!imports.empty()) out += "\n" + joined(imports, "\n") + "\n";
    // No separator is needed, as each definition brings its own gap in front.
    out += parts.definitions;
    // Ends just after the list, still inside main's body, so the indented calls that follow become
    // its next statements. With values 8, 41 and 17 of scores, the line reads scores = [8, 41,
    // 17].
    out += expand("\n\ndef main():\n    @items@ = [@V@]\n", b);
    out += parts.calls;
    // Stands last so that every function exists by the time main runs, and the guard keeps an
    // import of the module from running it. The text ends without a newline.
    out += "\n\nif __name__ == \"__main__\":\n    main()";
    return out;
}

}  // namespace make_lessons
