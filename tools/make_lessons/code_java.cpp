// Java programs for lesson 10: one public class whose static methods work on an array, most of
// them drawn afresh (code_model.hpp), now and then one of the fixed kind below on an array, a
// number or a phrase, and a main that runs them on data of its own. Clean under javac.
#include <algorithm>
#include <string>
#include <vector>

#include "tools/make_lessons/code_generators.hpp"
#include "tools/make_lessons/code_model.hpp"
#include "tools/make_lessons/code_names.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

// @T@ the element type, @B@ its boxed form, @F@ its printf conversion.
const std::vector<code_function> array_methods = {
    {"total|sumOf|addUp", "adds up the @items@",
     "    static @T@ @fn@(@T@[] @items@) {\n        @T@ @acc@ = 0;\n        for (@T@ @item@ : @items@) {\n"
     "            @acc@ += @item@;\n        }\n        return @acc@;\n    }\n",
     "        System.out.println(\"total of the @items@: \" + @fn@(@items@));\n", "", false},
    {"largest|highest|maxOf", "finds the largest @item@",
     "    /** The array must hold at least one @item@. */\n    static @T@ @fn@(@T@[] @items@) {\n        @T@ @best@ = @items@[0];\n"
     "        for (int @i@ = 1; @i@ < @items@.length; @i@++) {\n            @best@ = Math.max(@best@, @items@[@i@]);\n"
     "        }\n        return @best@;\n    }\n",
     "        System.out.println(\"largest @item@: \" + @fn@(@items@));\n", "", false},
    {"mean|average|meanOf", "works out the mean @item@",
     "    static double @fn@(@T@[] @items@) {\n        if (@items@.length == 0) {\n            return 0.0;\n        }\n"
     "        double @acc@ = 0;\n        for (@T@ @item@ : @items@) {\n            @acc@ += @item@;\n        }\n"
     "        return @acc@ / @items@.length;\n    }\n",
     "        System.out.printf(\"mean @item@: %.2f%n\", @fn@(@items@));\n", "", false},
    {"countAbove|countOver|above", "counts the @items@ above a limit",
     "    static int @fn@(@T@[] @items@, @T@ @limit@) {\n        int @acc@ = 0;\n        for (@T@ @item@ : @items@) {\n"
     "            if (@item@ > @limit@) {\n                @acc@++;\n            }\n        }\n        return @acc@;\n    }\n",
     "        System.out.println(\"@items@ above @L@: \" + @fn@(@items@, @L@));\n", "", false},
    {"reverse|reversed|flip", "reverses the @items@",
     "    static @T@[] @fn@(@T@[] @items@) {\n        @T@[] out = new @T@[@items@.length];\n"
     "        for (int @i@ = 0; @i@ < @items@.length; @i@++) {\n            out[@items@.length - 1 - @i@] = @items@[@i@];\n"
     "        }\n        return out;\n    }\n",
     "        System.out.println(\"reversed: \" + Arrays.toString(@fn@(@items@)));\n", "import java.util.Arrays;\n", false},
    {"insertionSort|sortInPlace|sortUp", "sorts the @items@ by insertion",
     "    static void @fn@(@T@[] @items@) {\n        for (int @i@ = 1; @i@ < @items@.length; @i@++) {\n"
     "            @T@ key = @items@[@i@];\n            int @j@ = @i@ - 1;\n            while (@j@ >= 0 && @items@[@j@] > key) {\n"
     "                @items@[@j@ + 1] = @items@[@j@];\n                @j@--;\n            }\n            @items@[@j@ + 1] = key;\n"
     "        }\n    }\n",
     "        @fn@(@items@);\n        System.out.println(\"sorted: \" + Arrays.toString(@items@));\n", "import java.util.Arrays;\n", false},
    {"indexOf|find|positionOf", "looks for one @item@",
     "    /** Returns the index of the first match, or -1. */\n    static int @fn@(@T@[] @items@, @T@ wanted) {\n"
     "        for (int @i@ = 0; @i@ < @items@.length; @i@++) {\n            if (@items@[@i@] == wanted) {\n"
     "                return @i@;\n            }\n        }\n        return -1;\n    }\n",
     "        System.out.println(\"@item@ @W@ is at \" + @fn@(@items@, @W@));\n", "", true},
    {"spread|rangeOf|span", "measures the spread of the @items@",
     "    static @T@ @fn@(@T@[] @items@) {\n        @T@ low = @items@[0];\n        @T@ high = @items@[0];\n"
     "        for (@T@ @item@ : @items@) {\n            low = Math.min(low, @item@);\n            high = Math.max(high, @item@);\n"
     "        }\n        return high - low;\n    }\n",
     "        System.out.println(\"spread of the @items@: \" + @fn@(@items@));\n", "", false},
    {"evens|countEven|evenCount", "counts the even @items@",
     "    static long @fn@(@T@[] @items@) {\n        return Arrays.stream(@items@).filter(@item@ -> @item@ % 2 == 0).count();\n    }\n",
     "        System.out.println(\"even @items@: \" + @fn@(@items@));\n", "import java.util.Arrays;\n", true},
    {"runningTotals|prefixSums|cumulative", "keeps a running total of the @items@",
     "    static @T@[] @fn@(@T@[] @items@) {\n        @T@[] totals = @items@.clone();\n"
     "        for (int @i@ = 1; @i@ < totals.length; @i@++) {\n            totals[@i@] += totals[@i@ - 1];\n        }\n"
     "        return totals;\n    }\n",
     "        System.out.println(\"running totals: \" + Arrays.toString(@fn@(@items@)));\n", "import java.util.Arrays;\n", false},
    {"binarySearch|searchSorted|findSorted", "searches the sorted @items@ by halving",
     "    /** The @items@ must be sorted; returns the index of wanted or -1. */\n"
     "    static int @fn@(@T@[] @items@, @T@ wanted) {\n        int low = 0;\n        int high = @items@.length - 1;\n"
     "        while (low <= high) {\n            int mid = (low + high) >>> 1;\n            if (@items@[mid] == wanted) {\n"
     "                return mid;\n            } else if (@items@[mid] < wanted) {\n                low = mid + 1;\n"
     "            } else {\n                high = mid - 1;\n            }\n        }\n        return -1;\n    }\n",
     "        @T@[] sorted = @items@.clone();\n        Arrays.sort(sorted);\n"
     "        System.out.println(\"@W@ found at \" + @fn@(sorted, @W@));\n", "import java.util.Arrays;\n", true},
    {"frequencies|tally|countEach", "counts how often each @item@ occurs",
     "    static Map<@B@, Integer> @fn@(@T@[] @items@) {\n        Map<@B@, Integer> counts = new TreeMap<>();\n"
     "        for (@T@ @item@ : @items@) {\n            counts.merge(@item@, 1, Integer::sum);\n        }\n        return counts;\n    }\n",
     "        @fn@(@items@).forEach((value, times) -> System.out.println(value + \" x\" + times));\n",
     "import java.util.Map;\nimport java.util.TreeMap;\n", true},
    {"aboveAverage|overMean|betterThanMean", "lists the @items@ above their mean",
     "    static List<@B@> @fn@(@T@[] @items@) {\n        double @acc@ = 0;\n        for (@T@ @item@ : @items@) {\n"
     "            @acc@ += @item@;\n        }\n        double mean = @acc@ / @items@.length;\n        List<@B@> out = new ArrayList<>();\n"
     "        for (@T@ @item@ : @items@) {\n            if (@item@ > mean) {\n                out.add(@item@);\n            }\n"
     "        }\n        return out;\n    }\n",
     "        System.out.println(\"above the mean: \" + @fn@(@items@));\n", "import java.util.ArrayList;\nimport java.util.List;\n", false},
};

// Static methods on a number or a phrase, with no @T@ or @items@ in them, so they suit int, long
// and double programs alike. The indentation is part of the text, since each one is pasted
// straight into the class. @X@ and @Y@ are passed to int parameters without a suffix, so they must
// fit an int. The initials entry takes charAt(0) of each piece, so the phrase must have single
// spaces: a double one yields an empty piece, on which charAt throws. In collatzSteps, 6 goes 3,
// 10, 5, 16, 8, 4, 2, 1 and returns 8.
const std::vector<code_function> extras = {
    {"gcd|commonDivisor|greatestDivisor", "the greatest common divisor of two numbers",
     "    static int @g@(int a, int b) {\n        while (b != 0) {\n            int r = a % b;\n            a = b;\n"
     "            b = r;\n        }\n        return a;\n    }\n",
     "        System.out.println(\"gcd(@X@, @Y@) = \" + @g@(@X@, @Y@));\n", "", false},
    {"isPrime|prime|hasNoDivisor", "whether a number is prime",
     "    static boolean @g@(long value) {\n        if (value < 2) {\n            return false;\n        }\n"
     "        for (long d = 2; d * d <= value; d++) {\n            if (value % d == 0) {\n                return false;\n"
     "            }\n        }\n        return true;\n    }\n",
     "        System.out.println(@X@ + (@g@(@X@) ? \" is prime\" : \" is not prime\"));\n", "", false},
    {"digitSum|sumOfDigits|addDigits", "the sum of the digits of a number",
     "    static int @g@(long value) {\n        int @acc@ = 0;\n        for (long v = Math.abs(value); v > 0; v /= 10) {\n"
     "            @acc@ += (int) (v % 10);\n        }\n        return @acc@;\n    }\n",
     "        System.out.println(\"digits of @X@ add up to \" + @g@(@X@));\n", "", false},
    {"fibonacci|fib|nthFibonacci", "a Fibonacci number",
     "    static BigInteger @g@(int count) {\n        BigInteger a = BigInteger.ZERO;\n        BigInteger b = BigInteger.ONE;\n"
     "        for (int @i@ = 0; @i@ < count; @i@++) {\n            BigInteger next = a.add(b);\n            a = b;\n            b = next;\n"
     "        }\n        return a;\n    }\n",
     "        System.out.println(\"fibonacci(@S@) = \" + @g@(@S@));\n", "import java.math.BigInteger;\n", false},
    {"isPalindrome|readsBothWays|palindrome", "whether a phrase reads the same both ways",
     "    static boolean @g@(String @text@) {\n        String letters = @text@.replaceAll(\"[^A-Za-z]\", \"\").toLowerCase();\n"
     "        return new StringBuilder(letters).reverse().toString().equals(letters);\n    }\n",
     "        System.out.println(\"\\\"@P@\\\" is a palindrome: \" + @g@(\"@P@\"));\n", "", false},
    {"countVowels|vowels|vowelCount", "the vowels in a phrase",
     "    static long @g@(String @text@) {\n        return @text@.toLowerCase().chars().filter(@ch@ -> \"aeiou\".indexOf(@ch@) >= 0).count();\n    }\n",
     "        System.out.println(\"vowels: \" + @g@(\"@P@\"));\n", "", false},
    {"wordCounts|countWords|tallyWords", "how often each word occurs in a phrase",
     "    static Map<String, Integer> @g@(String @text@) {\n        Map<String, Integer> counts = new TreeMap<>();\n"
     "        for (String word : @text@.split(\"\\\\s+\")) {\n            counts.merge(word, 1, Integer::sum);\n        }\n"
     "        return counts;\n    }\n",
     "        System.out.println(@g@(\"@P@\"));\n", "import java.util.Map;\nimport java.util.TreeMap;\n", false},
    {"initials|acronym|firstLetters", "the first letters of the words in a phrase",
     "    static String @g@(String @text@) {\n        StringBuilder out = new StringBuilder();\n"
     "        for (String word : @text@.split(\" \")) {\n            out.append(Character.toUpperCase(word.charAt(0)));\n"
     "        }\n        return out.toString();\n    }\n",
     "        System.out.println(\"initials: \" + @g@(\"@P@\"));\n", "", false},
    {"longestWord|widestWord|biggestWord", "the longest word in a phrase",
     "    static String @g@(String @text@) {\n        String @best@ = \"\";\n        for (String word : @text@.split(\" \")) {\n"
     "            if (word.length() > @best@.length()) {\n                @best@ = word;\n            }\n        }\n"
     "        return @best@;\n    }\n",
     "        System.out.println(\"longest word: \" + @g@(\"@P@\"));\n", "", false},
    {"collatzSteps|stepsToOne|hailstoneLength", "the steps a number takes to reach one by the Collatz rule",
     "    static int @g@(long value) {\n        int steps = 0;\n        while (value > 1) {\n"
     "            value = value % 2 == 0 ? value / 2 : 3 * value + 1;\n            steps++;\n        }\n        return steps;\n    }\n",
     "        System.out.println(\"@X@ reaches 1 in \" + @g@(@X@) + \" steps\");\n", "", false},
};

// Added to the subject's name to form the class name. No suffix here ends the name of a library
// class used by the templates above, such as Arrays, TreeMap or ArrayList, so the public class
// cannot hide one of them. A new suffix has to keep to that: "Map" after a subject called tree
// would give TreeMap.
const words class_suffixes = {"Report", "Stats", "Check", "Summary", "Tally", "Demo", "Tool", "Survey", "Review", "Log"};

}  // namespace

// Works in the same order as cpp_program, with bindings first, then composed parts, then assembly,
// but writes the text straight through from imports to closing brace. No print helper is needed,
// because the fixed calls print arrays with Arrays.toString. Each binding must be in its Java form
// before compose runs, as the templates are filled from it.
std::string java_program(rng& r) {
    const subject& s = pick_subject(r);
    bindings b = program_names(r, s);
    // These names are converted from snake case to the camel case usual in Java, so one like
    // running_sum becomes runningSum. It is done before anything is composed; a later change to b
    // would leave the old spelling in text already expanded.
    for (const char* name : {"n", "acc", "best", "limit", "text"}) b.set(name, snake_to_camel(b.get(name)));
    const bool fractional = s.fractional;
    // A fractional subject skips the draw and is never wide, which is what keeps the long suffix
    // below off decimal literals.
    const bool wide = !fractional && r.percent(30);
    b.set("T", fractional ? "double" : wide ? "long" : "int");
    // Java generics accept no primitive types, so the maps and lists in the templates need the
    // boxed name. The conditions must match those for T: with long beside Integer, a boxed element
    // would be a Long and the call to merge would not compile.
    b.set("B", fractional ? "Double" : wide ? "Long" : "Integer");
    const std::string suffix = r.pick(class_suffixes);
    // javac expects a public class in a file of the same name, so whatever saves this program has
    // to take the file name from here.
    b.set("class", snake_to_pascal(s.one) + suffix);
    // Must stay above zero, because the fixed methods for the largest item and the spread start
    // from element 0 without a length test. The summary is given the same number.
    const int count = r.between(6, 11);
    // Not const, unlike in the C++ generator, because the loop below changes the strings in place.
    words values = data_values(r, fractional, count);
    // A long literal says so.
    if (wide)
        for (std::string& v : values) v += "L";
    // Joined after the suffixes are on, so that the array initialiser and the values passed to
    // compose are spelled alike, such as 12L in both places.
    b.set("V", joined(values, ", "));
    const std::string limit = fractional ? decimal(r, 10, 60) : std::to_string(r.between(20, 150));
    // The suffix goes on a whole-number limit only, since wide is false for a fractional subject:
    // 75 becomes 75L in a long program, while a decimal stays as drawn.
    b.set("L", wide ? limit + "L" : limit);
    // At most one function of the fixed kind, whose body is the same wherever it stands; the
    // rest are drawn afresh, their statements and calls with them.
    const int wanted = r.percent(20) ? 1 : 0;
    // The fixed text given after the values takes the same L suffix as they do in a long program,
    // so the literals used for one type look alike.
    composition parts = compose(r, b, array_methods, extras, wanted, fractional, values, wide ? "999L" : "999", "\n", 10);
    // Adds three or four drawn methods to parts, following the one fixed method if there is one.
    // Both steps must be over before needs, definitions and calls are read below.
    compose_drawn_functions(r, code_language::java, b, s, r.between(3, 4), "\n", parts);

    // Sorted in a copy, so that parts reaches program_summary with its needs in their own order.
    // Comparing whole lines puts java.math.BigInteger ahead of the java.util classes, as 'm' comes
    // before 'u'.
    words imports = parts.needs;
    std::sort(imports.begin(), imports.end());
    std::string out;
    // Imports have to stand before the class. The test keeps a program without any from opening
    // with two empty lines.
    if (!imports.empty()) out += joined(imports, "\n") + "\n\n";
    // Placed directly before the class so that it counts as its Javadoc. The summary must not
    // contain the closing sign of a comment, which would end it early.
    out += "/** " + program_summary(r, parts, count, s) + " */\n";
    // No line break follows the brace here, so the definitions that come next have to begin with
    // their own.
    out += expand("public class @class@ {", b);
    out += parts.definitions;
    // The array can be changed by the methods, unlike the const vector of the C++ programs. The
    // insertion sort does so in place, and calls that run after it in main see the sorted order;
    // the binary search sorts a clone and leaves the data as it was.
    out += expand("\n    public static void main(String[] args) {\n        @T@[] @items@ = {@V@};\n", b);
    // Added as they stand, with their markers already filled in and the indentation of a method
    // body already in the templates.
    out += parts.calls;
    // Closes main and then the class, and leaves the text without a final line break.
    out += "    }\n}";
    return out;
}

}  // namespace make_lessons
