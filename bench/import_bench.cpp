// keyquill-coach's import against its targets: a 100 MB UTF-8 text converted in at most 5 s
// with a peak resident size of at most 64 MiB. The text is made here, the same at every run: an
// article's mix of mostly accented Latin prose with typographic quotes, dashes and ellipses,
// paragraphs of Cyrillic, Greek, Chinese and Japanese, a few emoji, tabs and CRLF line ends,
// over a vocabulary of 150,000 words drawn as natural text draws them (Zipf's law), so that
// the import's memory of words meets as many new ones as a real book of this size would.
//
// Usage: import_bench COACH [MEGABYTES]
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/timed_run.hpp"

namespace {

constexpr double seconds_target = 5.0;
constexpr double mebibytes_target = 64.0;

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    return out;
}

struct text_maker {
    std::mt19937_64 draw{20261222};
    std::vector<std::string> latin, cyrillic, greek;
    std::vector<double> zipf;  // cumulative weights of the word ranks

    std::string syllables(const std::vector<std::string>& parts, int count) {
        std::string word;
        for (int i = 0; i < count; ++i) word += parts[draw() % parts.size()];
        return word;
    }

    text_maker() {
        // One part in twelve is accented: about one word in five then holds an accent, as in
        // French or German prose.
        const std::vector<std::string> latin_parts = {
            "la", "re", "mi", "so", "tu", "an", "en", "ou", "ca", "de", "ri", "st", "er", "in",
            "ch", "qu", "to", "ne", "ma", "li", "vo", "pa", "th", "ing", "ve", "al", "or", "is",
            "un", "wa", "be", "co", "\xc3\xa9", "\xc3\xa8", "\xc3\xbc", "\xc3\xb6",
            "\xc3\xa7", "\xc3\x9f"};
        const std::vector<std::string> cyrillic_parts = {
            "\xd0\xbf\xd1\x80", "\xd0\xb8", "\xd0\xb2\xd0\xb5", "\xd1\x82", "\xd0\xbe",
            "\xd0\xbc\xd0\xb8", "\xd1\x80", "\xd0\xb0", "\xd0\xb4\xd0\xb0", "\xd0\xbd"};
        const std::vector<std::string> greek_parts = {
            "\xce\xb1", "\xce\xbb", "\xce\xb5", "\xce\xbe", "\xce\xb9", "\xce\xba",
            "\xcf\x8c", "\xce\xbd", "\xce\xb4", "\xcf\x81"};
        for (int i = 0; i < 150000; ++i) latin.push_back(syllables(latin_parts, 1 + i % 4));
        for (int i = 0; i < 20000; ++i) cyrillic.push_back(syllables(cyrillic_parts, 2 + i % 4));
        for (int i = 0; i < 20000; ++i) greek.push_back(syllables(greek_parts, 2 + i % 4));
        double sum = 0;
        for (std::size_t rank = 1; rank <= latin.size(); ++rank) zipf.push_back(sum += 1.0 / rank);
    }

    const std::string& word(const std::vector<std::string>& words) {
        const double at = std::uniform_real_distribution<double>(0, zipf.back())(draw);
        std::size_t rank = static_cast<std::size_t>(
            std::lower_bound(zipf.begin(), zipf.end(), at) - zipf.begin());
        return words[rank % words.size()];
    }

    std::string han_run() {
        std::string run;
        const int length = 2 + static_cast<int>(draw() % 10);
        for (int i = 0; i < length; ++i) run += utf8(0x4e00 + static_cast<char32_t>(draw() % 3000));
        return run;
    }

    std::string paragraph() {
        const unsigned kind = draw() % 100;
        std::string text;
        if (kind < 3) {  // Chinese: runs of characters between full-width commas
            for (int i = 0; i < 6; ++i) text += han_run() + "\xef\xbc\x8c";
            return text + han_run() + "\xe3\x80\x82\r\n";
        }
        if (kind < 4) {  // Japanese: Han with hiragana particles
            for (int i = 0; i < 6; ++i) text += han_run() + (i % 2 ? "\xe3\x81\xaf" : "\xe3\x81\xae");
            return text + "\xe3\x80\x82\n";
        }
        const std::vector<std::string>& words = kind < 8 ? cyrillic : kind < 11 ? greek : latin;
        const int count = 40 + static_cast<int>(draw() % 80);
        int column = 0;
        for (int i = 0; i < count; ++i) {
            const unsigned dress = draw() % 200;
            std::string w = word(words);
            if (dress < 4) w = "\xe2\x80\x9c" + w + "\xe2\x80\x9d";
            else if (dress < 6) w = "\xe2\x80\x98" + w + "\xe2\x80\x99";
            else if (dress < 8) w += ",";
            else if (dress < 9) w += " \xe2\x80\x94";
            else if (dress < 10) w += "\xe2\x80\xa6";
            else if (dress < 11) w += " \xf0\x9f\x98\x80";
            else if (dress < 12) w = "\t" + w;
            if (i == 0 && !w.empty()) w[0] = static_cast<char>(std::toupper(w[0]));
            text += w;
            column += static_cast<int>(w.size());
            if (column > 90) {
                text += draw() % 2 ? "\r\n" : "\n";
                column = 0;
            } else {
                text += ' ';
            }
        }
        return text + ".\n\n";
    }
};

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: import_bench COACH [MEGABYTES]\n");
        return 2;
    }
    const std::string coach = argv[1];
    const long megabytes = argc > 2 ? std::atol(argv[2]) : 100;

    char folder[] = "/tmp/kq_coach_bench_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string text_path = std::string(folder) + "/article.txt";
    FILE* out = std::fopen(text_path.c_str(), "wb");
    text_maker maker;
    long long written = 0;
    while (written < megabytes * 1000000LL) {
        const std::string paragraph = maker.paragraph();
        std::fwrite(paragraph.data(), 1, paragraph.size(), out);
        written += static_cast<long long>(paragraph.size());
    }
    std::fclose(out);
    // An installation for the run that writes, so the copy and the sync are timed too.
    const std::string install = std::string(folder) + "/keyQuill";
    std::system(("mkdir -p '" + install + "' && echo keyquill > '" + install + "/files'").c_str());

    std::printf("keyquill-coach import, a %.1f MB UTF-8 text (%ld cores, best of 3)\n",
                written / 1e6, sysconf(_SC_NPROCESSORS_ONLN));
    bool all_met = true;
    const std::vector<std::pair<const char*, std::vector<std::string>>> runs = {
        {"--dry-run to /dev/null", {coach, "import", "--dry-run", text_path}},
        {"written to my_own.txt", {coach, "import", text_path, "--dir", install}},
    };
    for (const auto& [what, args] : runs) {
        kqbench::run_figures best{1e9, 0, 0};
        for (int i = 0; i < 3; ++i) {
            const kqbench::run_figures figures = kqbench::timed_run(args);
            if (figures.status != 0) {
                std::printf("  %s: the coach ended with status %d\n", what, figures.status);
                all_met = false;
            }
            if (figures.seconds < best.seconds) best.seconds = figures.seconds;
            if (figures.mebibytes > best.mebibytes) best.mebibytes = figures.mebibytes;
        }
        const bool fast = best.seconds <= seconds_target;
        const bool small = best.mebibytes <= mebibytes_target;
        all_met = all_met && fast && small;
        std::printf("  %-24s %6.2f s   (target <= %.0f s: %s)   peak %5.1f MiB (target <= %.0f "
                    "MiB: %s)\n",
                    what, best.seconds, seconds_target, verdict(fast), best.mebibytes,
                    mebibytes_target, verdict(small));
    }
    if (!std::getenv("KEYQUILL_BENCH_KEEP"))
        std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    else
        std::printf("  the text is kept in %s\n", folder);
    return all_met ? 0 : 1;
}
