/*
 * Works out where each section of the cache lies, digests its bytes, and turns key groups into a
 * compact byte string and back. A reader needs the layout first, since the offsets of the later
 * sections follow from counts in the header. Decoding checks counts and order as it goes, because
 * other code indexes and compares by them.
 */
#include "src/coach/model/cache_format.hpp"

#include <cstddef>

#include "src/records/positions.hpp"

namespace keyquill::coach {

namespace cache_format {

static_assert(sizeof(header) == header_size, "the header is 160 bytes");
static_assert(sizeof(chunk_entry) == chunk_size, "a chunk's entry is 64 bytes");

// Sections lie end to end, so each offset is the one before plus that section's size. The chunk
// count rounds up: one covered byte gives one chunk, none gives none. False leaves where as it
// was.
bool layout_of(const header& h, layout& where) {
    // Each count bounded first, far above any log's, so that the sums below cannot wrap.
    constexpr std::uint64_t most = std::uint64_t{1} << 48;
    if (h.covered > most || h.records > most || h.sums_bytes > most || h.totals_bytes > most || h.course > most)
        return false;
    where.chunks = (h.covered + static_cast<std::uint64_t>(chunk_bytes) - 1) / static_cast<std::uint64_t>(chunk_bytes);
    where.records_at = header_size;
    where.flags_at = where.records_at + h.records * record_size;
    where.chunks_at = where.flags_at + h.records * flag_size;
    where.sums_at = where.chunks_at + where.chunks * chunk_size;
    where.totals_at = where.sums_at + h.sums_bytes;
    where.course_at = where.totals_at + h.totals_bytes;
    where.size = where.course_at + h.course * course_size;
    return true;
}

// Every section and the header are checked by the hash keyquill tells texts apart by: a changed
// byte anywhere changes it, and 30 MB take a few milliseconds.
std::uint64_t digest_of(const void* bytes, std::size_t size) {
    // copy_sums adds the same bytes a piece at a time and compares the result with this one, so
    // the hash must not depend on how the bytes are cut up.
    text_hasher d;
    d.add(bytes, size);
    return d.finish();
}

// Stops short of the digest's own field, so the stored value does not feed into itself; it must be
// taken after the fields before it are final, as write_cache does.
std::uint64_t header_digest_of(const header& h) { return digest_of(&h, offsetof(header, header_digest)); }

}  // namespace cache_format

namespace {

class varint_reader {
public:
    explicit varint_reader(std::string_view bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}
    // Seven bits a byte, lowest first, with the top bit set while more follow: 0xAC 0x02 is 44 +
    // (2 << 7) = 300. False when the bytes run out midway.
    bool number(std::uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == end_) return false;
            const unsigned char byte = static_cast<unsigned char>(*at_++);
            // The tenth byte has room for bit 63 alone; anything above 1 would overflow or run on.
            if (shift == 63 && byte > 1) return false;
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    }
    bool byte(unsigned char& value) {
        if (at_ == end_) return false;
        value = static_cast<unsigned char>(*at_++);
        return true;
    }
    bool done() const { return at_ == end_; }
    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

private:
    const char* at_;
    const char* end_;
};

// The groups as encoded, each as the coach makes them: lessons, keys and pairs rising, a pair
// of two keys, no entry all 0, and from 1 to most_rows rows to a group. False at anything else,

}  // namespace

// Pairs must come grouped by key: each run of one key is written as a single entry with its
// length, then its pairs.
void encode_groups(const std::vector<key_group>& groups, std::string& out) {
    groups_writer put(out, groups.size());
    for (const key_group& g : groups) {
        put.group(g.lesson, g.rows, g.keys.size());
        for (const auto& k : g.keys) put.key(k);
        std::size_t keyed = 0;
        // Counts the runs, which must be known before the first is written: pair keys 7, 7, 9 give
        // 2.
        for (std::size_t i = 0; i < g.pairs.size(); ++i) keyed += i == 0 || g.pairs[i].key != g.pairs[i - 1].key;
        put.keys_typed_as_others(keyed);
        for (std::size_t i = 0; i < g.pairs.size();) {
            std::size_t j = i;
            while (j < g.pairs.size() && g.pairs[j].key == g.pairs[i].key) ++j;
            put.typed_instead(g.pairs[i].key, j - i);
            for (; i < j; ++i) put.pair(g.pairs[i].typed, g.pairs[i].times);
        }
    }
}

// On false, groups may hold what was decoded before the bad entry, so the caller must not use it.
bool decode_groups(std::string_view bytes, std::uint64_t most_rows, std::vector<key_group>& groups) {
    groups.clear();
    varint_reader in(bytes);
    std::uint64_t count = 0;
    if (!in.number(count) || count > 16) return false;
    int previous_lesson = -1;
    for (std::uint64_t g = 0; g < count; ++g) {
        key_group& group = groups.emplace_back();
        std::uint64_t lesson, rows, keys, pairs = 0;
        // Lessons must rise within 0 to 15, as groups_fit_rows indexes by lesson and walks the
        // groups once in that order. A key takes at least one byte, so a count above the bytes
        // left is refused before reserve asks for memory.
        if (!in.number(lesson) || lesson > 15 || static_cast<int>(lesson) <= previous_lesson || !in.number(rows) ||
            rows == 0 || rows > most_rows || !in.number(keys) || keys > 256 || keys > in.left())
            return false;
        previous_lesson = static_cast<int>(lesson);
        group.lesson = static_cast<int>(lesson);
        group.rows = rows;
        group.keys.reserve(static_cast<std::size_t>(keys));
        // Below any byte, so that key 0 can come first.
        int previous_key = -1;
        for (std::uint64_t k = 0; k < keys; ++k) {
            key_group::key_entry e{};
            if (!in.byte(e.key) || e.key <= previous_key || !in.number(e.asked) || !in.number(e.missed) ||
                !in.number(e.timed) || !in.number(e.ms) || (e.asked | e.missed | e.timed | e.ms) == 0)
                return false;
            previous_key = e.key;
            group.keys.push_back(e);
        }
        std::uint64_t keyed = 0;
        if (!in.number(keyed) || keyed > 256 || keyed > in.left()) return false;
        previous_key = -1;
        for (std::uint64_t k = 0; k < keyed; ++k) {
            unsigned char key = 0;
            // Each pair takes two bytes at least.
            if (!in.byte(key) || key <= previous_key || !in.number(pairs) || pairs == 0 || pairs > 255 ||
                pairs > in.left() / 2)
                return false;
            previous_key = key;
            std::uint64_t next = 0;
            for (std::uint64_t p = 0; p < pairs; ++p) {
                std::uint64_t gap = 0;
                key_group::pair_entry e{};
                e.key = key;
                if (!in.number(gap) || gap > 255 - next || !in.number(e.times) || e.times == 0) return false;
                // The gap is counted from one past the previous typed key: gaps 5 and 3 give 5,
                // then 6 + 3 = 9.
                e.typed = static_cast<unsigned char>(next + gap);
                if (e.typed == key) return false;
                next = e.typed + 1u;
                group.pairs.push_back(e);
            }
        }
    }
    // Bytes left over after the last group make the whole text invalid.
    return in.done();
}

}  // namespace keyquill::coach
