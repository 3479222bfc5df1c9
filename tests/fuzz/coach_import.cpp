// Fuzz target: the import's streaming converter over any bytes, fed in blocks of every size.
//
// Input: two bytes of header, then the text.
//   byte 0  the wrap width: 0 when even (lines kept as long as they are), else byte / 2 + 1
//   byte 1  the size of the blocks of one more feeding, beside those of every size
// Checks: the result is the same however the text is cut into blocks, whole, in blocks of every
// size up to 256 and in two pieces at every byte; it is printable ASCII and line ends, with single
// blanks between words, no blank at a line's start or end, no empty line at the start or the end
// and none doubled; with a width, a line longer than it is one word; the line count and whether
// anything came are told right; a text already laid out so comes out as it went in.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/coach/texts/text_import.hpp"
#include "tests/fuzz/fuzz_support.hpp"

const char kqtest::fuzz::target_name[] = "coach_import";
using namespace kqtest::fuzz;

namespace {

struct result {
    std::string text;
    std::size_t lines = 0;
    bool empty = true;
    bool operator==(const result& other) const {
        return text == other.text && lines == other.lines && empty == other.empty;
    }
};

// The one call into the coach: the text fed in blocks of the given sizes, the last size repeated
// to the end.
result convert(std::string_view input, const keyquill::coach::import_layout& layout, const std::vector<std::size_t>& sizes) {
    using namespace keyquill::coach;
    // ICU builds its transliterator in tens of milliseconds: one serves every input.
    static ascii_transliterator transliterator;
    result out;
    text_importer importer(transliterator, layout, [&out](std::string_view bytes) { out.text.append(bytes); });
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
        const std::size_t size = sizes.empty() ? input.size() : sizes[std::min(i, sizes.size() - 1)];
        const std::size_t piece = std::min(std::max<std::size_t>(size, 1), input.size() - at);
        importer.feed(input.data() + at, piece);
        at += piece;
    }
    importer.finish();
    out.lines = importer.counts().lines;
    out.empty = importer.empty();
    return out;
}

// What keyquill shows exactly as it reads: the rule the result must keep.
bool laid_out(const std::string& text, std::size_t wrap, std::string& why) {
    if (text.empty()) return true;
    if (text.back() != '\n') return why = "the last line has no line end", false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line(text.data() + start, end - start);
        for (const char c : line)
            if (c < 32 || c > 126) return why = "a byte that is not printable ASCII", false;
        // keyquill would show an empty line as a line of signs.
        if (line.empty()) {
            return why = "an empty line", false;
        } else {
            if (line.front() == ' ' || line.back() == ' ') return why = "a blank at a line's start or end", false;
            if (line.find("  ") != std::string_view::npos) return why = "two blanks side by side", false;
            if (wrap > 0 && line.size() > wrap && line.find(' ') != std::string_view::npos)
                return why = "a line of several words longer than the width", false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t wrap = data[0] % 2 == 0 ? 0 : data[0] / 2 + 1;
    const keyquill::coach::import_layout layout{wrap, (data[1] & 1) != 0};
    const std::size_t extra = data[1] >> 1;
    const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

    const result whole = convert(input, layout, {});
    std::string why;
    if (!laid_out(whole.text, wrap, why)) broken_noting("the result is not laid out for keyquill", why);
    check(whole.lines == static_cast<std::size_t>(std::count(whole.text.begin(), whole.text.end(), '\n')),
          "the line count is the result's lines");
    check(whole.empty == whole.text.empty(), "the result is told empty exactly when nothing came");

    const std::size_t every_size = std::min<std::size_t>(input.size(), 256);
    for (std::size_t block = 1; block < every_size; ++block)
        if (!(convert(input, layout, {block}) == whole))
            broken_noting("blocks of one size give another result", std::to_string(block));
    if (extra > 0 && !(convert(input, layout, {extra, extra / 3 + 1, extra}) == whole))
        broken("blocks of changing sizes give another result");
    for (std::size_t cut = 1; cut < every_size; ++cut)
        if (!(convert(input, layout, {cut, input.size()}) == whole))
            broken_noting("two pieces give another result", "cut after byte " + std::to_string(cut));

    // Text already as keyquill shows it, short lines if there is a width, passes through when
    // its lines are kept.
    if (!layout.keep_lines) return 0;
    std::string text(input);
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::string ignored;
    bool short_lines = true;
    if (wrap > 0)
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            short_lines = short_lines && end - start <= wrap;
        }
    if (short_lines && laid_out(text, wrap, ignored))
        check(convert(text, layout, {}).text == text, "a text already laid out for keyquill comes out as it went in");
    return 0;
}
