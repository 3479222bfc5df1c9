// keyquill-coach import --code against its targets: 100 MB of source read, weighed and sampled
// in at most 5 s with a peak resident size of at most 64 MiB. The tree is made here, the same at
// every run: C, C++, Python, shell, JavaScript and Go files of about 25 KB in folders of a
// hundred, functions of every length with comments, docstrings and nested blocks, over 30,000
// identifiers drawn as code draws them (Zipf's law). It is timed walked as a plain folder and,
// when git is installed, as a git work tree.
//
// Usage: code_import_bench COACH [MEGABYTES]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/timed_run.hpp"

namespace {

// The least time of a case's three runs is held against this, and the largest of their peaks
// against the memory target below.
constexpr double seconds_target = 5.0;
constexpr double mebibytes_target = 64.0;
// A floor rather than an exact length: whole functions are added until a file reaches it, so a
// file ends up longer by at most part of one function.
constexpr std::size_t file_size = 25000;
constexpr int files_a_folder = 100;

// Writes the source text function by function. Everything random comes from the one generator with
// its fixed seed, so one more or one fewer draw anywhere changes all the text after it, and
// figures from before and after such a change are of different trees.
struct code_maker {
    std::mt19937_64 draw{20261225};
    // In order of rank: the name at index 0 is drawn most often. Repeats are not weeded out, so a
    // name that occurs twice is drawn with the weight of both its ranks.
    std::vector<std::string> names;
    std::vector<double> zipf;  // cumulative weights of the name ranks

    code_maker() {
        const char* parts[] = {"get", "set", "buf", "len", "count", "node", "item", "key", "val", "next",
                               "prev", "size", "data", "read", "write", "line", "text", "index", "map", "list",
                               "user", "file", "path", "name", "time", "error", "state", "parse", "make", "load"};
        // The commonest names are the shortest: one part for the first 30, two parts up to 899,
        // then two parts and a number. Index 900 gets the number 900 % 97 = 27, as in get_buf27.
        for (int i = 0; i < 30000; ++i) {
            std::string name = parts[draw() % 30];
            if (i >= 30) name += std::string("_") + parts[draw() % 30];
            if (i >= 900) name += std::to_string(i % 97);
            names.push_back(name);
        }
        // Rank r weighs 1/r, so the running sums go 1, 1.5, 1.83 and end near 10.9: the first name
        // makes up about one draw in eleven.
        double sum = 0;
        for (std::size_t rank = 1; rank <= names.size(); ++rank) zipf.push_back(sum += 1.0 / static_cast<double>(rank));
    }

    const std::string& name() {
        // A point drawn evenly below the total falls to the first running sum that is not less
        // than it. At 1.2 that is 1.5, the second name; up to 1 it is the first.
        const double at = std::uniform_real_distribution<double>(0, zipf.back())(draw);
        return names[static_cast<std::size_t>(std::lower_bound(zipf.begin(), zipf.end(), at) - zipf.begin())];
    }
    std::string number() { return std::to_string(draw() % 100); }
    // n must not be 0, as it divides the draw.
    bool one_in(unsigned n) { return draw() % n == 0; }

    // Appends two to seven statements at the given indent and calls itself for the body of a
    // block. Blocks open only below depth 3 and a function starts at 1, so they nest at most two
    // deep and the recursion ends.
    void c_statements(std::string& out, const std::string& indent, int depth) {
        const int count = 2 + static_cast<int>(draw() % 6);
        for (int i = 0; i < count; ++i) {
            switch (draw() % 6) {
                case 0:
                    if (depth < 3) {
                        out += indent + "if (" + name() + " > " + number() + ") {\n";
                        c_statements(out, indent + "    ", depth + 1);
                        // One block in three gets an else branch; the last brace closes whichever
                        // branch is open.
                        out += indent + (one_in(3) ? "} else {\n" + indent + "    " + name() + " = 0;\n" : "") + "}\n";
                        break;
                    }
                    // At depth 3 the test of the next case fails as well, so both block cases end
                    // as a comment: there half of the statements are comments, against one in six
                    // further out.
                    [[fallthrough]];
                case 1:
                    if (depth < 3) {
                        out += indent + "for (int i = 0; i < " + name() + "; ++i) {\n";
                        c_statements(out, indent + "    ", depth + 1);
                        out += indent + "}\n";
                        break;
                    }
                    [[fallthrough]];
                case 2: out += indent + "// " + name() + " before " + name() + "\n"; break;
                case 3: out += indent + name() + "[i] = " + name() + "(" + name() + ", " + number() + ");\n"; break;
                default: out += indent + "int " + name() + " = " + name() + " + " + number() + ";\n"; break;
            }
        }
    }

    void c_function(std::string& out) {
        if (one_in(2)) out += "/* " + name() + ": " + name() + " of the " + name() + " */\n";
        out += "static int " + name() + "(int " + name() + ", const char* " + name() + ")\n{\n";
        c_statements(out, "    ", 1);
        out += "    return " + name() + ";\n}\n\n";
    }

    // The same scheme as c_statements, with indentation alone marking the blocks. At depth 3 the
    // if turns into a comment, which makes two statements in five comments there.
    void python_statements(std::string& out, const std::string& indent, int depth) {
        const int count = 2 + static_cast<int>(draw() % 6);
        for (int i = 0; i < count; ++i) {
            switch (draw() % 5) {
                case 0:
                    if (depth < 3) {
                        out += indent + "if " + name() + " > " + number() + ":\n";
                        python_statements(out, indent + "    ", depth + 1);
                        break;
                    }
                    [[fallthrough]];
                case 1: out += indent + "# " + name() + " then " + name() + "\n"; break;
                case 2: out += indent + name() + ".append(" + name() + "[" + number() + "])\n"; break;
                default: out += indent + name() + " = " + name() + "(" + name() + ", \"" + name() + "\")\n"; break;
            }
        }
    }

    void python_function(std::string& out) {
        out += "def " + name() + "(" + name() + ", " + name() + "=None):\n";
        // The docstring spans several lines with an empty one inside, so its end cannot be told
        // from a single line.
        out += "    \"\"\"" + name() + " the " + name() + ".\n\n    More about " + name() + ".\n    \"\"\"\n";
        python_statements(out, "    ", 1);
        out += "    return " + name() + "\n\n\n";
    }

    // This and the two makers after it have a fixed shape in which only names and numbers change;
    // variety in length comes from the C and Python functions.
    void shell_function(std::string& out) {
        out += name() + "() {\n    local " + name() + "=\"$1\"\n";
        out += "    if [ -n \"$" + name() + "\" ]; then\n        echo \"" + name() + ": $" + name() + "\" >&2\n    fi\n";
        out += "    # " + name() + "\n    " + name() + " \"$@\" | grep -v '" + name() + "'\n}\n\n";
    }

    void javascript_function(std::string& out) {
        out += "export function " + name() + "(" + name() + ", " + name() + ") {\n";
        out += "  const " + name() + " = `" + name() + " ${" + name() + "}`;\n";
        out += "  // " + name() + "\n  if (" + name() + " === " + number() + ") {\n    return " + name() + ".map((x) => x + " +
               number() + ");\n  }\n  return " + name() + ";\n}\n\n";
    }

    void go_function(std::string& out) {
        out += "func " + name() + "(" + name() + " int, " + name() + " string) (int, error) {\n";
        out += "\tif " + name() + " == nil {\n\t\treturn 0, errors.New(\"" + name() + "\")\n\t}\n";
        out += "\t// " + name() + "\n\tfor _, " + name() + " := range " + name() + " {\n\t\t" + name() + " += " + number() +
               "\n\t}\n\treturn " + name() + ", nil\n}\n\n";
    }

    // kind is also the index into main's extensions, so the two must keep the same order: 0 and 1
    // are both C functions, 2 Python, 3 shell, 4 JavaScript and the rest Go.
    std::string file(int kind) {
        std::string out;
        if (kind == 0) out += "#include <stdio.h>\n#include \"" + name() + ".h\"\n\n";
        if (kind == 2) out += "import os\nimport sys\n\n";
        if (kind == 3) out += "#!/bin/sh\nset -eu\n\n";
        if (kind == 5) out += "package " + name() + "\n\nimport \"errors\"\n\n";
        // The size is tested between functions, so none is cut off in the middle.
        while (out.size() < file_size) {
            switch (kind) {
                case 0: case 1: c_function(out); break;
                case 2: python_function(out); break;
                case 3: shell_function(out); break;
                case 4: javascript_function(out); break;
                default: go_function(out); break;
            }
        }
        return out;
    }
};

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

// Ends with 0 when every case met both targets and every run ended well, 1 when one did not or the
// tree could not be made, and 2 on wrong usage.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: code_import_bench COACH [MEGABYTES]\n");
        return 2;
    }
    const std::string coach = argv[1];
    const long megabytes = argc > 2 ? std::atol(argv[2]) : 100;

    // mkdtemp writes the name it chose over the X's, so this must be a writable array; the paths
    // below are built from it afterwards.
    char folder[] = "/tmp/kq_code_bench_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string tree = std::string(folder) + "/project";
    mkdir(tree.c_str(), 0755);
    static const char* const extensions[] = {"c", "cpp", "py", "sh", "js", "go"};
    code_maker maker;
    long long written = 0;
    int files = 0;
    // Megabytes here are millions of bytes: the default 100 takes just under 4,000 files in some
    // 40 folders.
    while (written < megabytes * 1000000LL) {
        const std::string dir = tree + "/part" + std::to_string(files / files_a_folder);
        // Each folder is made just before its first file: file 200 makes part2, and files 201 to
        // 299 find it there.
        if (files % files_a_folder == 0) mkdir(dir.c_str(), 0755);
        const int kind = files % 6;
        const std::string text = maker.file(kind);
        // The running number keeps paths apart when the same name is drawn twice in a folder.
        const std::string path = dir + "/" + maker.name() + "_" + std::to_string(files) + "." + extensions[kind];
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) return 1;
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        written += static_cast<long long>(text.size());
        ++files;
    }
    // An installation for the runs that write, so the copy and the sync are timed too; its
    // speed folder holds the coach's note of the texts it wrote.
    const std::string install = std::string(folder) + "/keyQuill";
    std::system(("mkdir -p '" + install + "/speed' && echo keyquill > '" + install + "/files'").c_str());

    std::printf("keyquill-coach import --code, %.1f MB of source in %d files (%ld cores, best of 3)\n",
                static_cast<double>(written) / 1e6, files, sysconf(_SC_NPROCESSORS_ONLN));
    // The fixed --seed has the coach start its sampling alike in each run. The installation is not
    // reset in between, so the second and third writing runs meet what the first left.
    std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"a folder, --dry-run", {coach, "import", "--code", tree, "--dry-run", "--seed", "1"}},
        {"a folder, to my_own.txt", {coach, "import", "--code", tree, "--seed", "1", "--dir", install}},
    };
    const std::string git = "git -C '" + tree + "' ";
    // The name and address are set in this repository alone, because a commit needs an identity
    // and the machine may have none. The steps are chained, so a failure in one of them leaves the
    // git case out.
    if (std::system((git + "init -q && " + git + "config user.name bench && " + git +
                     "config user.email bench@example.org && " + git + "add -A && " + git +
                     "commit -q -m tree >/dev/null 2>&1")
                        .c_str()) == 0)
        runs.push_back({"a git work tree, --dry-run", {coach, "import", "--code", tree, "--dry-run", "--seed", "1"}});
    else
        std::printf("  git could not make a work tree: its run is left out\n");

    bool all_met = true;
    for (const auto& [what, args] : runs) {
        // Starting values that the first run replaces: a huge time for the minimum, no memory for
        // the maximum.
        kqbench::run_figures best{1e9, 0, 0};
        for (int i = 0; i < 3; ++i) {
            const kqbench::run_figures figures = kqbench::timed_run(args);
            // A failed run still enters the figures, but all_met stays false from here on, so a
            // quick failure cannot pass for a quick import.
            if (figures.status != 0) {
                std::printf("  %s: the coach ended with status %d\n", what.c_str(), figures.status);
                all_met = false;
            }
            // Time takes the best run, as other work on the machine can only slow it, while memory
            // takes the worst. Runs of 4.8, 5.3 and 4.9 s meet the target; peaks of 60, 66 and 61
            // MiB miss theirs.
            best.seconds = std::min(best.seconds, figures.seconds);
            best.mebibytes = std::max(best.mebibytes, figures.mebibytes);
        }
        const bool fast = best.seconds <= seconds_target;
        const bool small = best.mebibytes <= mebibytes_target;
        all_met = all_met && fast && small;
        std::printf("  %-28s %6.2f s   (target <= %.0f s: %s)   peak %5.1f MiB (target <= %.0f MiB: %s)\n",
                    what.c_str(), best.seconds, seconds_target, verdict(fast), best.mebibytes, mebibytes_target,
                    verdict(small));
    }
    // Only the variable's presence counts: even set to 0 it keeps the tree.
    if (!std::getenv("KEYQUILL_BENCH_KEEP"))
        std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    else
        std::printf("  the tree is kept in %s\n", folder);
    return all_met ? 0 : 1;
}
