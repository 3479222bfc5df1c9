/*
 * Composes small functions in C, C++, Java or Python from random draws, together with the lines of
 * main that call them and print what they return. Each function is built by an object of its own,
 * which draws a purpose, parameters, changing figures, loops and a closing statement as text.
 * Expressions travel as text with a binding rank and a type, so parentheses and casts go in where
 * the language needs them. Functions of one program share the random stream, the set of taken
 * names and the palette, and definitions, calls and includes gather in the caller's composition.
 */
#include "tools/make_lessons/code_model.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

// What the generator tracks about a value. An integer is written as int or long depending on the
// program, so width is settled by type_name and not here.
enum class kind { integer, real, boolean };

// How loosely an expression binds: one that binds more loosely than the place it stands in
// goes in parentheses.
enum binding : int {
    // Literals, names, subscripts, calls and text already in its own parentheses: these fit
    // anywhere as they stand.
    atom = 0,
    // Casts, the negation with !, a dereferenced iterator and Python's power. As the base of a
    // further power or under Python's not, they still get parentheses.
    unary = 1,
    product = 2,
    sum = 3,
    // Python's not is given this rank too, so it stands bare beside and and or.
    comparison = 5,
    equality = 6,
    both = 7,
    either = 8,
    choice = 9,
};

// A piece of source text with what its surroundings must know to embed it. The rank has to match
// the outermost operator in the text: too low a rank drops parentheses that are needed and
// silently changes the meaning.
struct expr {
    std::string text;
    int rank = atom;
    kind type = kind::integer;  // what the language makes of it: an integer stays one
};

// A parameter or local of the function being written. Where changes is false the declaration may
// be const or final, so update statements must pick their targets among those where it is true.
struct variable {
    std::string name;
    kind type;
    bool changes;  // assigned after its declaration
};

// What a loop lends the statements inside it.
struct loop_frame {
    std::string element;  // the element it stands on, as an expression
    std::string index;    // empty in a loop over the values
    bool from_one = false;
    // Set once a statement reads or writes the element. loop_body looks at it at the end, so that
    // no loop is written that ignores the list it walks.
    bool element_read = false;
    bool int_index = false;  // an int, to reckon with as it is
};

// Names a function's variables may take, in snake case; none is a keyword or a built-in name of
// the four languages.
const words local_names = {
    "total",  "running", "tally",   "margin", "bonus",  "penalty", "weight",  "scale",   "offset", "spread",
    "peak",   "ceiling", "level",   "balance", "budget", "credit", "surplus", "gap",     "drift",  "trend",
    "swing",  "delta",   "share",   "ratio",  "portion", "steps",  "hits",    "misses",  "rounds", "passes",
    "streak", "low_mark", "high_mark", "base", "boost",  "carry",  "slack",   "reserve", "quota",  "target",
    "stride", "span",    "reach",   "pace",   "rate",   "score_sum", "extra", "cushion", "headroom", "excess",
    "shortfall", "buffer", "weighted", "blend", "mix",  "jump",    "lift",    "dip",     "rise",   "fall",
    "edge",   "tilt",    "bias",    "spare",  "leftover", "bound", "cutoff",  "mark",    "notch",  "grade",
};
// The pool for parameters. It must stay in snake case like the others, because Java spellings are
// made from it with snake_to_camel.
const words scalar_names = {"limit", "factor", "cap", "threshold", "step", "shift", "rise_by", "least",
                            "most", "wanted", "goal", "allowance", "tolerance", "width", "lower", "upper"};
const words index_names = {"i", "k", "j", "pos", "at", "idx", "slot", "place"};
const words value_names = {"value", "entry", "x", "v", "current", "each", "sample", "one_value"};
// Names for the figure main works out of several results, paired with the labels below only by
// chance: the two are drawn separately.
const words combined_names = {"overall", "combined", "together", "grand", "joint", "all_told"};
const words combined_labels = {"overall", "all together", "combined", "taken together", "in all"};
const words pointer_names = {"p", "it", "cursor", "walk", "q", "here"};
const words copy_names = {"adjusted", "working", "trimmed", "copy", "changed", "edited", "reworked", "tuned"};
// Names for a variable of main that holds a result before it is tested and printed.
const words result_names = {"outcome", "found", "answer", "figure", "measured", "summary", "got", "verdict"};

// What a function is for, as far as its name and the program's opening comment say.
struct purpose {
    // Also the key by which a program remembers that it has used this purpose, so verbs should
    // differ within a list and between the lists.
    const char* verb;    // for the name
    const char* what;    // for the comment, with @items@
    const char* label;   // for the printed result
};
// For functions that return an integer or a real. The label is printed before the figure, so it
// has to read well in front of a colon.
const std::vector<purpose> number_purposes = {
    {"blend", "blends the @items@ into one figure", "blended"},
    {"weigh", "weighs the @items@ against a limit", "weighed"},
    {"gauge", "gauges the @items@", "gauge"},
    {"grade", "grades the @items@ by a rule of its own", "grade"},
    {"digest", "boils the @items@ down to one number", "digest"},
    {"survey", "surveys the @items@", "survey"},
    {"appraise", "appraises the @items@", "appraisal"},
    {"rate", "rates the @items@", "rating"},
    {"measure", "takes a measure of the @items@", "measure"},
    {"profile", "draws a profile of the @items@", "profile"},
    {"score", "scores the @items@", "score"},
    {"sift", "sifts through the @items@", "sifted"},
};
// For functions that return a boolean. The label also goes into phrases such as \"not accepted\",
// so it must work after the word not.
const std::vector<purpose> test_purposes = {
    {"check", "checks the @items@ against a rule", "passes"},
    {"accept", "decides whether to accept the @items@", "accepted"},
    {"steady", "tells whether the @items@ stay steady", "steady"},
    {"flag", "flags @items@ that break a rule", "flagged"},
};
// For functions that return nothing and write into the list. The label heads the printed list in
// Java and Python; C and C++ print the list through a helper without it.
const std::vector<purpose> change_purposes = {
    {"adjust", "adjusts the @items@ in place", "adjusted"},
    {"smooth", "smooths the @items@ in place", "smoothed"},
    {"trim", "trims the @items@ in place", "trimmed"},
    {"nudge", "nudges each @item@ in place", "nudged"},
    {"level", "levels the @items@ in place", "levelled"},
    {"rework", "reworks the @items@ in place", "reworked"},
};

// The kinds of library call and statement one program makes: each program keeps to some, so that
// programs differ in which calls they make, and their include lines with them.
struct palette {
    // When this is off, as_integer truncates instead of rounding, and real_expr_once keeps to
    // arithmetic and division.
    bool math = false;        // square roots, powers, rounding
    bool abs = false;         // absolute values
    bool extremes = false;    // the larger or smaller of two
    bool aggregates = false;  // sums, extremes and counts over the whole list
    bool switches = false;
    bool brace_on_own_line = true;  // C: a function's opening brace on a line of its own
    bool counts_in_prints = false;  // main says how many elements it ran a function on
    bool lean_braces = false;       // C++: no braces around a single statement
};

// Writes one function and its call. The variables, lines and needed includes pile up in the fields
// and are not cleared, so an object is good for one call of make. The bindings, subject, palette
// and name set are held by reference and must outlive it.
class function_maker {
public:
    // The bindings have to supply items, T for the typed languages, and n for C, where the length
    // travels beside the pointer. In the other languages length_ stays empty and the length is
    // read from the list itself.
    function_maker(rng& r, code_language language, const bindings& b, const subject& s,
                   std::set<std::string>& program_names, const palette& p)
        : r_(r), lang_(language), b_(b), s_(s), program_names_(program_names), palette_(p) {
        items_ = b.get("items");
        real_list_ = s.fractional;
        // Python names no types.
        int_type_ = language != code_language::python && b.get("T") == "long" ? "long" : "int";
        if (lang_ == code_language::c) length_ = b.get("n");
    }

    // The numbers main has printed, to be put together at its end.
    struct result {
        // The call as it stands in main, not a variable holding its value: combined writes it out
        // again, so the function runs a second time there.
        std::string call;
        kind type;
    };
    // Filled by call_lines with calls that return a number. Booleans and in-place functions leave
    // it empty.
    std::vector<result>& results() { return results_; }

    // Lines of main that work two or more of the results into one more figure.
    std::string combined(const std::vector<result>& from) {
        // The terms are a shuffled copy cut to two or three, folded from the left. With terms
        // f(xs), g(xs), h(xs) and the operators + and *, the fold gives \"f(xs) + g(xs)\" and then
        // \"(f(xs) + g(xs)) * h(xs)\". The vector must not be empty, since the first term is read
        // at once.
        const std::string pad = java() ? "        " : "    ";
        std::vector<result> terms = from;
        r_.shuffle(terms);
        terms.resize(std::min<std::size_t>(terms.size(), static_cast<std::size_t>(r_.between(2, 3))));
        expr e{terms[0].call, atom, terms[0].type};
        for (std::size_t i = 1; i < terms.size(); ++i) {
            const expr t{terms[i].call, atom, terms[i].type};
            static const char* const ops[] = {"+", "-", "*", "+"};
            const std::string op = ops[r_.below(4)];
            // One real operand makes the whole result real, which later decides the declared type
            // and the print format. Recording it as an integer would cut off the fraction in C or
            // fail to compile in Java.
            e = binary(e, op, t, op == "*" ? product : sum, e.type == kind::real || t.type == kind::real ? kind::real : kind::integer);
        }
        if (r_.percent(50)) e = binary(e, "*", real_literal(), product, kind::real);
        std::string name = r_.pick(combined_names);
        // Spelt for Java before the test against the taken names, because the set holds names as
        // they appear in the program.
        if (java()) name = snake_to_camel(name);
        while (program_names_.count(name)) name += "_b";
        program_names_.insert(name);
        std::string out = pad;
        switch (lang_) {
            case code_language::python: out += name + " = " + e.text; break;
            case code_language::cpp: out += "const auto " + name + " = " + e.text + ";"; break;
            default: out += type_name(e.type) + " " + name + " = " + e.text + ";"; break;
        }
        return out + "\n" + pad + print_line(r_.pick(combined_labels), name, e.type) + "\n";
    }

    // Draws the function's shape, writes its body, wraps signature and closing brace around it,
    // then adds definition, calls, description and includes to parts. The names come first: the
    // body's variables are chosen against them.
    void make(composition& parts, const std::string& gap) {
        const std::uint64_t shape = r_.below(10);
        // Out of ten shapes, 0 to 4 return a number, integer or real at even odds, 5 and 6 a
        // boolean, 7 an integer, and 8 and 9 change the list in place. For the last two returns_
        // is set but no return statement is written.
        returns_ = shape < 5 ? (r_.percent(50) ? kind::integer : kind::real) : shape < 7 ? kind::boolean : kind::integer;
        in_place_ = shape >= 8;
        const std::vector<purpose>& purposes =
            in_place_ ? change_purposes : returns_ == kind::boolean ? test_purposes : number_purposes;
        // One program does not say twice that it does the same thing.
        const purpose* chosen = &r_.pick(purposes);
        // The key holds a space, so it can share the set with identifiers and never equal one.
        // After ten redraws a purpose already used is accepted, which keeps the loop finite in a
        // program with more functions than purposes.
        for (int tries = 0; tries < 10 && program_names_.count(std::string("purpose ") + chosen->verb); ++tries)
            chosen = &r_.pick(purposes);
        const purpose& p = *chosen;
        program_names_.insert(std::string("purpose ") + p.verb);
        name_ = function_name(p);
        hinted_ = python() && r_.percent(30);
        // The signature itself says bool here. Boolean locals ask for the same header in declare,
        // and the set keeps one copy.
        if (c() && returns_ == kind::boolean && !in_place_) need("#include <stdbool.h>");
        // Taken before a variable is drawn: a local named like the list, its length or the
        // function would hide it. The program's other names are added so that a local does not
        // repeat one of main's variables or an earlier function.
        used_ = {items_, length_, name_, s_.one};
        for (const std::string& n : program_names_) used_.insert(n);

        // None, one or two parameters beyond the list. Over whole numbers a quarter of them may be
        // real, and of those three in five are; over reals that second draw applies to each.
        const int scalars = static_cast<int>(r_.below(3));
        std::vector<variable> params;
        for (int i = 0; i < scalars; ++i) {
            const kind k = real_list_ || r_.percent(25) ? (r_.percent(60) ? kind::real : kind::integer) : kind::integer;
            params.push_back({fresh(scalar_names), k, false});
        }
        // Parameters start out unread like locals, so one the body passes over is still worked
        // into the last statement.
        for (const variable& v : params) declare_known(v);

        const std::string what = expand(p.what, b_);
        if (python() && r_.percent(25)) line("\"\"\"" + capitalised(what) + ".\"\"\"");
        body(params);
        std::string definition = signature(params) + joined(lines_, "\n") + "\n";
        // A comment above the function is rare, one in ten, and Python has its docstring instead.
        // It takes the indent of the definition, which in Java is one level in.
        if (!python() && r_.percent(10)) {
            const std::string opening = indent_text(0);
            definition = opening + (c() ? "/* " + capitalised(what) + ". */\n" : java() ? "/** " + capitalised(what) + ". */\n"
                                                                                      : "// " + capitalised(what) + ".\n") +
                         definition;
        }
        if (lang_ != code_language::python) definition += indent_text(0) + "}\n";
        parts.definitions += gap + definition;
        // Arguments are drawn from the same parameter list as the signature, in the same order.
        // Reordering one side alone would give calls that do not match.
        parts.calls += call_lines(params, p);
        parts.whats.push_back(what);
        // Includes and imports are known only once body and calls are written, since each drawn
        // call asks for its own.
        for (const std::string& n : needs_) add_lines(parts.needs, n);
        program_names_.insert(name_);
    }

private:
    // ---- names ----

    std::string spelt(const std::string& snake) const {
        return lang_ == code_language::java ? snake_to_camel(snake) : snake;
    }

    // Gives a name unused in this function and marks it taken at once. It tries plain names forty
    // times and then numbered ones, such as total_2, with the number rising at each clash, so it
    // ends even when the pool is used up.
    std::string fresh(const words& pool) {
        for (int tries = 0; tries < 40; ++tries) {
            const std::string name = spelt(r_.pick(pool));
            if (!used_.count(name)) {
                used_.insert(name);
                return name;
            }
        }
        for (int n = 2;; ++n) {
            const std::string name = spelt(r_.pick(pool) + "_" + std::to_string(n));
            if (!used_.count(name)) {
                used_.insert(name);
                return name;
            }
        }
    }

    // A clash raises the number and draws the shape anew. With the subject score and the verb
    // grade, the first try may be grade_scores and, if that is taken, the next score_grade_2. The
    // name is returned without being recorded; make does that.
    std::string function_name(const purpose& p) {
        for (int n = 1;; ++n) {
            std::string snake;
            switch (r_.below(3)) {
                case 0: snake = std::string(p.verb) + "_" + s_.many; break;
                case 1: snake = s_.one + "_" + p.verb; break;
                default: snake = std::string(p.verb) + "_" + s_.one + "_" + (r_.percent(50) ? "data" : "set"); break;
            }
            if (n > 1) snake += "_" + std::to_string(n);
            const std::string name = spelt(snake);
            if (!program_names_.count(name)) return name;
        }
    }

    // ---- the language ----

    bool python() const { return lang_ == code_language::python; }
    bool c() const { return lang_ == code_language::c; }
    bool cpp() const { return lang_ == code_language::cpp; }
    bool java() const { return lang_ == code_language::java; }

    // The type as declared in the program. Python never gets to use it: its hints are written by
    // signature in Python's own names.
    std::string type_name(kind k) const {
        switch (k) {
            case kind::integer: return int_type_;
            case kind::real: return "double";
            case kind::boolean: return java() ? "boolean" : "bool";
        }
        return "";
    }
    std::string element_type() const { return real_list_ ? "double" : int_type_; }

    // Where the functions of a Java class stand, and so every line of their bodies.
    std::string indent_text(int depth) const { return std::string(static_cast<std::size_t>(4 * (depth + (java() ? 1 : 0))), ' '); }

    // Indents by the current depth, so depth_ must be right before the call. Case labels, which
    // stand at another depth, go into lines_ directly.
    void line(const std::string& text) { lines_.push_back(indent_text(depth_) + text); }

    void need(const std::string& what) { needs_.insert(what); }

    std::string end() const { return python() ? "" : ";"; }

    std::string literal_true() const { return python() ? "True" : "true"; }

    // ---- expressions ----

    static std::string wrapped(const expr& e, int room) { return e.rank > room ? "(" + e.text + ")" : e.text; }

    // Parentheses for the operands of a binary operator: the right one also at the same rank,
    // as in a - (b - c), and the other logical operator always, as compilers ask.
    expr binary(const expr& a, const std::string& op, const expr& b, int rank, kind type) const {
        auto operand = [&](const expr& e, bool right) {
            // Mixing the two logical operators forces parentheses even where precedence would not
            // need them: a && b inside an || becomes \"(a && b) || c\".
            const bool other_logic = (rank == both || rank == either) && (e.rank == both || e.rank == either) && e.rank != rank;
            // With a as \"x - y\" and b as \"z - w\", both of rank sum, a minus gives \"x - y - (z
            // - w)\". The left side stays bare because these operators group from the left;
            // without the parentheses on the right, w would be subtracted instead of added back.
            if (other_logic || e.rank > rank || (right && e.rank == rank)) return "(" + e.text + ")";
            return e.text;
        };
        return {operand(a, false) + " " + op + " " + operand(b, true), rank, type};
    }

    // Both ends are positive wherever this is called, so no minus sign meets an operator, and a
    // divisor drawn here with a lower end of 2 cannot be zero.
    expr integer_literal(int lo, int hi) const { return {std::to_string(r_.between(lo, hi)), atom, kind::integer}; }

    expr real_literal() const {
        // Each is written with a decimal point and none is zero: they also serve as divisors, and
        // the point makes the arithmetic real in all four languages.
        static const words values = {"0.5", "1.5", "2.5", "0.25", "0.75", "1.25", "3.5", "2.0", "10.0", "1.1", "0.9", "4.5", "0.1"};
        return {r_.pick(values), atom, kind::real};
    }

    // Reading a variable goes through here, so that it counts for reads_ and leaves unread_. Code
    // that writes a name into an expression by hand has to do the erasing itself.
    expr variable_atom(const variable& v) {
        ++reads_;
        unread_.erase(v.name);
        return {v.name, atom, v.type};
    }

    // The pointers lead into vars_ and go stale when a variable is declared. Callers use them, or
    // copy the name and type, before anything is added.
    std::vector<const variable*> visible(kind k, bool changing_only = false) const {
        std::vector<const variable*> out;
        for (const variable& v : vars_)
            if (v.type == k && (!changing_only || v.changes)) out.push_back(&v);
        return out;
    }

    // The length as the language writes it, which in C and C++ is an unsigned size. It suits
    // subscripts and loop bounds; sums should use length_atom.
    std::string list_length() const {
        switch (lang_) {
            case code_language::c: return length_;
            case code_language::cpp: return items_ + ".size()";
            case code_language::java: return items_ + ".length";
            case code_language::python: return "len(" + items_ + ")";
        }
        return "";
    }

    // The list's length as a number to reckon with.
    expr length_atom() {
        ++reads_;
        switch (lang_) {
            // The cast keeps arithmetic signed. With a size_t of 5, the difference 3 - n would
            // wrap round to a huge number instead of giving -2.
            case code_language::c: return {"(" + int_type_ + ")" + length_, unary, kind::integer};
            case code_language::cpp: return {"static_cast<" + int_type_ + ">(" + items_ + ".size())", atom, kind::integer};
            default: return {list_length(), atom, kind::integer};
        }
    }

    std::string subscript(const std::string& at) const { return items_ + "[" + at + "]"; }

    // An element that exists wherever the function stands: the list is never empty.
    expr fixed_element() {
        // First, last or middle element. The middle index is the length halved downwards: 5 gives
        // 2 and 1 gives 0, so it exists in any list with an element.
        ++reads_;
        switch (r_.below(3)) {
            case 0:
                if (cpp() && r_.percent(50)) return {items_ + ".front()", atom, element_kind()};
                return {subscript("0"), atom, element_kind()};
            case 1:
                if (python()) return {subscript("-1"), atom, element_kind()};
                if (cpp() && r_.percent(50)) return {items_ + ".back()", atom, element_kind()};
                return {subscript(list_length() + " - 1"), atom, element_kind()};
            default:
                return {subscript(python() ? "len(" + items_ + ") // 2" : list_length() + " / 2"), atom, element_kind()};
        }
    }

    kind element_kind() const { return real_list_ ? kind::real : kind::integer; }

    expr loop_element() {
        ++reads_;
        // Needs an open loop: the frame at the back is read without a test, and callers look at
        // loops_ first.
        loop_frame& f = loops_.back();
        f.element_read = true;
        const std::uint64_t pick = r_.below(10);
        // The neighbour before is offered only when the index starts at 1, since at 0 it would
        // fall off the front.
        if (!f.index.empty() && f.from_one && pick < 3) return {subscript(f.index + " - 1"), atom, element_kind()};
        if (!f.index.empty() && !f.from_one && pick < 2) {
            // The mirror element, counted from the end. Index 0 gives -1, the last element; in a
            // list of 5, index 4 gives -5, the first.
            if (python()) return {subscript("-1 - " + f.index), atom, element_kind()};
            // With 5 elements the index runs from 0 to 4 and this subscript from 4 down to 0, so
            // it stays within the list and the unsigned subtraction does not wrap.
            return {subscript(list_length() + " - 1 - " + f.index), atom, element_kind()};
        }
        return {f.element, atom, element_kind()};
    }

    // Whole-list calls each library offers: a sum, the largest or smallest, a count.
    expr aggregate(kind k) {
        // The result need not be of kind k: counting reals gives an integer. Callers have to go by
        // the type in the returned expression. C has no such calls and would get a fixed element.
        ++reads_;
        const std::string e = element_type();
        const bool real = real_list_;
        switch (lang_) {
            case code_language::cpp:
                switch (r_.below(3)) {
                    case 0:
                        need("#include <numeric>");
                        // The start value sets the type std::accumulate adds in. A plain 0 would
                        // make it an int and drop the fraction of every real, or narrow a sum of
                        // longs.
                        return {"std::accumulate(" + items_ + ".begin(), " + items_ + ".end(), " + (real ? "0.0" : e + "{0}") + ")",
                                atom, element_kind()};
                    case 1:
                        need("#include <algorithm>");
                        // Dereferences the iterator at once, which needs a list that is not empty.
                        return {std::string("*std::") + (r_.percent(50) ? "max" : "min") + "_element(" + items_ + ".begin(), " +
                                    items_ + ".end())",
                                unary, element_kind()};
                    default: {
                        need("#include <algorithm>");
                        // A fresh name, so the lambda's parameter does not hide a variable of the
                        // function; Java would refuse such a clash outright.
                        const std::string x = fresh(value_names);
                        const expr bound = k == kind::real || real ? real_literal() : integer_literal(2, 90);
                        return {"static_cast<" + int_type_ + ">(std::count_if(" + items_ + ".begin(), " + items_ + ".end(), [](" + e +
                                    " " + x + ") { return " + x + (r_.percent(50) ? " > " : " < ") + bound.text + "; }))",
                                atom, kind::integer};
                    }
                }
            case code_language::java: {
                need("import java.util.Arrays;");
                // The stream's max and min return an optional whose getter is named after the
                // element type, so the name must follow int_type_.
                const std::string as = real ? "getAsDouble" : int_type_ == "long" ? "getAsLong" : "getAsInt";
                switch (r_.below(3)) {
                    case 0: return {"Arrays.stream(" + items_ + ").sum()", atom, element_kind()};
                    case 1:
                        return {"Arrays.stream(" + items_ + ")." + (r_.percent(50) ? "max" : "min") + "()." + as + "()", atom,
                                element_kind()};
                    default: {
                        const std::string x = fresh(value_names);
                        const expr bound = real ? real_literal() : integer_literal(2, 90);
                        // count returns a long, hence the cast. It covers the whole chain because
                        // method calls bind more tightly than a cast.
                        return {"(" + int_type_ + ") Arrays.stream(" + items_ + ").filter(" + x + " -> " + x +
                                    (r_.percent(50) ? " > " : " <= ") + bound.text + ").count()",
                                unary, kind::integer};
                    }
                }
            }
            case code_language::python:
                switch (r_.below(4)) {
                    case 0: return {"sum(" + items_ + ")", atom, element_kind()};
                    case 1: return {std::string(r_.percent(50) ? "max" : "min") + "(" + items_ + ")", atom, element_kind()};
                    // Subscripts up to 2 mean that the list needs at least three elements for this
                    // form.
                    case 2: return {"sorted(" + items_ + ")[" + std::to_string(r_.between(0, 2)) + "]", atom, element_kind()};
                    default: {
                        const std::string x = fresh(value_names);
                        const expr bound = real ? real_literal() : integer_literal(2, 90);
                        return {"sum(1 for " + x + " in " + items_ + " if " + x + (r_.percent(50) ? " > " : " < ") +
                                    bound.text + ")",
                                atom, kind::integer};
                    }
                }
            case code_language::c: break;
        }
        return fixed_element();
    }

    expr integer_atom() {
        // Draws again when a pick has nothing to offer, such as a variable before one is declared
        // or an element of a list of reals. Picks 7 to 9, a literal, and 14, the length, succeed
        // in any state, so the loop ends.
        for (;;) {
            const std::uint64_t pick = r_.below(20);
            if (pick < 7) {
                const auto vars = visible(kind::integer);
                if (!vars.empty()) return variable_atom(*r_.pick(vars));
            } else if (pick < 10) {
                // Two picks in three give a small number, 2 to 12, and the third one up to 99.
                // comparison_expr counts on 99 as the ceiling for its fallback.
                return integer_literal(2, pick == 9 ? 99 : 12);
            } else if (pick < 14) {
                if (!real_list_) return loops_.empty() ? fixed_element() : loop_element();
            } else if (pick < 15) {
                return length_atom();
            } else if (pick < 17) {
                if (!loops_.empty() && !loops_.back().index.empty()) {
                    ++reads_;
                    const std::string& i = loops_.back().index;
                    // The index is a size_t in C, and the cast keeps it from turning the rest of
                    // the expression unsigned.
                    if (c()) return {"(" + int_type_ + ")" + i, unary, kind::integer};
                    // An int index in a program of ints needs no cast. With long figures or an
                    // unsigned index it gets one.
                    if (cpp() && !(loops_.back().int_index && int_type_ == "int"))
                        return {"static_cast<" + int_type_ + ">(" + i + ")", atom, kind::integer};
                    return {i, atom, kind::integer};
                }
            } else if (!c() && !real_list_ && palette_.aggregates && pick < 18) {
                return aggregate(kind::integer);
            }
        }
    }

    expr real_atom() {
        // Works like integer_atom, with picks 7 and 8, a literal, and 13 to 16, an integer, as the
        // ones that succeed in any state.
        for (;;) {
            const std::uint64_t pick = r_.below(20);
            if (pick < 7) {
                const auto vars = visible(kind::real);
                if (!vars.empty()) return variable_atom(*r_.pick(vars));
            } else if (pick < 9) {
                return real_literal();
            } else if (pick < 13) {
                if (real_list_) return loops_.empty() ? fixed_element() : loop_element();
            } else if (pick < 17) {
                // A whole number may stand in for a real, and it keeps the integer type. Code that
                // would go wrong with one, such as a division, checks the type or asks for
                // real_only.
                return integer_atom();
            } else if (!c() && real_list_ && palette_.aggregates && pick < 18) {
                return aggregate(kind::real);
            }
        }
    }

    // Leaves integers as they are and turns reals into the program's integer type. Without
    // rounding, the fraction is cut off towards zero: 2.9 becomes 2 and -2.9 becomes -2.
    expr as_integer(const expr& e) {
        if (e.type == kind::integer) return e;
        const bool rounded = palette_.math && r_.percent(50);
        switch (lang_) {
            case code_language::c:
                if (rounded) {
                    need("#include <math.h>");
                    // lround returns a long, so a program of ints casts it back. The bare call
                    // ranks as an atom, the cast one as unary.
                    return {int_type_ == "long" ? "lround(" + e.text + ")" : "(int)lround(" + e.text + ")",
                            int_type_ == "long" ? atom : unary, kind::integer};
                }
                // A cast takes just the operand next to it, so a looser expression is wrapped
                // first: \"(int)(a * 0.5)\", not \"(int)a * 0.5\", which would still be real.
                return {"(" + int_type_ + ")" + wrapped(e, unary), unary, kind::integer};
            case code_language::cpp:
                if (rounded) {
                    need("#include <cmath>");
                    return {"static_cast<" + int_type_ + ">(std::lround(" + e.text + "))", atom, kind::integer};
                }
                return {"static_cast<" + int_type_ + ">(" + e.text + ")", atom, kind::integer};
            case code_language::java:
                if (rounded) {
                    if (int_type_ == "long") return {"Math.round(" + e.text + ")", atom, kind::integer};
                    return {"(int) Math.round(" + e.text + ")", unary, kind::integer};
                }
                return {"(" + int_type_ + ") " + wrapped(e, unary), unary, kind::integer};
            case code_language::python: return {std::string(rounded ? "round(" : "int(") + e.text + ")", atom, kind::integer};
        }
        return e;
    }

    // Writes a call under the name the language in hand uses. The arguments need no parentheses,
    // since a comma separates them more loosely than the operators used here.
    std::string call(const std::string& c_name, const std::string& cpp_name, const std::string& java_name,
                     const std::string& python_name, const std::vector<expr>& args) {
        std::string f;
        switch (lang_) {
            case code_language::c: f = c_name; break;
            case code_language::cpp: f = cpp_name; break;
            case code_language::java: f = java_name; break;
            case code_language::python: f = python_name; break;
        }
        std::string out = f + "(";
        for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i].text;
        return out + ")";
    }

    // A figure made of literals alone would be worked out by hand: every part of an expression
    // reads something.
    expr integer_expr(int depth) {
        // A draw that leaves reads_ unchanged held nothing but literals and is thrown away. Such a
        // draw has not touched unread_ either, so nothing needs restoring.
        const int before = reads_;
        for (int tries = 0; tries < 4; ++tries) {
            expr e = integer_expr_once(depth);
            // At depth 0 a lone literal is accepted: it is an operand, and the expression around
            // it makes the same check on the whole.
            if (reads_ != before || depth <= 0) return e;
        }
        return length_atom();
    }

    expr real_expr(int depth, bool real_only = false) {
        const int before = reads_;
        for (int tries = 0; tries < 4; ++tries) {
            expr e = real_expr_once(depth, real_only);
            if (reads_ != before || depth <= 0) return e;
        }
        // The literal makes the product real, so the fallback also meets real_only.
        return binary(length_atom(), "*", real_literal(), product, kind::real);
    }

    expr integer_expr_once(int depth) {
        if (depth <= 0 || r_.percent(25)) return integer_atom();
        // Shares of twenty: 9 for arithmetic, 2 each for division, remainder, absolute value and
        // the larger or smaller of two, and 3 for a real turned into an integer.
        std::uint64_t pick = r_.below(20);
        // A call the program does not make gives way to plain arithmetic.
        if ((pick >= 13 && pick < 15 && !palette_.abs) || (pick >= 15 && pick < 17 && !palette_.extremes)) pick = 0;
        if (pick < 9) {
            static const char* const ops[] = {"+", "-", "*", "+", "-"};
            const std::string op = ops[r_.below(5)];
            const int rank = op == "*" ? product : sum;
            const expr a = integer_expr(depth - 1);
            const expr b = integer_expr(depth - 1);
            // Two equal sides would give lines such as x - x, so one of them stands alone instead.
            if (a.text == b.text) return a;
            return binary(a, op, b, rank, kind::integer);
        }
        // The divisor is a literal from 2 to 9, so a division by zero cannot arise. Python's //
        // keeps the result whole, where / would give a real.
        if (pick < 11) return binary(integer_expr(depth - 1), python() ? "//" : "/", integer_literal(2, 9), product, kind::integer);
        if (pick < 13) return binary(integer_expr(depth - 1), "%", integer_literal(2, 12), product, kind::integer);
        if (pick < 15) {
            const expr a = integer_expr(depth - 1);
            if (c()) {
                need("#include <stdlib.h>");
                return {std::string(int_type_ == "long" ? "labs" : "abs") + "(" + a.text + ")", atom, kind::integer};
            }
            if (cpp()) need("#include <cstdlib>");
            return {call("abs", "std::abs", "Math.abs", "abs", {a}), atom, kind::integer};
        }
        if (pick < 17) {
            const bool larger = r_.percent(50);
            const expr a = integer_expr(depth - 1);
            const expr b = integer_expr(depth - 1);
            if (a.text == b.text) return a;
            // C has no library call for this, so it is spelt out. The outer parentheses make it an
            // atom: without them, a + in front would be drawn into the condition. Each operand
            // appears twice, which is harmless because expressions here change nothing.
            if (c()) return {"(" + wrapped(a, sum) + (larger ? " > " : " < ") + wrapped(b, sum) + " ? " + wrapped(a, sum) + " : " +
                                 wrapped(b, sum) + ")",
                             atom, kind::integer};
            if (cpp()) need("#include <algorithm>");
            const char* which = larger ? "max" : "min";
            // std::max deduces one type from both: an int literal beside a long would not do.
            const std::string cpp_name = std::string("std::") + which + (int_type_ == "long" ? "<long>" : "");
            return {call(which, cpp_name, std::string("Math.") + which, which, {a, b}), atom, kind::integer};
        }
        // Asks for a real so that the conversion has something to convert.
        return as_integer(real_expr(depth - 1, true));
    }

    // real_only: the result must be a real for the language, not a whole number it takes as one.
    expr real_expr_once(int depth, bool real_only) {
        if (depth <= 0 || r_.percent(20)) {
            expr a = real_atom();
            if (real_only && a.type != kind::real) return binary(a, "*", real_literal(), product, kind::real);
            return a;
        }
        std::uint64_t pick = r_.below(20);
        // Without the math library the draws from 11 up are drawn again among 0 to 10, the
        // arithmetic and division cases.
        if (pick >= 11 && !palette_.math) pick = r_.below(11);
        if (pick < 8) {
            static const char* const ops[] = {"+", "-", "*"};
            const std::string op = ops[r_.below(3)];
            const expr a = real_expr(depth - 1);
            // If the first side is whole, the second has to be real, so that the sum or product is
            // real as its type says.
            const expr b = real_expr(depth - 1, a.type != kind::real);
            if (a.text == b.text) return a;
            return binary(a, op, b, op == "*" ? product : sum, kind::real);
        }
        if (pick < 11) {
            expr a = real_expr(depth - 1);
            const expr b = real_literal();
            if (a.type != kind::real && !python()) {
                // Two whole numbers would divide as whole numbers.
                a = c() || java() ? expr{"(double) " + wrapped(a, unary), unary, kind::real}
                                  : expr{"static_cast<double>(" + a.text + ")", atom, kind::real};
            }
            // The divisor is one of the real literals, none of which is zero.
            return binary(a, "/", b, product, kind::real);
        }
        if (!java()) need(c() ? "#include <math.h>" : cpp() ? "#include <cmath>" : "import math");
        // C's fabs wants a real: it warns of a whole number.
        const expr a = real_expr(depth - 1, c());
        switch (r_.below(6)) {
            case 0: {
                // The square root takes an absolute value, since a negative number would give NaN,
                // or in Python raise an error.
                const std::string inside = c() ? "fabs(" + a.text + ")" : cpp() ? "std::abs(" + a.text + ")"
                                          : java() ? "Math.abs(" + a.text + ")" : "abs(" + a.text + ")";
                return {call("sqrt", "std::sqrt", "Math.sqrt", "math.sqrt", {{inside, atom, kind::real}}), atom, kind::real};
            }
            case 1: {
                const expr b = real_expr(depth - 1);
                return {call("hypot", "std::hypot", "Math.hypot", "math.hypot", {a, b}), atom, kind::real};
            }
            case 2: {
                const std::string power = r_.percent(70) ? "2" : "3";
                // Python's ** groups from the right and binds more tightly than the other
                // operators, so the base is wrapped unless it is an atom. A power of a power comes
                // out as \"(x ** 2) ** 3\".
                if (python()) return {wrapped(a, atom) + " ** " + power, unary, kind::real};
                return {call("pow", "std::pow", "Math.pow", "", {a, {power, atom, kind::integer}}), atom, kind::real};
            }
            case 3: {
                const bool down = r_.percent(50);
                // Python's floor and ceil return an int, while those of C, C++ and Java return a
                // real; the type recorded here follows that.
                if (python()) return {std::string(down ? "math.floor(" : "math.ceil(") + a.text + ")", atom, kind::integer};
                return {call(down ? "floor" : "ceil", down ? "std::floor" : "std::ceil", down ? "Math.floor" : "Math.ceil", "", {a}),
                        atom, kind::real};
            }
            default: {
                const bool larger = r_.percent(50);
                const expr b = real_expr(depth - 1);
                if (a.text == b.text) return a;
                // std::fmax and std::fmin take a real beside a whole number, whereas std::max
                // would refuse two different types.
                return {call(larger ? "fmax" : "fmin", larger ? "std::fmax" : "std::fmin", larger ? "Math.max" : "Math.min",
                             larger ? "max" : "min", {a, b}),
                        atom, kind::real};
            }
        }
    }

    expr comparison_expr(int depth) {
        const bool whole = !real_list_ && r_.percent(65);
        expr a = whole ? integer_expr(depth) : real_expr(depth);
        expr b = whole ? integer_expr(depth - 1) : real_expr(depth - 1);
        // The left side stays and the right is redrawn as a single atom, at most five times, until
        // the two differ in their parts.
        for (int tries = 0; same_parts(a, b) && tries < 5; ++tries) b = whole ? integer_atom() : real_atom();
        // Integer atoms go up to 99 as literals, so a number from 100 to 200 does not match a left
        // side that is one of them.
        if (same_parts(a, b)) b = whole ? integer_literal(100, 200) : real_literal();
        static const char* const ordered[] = {"<", "<=", ">", ">="};
        // Equality is kept to whole numbers, as two reals that should be equal often differ in
        // their last digits.
        if (whole && r_.percent(20)) return binary(a, r_.percent(60) ? "!=" : "==", b, equality, kind::boolean);
        return binary(a, ordered[r_.below(4)], b, comparison, kind::boolean);
    }

    // Whether two sides are made of the same parts, so that a compiler may see them as one
    // value compared with itself (it knows that a * b is b * a).
    static bool same_parts(const expr& a, const expr& b) {
        // Drops spaces and parentheses and sorts the characters left: \"a * b\" and \"b * a\" both
        // become \"*ab\". It can also match by accident, as with 12 and 21, which costs no more
        // than another draw.
        auto parts = [](const std::string& text) {
            std::string sorted;
            for (char c : text)
                if (c != ' ' && c != '(' && c != ')') sorted += c;
            std::sort(sorted.begin(), sorted.end());
            return sorted;
        };
        return parts(a.text) == parts(b.text);
    }

    expr boolean_expr(int depth) {
        const std::uint64_t pick = r_.below(10);
        // Half the draws are plain comparisons, and at depth 0 all are, which ends the recursion.
        // The depth is raised to 1 so that one side can be more than an atom.
        if (pick < 5 || depth <= 0) return comparison_expr(std::max(depth, 1));
        if (pick < 6) {
            const auto flags = visible(kind::boolean);
            if (!flags.empty()) return variable_atom(*r_.pick(flags));
            return comparison_expr(depth);
        }
        if (pick < 9) {
            const bool and_ = r_.percent(55);
            const expr a = boolean_expr(depth - 1);
            const expr b = comparison_expr(1);
            return binary(a, python() ? (and_ ? "and" : "or") : (and_ ? "&&" : "||"), b, and_ ? both : either, kind::boolean);
        }
        const expr a = comparison_expr(depth - 1);
        // A comparison has a higher rank than an atom and so comes out wrapped, as \"not (a <
        // b)\".
        if (python()) return {"not " + wrapped(a, atom), comparison, kind::boolean};
        return {"!(" + a.text + ")", unary, kind::boolean};
    }

    expr make(kind k, int depth) {
        switch (k) {
            case kind::integer: return integer_expr(depth);
            case kind::real: return real_expr(depth);
            case kind::boolean: return boolean_expr(depth);
        }
        return integer_expr(depth);
    }

    // ---- statements ----

    void declare_known(const variable& v) {
        // From here on expressions may read the variable. It counts as unread until variable_atom
        // or a hand-written use erases it.
        vars_.push_back(v);
        unread_.insert(v.name);
    }

    void declare(kind k, bool changes, const expr& value) {
        // The name is drawn after the value has been composed and is not yet in vars_, so a
        // declaration cannot refer to itself.
        const variable v{fresh(local_names), k, changes};
        std::string text;
        switch (lang_) {
            case code_language::python: text = v.name + " = " + value.text; break;
            case code_language::cpp:
                if (!changes && r_.percent(35)) {
                    text = "const auto " + v.name + " = " + value.text + ";";
                } else {
                    // A whole-number value is converted by the declared type when the variable is
                    // meant to be real.
                    text = std::string(changes ? "" : "const ") + type_name(k) + " " + v.name + " = " + value.text + ";";
                }
                break;
            case code_language::java:
                // var takes the type of its value, and an int literal would make an int of a long.
                if (r_.percent(20) && value.type == k && (k != kind::integer || int_type_ == "int")) {
                    text = "var " + v.name + " = " + value.text + ";";
                } else {
                    text = std::string(!changes && r_.percent(20) ? "final " : "") + type_name(k) + " " + v.name + " = " +
                           value.text + ";";
                }
                break;
            case code_language::c: text = type_name(k) + " " + v.name + " = " + value.text + ";"; break;
        }
        if (k == kind::boolean && c()) need("#include <stdbool.h>");
        line(text);
        declare_known(v);
    }

    // A new value for a variable the function keeps changing.
    bool update() {
        const std::string text = update_text();
        if (text.empty()) return false;
        line(text);
        return true;
    }

    bool can_update() const {
        return !(visible(kind::integer, true).empty() && visible(kind::real, true).empty() &&
                 visible(kind::boolean, true).empty());
    }

    // The statement update writes, or nothing when no variable changes.
    std::string update_text() {
        std::vector<const variable*> targets = visible(kind::integer, true);
        for (const variable* v : visible(kind::real, true)) targets.push_back(v);
        for (const variable* v : visible(kind::boolean, true)) targets.push_back(v);
        if (targets.empty()) return "";
        // Name and type are copied out, so the text below does not depend on the reference while
        // further expressions are drawn.
        const variable& v = *r_.pick(targets);
        const std::string name = v.name;
        const kind type = v.type;
        if (type == kind::boolean) {
            expr value = make_rich(kind::boolean, 2);
            if (r_.percent(40)) {
                // The old value is read on the right-hand side, so the variable no longer counts
                // as unread.
                unread_.erase(name);
                const bool and_ = r_.percent(40);
                value = binary({name, atom, type}, python() ? (and_ ? "and" : "or") : (and_ ? "&&" : "||"), value,
                               and_ ? both : either, kind::boolean);
            }
            return name + " = " + value.text + end();
        }
        const std::uint64_t pick = r_.below(25);
        // One draw in twenty-five. An increment, like += and the other compound forms, does not
        // count as a read: a figure that is merely added to must still appear in the last
        // statement.
        if (pick < 1 && type == kind::integer) {
            if (python()) return name + " += 1";
            return r_.percent(50) ? name + "++;" : "++" + name + ";";
        }
        static const char* const ops[] = {"+=", "-=", "*=", "=", "+="};
        const std::string op = ops[r_.below(5)];
        expr value = make_rich(type, r_.percent(50) ? 3 : 2);
        if (op == "=") {
            // A new value made from the old one, as a running figure is.
            unread_.erase(name);
            // Goes through binary so that a sum after a minus keeps its meaning: \"total - (a +
            // b)\", not \"total - a + b\".
            value = binary({name, atom, type}, r_.percent(50) ? "+" : "-", value, sum, type);
        }
        return name + " " + op + " " + value.text + end();
    }

    // An expression of more than one part, for a statement to be worth its line, and short
    // enough for the line to stay within the width code keeps to.
    expr make_rich(kind k, int depth) {
        constexpr std::size_t widest = 70;
        // A draw passed over must not count as having read what it read.
        const std::set<std::string> unread_before = unread_;
        const std::vector<loop_frame> loops_before = loops_;
        expr e = make(k, depth);
        for (int tries = 0; tries < 8; ++tries) {
            // Good enough means a space or a parenthesis in the text and no more than 70
            // characters. A lone name or literal fails the first test.
            const bool plain = e.text.find_first_of(" (") == std::string::npos;
            if (!plain && e.text.size() <= widest) break;
            unread_ = unread_before;
            loops_ = loops_before;
            // After four more draws at the full depth the depth drops by one, to no less than 1,
            // to get shorter text. The ninth draw is taken as it is, so the limit on width is an
            // aim and not a guarantee.
            e = make(k, tries < 4 ? depth : std::max(1, depth - 1));
        }
        return e;
    }

    // A statement inside a block: a change to a figure, an if, or, within a loop, a way out.
    void inner_statement(int nesting) {
        const std::uint64_t pick = r_.below(10);
        // From nesting 2 on, an update is tried every time. body has declared a changing figure
        // before the first block, so the update succeeds and blocks stop growing inwards.
        if (pick < 6 || nesting > 1) {
            if (update()) return;
        }
        // Python is kept away from the switch, and a nested block is too, so a switch stands
        // directly in a loop's body.
        if (pick < 9 || python() || nesting > 0) {
            conditional(nesting + 1);
            return;
        }
        // Java switches on an int, not on a long.
        if (palette_.switches && !(java() && int_type_ == "long")) {
            switch_statement();
            return;
        }
        conditional(nesting + 1);
    }

    // Must be paired with close_block, and in Python something has to be written in between,
    // because an empty block is a syntax error.
    void open_block(const std::string& head) {
        line(python() ? head + ":" : head + " {");
        ++depth_;
    }
    void close_block(bool more = false) {
        --depth_;
        if (!python() && !more) line("}");
    }

    void block_of(int count, int nesting) {
        for (int i = 0; i < count; ++i) inner_statement(nesting);
    }

    // In C, and in C++ written as LLVM writes it, a single statement may stand without braces.
    bool bare_single() const { return (c() || (cpp() && palette_.lean_braces)) && r_.percent(40); }

    void conditional(int nesting) {
        // Drawn before the form is chosen, so the reads in the condition are counted whichever
        // branch is taken.
        const expr cond = make_rich(kind::boolean, 2);
        const std::string head = python() ? "if " + cond.text : "if (" + cond.text + ")";
        const bool in_loop = !loops_.empty();
        const std::uint64_t pick = r_.below(10);
        // One if in ten inside a loop leaves it or skips ahead, mostly after one last update.
        // Being under a condition, the jump does not cut off the statements after it.
        if (in_loop && pick < 1) {
            open_block(head);
            if (r_.percent(80)) update();
            line(std::string(r_.percent(50) ? "continue" : "break") + end());
            close_block();
            return;
        }
        // An early return, outside loops only. An in-place function has no value to give back and
        // goes on to the other forms.
        if (!in_loop && pick < 2 && !in_place_) {
            open_block(head);
            line("return " + make_rich(returns_, 2).text + end());
            close_block();
            return;
        }
        // Neither this form nor the one-line form below takes an else, so no else can attach
        // itself to the wrong if. can_update is asked first, because a head without a statement
        // would swallow the next line.
        if (bare_single() && nesting < 3 && can_update()) {
            line(head);
            ++depth_;
            update();
            --depth_;
            return;
        }
        // A short if and its one statement on one line, as C, C++ and Java code often has them.
        if (!python() && r_.percent(55) && can_update()) {
            // The statement is drawn once and used either way: on the line of the if when both
            // together stay under 100 characters, else in a block. A second draw would leave the
            // reads of the first one counted but not written.
            const std::string statement = update_text();
            if (head.size() + statement.size() < 100) {
                line(head + " " + statement);
                return;
            }
            open_block(head);
            line(statement);
            close_block();
            return;
        }
        open_block(head);
        // Two or three statements near the top and one or two further in, which keeps deep blocks
        // short.
        block_of(nesting < 2 ? static_cast<int>(r_.between(2, 3)) : r_.between(1, 2), nesting);
        if (r_.percent(25)) {
            if (python()) {
                --depth_;
                line("else:");
                ++depth_;
            } else {
                --depth_;
                line("} else {");
                ++depth_;
            }
            block_of(1, nesting);
        }
        close_block();
    }

    void switch_statement() {
        const int cases = r_.between(2, 3);
        // The divisor is larger than the number of cases, so default has work to do. With two
        // cases and a divisor of 4, remainders 0 and 1 meet their labels, while 2, 3 and negative
        // remainders go to default.
        const expr selector = binary(make(kind::integer, 1), "%", integer_literal(cases + 1, cases + 3), product, kind::integer);
        line("switch (" + selector.text + ") {");
        // C code sets its cases level with the switch; C++ and Java indent them.
        const int case_depth = c() ? depth_ : depth_ + 1;
        for (int k = 0; k <= cases; ++k) {
            const std::string label = k == cases ? "default:" : "case " + std::to_string(k) + ":";
            lines_.push_back(indent_text(case_depth) + label);
            const int saved = depth_;
            depth_ = case_depth + 1;
            const int statements = r_.between(1, 2);
            // Updates and nothing else, so the break that follows plainly belongs to the switch
            // and not to a loop inside a case.
            for (int i = 0; i < statements; ++i) update();
            line("break;");
            depth_ = saved;
        }
        line("}");
    }

    void value_loop(int nesting) {
        const std::string x = fresh(value_names);
        loop_frame f;
        f.element = x;
        std::string head;
        switch (lang_) {
            case code_language::c: {
                // C has no loop over the values: it walks the indexes, or a pointer along them.
                if (r_.percent(40)) {
                    const std::string p = fresh(pointer_names);
                    // The pointer goes to const data unless the function writes through it. It
                    // runs up to one past the last element, where both < and != stop it, as it
                    // moves by one.
                    head = std::string("for (") + (in_place_ ? "" : "const ") + element_type() + " *" + p + " = " + items_ + "; " +
                           p + (r_.percent(50) ? " < " : " != ") + items_ + " + " + length_ + "; " +
                           (r_.percent(50) ? p + "++" : "++" + p) + ")";
                    f.element = "*" + p;
                    break;
                }
                const std::string i = fresh(index_names);
                head = "for (size_t " + i + " = 0; " + i + " < " + length_ + "; " + (r_.percent(60) ? i + "++" : "++" + i) + ")";
                f.element = subscript(i);
                // Giving the frame an index lets expressions use it and lets an in-place function
                // write to the element.
                f.index = i;
                break;
            }
            case code_language::cpp: {
                static const char* const forms[] = {"const auto ", "auto ", "const auto& ", "const @T@ ", "@T@ "};
                bindings t;
                t.set("T", element_type());
                head = "for (" + expand(forms[r_.below(5)], t) + x + " : " + items_ + ")";
                break;
            }
            case code_language::java: head = "for (" + element_type() + " " + x + " : " + items_ + ")"; break;
            case code_language::python:
                if (r_.percent(25)) {
                    const std::string i = fresh(index_names);
                    head = "for " + i + ", " + x + " in enumerate(" + items_ + ")";
                    // With enumerate the position is known, so an in-place function can write back
                    // by subscript; in a plain loop over the values it cannot.
                    f.index = i;
                } else {
                    head = "for " + x + " in " + items_;
                }
                break;
        }
        loop_body(head, f, nesting);
    }

    void index_loop(int nesting) {
        const std::string i = fresh(index_names);
        loop_frame f;
        f.index = i;
        // Starting at 1 is what makes the element before the current one available to
        // loop_element.
        f.from_one = r_.percent(40);
        f.element = subscript(i);
        const std::string start = f.from_one ? "1" : "0";
        // A step of two goes with a start at 0 only. An odd length is no trouble: with 5 elements
        // the index takes 0, 2 and 4.
        const bool stride = !f.from_one && r_.percent(20);
        std::string head;
        switch (lang_) {
            case code_language::c:
                head = "for (size_t " + i + " = " + start + "; " + i + " < " + length_ + "; " + i + (stride ? " += 2" : "++") + ")";
                break;
            case code_language::cpp:
                // The index as the vector counts, or as an int against the size turned into one.
                switch (r_.below(3)) {
                    case 0:
                        need("#include <cstddef>");
                        head = "for (std::size_t " + i + " = " + start + "; " + i + " < " + items_ + ".size(); ";
                        break;
                    case 1:
                        head = "for (std::vector<" + element_type() + ">::size_type " + i + " = " + start + "; " + i + " < " +
                               items_ + ".size(); ";
                        break;
                    default:
                        head = "for (int " + i + " = " + start + "; " + i + " < static_cast<int>(" + items_ + ".size()); ";
                        // Tells integer_atom that the index may be used without a cast when the
                        // figures are ints too.
                        f.int_index = true;
                        break;
                }
                head += (stride ? i + " += 2" : "++" + i) + ")";
                break;
            case code_language::java:
                head = "for (int " + i + " = " + start + "; " + i + " < " + items_ + ".length; " + i + (stride ? " += 2" : "++") + ")";
                break;
            case code_language::python:
                // range needs its start spelt out when a step follows: \"range(0, len(xs), 2)\",
                // but \"range(len(xs))\" without one.
                head = "for " + i + " in range(" + (f.from_one || stride ? start + ", " : "") + "len(" + items_ + ")" +
                       (stride ? ", 2" : "") + ")";
                break;
        }
        loop_body(head, f, nesting);
    }

    void loop_body(const std::string& head, const loop_frame& frame, int nesting) {
        open_block(head);
        // The frame is open only while the body is written, so the index and the loop variable
        // cannot be named outside their scope.
        loops_.push_back(frame);
        const int count = r_.between(4, 7);
        for (int s = 0; s < count; ++s) {
            // An in-place function starts its loop with a change to an element, or with an update
            // where the loop gives no way to write one.
            if (in_place_ && (s == 0 || r_.percent(30))) {
                element_change();
            } else {
                inner_statement(nesting);
            }
        }
        if (!loops_.back().element_read) {
            // The loop is there for its elements: one of them counts at least.
            if (!update_with_element()) element_change();
        }
        loops_.pop_back();
        close_block();
    }

    // Adds something made from the element to a changing number. Booleans are left out of the
    // targets, and false comes back when there is no number to change.
    bool update_with_element() {
        std::vector<const variable*> targets = visible(kind::integer, true);
        for (const variable* v : visible(kind::real, true)) targets.push_back(v);
        if (targets.empty()) return false;
        const variable& v = *r_.pick(targets);
        const std::string name = v.name;
        const kind type = v.type;
        if (type == kind::integer && real_list_) {
            // An integer figure over a list of reals: the element is scaled first and then
            // converted, so that += does not quietly turn a real into an integer.
            const expr e = as_integer(binary(loop_element(), "*", real_literal(), product, kind::real));
            line(name + " += " + e.text + end());
        } else {
            const bool times = r_.percent(50);
            const expr e = binary(loop_element(), times ? "*" : "+", make(type, 1), times ? product : sum, type);
            line(name + " += " + e.text + end());
        }
        return true;
    }

    // In an in-place function, a new value for an element of the list.
    void element_change() {
        const loop_frame& f = loops_.back();
        if (f.index.empty() && !c()) {
            // A loop over the values cannot write them back.
            update();
            return;
        }
        // Without an index this is C's pointer form, and the target is the dereferenced pointer.
        const std::string target = f.index.empty() ? f.element : subscript(f.index);
        loops_.back().element_read = true;
        expr value = make(element_kind(), 2);
        if (element_kind() == kind::integer) value = as_integer(value);
        static const char* const ops[] = {"=", "+=", "-=", "*="};
        std::string op = ops[r_.below(4)];
        // A plain assignment is built on the old element, so the list's contents are not
        // overwritten with something unrelated to them.
        if (op == "=") value = binary({target, atom, element_kind()}, r_.percent(50) ? "+" : "-", value, sum, element_kind());
        line(target + " " + op + " " + value.text + end());
    }

    void halving_loop() {
        // A figure halved (or cut by a third) until it falls to a bound, counting the steps.
        const std::string counter = fresh(local_names);
        const std::string figure = fresh(local_names);
        // Adding 50 to 500 usually lifts the start above the bound. If it is negative all the
        // same, the loop runs no times and the count stays 0.
        const expr start = binary(make(kind::integer, 1), "+", integer_literal(50, 500), sum, kind::integer);
        if (python()) {
            line(figure + " = " + start.text);
            line(counter + " = 0");
        } else {
            line(int_type_ + " " + figure + " = " + start.text + ";");
            line(int_type_ + " " + counter + " = 0;");
        }
        const std::string bound = std::to_string(r_.between(1, 9));
        // Whole division by 2 or 3 shrinks a figure above a positive bound each time, so the loop
        // ends. From 100 with a bound of 5 and a cut of 2 it goes 50, 25, 12, 6, 3 and counts five
        // steps.
        const std::string cut = std::to_string(r_.between(2, 3));
        open_block(python() ? "while " + figure + " > " + bound : "while (" + figure + " > " + bound + ")");
        line(figure + (python() ? " //= " : " /= ") + cut + end());
        line(python() ? counter + " += 1" : r_.percent(50) ? counter + "++;" : counter + " += 1;");
        close_block();
        // The two are declared after the loop is written, so the starting value cannot name them.
        // The counter has only been raised and stays unread.
        declare_known({counter, kind::integer, true});
        // Bypasses declare_known because the loop's test has already read the figure.
        vars_.push_back({figure, kind::integer, true});
    }

    void body(const std::vector<variable>& params) {
        (void)params;
        depth_ = 1;
        // The figures the function keeps, changing as it goes.
        const int kept = r_.between(1, 3);
        for (int i = 0; i < kept; ++i) {
            const kind k = r_.percent(15) ? kind::boolean : real_list_ || r_.percent(30) ? kind::real : kind::integer;
            // Booleans start from a literal, one number in ten does too, and the others are worked
            // out from the parameters and the figures declared before them.
            const expr start = k == kind::boolean ? expr{r_.percent(50) ? literal_true() : (python() ? "False" : "false"), atom, k}
                                                  : r_.percent(10) ? (k == kind::real ? real_literal() : integer_literal(0, 9))
                                                                   : make_rich(k, 2);
            declare(k, k != kind::boolean || r_.percent(60), start);
        }
        // Makes sure that a number which changes exists before a loop or an if is written. update,
        // switch_statement and update_with_element count on it, and without it nested blocks would
        // have nothing to end on.
        if (visible(kind::integer, true).empty() && visible(kind::real, true).empty())
            declare(real_list_ ? kind::real : kind::integer, true, real_list_ ? real_literal() : integer_literal(0, 5));
        const int loops = r_.percent(40) ? 2 : 1;
        for (int l = 0; l < loops; ++l) {
            if (r_.percent(55)) {
                value_loop(0);
            } else {
                index_loop(0);
            }
            // Between the first loop and whatever follows, so a second loop or the closing lines
            // can use the step count.
            if (l == 0 && !in_place_ && r_.percent(15)) halving_loop();
        }
        const int after = r_.between(2, 4);
        for (int a = 0; a < after; ++a) {
            if (r_.percent(50)) {
                // Values declared after the loops do not change, which allows const and final.
                // Three in ten are real even over whole numbers.
                const kind k = r_.percent(70) ? (real_list_ ? kind::real : kind::integer) : kind::real;
                declare(k, false, make_rich(k, 2));
            } else {
                conditional(0);
            }
        }
        finish();
    }

    // Reads what has not been read yet into the last statement, so no variable is left unused.
    expr with_unread(expr e, kind type) {
        std::vector<variable> left;
        for (const variable& v : vars_)
            if (unread_.count(v.name)) left.push_back(v);
        for (const variable& v : left) {
            // Each leftover is joined to the expression by one more operator. In C, an integer
            // result \"total\" with an unread real drift may become \"total + (int)drift\" or
            // \"total * (int)drift\".
            unread_.erase(v.name);
            const expr u{v.name, atom, v.type};
            if (type == kind::boolean) {
                // A boolean result cannot add a number, so the number is compared with a literal
                // first and the test joined by a logical operator.
                const expr test = v.type == kind::boolean
                                      ? u
                                      : binary(u, r_.percent(50) ? ">" : "<", v.type == kind::real ? real_literal() : integer_literal(2, 50),
                                               comparison, kind::boolean);
                const bool and_ = r_.percent(50);
                e = binary(e, python() ? (and_ ? "and" : "or") : (and_ ? "&&" : "||"), test, and_ ? both : either, kind::boolean);
                continue;
            }
            expr term = u;
            if (v.type == kind::boolean) {
                // A flag counts as 1 or 0 in a numeric result. The parentheses let it rank as an
                // atom and keep the conditional from reaching into its neighbours.
                term = python() ? expr{"(1 if " + u.text + " else 0)", atom, kind::integer}
                                : expr{"(" + u.text + " ? 1 : 0)", atom, kind::integer};
            } else if (v.type == kind::real && type == kind::integer) {
                term = as_integer(u);
            }
            static const char* const ops[] = {"+", "-", "+", "*"};
            const std::string op = ops[r_.below(4)];
            e = binary(e, op, term, op == "*" ? product : sum, type == kind::integer ? kind::integer : kind::real);
        }
        return e;
    }

    void finish() {
        if (in_place_) {
            // An in-place function returns nothing, so figures still unread are added into the
            // first element, which exists because the list is not empty. With nothing unread no
            // closing statement is needed.
            bool any = false;
            for (const variable& v : vars_) any = any || unread_.count(v.name);
            if (!any) return;
            const std::string target = subscript("0");
            expr value = with_unread(make(element_kind(), 1), element_kind());
            if (element_kind() == kind::integer) value = as_integer(value);
            line(target + " += " + value.text + end());
            return;
        }
        // The expression is drawn before with_unread looks at what is left, so a variable it
        // happens to read is not added a second time.
        expr value = with_unread(make_rich(returns_, 2), returns_);
        if (returns_ == kind::integer) value = as_integer(value);
        line("return " + value.text + end());
    }

    std::string signature(const std::vector<variable>& params) const {
        const std::string ret = in_place_ ? (python() ? "None" : "void") : type_name(returns_);
        std::string list;
        switch (lang_) {
            case code_language::c:
                // In C the list is a pointer and its length, the same pair and order that
                // call_lines passes. An in-place function gets a pointer it may write through.
                list = std::string(in_place_ ? "" : "const ") + element_type() + " *" + items_ + ", size_t " + length_;
                break;
            case code_language::cpp:
                // A reference spares a copy of the vector. Without const it lets the changes reach
                // main's copy.
                list = (in_place_ ? "std::vector<" + element_type() + ">& " : "const std::vector<" + element_type() + ">& ") + items_;
                break;
            case code_language::java: list = element_type() + "[] " + items_; break;
            case code_language::python: list = items_; break;
        }
        std::vector<std::string> all = {list};
        for (const variable& v : params) all.push_back(python() ? v.name : type_name(v.type) + " " + v.name);
        const std::string args = joined(all, ", ");
        switch (lang_) {
            // Each form ends with the newline after its opening, so the body's lines can follow
            // directly.
            case code_language::c: return "static " + ret + " " + name_ + "(" + args + (palette_.brace_on_own_line ? ")\n{\n" : ") {\n");
            case code_language::cpp: return ret + " " + name_ + "(" + args + ") {\n";
            case code_language::java: return "    static " + ret + " " + name_ + "(" + args + ") {\n";
            case code_language::python: break;
        }
        if (!hinted_) return "def " + name_ + "(" + args + "):\n";
        // Hints name Python's own int and float, whatever width the typed languages would use.
        std::vector<std::string> typed = {items_ + ": list[" + std::string(real_list_ ? "float" : "int") + "]"};
        for (const variable& v : params) typed.push_back(v.name + ": " + (v.type == kind::real ? "float" : "int"));
        const std::string back = in_place_ ? "None" : returns_ == kind::real ? "float" : returns_ == kind::boolean ? "bool" : "int";
        return "def " + name_ + "(" + joined(typed, ", ") + ") -> " + back + ":\n";
    }

    // ---- main ----

    std::string argument(kind k) const {
        if (k == kind::real) return decimal(r_, 1, 40);
        return std::to_string(r_.between(2, 60));
    }

    // Writes main's lines for this function: a copy of the list if it will be changed, then the
    // call with its output. A call that returns a number is also noted for combined.
    std::string call_lines(const std::vector<variable>& params, const purpose& p) {
        const std::string pad = java() ? "        " : "    ";
        std::vector<std::string> args;
        std::string list_arg = items_;
        std::string out;
        if (in_place_) {
            // Main works on a copy so that calls after this one still see the original list. In C
            // the array itself is changed, and later calls get it as it then stands.
            list_arg = r_.pick(copy_names);
            if (java()) list_arg = snake_to_camel(list_arg);
            // A second copy in the same main needs a name of its own.
            while (program_names_.count(list_arg)) list_arg += "_b";
            program_names_.insert(list_arg);
            switch (lang_) {
                case code_language::c:
                    list_arg = items_;  // the array itself: main prints it after
                    break;
                case code_language::cpp: out += pad + "std::vector<" + element_type() + "> " + list_arg + " = " + items_ + ";\n"; break;
                case code_language::java: out += pad + element_type() + "[] " + list_arg + " = " + items_ + ".clone();\n"; break;
                case code_language::python:
                    out += pad + list_arg + " = " + (r_.percent(50) ? "list(" + items_ + ")" : items_ + ".copy()") + "\n";
                    break;
            }
        }
        args.push_back(list_arg);
        if (c()) args.push_back(length_);
        for (const variable& v : params) args.push_back(argument(v.type));
        const std::string call_text = name_ + "(" + joined(args, ", ") + ")";
        const std::string label = p.label;
        if (in_place_) {
            switch (lang_) {
                // Relies on a helper in the surrounding program: print_ followed by the list's
                // name in C, and print for a vector in C++.
                case code_language::c: out += pad + call_text + ";\n" + pad + "print_" + items_ + "(" + items_ + ", " + length_ + ");\n"; break;
                case code_language::cpp: out += pad + call_text + ";\n" + pad + "print(" + list_arg + ");\n"; break;
                case code_language::java:
                    need_import("import java.util.Arrays;");
                    out += pad + call_text + ";\n" + pad + "System.out.println(\"" + label + ": \" + Arrays.toString(" + list_arg + "));\n";
                    break;
                case code_language::python: out += pad + call_text + "\n" + pad + "print(\"" + label + ":\", " + list_arg + ")\n"; break;
            }
            return out;
        }
        // The call is noted even when its result is about to be kept in a variable, so combined
        // repeats the call and does not use that variable.
        if (returns_ != kind::boolean) results_.push_back({call_text, returns_});
        if (r_.percent(20)) return out + kept_result(call_text, label);
        return out + pad + print_line(label, call_text, returns_) + "\n";
    }

    void need_import(const std::string& line_text) { needs_.insert(line_text); }

    // Puts value into the line without parentheses, so it has to be a call or a plain name. The
    // kind must match its true type, since printf in C reads the argument as the format says.
    std::string print_line(const std::string& label, const std::string& value, kind k) const {
        const bool counted = palette_.counts_in_prints && k != kind::boolean;
        const std::string many = s_.many;
        switch (lang_) {
            case code_language::c: {
                if (k == kind::boolean) return "printf(\"" + label + ": %s\\n\", " + value + " ? \"yes\" : \"no\");";
                // A real prints with two decimals, a long with %ld and an int with %d. The element
                // count, being a size_t, takes %zu.
                const std::string f = k == kind::real ? ".2f" : int_type_ == "long" ? "ld" : "d";
                if (counted)
                    return "printf(\"" + label + " of %zu " + many + ": %" + f + "\\n\", " + length_ + ", " + value + ");";
                return "printf(\"" + label + ": %" + f + "\\n\", " + value + ");";
            }
            case code_language::cpp:
                if (counted)
                    return "std::cout << \"" + label + " of \" << " + items_ + ".size() << \" " + many + ": \" << " + value +
                           " << '\\n';";
                // std::boolalpha makes the stream write true or false in place of 1 or 0.
                return std::string("std::cout << ") + (k == kind::boolean ? "std::boolalpha << " : "") + "\"" + label + ": \" << " + value +
                       " << '\\n';";
            case code_language::java:
                if (counted) return "System.out.println(\"" + label + " of \" + " + items_ + ".length + \" " + many + ": \" + " + value + ");";
                if (k == kind::real && r_.percent(50)) return "System.out.printf(\"" + label + ": %.2f%n\", " + value + ");";
                return "System.out.println(\"" + label + ": \" + " + value + ");";
            case code_language::python:
                if (counted) return "print(f\"" + label + " of {len(" + items_ + ")} " + many + ": {" + value + "}\")";
                if (k == kind::real && r_.percent(50)) return "print(f\"" + label + ": {" + value + ":.2f}\")";
                return "print(\"" + label + ":\", " + value + ")";
        }
        return "";
    }

    // The result kept in a variable of main and looked at before it is printed.
    std::string kept_result(const std::string& call_text, const std::string& label) {
        // The variable gets a name new to the program and is then tested: a boolean by itself, a
        // number against a drawn bound. The matching line is printed inside the if, with or
        // without an else.
        const std::string pad = java() ? "        " : "    ";
        const std::string inner = pad + "    ";
        std::string name = r_.pick(result_names);
        if (java()) name = snake_to_camel(name);
        while (program_names_.count(name)) name += "_b";
        program_names_.insert(name);
        std::string out;
        switch (lang_) {
            case code_language::python: out += pad + name + " = " + call_text + "\n"; break;
            case code_language::cpp: out += pad + "const auto " + name + " = " + call_text + ";\n"; break;
            default: out += pad + type_name(returns_) + " " + name + " = " + call_text + ";\n"; break;
        }
        std::string test;
        if (returns_ == kind::boolean) {
            test = name;
        } else {
            const std::string bound = returns_ == kind::real ? decimal(r_, 1, 90) : std::to_string(r_.between(1, 200));
            test = name + (r_.percent(50) ? " > " : " <= ") + bound;
        }
        std::string yes;
        std::string no;
        if (returns_ == kind::boolean) {
            // Templates filled with the list's name and the purpose's label. With the label
            // accepted, the fourth gives \"accepted, as hoped\".
            static const words good = {"the @items@ pass", "all is well with the @items@", "@items@: @label@",
                                       "@label@, as hoped", "yes, @label@"};
            static const words bad = {"the @items@ fail", "something is off with the @items@", "@items@: not @label@",
                                      "not @label@", "no, not @label@"};
            bindings say;
            say.set("items", s_.many).set("label", label);
            yes = print_text(expand(r_.pick(good), say));
            no = print_text(expand(r_.pick(bad), say));
        } else {
            // The same figure is printed under two labels, so the output shows which side of the
            // bound it fell on.
            yes = print_line(label + ", high", name, returns_);
            no = print_line(label + ", low", name, returns_);
        }
        if (r_.percent(40)) {
            // Only the case worth a word is told.
            if (python()) return out + pad + "if " + test + ":\n" + inner + yes + "\n";
            return out + pad + "if (" + test + ") {\n" + inner + yes + "\n" + pad + "}\n";
        }
        if (python()) return out + pad + "if " + test + ":\n" + inner + yes + "\n" + pad + "else:\n" + inner + no + "\n";
        return out + pad + "if (" + test + ") {\n" + inner + yes + "\n" + pad + "} else {\n" + inner + no + "\n" + pad + "}\n";
    }

    // The text goes between quotation marks unescaped, so phrases handed in here must hold no
    // quotation marks or backslashes.
    std::string print_text(const std::string& text) const {
        switch (lang_) {
            case code_language::c: return "puts(\"" + text + "\");";
            case code_language::cpp: return "std::cout << \"" + text + "\\n\";";
            case code_language::java: return "System.out.println(\"" + text + "\");";
            case code_language::python: return "print(\"" + text + "\")";
        }
        return "";
    }

    // Shared with the caller and by all functions of the program. What is drawn depends on what
    // was drawn before, so adding or removing a draw shifts the text that follows.
    rng& r_;
    code_language lang_;
    const bindings& b_;
    const subject& s_;
    // Names at the level of the program: functions, main's variables and the used purposes. It
    // grows as functions are made and is what keeps them from clashing.
    std::set<std::string>& program_names_;
    const palette& palette_;
    std::string items_;
    std::string length_;
    std::string int_type_;
    bool real_list_ = false;
    bool hinted_ = false;

    std::string name_;
    kind returns_ = kind::integer;
    bool in_place_ = false;
    // Names taken within this function, the program's names included. Names are not given back
    // when a loop or lambda ends, so none is used twice.
    std::set<std::string> used_;
    std::vector<variable> vars_;
    // Variables declared but not yet read in an expression. finish empties it, which is how unused
    // variables are avoided.
    std::set<std::string> unread_;
    std::vector<loop_frame> loops_;
    // Finished lines of the body, indented but without line ends; make joins them.
    std::vector<std::string> lines_;
    // A set, so a header asked for by several expressions is listed once.
    std::set<std::string> needs_;
    int depth_ = 1;
    int reads_ = 0;  // atoms read so far that are not literals
    std::vector<result> results_;
};

}  // namespace

// Adds count functions and their calls to parts, each after gap. The names and the palette live
// here, outside the makers, so that they hold for the program as a whole.
void compose_drawn_functions(rng& r, code_language language, const bindings& b, const subject& s, int count,
                             const std::string& gap, composition& parts) {
    std::set<std::string> names;
    // Drawn once, before the first function: drawing it per function would mix styles within one
    // program.
    palette p;
    p.math = r.percent(50);
    p.abs = r.percent(40);
    p.extremes = r.percent(50);
    p.aggregates = r.percent(40);
    p.switches = r.percent(10);
    p.brace_on_own_line = r.percent(50);
    p.counts_in_prints = r.percent(40);
    p.lean_braces = r.percent(50);
    std::vector<function_maker::result> results;
    for (int i = 0; i < count; ++i) {
        function_maker f(r, language, b, s, names, p);
        f.make(parts, gap);
        // Copied out because the maker and its results are gone at the end of each round.
        results.insert(results.end(), f.results().begin(), f.results().end());
    }
    // A combined figure needs two numbers at least, so a program of tests and in-place functions
    // does without one.
    if (results.size() >= 2 && r.percent(60)) {
        // A maker that writes no function: it lends its language helpers, and the shared names
        // keep the new variable from clashing with those already in main.
        function_maker f(r, language, b, s, names, p);
        parts.calls += f.combined(results);
    }
}

}  // namespace make_lessons
