// Fuzz target: the block log as the coach reads it back, whatever a user, an editor or a cut-off
// disk left in it: parse_block_row and parse_keys_field on every row, and the coach's loader over
// the whole file.
//
// Input: two bytes of header, then the file's bytes.
//   byte 0  bit 0: the loader sums the keys fields as well (a damaged keys field then makes its
//           row damaged); bit 1: the shipped header goes before the bytes
//   byte 1  --last: the newest N blocks (N = byte % 8; 0 keeps all)
// Checks: every row is a kept block or a damaged one, never both or neither; each block is its
// row's figures as the row holds them; the blocks come oldest first and --last keeps the newest;
// the keys summed are those of the kept rows, and the sums read alone are the same; a keys field
// that parses adds up, and the writer turns what was read back into a field that reads the same.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/coach/model/load_blocks.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/records/block_log.hpp"
#include "tests/fuzz/fuzz_support.hpp"

const char kqtest::fuzz::target_name[] = "coach_block_log";
using namespace kqtest::fuzz;

namespace {

struct loaded {
    std::vector<keyquill::coach::block> blocks;
    std::size_t damaged = 0;
    std::unique_ptr<keyquill::coach::key_totals> keys;  // when asked for
};

// The one call into the coach: the installation in the working folder, no history.
loaded load(int last, bool with_keys) {
    using namespace keyquill::coach;
    block_filter filter;
    filter.last = last;
    block_set set;
    loaded out;
    if (with_keys) out.keys = std::make_unique<key_totals>();
    load_blocks(".", filter, set, out.keys.get());
    out.blocks = std::move(set.blocks.held());
    out.damaged = set.damaged_rows + set.damaged_records;
    return out;
}

// The rows as a reader splits them: at each line end, with a last row that lacks one.
std::vector<std::string_view> rows_of(std::string_view text) {
    std::vector<std::string_view> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        rows.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return rows;
}

bool same_keys(const keyquill::logged_keys& a, const keyquill::logged_keys& b) {
    if (a.keys.size() != b.keys.size() || a.instead.size() != b.instead.size()) return false;
    for (std::size_t i = 0; i < a.keys.size(); ++i)
        if (a.keys[i].key != b.keys[i].key || a.keys[i].asked != b.keys[i].asked ||
            a.keys[i].missed != b.keys[i].missed || a.keys[i].first != b.keys[i].first ||
            a.keys[i].count != b.keys[i].count)
            return false;
    for (std::size_t i = 0; i < a.instead.size(); ++i)
        if (a.instead[i].typed != b.instead[i].typed || a.instead[i].times != b.instead[i].times) return false;
    return true;
}

// A keys field that parses: its entries in the order of their bytes, each within its counts,
// the totals those of the row.
void check_keys(const keyquill::logged_keys& keys, const keyquill::logged_block& row) {
    std::int64_t asked = 0, missed = 0;
    int previous = -1;
    for (const keyquill::logged_key& k : keys.keys) {
        check(k.key > previous, "the keys come in the order of their bytes, each once");
        previous = k.key;
        check(k.asked > 0 && k.missed <= k.asked, "a key is asked for and missed at most as often");
        check(k.first + k.count <= keys.instead.size(), "a key's typed-instead pairs lie in the table");
        check((k.missed == 0) == (k.count == 0), "a key has typed-instead pairs exactly when it was missed");
        std::uint64_t instead = 0;
        for (std::uint32_t i = k.first; i < k.first + k.count; ++i) {
            check(keys.instead[i].typed != k.key && keys.instead[i].times > 0, "a typed-instead pair is another key");
            instead += keys.instead[i].times;
        }
        check(instead == k.missed, "the typed-instead counts add up to the misses");
        asked += k.asked;
        missed += k.missed;
    }
    check(asked == row.keystrokes && missed == row.typos, "a keys field adds up to the row's counts");
}

// What keyquill's writer makes of the keys read back: a row whose keys field reads the same.
void check_written_again(const keyquill::logged_keys& keys, const keyquill::logged_block& row) {
    using namespace keyquill;
    // Only what a block can hold: a moment the writer can spell, counts of a table of 32 bits.
    if (row.when < 0 || row.when > 253402300799 || row.keystrokes > UINT32_MAX) return;
    auto tally = std::make_unique<key_tally>();
    for (const logged_key& k : keys.keys) {
        tally->asked[k.key] = k.asked;
        tally->missed[k.key] = k.missed;
        for (std::uint32_t i = k.first; i < k.first + k.count; ++i)
            tally->instead[k.key][keys.instead[i].typed] = keys.instead[i].times;
    }
    block_entry entry;
    entry.when = row.when;
    entry.lesson = row.lesson;
    entry.random_mode = row.random_mode;
    entry.lines = row.lines;
    entry.keystrokes = row.keystrokes;
    entry.errors = static_cast<std::int32_t>(std::min<std::int64_t>(row.errors, INT32_MAX));
    entry.seconds = row.seconds;
    entry.keys = tally.get();
    std::string written = format_block_row(entry);
    check(!written.empty() && written.back() == '\n', "a written row ends with its line end");
    written.pop_back();
    logged_block again;
    std::string_view again_keys;
    if (!parse_block_row(written, again, again_keys))
        broken_noting("a row the writer made does not read back", written);
    check(again.when == row.when && again.lesson == row.lesson && again.random_mode == row.random_mode &&
              again.lines == row.lines && again.keystrokes == row.keystrokes && again.typos == row.typos,
          "a row written again holds the same block");
    logged_keys reread;
    if (!parse_keys_field(again_keys, again.keystrokes, again.typos, reread))
        broken_noting("a keys field the writer made does not read back", written);
    check(same_keys(keys, reread), "a keys field written again reads the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keyquill;
    if (size < 2) return 0;
    const bool with_keys = data[0] & 1;
    const int last = data[1] % 8;
    std::string contents(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (data[0] & 2) contents.insert(0, block_log_header);
    inside_scratch here("speed");
    write_file(block_log_path, contents);

    // Row by row, as parsed by the records layer.
    const std::vector<std::string_view> rows = rows_of(contents);
    std::vector<char> good_row(rows.size(), 0);     // the row parses
    std::vector<char> good_keys(rows.size(), 0);    // and so does its keys field
    std::vector<logged_block> parsed(rows.size());
    std::vector<std::int64_t> asked_by_row(rows.size(), 0);
    std::size_t counted_rows = 0;
    logged_keys keys;
    std::vector<logged_key_time> times;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (is_block_log_header(rows[i])) continue;
        ++counted_rows;
        std::string_view keys_text, key_ms_text;
        if (!parse_block_row(rows[i], parsed[i], keys_text, key_ms_text)) continue;
        good_row[i] = 1;
        check(parsed[i].errors <= parsed[i].typos && parsed[i].typos <= parsed[i].keystrokes,
              "a row's errors are some of its typos, its typos some of its keystrokes");
        check(parsed[i].lesson >= 0 && parsed[i].lesson <= 15, "a row's lesson is the own text or 1 to 15");
        if (!parse_keys_field(keys_text, parsed[i].keystrokes, parsed[i].typos, keys)) continue;
        if (!parse_key_ms_field(key_ms_text, parsed[i].keystrokes, times)) continue;
        good_keys[i] = 1;
        check_keys(keys, parsed[i]);
        for (const logged_key& k : keys.keys) asked_by_row[i] += k.asked;
        check_written_again(keys, parsed[i]);
    }

    // The whole file, as the coach loads it.
    const loaded all = load(0, with_keys);
    std::size_t readable = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) readable += with_keys ? good_keys[i] : good_row[i];
    check(all.blocks.size() == readable, "every row that reads whole is a block");
    check(all.blocks.size() + all.damaged == counted_rows, "every row is a block or counted as damaged");
    std::int64_t asked = 0;
    for (std::size_t b = 0; b < all.blocks.size(); ++b) {
        const coach::block& block = all.blocks[b];
        check(!block.from_history, "without a history every block comes from the log");
        if (b > 0) check(all.blocks[b - 1].when <= block.when, "the blocks come oldest first");
        check(block.row >= 0 && static_cast<std::size_t>(block.row) < rows.size() && good_row[block.row],
              "a block names the row it came from");
        const logged_block& row = parsed[block.row];
        check(block.when == row.when && block.utc_offset == row.utc_offset && block.lesson == row.lesson &&
                  block.random_mode == (row.random_mode ? 1 : 0) && block.seconds == row.seconds,
              "a block holds its row's time, lesson, mode and seconds");
        check(static_cast<std::int64_t>(block.lines) == static_cast<std::int64_t>(row.lines) &&
                  static_cast<std::int64_t>(block.keystrokes) == row.keystrokes &&
                  static_cast<std::int64_t>(block.errors) == row.errors &&
                  static_cast<std::int64_t>(block.typos) == row.typos,
              "a block holds its row's counts as the row holds them, or the row is damaged");
        asked += asked_by_row[block.row];
    }
    if (with_keys) {
        std::uint64_t summed = 0;
        for (int k = 0; k < 256; ++k) summed += all.keys->asked[k];
        check(all.keys->blocks == all.blocks.size(), "the keys of every kept block are summed");
        check(summed == static_cast<std::uint64_t>(asked), "the keys summed are the kept rows' keys");
        // The sums alone, as the keys view reads them, from the cache the look before left.
        keyquill::coach::block_set sums_set;
        auto sums = std::make_unique<coach::key_totals>();
        coach::load_key_sums(".", {}, sums_set, *sums);
        check(sums_set.damaged_rows == all.damaged && std::memcmp(sums.get(), all.keys.get(), sizeof *sums) == 0,
              "the sums alone are the keys summed with the blocks");
    }

    if (last > 0) {
        const loaded newest = load(last, with_keys);
        const std::size_t kept = std::min<std::size_t>(all.blocks.size(), static_cast<std::size_t>(last));
        check(newest.blocks.size() == kept, "--last keeps that many blocks, or all there are");
        // The newest by time: as many as there are at or after the oldest one kept.
        if (kept > 0) {
            const std::int64_t oldest_kept = newest.blocks.front().when;
            for (std::size_t b = 0; b + kept < all.blocks.size(); ++b)
                check(all.blocks[b].when <= oldest_kept, "--last keeps the newest blocks by time");
            std::int64_t kept_asked = 0;
            for (const coach::block& block : newest.blocks) {
                check(block.row >= 0 && static_cast<std::size_t>(block.row) < rows.size() && good_row[block.row],
                      "a block kept by --last names its row");
                kept_asked += asked_by_row[block.row];
            }
            if (with_keys) {
                std::uint64_t summed = 0;
                for (int k = 0; k < 256; ++k) summed += newest.keys->asked[k];
                check(newest.keys->blocks == kept && summed == static_cast<std::uint64_t>(kept_asked),
                      "--last sums the keys of the blocks it keeps, and only theirs");
            }
        }
    }
    return 0;
}
