// The files of a case's installation: own texts, histories and settings of every kind.
#include <cstddef>
#include <string>

#include "generator.hpp"
#include "image.hpp"
#include "tests/support/models.hpp"

namespace kqtest::soak {

namespace {

// Draws the starting contents of an installation's files: the typist's own text, the history, the
// settings, and code to import. The random stream is passed along by reference, so a draw added in
// one place changes what is drawn after it. own_text, history_text and settings_bytes pick a
// weighted case, report it through kind, and build the bytes with helpers such as words_text,
// random_bytes and with_records. Results are raw bytes in a std::string and may hold NUL, so
// callers must go by size().
const char* const plain_words[] = {
    "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "keyboard", "terminal",
    "typing", "practice", "speed", "accuracy", "line", "block", "lesson", "error", "shell", "code",
    "int", "main()", "return", "{", "}", "x", "=", "42;", "printf(\"%d\\n\",", "i);", "for", "while",
    "Douala", "Yaounde", "1960", "3.14", "a", "I", "an", "of", "to", "and", "--help", "|", "+", "-",
};
// Two literals are split because a hex escape takes every hex digit that follows: unsplit, the 5
// or the e would become part of the escape before it.
const char* const accented_words[] = {
    "caf\xc3\xa9", "na\xc3\xafve", "\xe2\x82\xac" "5", "\xe6\x97\xa5\xe6\x9c\xac",
    "\xf0\x9f\x98\x80", "\xc3\x89lise", "stra\xc3\x9f" "e", "\xc2\xa9", "\xe2\x80\x94",
};

// Fixed rather than read from the clock, in ctime's layout without its line end; the day is padded
// with a blank to two columns.
std::string date_line_text() { return "Mon Jan  5 10:20:30 2026"; }

}  // namespace

// The figures arrive as finished text from block_figures and time_text, so no rounding is done
// here. The record ends with a blank line, which lets with_records append records with nothing
// between them.
std::string history_record(const std::string& date, float keystrokes, int errors, unsigned elapsed) {
    const block_figures f = figures_of(elapsed, errors, keystrokes);
    return "\t+------------------ " + date + " -------------------+\n\t|ERROR(s):" + std::to_string(errors) +
           " TIME: " + time_text(elapsed) + " SPEED: ~" + f.gross_wpm_text() + "WPM Accuracy: " + f.accuracy_text() +
           "%\n\t|AVERAGE SPEED: " + f.net_text() + "CPM ~= " + f.record_net_wpm_text() +
           "WPM \n\t+---------------------------------------------------------------+\n\n";
}

namespace {

// A history record with figures drawn as a block could give them.
std::string framed_record(splitmix64& r) {
    const unsigned elapsed = static_cast<unsigned>(r.between(1, 4000));
    const float keystrokes = static_cast<float>(r.between(1, 3000));
    const int errors = r.between(0, 40) > keystrokes ? 0 : r.between(0, 40);
    return history_record(date_line_text(), keystrokes, errors, elapsed);
}

// Appends whole records until the file has at least at_least bytes, so the result may run over and
// callers wanting an exact size cut it. The do loop adds one record even when the file is already
// long enough.
std::string with_records(splitmix64& r, std::string file, std::size_t at_least) {
    // blank_frames goes over what is there before each append, so the newest record is the one
    // left as history_record wrote it.
    do file = blank_frames(file) + framed_record(r);
    while (file.size() < at_least);
    return file;
}

// Several names hold |, + or -, the characters a record's frame is drawn with, and one holds a
// letter above ASCII.
const char* const registered_names[] = {
    "JOHN", "ANNE-MARIE", "O'NEIL", "A|B+C", "MARY ANN", "ZO", "\xc3\x89LISE", "--ON", "X-1+2|3",
};

}  // namespace

std::string random_bytes(splitmix64& r, int low, int high, bool allow_nul) {
    std::string bytes;
    const int count = r.between(low, high);
    for (int i = 0; i < count; ++i) {
        int c = static_cast<int>(r.below(256));
        // NUL becomes 1 instead of being drawn again, so the length stays as drawn.
        if (!allow_nul && c == 0) c = 1;
        bytes += static_cast<char>(c);
    }
    return bytes;
}

std::string words_text(splitmix64& r, std::size_t size, double accented, bool newlines) {
    std::string text;
    while (text.size() < size) {
        if (r.chance(accented))
            text += r.pick(accented_words);
        else
            text += r.pick(plain_words);
        // The index 0 to 3 stands for one to four blanks. It is drawn even when a line break then
        // takes the gap's place.
        const std::size_t gap = r.weighted({80, 6, 3, 2});
        if (newlines && r.chance(0.08))
            text += r.chance(0.3) ? "\n\n" : "\n";
        else
            text += std::string(gap + 1, ' ');
    }
    // The loop ends at size or beyond, so this only cuts, never pads. The cut goes by bytes and
    // can split an accented character.
    text.resize(size);
    return text;
}

std::string code_text(splitmix64& r) {
    static const char* const statements[] = {
        "int total = 0;", "for (int i = 0; i < count; ++i) {", "total += values[i] * 2;", "}", "return total;",
        "if (text == nullptr) return -1;", "std::printf(\"%d\\n\", total);", "// the reader stops at the first blank line",
        "def parse(line):", "return line.split(\"\\t\")", "} else {", "while (*cursor != '\\0') ++cursor;",
        "std::vector<std::string> words{\"a\", \"b\"};", "#include <cstdio>", "x = [n ** 2 for n in range(10)]",
        "fn main() -> Result<(), Error> {", "    let name = args.next().unwrap_or_default();", "@@ -12,7 +12,8 @@",
    };
    static const char* const steps[] = {"\t", "    ", "  ", " \t"};
    std::string text;
    for (int i = r.between(1, 160); i > 0; --i) {
        // Mostly a few steps in; now and then more than a line holds.
        const int depth = r.chance(0.03) ? r.between(20, 40) : r.between(0, 5);
        // One step is drawn for the whole line, so indentation changes style between lines, not
        // within one.
        const char* step = r.pick(steps);
        for (int d = 0; d < depth; ++d) text += step;
        text += r.pick(statements);
        if (r.chance(0.08)) text += std::string(static_cast<std::size_t>(r.between(1, 6)), r.chance(0.5) ? ' ' : '\t');
        text += r.chance(0.05) ? "\r\n" : "\n";
        if (r.chance(0.1)) text += r.chance(0.5) ? "\n" : "\t  \n";
    }
    // Takes off one byte: a Windows line end leaves its \r behind, and after a blank line the text
    // still ends in a line end. At least one line was written, so the text is not empty.
    if (r.chance(0.2)) text.pop_back();
    return text;
}

std::string own_text(splitmix64& r, std::string& kind) {
    // The weights are matched to the cases by position, and default takes the last one. They add
    // up to 100, so each reads as a percentage; a new case needs its weight in the same place.
    switch (r.weighted({26, 20, 14, 5, 5, 7, 5, 5, 3, 1, 4, 5})) {
        case 0: kind = "shipped"; return image_file("my_own.txt");
        case 1: kind = "words"; return words_text(r, static_cast<std::size_t>(r.between(100, 2500)), 0, true);
        case 2: kind = "utf-8"; return words_text(r, static_cast<std::size_t>(r.between(80, 3000)), 0.15, true);
        case 3: kind = "empty"; return std::string();
        case 4: kind = "tiny"; return words_text(r, static_cast<std::size_t>(r.between(1, 20)), 0.1, false);
        case 5: kind = "binary"; return random_bytes(r, 5, 3000, true);
        case 6: {
            kind = "with NUL bytes";
            std::string text = words_text(r, static_cast<std::size_t>(r.between(100, 1500)), 0.05, true);
            // Overwrites rather than inserts, so the size holds; a place drawn twice leaves fewer
            // NULs than the count.
            for (int i = r.between(1, 12); i > 0; --i) text[r.below(text.size())] = '\0';
            return text;
        }
        case 7: {
            kind = "long line";
            std::string text;
            const int size = r.between(2000, 20000);
            // 33 to 126 leaves out the blank and every line break, so the text is a single
            // unbroken word.
            for (int i = 0; i < size; ++i) text += static_cast<char>(r.between(33, 126));
            return text;
        }
        case 8: kind = "100 bytes"; return words_text(r, 100, 0, false);
        case 9: {
            kind = "10 MB";
            // One chunk of 65536 bytes is drawn and repeated, which spares drawing 10 MB word by
            // word. 160 chunks make exactly 10485760 bytes.
            std::string chunk = words_text(r, 1 << 16, 0.01, true);
            std::string text;
            text.reserve(10u << 20);
            while (text.size() < (10u << 20)) text += chunk;
            text.resize(10u << 20);
            return text;
        }
        case 10: {
            kind = "one block";
            // Lands on or within three bytes of a multiple of 78, the keys in a practice line: two
            // lines and -3 give 153 bytes.
            return words_text(r, static_cast<std::size_t>(78 * r.between(1, 4) + r.between(-3, 3)), 0, false);
        }
        default: {
            kind = "high bytes";
            std::string text = words_text(r, static_cast<std::size_t>(r.between(50, 800)), 0, true);
            // Single bytes at random places, not whole UTF-8 sequences as in accented_words.
            for (int i = r.between(1, 30); i > 0; --i)
                text[r.below(text.size())] = static_cast<char>(r.between(128, 255));
            return text;
        }
    }
}

std::string history_text(splitmix64& r, std::string& kind) {
    // Drawn before the kind, so the kinds that ignore the name use up these draws too.
    const std::string name = r.chance(0.1) ? std::string(static_cast<std::size_t>(r.between(70, 90)), 'Q') : std::string(r.pick(registered_names));
    switch (r.weighted({40, 18, 10, 4, 4, 4, 4, 4, 3, 3, 3})) {
        // make_working compares against the kinds "name" and "records" to decide whether a history
        // can stay; renaming either here would make it replace good histories.
        case 0: kind = "name"; return name + "\n\n";
        case 1: kind = "records"; return with_records(r, name + "\n\n", static_cast<std::size_t>(r.between(1, 3000)));
        case 2: kind = "empty"; return std::string();
        case 3: kind = "newline"; return "\n";
        case 4: kind = "binary"; return random_bytes(r, 1, 2000, true);
        case 5: kind = "no newline"; return name;
        case 6: {
            kind = "99999 bytes";
            std::string file = with_records(r, name + "\n\n", 99999);
            // with_records has reached 99999 bytes by now, so this cuts the last record short
            // instead of padding with NULs.
            file.resize(99999);
            return file;
        }
        case 7: {
            kind = "100000 bytes";
            std::string file = with_records(r, name + "\n\n", 100000);
            file.resize(100000);
            return file;
        }
        case 8: {
            kind = "just under the limit";
            std::string file = with_records(r, name + "\n\n", 99999);
            file.resize(static_cast<std::size_t>(99999 - r.between(1, 400)));
            return file;
        }
        case 9: {
            kind = "just over the limit";
            // Asks for 100400 bytes because that is the largest size the next line can draw, so
            // the resize has no need to pad.
            std::string file = with_records(r, name + "\n\n", 100400);
            file.resize(static_cast<std::size_t>(100000 + r.between(1, 400)));
            return file;
        }
        default: {
            kind = "over the limit, binary";
            std::string file = random_bytes(r, 100001, 100600, true);
            return file;
        }
    }
}

std::string settings_bytes(splitmix64& r, std::string& kind) {
    // Six bytes, each with its own odds, tested in turn: b[0] is 0 in 30% of draws, 1 in 63% (0.9
    // of the rest) and 2 to 255 in the last 7%. Even a sensible file thus now and then holds an
    // unusual value.
    auto sensible = [&r]() {
        std::string b(6, '\0');
        b[0] = static_cast<char>(r.chance(0.3) ? 0 : r.chance(0.9) ? 1 : r.between(2, 255));
        b[1] = static_cast<char>(r.chance(0.45) ? 0 : r.chance(0.9) ? 1 : r.between(2, 255));
        switch (r.weighted({40, 25, 15, 10, 10})) {
            case 0: b[2] = 1; break;
            case 1: b[2] = 2; break;
            case 2: b[2] = static_cast<char>(r.between(3, 4)); break;
            case 3: b[2] = static_cast<char>(r.between(5, 50)); break;
            default: b[2] = static_cast<char>(r.chance(0.3) ? 0 : r.between(51, 255)); break;
        }
        b[3] = static_cast<char>(r.chance(0.5) ? 0 : r.chance(0.9) ? 1 : r.between(2, 255));
        b[4] = static_cast<char>(r.chance(0.55) ? 1 : r.chance(0.9) ? 0 : r.between(2, 255));
        b[5] = static_cast<char>(r.chance(0.5) ? 1 : r.chance(0.85) ? 2 : r.between(0, 255));
        return b;
    };
    switch (r.weighted({72, 12, 10, 6})) {
        case 0: kind = "sensible"; return sensible();
        case 1: kind = "random"; return random_bytes(r, 6, 6, true);
        case 2: {
            kind = "short";
            std::string b = sensible();
            // Keeps zero to five bytes, so a short file may be empty but is never whole.
            b.resize(r.below(6));
            return b;
        }
        default: {
            kind = "long";
            return sensible() + random_bytes(r, 1, 6, true);
        }
    }
}

}  // namespace kqtest::soak
