#include "src/coach/model/cache_scan.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "src/coach/base/coach_error.hpp"
#include "src/coach/model/cache_format.hpp"
#include "src/platform/owned_file.hpp"
#include "src/records/positions.hpp"

namespace keyquill::coach {

namespace {

using digest = keyquill::text_hasher;
constexpr std::size_t io_chunk = cache_io_chunk;

// The chunks [0, covered) is cut into.
std::size_t chunks_for(std::int64_t covered) {
    return static_cast<std::size_t>((covered + chunk_bytes - 1) / chunk_bytes);
}

// The digest of the log's bytes [from, to), read in pieces into buffer; false when they cannot
// be read.
bool digest_of_range(int fd, std::uint64_t from, std::uint64_t to, std::vector<char>& buffer, std::uint64_t& value) {
    digest d;
    if (buffer.size() < io_chunk) buffer.resize(io_chunk);
    while (from < to) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - from));
        if (!read_exactly(fd, buffer.data(), take, from)) return false;
        d.add(buffer.data(), take);
        from += take;
    }
    value = d.finish();
    return true;
}

// ---- Summing while the log is read ----

// The typed-instead pairs of many rows, summed in place: a row of 256 counts for each lesson and
// key typed as another, so that adding a pair is one store and the sums come out in order with
// no sort. A row's counts are 16 bits, a quarter of the room, until one of them would pass that:
// the row is then made one of 64 bits. Either way the table holds no more than 16 times 256 rows.
class pair_table {
public:
    void add(int lesson, unsigned char key, unsigned char typed, std::uint64_t times) {
        std::uint32_t& row = row_of_[lesson][key];
        if (row == 0) row = new_row(narrow_, narrow_used_);
        if (row & wide) {
            wide_[(row & ~wide) - 1][typed] += times;
            return;
        }
        std::uint16_t* counts = narrow_[row - 1].data();
        const std::uint64_t sum = counts[typed] + times;
        if (sum <= UINT16_MAX) {
            counts[typed] = static_cast<std::uint16_t>(sum);
            return;
        }
        const std::uint32_t widened = new_row(wide_, wide_used_);
        std::copy(counts, counts + 256, wide_[widened - 1].begin());
        std::fill(counts, counts + 256, std::uint16_t{0});
        wide_[widened - 1][typed] += times;
        row = widened | wide;
    }
    // The keys of the lesson typed as others.
    std::size_t keys(int lesson) const {
        std::size_t count = 0;
        for (std::uint32_t row : row_of_[lesson]) count += row != 0;
        return count;
    }
    // Takes the lesson's pairs out, a key at a time in rising order: key(key, how many it was
    // typed as), then pair(key, typed, times) for each of those, rising.
    template <typename Key, typename Pair>
    void take(int lesson, const Key& key, const Pair& pair) {
        for (int k = 0; k < 256; ++k) {
            std::uint32_t& row = row_of_[lesson][k];
            if (row == 0) continue;
            if (row & wide) take_row(wide_[(row & ~wide) - 1], k, key, pair);
            else take_row(narrow_[row - 1], k, key, pair);
            row = 0;
        }
    }
    // Once every lesson is taken, the rows are free for more.
    void emptied() { narrow_used_ = wide_used_ = 0; }

private:
    static constexpr std::uint32_t wide = 0x80000000;
    template <typename Count>
    using counts = std::array<Count, 256>;
    template <typename Count>
    static std::uint32_t new_row(std::vector<counts<Count>>& rows, std::size_t& used) {
        if (used == rows.size()) rows.emplace_back().fill(0);
        return static_cast<std::uint32_t>(++used);
    }
    template <typename Count, typename Key, typename Pair>
    static void take_row(counts<Count>& row, int k, const Key& key, const Pair& pair) {
        // Most of a row is 0: a word of counts is looked at in one.
        constexpr int each = 8 / sizeof(Count);
        const auto for_each_count = [&row](const auto& f) {
            for (int typed = 0; typed < 256; typed += each) {
                std::uint64_t word;
                std::memcpy(&word, row.data() + typed, sizeof word);
                if (word == 0) continue;
                for (int t = typed; t < typed + each; ++t)
                    if (row[t]) f(t, static_cast<std::uint64_t>(row[t]));
            }
        };
        std::size_t typed = 0;
        for_each_count([&typed](int, std::uint64_t) { ++typed; });
        key(k, typed);
        for_each_count([&](int t, std::uint64_t times) { pair(k, t, times); });
        row.fill(0);
    }
    std::uint32_t row_of_[16][256] = {};  // 0, or the row's index from 1, wide or not
    std::vector<counts<std::uint16_t>> narrow_;
    std::vector<counts<std::uint64_t>> wide_;
    std::size_t narrow_used_ = 0, wide_used_ = 0;
};

// The keys of many rows summed per lesson.
class lesson_sums {
public:
    void add(int lesson, const logged_keys& parsed, const std::vector<logged_key_time>& times) {
        present_ |= 1u << lesson;
        ++rows_[lesson];
        // The pairs apart from their keys: a loop over each key's few would guess wrong at every
        // key with a miss.
        for (const logged_key& k : parsed.keys) {
            asked_[lesson][k.key] += k.asked;
            missed_[lesson][k.key] += k.missed;
        }
        for (const logged_instead& t : parsed.instead) pairs_.add(lesson, t.key, t.typed, t.times);
        for (const logged_key_time& t : times) {
            timed_[lesson][t.key] += t.timed;
            ms_[lesson][t.key] += t.ms;
        }
    }
    void add(const std::vector<key_group>& groups) {
        for (const key_group& g : groups) {
            present_ |= 1u << g.lesson;
            rows_[g.lesson] += g.rows;
            for (const auto& k : g.keys) add_key(g.lesson, k);
            for (const auto& p : g.pairs) pairs_.add(g.lesson, p.key, p.typed, p.times);
        }
    }
    // The groups summed, as the cache holds them; the sums are then empty again.
    void take(std::vector<key_group>& groups) {
        groups.clear();
        for_each_lesson([&](int lesson) {
            key_group& g = groups.emplace_back();
            g.lesson = lesson;
            g.rows = rows_[lesson];
            take_keys(lesson, [&g](const key_group::key_entry& k) { g.keys.push_back(k); });
            pairs_.take(
                lesson, [](int, std::size_t) {},
                [&g](int key, int typed, std::uint64_t times) {
                    g.pairs.push_back({static_cast<unsigned char>(key), static_cast<unsigned char>(typed), times});
                });
        });
    }
    // The same groups encoded into out, and added to also, with no groups made on the way: a
    // chunk of a log of varied typos has tens of thousands of pairs.
    void take_encoded(std::string& out, lesson_sums& also) {
        groups_writer put(out, static_cast<std::size_t>(__builtin_popcount(present_)));
        for_each_lesson([&](int lesson) {
            std::size_t keys = 0;
            for (int k = 0; k < 256; ++k) keys += (asked_[lesson][k] | missed_[lesson][k] | timed_[lesson][k] | ms_[lesson][k]) != 0;
            put.group(lesson, rows_[lesson], keys);
            also.present_ |= 1u << lesson;
            also.rows_[lesson] += rows_[lesson];
            take_keys(lesson, [&](const key_group::key_entry& k) {
                put.key(k);
                also.add_key(lesson, k);
            });
            put.keys_typed_as_others(pairs_.keys(lesson));
            pairs_.take(
                lesson, [&put](int key, std::size_t typed) { put.typed_instead(static_cast<unsigned char>(key), typed); },
                [&](int key, int typed, std::uint64_t times) {
                    put.pair(static_cast<unsigned char>(typed), times);
                    also.pairs_.add(lesson, static_cast<unsigned char>(key), static_cast<unsigned char>(typed), times);
                });
        });
    }

private:
    template <typename Lesson>
    void for_each_lesson(const Lesson& lesson) {
        for (int l = 0; l < 16; ++l) {
            if (!(present_ & (1u << l))) continue;
            lesson(l);
            rows_[l] = 0;
        }
        pairs_.emptied();
        present_ = 0;
    }
    // Hands on the lesson's keys with a sum, and leaves them at 0.
    template <typename Key>
    void take_keys(int lesson, const Key& key) {
        for (int k = 0; k < 256; ++k) {
            if (asked_[lesson][k] | missed_[lesson][k] | timed_[lesson][k] | ms_[lesson][k])
                key({static_cast<unsigned char>(k), asked_[lesson][k], missed_[lesson][k], timed_[lesson][k], ms_[lesson][k]});
            asked_[lesson][k] = missed_[lesson][k] = timed_[lesson][k] = ms_[lesson][k] = 0;
        }
    }
    void add_key(int lesson, const key_group::key_entry& k) {
        asked_[lesson][k.key] += k.asked;
        missed_[lesson][k.key] += k.missed;
        timed_[lesson][k.key] += k.timed;
        ms_[lesson][k.key] += k.ms;
    }
    std::uint32_t present_ = 0;
    std::uint64_t rows_[16] = {};
    std::uint64_t asked_[16][256] = {}, missed_[16][256] = {}, timed_[16][256] = {}, ms_[16][256] = {};
    pair_table pairs_;
};

// Every row's keys read, summed as the chunks close, by whichever thread closes one.
struct shared_sums {
    std::mutex taking;
    lesson_sums all;
};

// A reading thread's sums, of the chunk it is in.
struct sums_builder {
    lesson_sums chunk;
    // Closes the chunk: its sums encoded, in as much room as they take, and added to all. No
    // room is kept for the next: a chunk of every pair there is takes megabytes, in every thread.
    void close(key_chunk& c, shared_sums& all) {
        {
            const std::lock_guard<std::mutex> lock(all.taking);
            chunk.take_encoded(c.sums, all.all);
        }
        c.sums.shrink_to_fit();
    }
};

// ---- Building from the log ----

// What one thread read of its bytes; lines and records counted from the piece's start, unless
// the piece was read straight into the table (see add_range).
struct piece {
    std::int64_t begin = 0, end = 0;
    std::size_t first_chunk = 0;  // the log's chunk its first one is
    std::vector<block> rows;
    std::vector<std::uint8_t> flags;
    std::vector<block>* into_rows = &rows;  // the table's, when read straight into it
    std::vector<std::uint8_t>* into_flags = &flags;
    std::int64_t first_line = 0;    // in the table, when read straight into it
    std::vector<key_chunk> chunks;  // every chunk its bytes reach into
    std::vector<char> reread;       // those whose digest is to be taken from the log again
    std::size_t damaged = 0;
    std::size_t history_rows = 0;
    std::int64_t lines = 0;
    int failed = 0;
};

// Room for as many rows as a piece's bytes could hold: memory not written to costs nothing,
// while a table that grows is copied each time it doubles.
std::size_t room_for(const piece& p) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(p.end - p.begin) / shortest_row + 1, 1 << 20));
}

// The builder is the thread's own, empty between pieces.
void read_piece(int fd, piece& out, sums_builder& builder, shared_sums& all) {
    std::vector<block>& rows = *out.into_rows;
    std::vector<std::uint8_t>& flag_of = *out.into_flags;
    if (&rows == &out.rows) {
        try {
            out.rows.reserve(room_for(out));
            out.flags.reserve(room_for(out));
        } catch (const std::bad_alloc&) {
        }
    }
    logged_keys parsed;
    std::vector<logged_key_time> times;
    std::size_t current = out.chunks.size();  // none yet
    digest lines_digest;
    const auto close_current = [&] {
        if (current == out.chunks.size()) return;
        out.chunks[current].log_digest = lines_digest.finish();
        lines_digest = digest{};
        builder.close(out.chunks[current], all);
    };
    out.failed = read_log_range(fd, out.begin, out.end, [&](std::string_view text, std::int64_t start) {
        const std::int64_t line = out.lines++;
        const std::size_t index = std::min(
            static_cast<std::size_t>(std::max<std::int64_t>(0, start / chunk_bytes - static_cast<std::int64_t>(out.first_chunk))),
            out.chunks.size() - 1);
        if (index != current) {
            close_current();
            current = index;
            out.chunks[current].begin = start;
        }
        key_chunk& chunk = out.chunks[current];
        ++chunk.lines;
        // The line with its line end, which follows it where it was read; a line too long to be
        // a row comes without its bytes, and is read again for its digest.
        if (text.data()) lines_digest.add(text.data(), text.size() + 1);
        else out.reread[current] = 1;
        if (is_block_log_header(text)) return;
        logged_block row;
        std::string_view keys_text, ms_text;
        if (!parse_block_row(text, row, keys_text, ms_text)) {
            ++out.damaged;
            ++chunk.damaged;
            return;
        }
        std::uint8_t flags = 0;
        // A row made from a history record has no keys to sum, and is no damage for it.
        const bool ms_ok = !row.from_history && parse_key_ms_field(ms_text, row.keystrokes, times);
        if (row.from_history) flags = row_from_history, ++out.history_rows, ++chunk.history_rows;
        if (ms_ok && !ms_text.empty()) flags |= row_course_ok;
        if (ms_ok && parse_keys_field(keys_text, row.keystrokes, row.typos, parsed)) {
            flags |= row_keys_ok;
            builder.chunk.add(row.lesson, parsed, times);
        }
        block b = from_row(row);
        b.row = static_cast<std::int32_t>(std::min<std::int64_t>(out.first_line + line, INT32_MAX));
        rows.push_back(b);
        flag_of.push_back(flags);
        ++chunk.count;
    });
    close_current();
}

constexpr std::int64_t bytes_per_piece = 8 << 20;
static_assert(bytes_per_piece % chunk_bytes == 0, "pieces are cut where chunks are");

// The start of the last line of [from, end), looked for no further back than a row can be long:
// -1 when it starts before that.
std::int64_t last_line_start(int fd, std::int64_t from, std::int64_t end) {
    if (end <= from) return from;
    const std::int64_t furthest = std::max(from, end - static_cast<std::int64_t>(longest_row) - 1);
    std::vector<char> buffer(64 << 10);
    std::int64_t at = end - 1;  // the line end of the last line itself is not its start
    while (at > furthest) {
        const std::int64_t start = std::max(furthest, at - static_cast<std::int64_t>(buffer.size()));
        const std::size_t size = static_cast<std::size_t>(at - start);
        if (!read_exactly(fd, buffer.data(), size, static_cast<std::uint64_t>(start))) return -1;
        for (std::size_t i = size; i-- > 0;)
            if (buffer[i] == '\n') return start + static_cast<std::int64_t>(i) + 1;
        at = start;
    }
    return furthest == from ? from : -1;
}

}  // namespace

bool add_range(int fd, std::int64_t begin, std::int64_t end, std::size_t first_chunk, log_table& table,
               const std::string& path) {
    const std::size_t old_chunks = table.chunks.size();
    const std::size_t old_records = table.rows.size();
    const std::int64_t old_lines = table.lines;
    if (end > begin) {
        // The threads' rows are freed as they go into the table; their memory must go back at
        // once, not stay in the threads' heaps, or the rows would be held twice after all.
        mallopt(M_MMAP_THRESHOLD, 256 << 10);
        // Cut where chunks begin, so that no chunk is read by two threads.
        std::vector<std::int64_t> cuts{begin};
        const std::int64_t wanted = std::clamp<std::int64_t>((end - begin) / bytes_per_piece, 1, most_pieces);
        for (std::int64_t i = 1; i < wanted; ++i) {
            const std::int64_t at = (begin + (end - begin) * i / wanted) / chunk_bytes * chunk_bytes;
            if (at > cuts.back() && at < end) cuts.push_back(at);
        }
        cuts.push_back(end);
        std::vector<piece> pieces(cuts.size() - 1);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            piece& p = pieces[i];
            p.begin = cuts[i];
            p.end = cuts[i + 1];
            p.first_chunk = i == 0 ? first_chunk : static_cast<std::size_t>(p.begin / chunk_bytes);
            const std::size_t last = i + 1 == pieces.size() ? chunks_for(end) : static_cast<std::size_t>(p.end / chunk_bytes);
            p.chunks.resize(std::max<std::size_t>(1, last - std::min(last, p.first_chunk)));
            p.reread.assign(p.chunks.size(), 0);
        }
        // This thread reads the pieces from the first on, each straight into the table, where
        // the lines before it are known; the others read from the last back, each into its own
        // rows, which are then copied in. Copying every piece kept the other cores idle for as
        // long.
        std::vector<block>& rows = table.rows.held();
        bool straight = true;
        try {
            std::size_t room = 0;
            for (const piece& p : pieces) room += room_for(p);
            rows.reserve(rows.size() + room);
            table.flags.reserve(table.flags.size() + room);
        } catch (const std::bad_alloc&) {
            straight = false;
        }
        std::int64_t line_after = table.lines;  // the table's lines, pieces read straight in included
        std::vector<std::unique_ptr<sums_builder>> builders;
        for (unsigned i = 0; i < threads_for(pieces.size()); ++i) builders.push_back(std::make_unique<sums_builder>());
        const auto sums = std::make_unique<shared_sums>();
        run_pieces(pieces.size(), straight, [&](unsigned thread, std::size_t i) {
            piece& p = pieces[i];
            const bool in_order = thread == 0 && straight;
            if (in_order) {
                p.into_rows = &rows;
                p.into_flags = &table.flags;
                p.first_line = line_after;
            }
            read_piece(fd, p, *builders[thread], *sums);
            if (in_order) line_after += p.lines;
        });
        std::size_t total = rows.size();
        for (const piece& p : pieces) {
            if (p.failed != 0) cannot_read(path, std::strerror(p.failed));
            total += p.rows.size();
        }
        // Room for all first: what is not yet written costs no memory, and each piece goes as
        // soon as it is in, so the rows are never held twice.
        rows.reserve(total);
        table.flags.reserve(total);
        std::vector<char> reread;
        for (piece& p : pieces) {
            const std::int64_t line = table.lines;
            if (line + p.lines > INT32_MAX) return false;
            if (p.into_rows == &p.rows) {
                for (block& b : p.rows) b.row = static_cast<std::int32_t>(b.row + line);
                rows.insert(rows.end(), p.rows.begin(), p.rows.end());
                table.flags.insert(table.flags.end(), p.flags.begin(), p.flags.end());
                std::vector<block>().swap(p.rows);
                std::vector<std::uint8_t>().swap(p.flags);
            }
            for (std::size_t i = 0; i < p.chunks.size(); ++i) {
                table.chunks.push_back(std::move(p.chunks[i]));
                reread.push_back(p.reread[i]);
            }
            table.damaged += p.damaged;
            table.history_rows += p.history_rows;
            table.lines += p.lines;
        }
        // What all the threads summed joins the totals.
        sums->all.add(table.totals);
        sums->all.take(table.totals);
        // The chunks' records and lines follow on; one in which no line starts begins and ends
        // where the next one begins.
        std::size_t first = old_records;
        std::int64_t first_line = old_lines;
        for (std::size_t i = old_chunks; i < table.chunks.size(); ++i) {
            key_chunk& c = table.chunks[i];
            c.first = first;
            c.first_line = first_line;
            first += c.count;
            first_line += c.lines;
        }
        std::int64_t next = end;
        std::vector<char> buffer;
        for (std::size_t i = table.chunks.size(); i-- > old_chunks;) {
            key_chunk& c = table.chunks[i];
            c.end = next;
            if (c.lines == 0) {
                c.begin = next;
                c.log_digest = digest{}.finish();
                encode_groups({}, c.sums);
            } else if (reread[i - old_chunks] &&
                       !digest_of_range(fd, static_cast<std::uint64_t>(c.begin), static_cast<std::uint64_t>(c.end), buffer,
                                        c.log_digest)) {
                return false;
            }
            next = c.begin;
        }
    }
    // Chunks no byte of the range reaches, where it holds none: one that was read again for
    // what was added, and nothing was.
    for (std::size_t i = table.chunks.size() - old_chunks + first_chunk; i < chunks_for(end); ++i) {
        key_chunk& c = table.chunks.emplace_back();
        c.first = table.rows.size();
        c.first_line = table.lines;
        c.begin = c.end = end;
        c.log_digest = digest{}.finish();
        encode_groups({}, c.sums);
    }
    return true;
}

std::int64_t whole_lines_end(int fd, std::int64_t from, std::int64_t size) {
    if (size <= from) return from;
    char last = 0;
    if (!read_exactly(fd, &last, 1, static_cast<std::uint64_t>(size - 1))) return from;
    if (last == '\n') return size;
    const std::int64_t start = last_line_start(fd, from, size);
    return start < 0 ? from : start;
}

bool log_unchanged(int log_fd, const std::vector<key_chunk>& chunks, std::size_t upto) {
    std::atomic<bool> same{true};
    std::vector<std::vector<char>> buffers(threads_for(upto));
    run_pieces(upto, false, [&](unsigned thread, std::size_t i) {
        // Once one differs, the rest need not be read.
        if (!same) return;
        std::uint64_t value = 0;
        const key_chunk& c = chunks[i];
        if (!digest_of_range(log_fd, static_cast<std::uint64_t>(c.begin), static_cast<std::uint64_t>(c.end),
                             buffers[thread], value) ||
            value != c.log_digest)
            same = false;
    });
    return same;
}

bool add_chunk_keys_from_log(int log_fd, const std::vector<std::int32_t>& record_lines, const key_chunk& chunk,
                             const std::vector<bool>& chosen, key_totals& totals) {
    logged_keys parsed;
    std::vector<logged_key_time> times;
    return reread_chunk(log_fd, chunk, record_lines, [&](std::size_t index, std::string_view text) {
        if (!chosen[index]) return true;
        logged_block row;
        std::string_view keys, key_ms;
        if (!parse_block_row(text, row, keys, key_ms) || !parse_key_ms_field(key_ms, row.keystrokes, times) ||
            !parse_keys_field(keys, row.keystrokes, row.typos, parsed))
            return false;
        add_row_keys(parsed, times, totals);
        return true;
    });
}

}  // namespace keyquill::coach
