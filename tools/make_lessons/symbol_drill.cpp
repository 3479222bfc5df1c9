/*
 * Makes lines of made-up code and shell text for typing practice. block asks code_line for single
 * lines, which builds one piece by piece or takes a template through expand, and both ways lead to
 * fill, the one place that turns a slot name into text. The methods are const and draw from the
 * caller's generator, so the order of draws decides the output. Expressions with several draws
 * keep them in a braced list, which C++ evaluates left to right, while the operands of + have no
 * fixed order.
 */
#include "tools/make_lessons/symbol_drill.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/flow.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

// Code stands a line each, as it does in a file; the sentences between run on as one paragraph.
std::string symbol_drill::block(rng& r) const {
    flow f(r, layout::paragraphs);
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

std::string symbol_drill::code_line(rng& r) const {
    // A line that is too long is thrown away and a new kind is drawn; the bound on tries makes a
    // limit that no line can meet end in a failure, not an endless loop.
    for (int tries = 0;; ++tries) {
        if (tries > 1000)
            fail("the symbol drills make no line that fits in " + std::to_string(longest_line) +
                 " columns");
        std::string line;
        switch (r.below(10)) {
            case 0: line = statement(r); break;
            case 1: line = pipeline(r); break;
            case 2: line = r.percent(50) ? path(r) : url(r); break;
            case 3: line = regex(r); break;
            case 4: line = format_call(r); break;
            // Takes five of the ten draws, so half the tries come from templates and a tenth from
            // each kind above.
            default: line = expand(r.pick(m_.symbols.code_templates), r); break;
        }
        // The size counts both parts of a template with a line break, newline included.
        if (line.size() <= static_cast<std::size_t>(longest_line)) return line;
    }
}

// id and x each take two of the eight draws and the other forms one each, so half of all atoms are
// plain names.
std::string symbol_drill::atom(rng& r) const {
    switch (r.below(8)) {
        case 0:
        case 1: return fill("id", r);
        case 2: return fill("n", r);
        case 3: return cat({fill("id", r), "[", (r.percent(50) ? fill("x", r) : fill("d", r)), "]"});
        case 4: return cat({fill("id", r), "(", fill("id", r), ", ", fill("n", r), ")"});
        case 5: return cat({fill("w", r), ".", fill("w", r)});
        case 6: return cat({fill("w", r), "->", fill("w", r)});
        default: return fill("x", r);
    }
}

// depth bounds the recursion: each level has at most two operands, so depth 3 gives at most eight
// atoms, and depth 0 is always a single one. The early stop lets the two sides differ in size.
std::string symbol_drill::expression(rng& r, int depth) const {
    if (depth == 0 || r.percent(35)) return atom(r);
    const std::string e = cat({expression(r, depth - 1), " ", r.pick(m_.symbols.operators), " ", expression(r, depth - 1)});
    return r.percent(45) ? "(" + e + ")" : e;
}

std::string symbol_drill::condition(rng& r, bool python) const {
    std::string c = cat({expression(r, 1), " ", r.pick(m_.symbols.comparisons), " ", expression(r, 1)});
    if (r.percent(40)) {
        const bool both = r.percent(50);
        c += (python ? (both ? " and " : " or ") : (both ? " && " : " || ")) + fill("id", r);
    }
    // Wraps the whole condition, with the part joined above, so the brackets are needed to negate
    // all of it.
    if (r.percent(20)) c = (python ? "not (" : "!(") + c + ")";
    return c;
}

std::string symbol_drill::statement(rng& r) const {
    switch (r.below(6)) {
        case 0: return cat({fill("id", r), " = ", expression(r, 3), ";"});
        case 1: return cat({fill("id", r), " ", r.pick(m_.symbols.assignments), " ", expression(r, 2), ";"});
        case 2: return cat({"if (", condition(r), ") { ", fill("id", r), " = ", expression(r, 1), "; }"});
        case 3: return cat({"while (", condition(r), ") { ", fill("id", r), "++; }"});
        case 4: return cat({"return (", condition(r), ") ? ", atom(r), " : ", atom(r), ";"});
        default: return cat({"if ", condition(r, true), " and not ", fill("id", r), ":"});
    }
}

std::string symbol_drill::pipeline(rng& r) const {
    // Both lists are filled in full before one entry is picked, so every slot in them uses up
    // draws; a new entry changes all that this generator makes afterwards.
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
                                              cat({"sed 's/", fill("w", r), "/", fill("w", r), "/g'"}),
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
    // The entries carry their own blanks, put back by load_symbol_lists, so none is added here.
    if (r.percent(40)) line += cat({r.pick(m_.symbols.redirections), fill("file", r)});
    return line;
}

std::string symbol_drill::path(rng& r) const {
    // No separator is added after the root, so each entry must end in its own.
    std::string p = r.pick(m_.symbols.path_roots);
    const int depth = r.between(1, 3);
    for (int i = 0; i < depth; ++i) p += cat({fill("w", r), r.percent(20) ? "-" + fill("w", r) : "", "/"});
    return p + fill(r.percent(70) ? "file" : "src", r);
}

std::string symbol_drill::url(rng& r) const {
    std::string u = r.percent(80) ? "https://" : "http://";
    u += r.percent(15) ? "localhost:" + fill("port", r) : fill("domain", r);
    const int segments = r.between(1, 3);
    for (int i = 0; i < segments; ++i) u += "/" + fill("w", r);
    if (r.percent(60)) {
        const int params = r.between(1, 3);
        // With i at 0 the mark is ?, after that &, so three parameters read like ?a=1&b=c&d=2.
        for (int i = 0; i < params; ++i)
            u += cat({(i ? "&" : "?"), fill("w", r), "=", (r.percent(50) ? fill("n", r) : fill("w", r))});
    }
    if (r.percent(25)) u += "#" + fill("w", r);
    return u;
}

std::string symbol_drill::regex(rng& r) const {
    std::string x = r.percent(60) ? "^" : "";
    const int n = r.between(2, 4);
    for (int i = 0; i < n; ++i) {
        if (r.percent(25)) {
            x += cat({"(", fill("w", r), "|", fill("w", r), ")"});
        } else {
            x += r.pick(m_.symbols.regex_parts);
        }
        if (r.percent(25)) x += r.percent(50) ? "-" : ":";
    }
    if (r.percent(30)) x += "\\." + fill("ext", r);
    if (r.percent(60)) x += "$";
    // The same pattern in four settings; Python's r"..." and C++'s R"(...)" are raw strings, so
    // its backslashes stand as they are, with no doubling.
    switch (r.below(4)) {
        case 0: return "grep -E '" + x + "' " + fill("file", r);
        case 1: return "re.compile(r\"" + x + "\")";
        case 2: return "/" + x + "/";
        default: return "std::regex " + fill("id", r) + "{R\"(" + x + ")\"};";
    }
}

std::string symbol_drill::format_call(rng& r) const {
    std::string format;
    std::string args;
    const int n = r.between(1, 3);
    for (int i = 0; i < n; ++i) {
        // Format and arguments grow in the same turn, so every conversion drawn has a name to go
        // with it. The blank comes only before the second and later ones.
        format += cat({i ? " " : "", fill("w", r), r.percent(50) ? "=" : ": ", r.pick(m_.symbols.conversions)});
        args += ", " + fill("id", r);
    }
    const std::string end = r.percent(80) ? "\\n" : "";
    if (r.percent(25)) return "fprintf(stderr, \"" + format + end + "\"" + args + ");";
    return "printf(\"" + format + end + "\"" + args + ");";
}

// A slot ending in a digit is drawn once and repeated: in "%{id1} = %{id1} + %{n};" both id1 get
// the same name, while plain slots are drawn anew each time. The memory lasts for one call. Only
// one digit is cut off, so id12 would ask fill for id1 and fail.
std::string symbol_drill::expand(const std::string& pattern, rng& r) const {
    std::vector<std::pair<std::string, std::string>> fixed;
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A percent sign without a brace is ordinary text, so printf conversions can stand in
        // templates.
        if (pattern.compare(i, 2, "%{") != 0) {
            out += pattern[i];
            continue;
        }
        const std::size_t close = pattern.find('}', i);
        if (close == std::string::npos) fail("internal error: unclosed slot in " + pattern);
        const std::string slot = pattern.substr(i + 2, close - i - 2);
        i = close;
        if (!slot.empty() && is_digit(slot.back())) {
            auto known = std::find_if(fixed.begin(), fixed.end(),
                                      [&](const auto& entry) { return entry.first == slot; });
            if (known == fixed.end()) {
                fixed.push_back({slot, fill(slot.substr(0, slot.size() - 1), r)});
                // push_back may move the entries, so known is set again.
                known = fixed.end() - 1;
            }
            out += known->second;
        } else {
            out += fill(slot, r);
        }
    }
    return out;
}

std::string symbol_drill::hex(int digits, rng& r) const {
    static const char symbols[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < digits; ++i) s += symbols[r.below(16)];
    return s;
}

std::string symbol_drill::fill(const std::string& slot, rng& r) const {
    static const std::vector<int> ports = {3000, 5000, 8000, 8080, 8443, 9000};
    // Drawn before the slot is looked at, so even "n" uses up a word; moving this line would
    // change the text made from the same seed.
    const std::string& w1 = r.pick(m_.code_words);
    if (slot == "w") return w1;
    if (slot == "W") return capitalised(w1);
    if (slot == "UP") return uppered(w1);
    if (slot == "id") return r.percent(50) ? w1 : w1 + "_" + r.pick(m_.code_words);
    if (slot == "cid") return w1 + capitalised(r.pick(m_.code_words));
    if (slot == "Cls") return capitalised(w1) + (r.percent(50) ? capitalised(r.pick(m_.code_words)) : "");
    if (slot == "n") return std::to_string(r.between(1, 99));
    if (slot == "d") return std::to_string(r.between(0, 9));
    if (slot == "k") return std::to_string(r.between(2, 16));
    if (slot == "big") return std::to_string(r.between(100, 9999));
    if (slot == "hex") return hex(2, r);
    if (slot == "hexword") return hex(4, r);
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
    // From ada and stone this makes ada.stone, ada_7 or astone before the @; the surname is drawn
    // for all three forms.
    if (slot == "email") {
        const std::string first = lowered(r.pick(m_.names));
        const std::string last = lowered(r.pick(m_.surnames));
        switch (r.below(3)) {
            case 0: return first + "." + last + "@" + r.pick(m_.symbols.domains);
            case 1: return cat({first, "_", std::to_string(r.between(1, 99)), "@", r.pick(m_.symbols.domains)});
            default: return first.substr(0, 1) + last + "@" + r.pick(m_.symbols.domains);
        }
    }
    // Steps of five from 480 to 1080, which as minutes of the day is 8:00 to 18:00; a draw of 100
    // gives 500, or 8:20.
    if (slot == "time") return clock_time(5 * r.between(8 * 12, 18 * 12));
    // Slot names are checked only when drawn, so a misspelt one in a template stops the build when
    // that template is picked. A new slot name must not end in a digit, since expand would cut it
    // off.
    fail("internal error: unknown slot %{" + slot + "}");
}

}  // namespace make_lessons
