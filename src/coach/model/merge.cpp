#include "src/coach/model/merge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>

#include "src/coach/model/block.hpp"
#include "src/coach/model/log_rows.hpp"
#include "src/coach/base/coach_error.hpp"
#include "src/coach/model/history_records.hpp"
#include "src/platform/owned_file.hpp"
#include "src/platform/replace_file.hpp"
#include "src/records/block_log.hpp"
#include "src/records/positions.hpp"

namespace keyquill::coach {

namespace {

// Rows are copied a chunk at a time and never held whole, whatever their size.
constexpr std::size_t read_chunk = std::size_t{1} << 20;
// A longer line than a row can be is not a row, and is passed over without being held; the
// views read the log by the same bound.
constexpr std::size_t longest_log_line = longest_row;
// What one merge holds is 24 bytes a row and 40 a record; these bound it below 64 MiB. A ten-year
// log of a daily typist is 400,000 rows, and the size guard keeps a history to a few hundred
// records.
constexpr std::size_t most_rows = 1800000;
constexpr std::size_t most_records = 100000;
// Sources are numbered in 13 bits: this log, this machine's history, then the files' own.
constexpr std::size_t most_sources = 8000;
// How much of each file the writing pass keeps at hand while it copies rows in time order.
constexpr std::size_t copy_window = std::size_t{256} << 10;

// A float figure as the log prints it; every NaN alike, since a history file's blanked frame
// turns -nan into nan.
void add_figure(std::string& text, const char* format, float value) {
    char printed[64];
    if (std::isnan(value)) std::snprintf(printed, sizeof printed, "nan|");
    else std::snprintf(printed, sizeof printed, format, static_cast<double>(value));
    text += printed;
}

// What a record holds of a block, in one word: the figures a row and its record share.
std::uint32_t folded(std::uint64_t hash) { return static_cast<std::uint32_t>(hash ^ (hash >> 32)); }

std::uint32_t figures_digest(const logged_block& b) {
    std::string text = std::to_string(b.errors) + '|' + std::to_string(b.seconds) + '|';
    add_figure(text, "%.3f|", b.gross_wpm);
    add_figure(text, "%.2f|", b.net_cpm);
    add_figure(text, "%.2f|", b.net_wpm);
    add_figure(text, "%.2f|", b.accuracy);
    return folded(text_hash(text));
}

// The block a row is, in one word: its moment, lesson, mode and figures, never its keys. Only
// rows of the same second are ever compared by it.
std::uint32_t block_digest(const logged_block& b) {
    const std::string text = std::to_string(b.when) + '|' + std::to_string(b.lesson) + '|' +
                             std::to_string(b.random_mode) + '|' + std::to_string(b.lines) + '|' +
                             std::to_string(b.keystrokes) + '|' + std::to_string(b.typos) + '|';
    std::uint64_t hash = text_hash(text);
    hash ^= figures_digest(b);
    // A last mix, so that the two parts never cancel out by chance.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return folded(hash);
}

// Reads a row as a block the log may take: its fields, its keys and its key times must all read.
bool readable_row(std::string_view text, logged_block& b) {
    std::string_view keys, key_ms;
    if (!parse_block_row(text, b, keys, key_ms)) return false;
    if (b.from_history) return true;
    logged_keys parsed;
    std::vector<logged_key_time> times;
    return parse_keys_field(keys, b.keystrokes, b.typos, parsed) && parse_key_ms_field(key_ms, b.keystrokes, times);
}

// Hands on every line of the file from its start: its offset, its length without the line end,
// and its bytes, or nothing when it is longer than longest (it is then not held). A last line
// without its line end is handed on too.
template <typename Line>
void for_each_line(int fd, const std::string& path, std::size_t longest, const Line& line) {
    const int failed = read_lines(fd, 0, std::numeric_limits<std::int64_t>::max(), longest, long_lines::with_length,
                                  [&line](std::string_view text, std::int64_t start, std::uint64_t length) {
                                      line(static_cast<std::uint64_t>(start), length, text, text.data() != nullptr);
                                  });
    if (failed != 0) cannot_read(path, std::strerror(failed));
}

enum class entry_kind : std::uint8_t {
    own_row,   // a row of this log
    own_kept,  // a row of this log that does not read, kept as it is
    row,       // a row of a file
    record,    // a history record, written as a row made from it
};

// One row of the merged log, as little as it takes to find it again: the bytes stay in the files
// until they are copied.
struct entry {
    std::int64_t when = 0;
    std::uint32_t digest = 0;
    std::uint32_t length = 0;
    std::uint64_t offset : 48;
    std::uint64_t source : 13;  // 0 this log, 1 this machine's history, then the files in order
    std::uint64_t kind_bits : 2;
    std::uint64_t dropped : 1;

    entry() : offset(0), source(0), kind_bits(0), dropped(0) {}
    entry_kind kind() const { return static_cast<entry_kind>(kind_bits); }
    void set_kind(entry_kind k) { kind_bits = static_cast<std::uint64_t>(k); }
};

struct pending_record {
    entry e;
    std::int64_t local = 0;  // the time as the record's date shows it
    std::uint32_t figures = 0;
    bool matched = false;    // a row stands for it
    bool in_files = false;   // a row of the files does, which counts the block
};

struct source {
    std::string path;
    owned_fd file;
    bool history = false;
};

// A record's block made into the row it is written as, and read back as a row is read: the row
// as it will be written is what is compared. False when the row does not read.
bool record_row(const block& record, logged_block& out) {
    const std::string row = format_history_row(history_row_of(record));
    std::string_view keys, key_ms;
    return parse_block_row(std::string_view(row).substr(0, row.size() - 1), out, keys, key_ms);
}

// Reads a history file's records a line at a time. A merge counts a frame as one damaged record
// when its date or average line is too long or marked, and no other line as damage.
void read_records(source& s, std::uint16_t index, std::deque<pending_record>& records, std::size_t& damaged,
                  bool& holds_nothing_else) {
    std::size_t found = 0, other_lines = 0;
    history_framer framer([&](const history_line& date, const history_line& figures, const history_line* average,
                              std::size_t figures_index) {
        // The figures line is the file's third line or later: the first is the name.
        if (!average || figures_index < 2 || !date.whole || !average->whole || date.marked || average->marked) {
            ++damaged;
            return;
        }
        block record;
        if (!parse_history_record(date.text, figures.text, average->text, record)) {
            ++damaged;
            return;
        }
        logged_block b;
        if (!record_row(record, b)) return;
        if (records.size() == most_records)
            throw coach_error("cannot merge " + s.path + ": more than " + std::to_string(most_records) +
                                  " history records together; merge fewer files at a time",
                              1);
        pending_record r;
        r.e.when = b.when;
        r.e.digest = block_digest(b);
        r.e.offset = date.offset;
        r.e.length = static_cast<std::uint32_t>(average->offset + average->length - date.offset);
        r.e.source = index;
        r.e.set_kind(entry_kind::record);
        r.local = b.when + b.utc_offset;
        r.figures = figures_digest(b);
        records.push_back(r);
        ++found;
    });
    for_each_line(s.file.get(), s.path, longest_history_line,
                  [&](std::uint64_t offset, std::uint64_t length, std::string_view text, bool whole) {
                      const bool marked = whole && text.find(record_marker) != std::string_view::npos;
                      if (framer.lines() > 0 && !marked && text.find_first_not_of(" \t+-|") != std::string_view::npos)
                          ++other_lines;
                      framer.line(text, offset, length, whole);
                  });
    framer.finish();
    // A file of lines that no record is made of is something else.
    holds_nothing_else = found > 0 || damaged > 0 || other_lines == 0;
}

// The rows of a block log. This log's rows are all kept: one that does not read stays after the
// row before it.
struct log_reading {
    std::int64_t first = std::numeric_limits<std::int64_t>::max();  // the oldest row's time
    std::size_t damaged = 0;
};

log_reading read_rows(const source& s, std::uint16_t index, bool own, std::deque<entry>& entries,
                      std::deque<pending_record>& records) {
    log_reading result;
    std::int64_t previous = std::numeric_limits<std::int64_t>::min();
    for_each_line(s.file.get(), s.path, longest_log_line,
                  [&](std::uint64_t offset, std::uint64_t length, std::string_view text, bool whole) {
                      if (length == 0 || (whole && is_block_log_header(text))) return;
                      if (length > std::numeric_limits<std::uint32_t>::max() || offset >> 48 != 0)
                          throw coach_error("cannot merge: a line of " + s.path + " is longer than 4 GiB", 1);
                      entry e;
                      e.offset = offset;
                      e.length = static_cast<std::uint32_t>(length);
                      e.source = index;
                      logged_block b;
                      if (whole && readable_row(text, b)) {
                          e.when = b.when;
                          e.digest = block_digest(b);
                          e.set_kind(own ? entry_kind::own_row : entry_kind::row);
                          previous = b.when;
                          result.first = std::min(result.first, b.when);
                          // Each record a row stands for stays out.
                          const std::int64_t local = b.when + b.utc_offset;
                          const std::uint32_t figures = figures_digest(b);
                          auto at = std::lower_bound(records.begin(), records.end(), local - record_to_row_seconds,
                                                     [](const pending_record& r, std::int64_t t) { return r.local < t; });
                          for (; at != records.end() && at->local <= local; ++at) {
                              if (at->figures != figures) continue;
                              at->matched = true;
                              if (!own) at->in_files = true;
                          }
                      } else if (own) {
                          e.when = previous;
                          e.set_kind(entry_kind::own_kept);
                          ++result.damaged;
                      } else {
                          ++result.damaged;
                          return;
                      }
                      if (entries.size() == most_rows)
                          throw coach_error("cannot merge: more than " + std::to_string(most_rows) +
                                                " rows together; merge fewer files at a time",
                                            1);
                      entries.push_back(e);
                  });
    return result;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens a file of a FILE argument without following a final link: -1 when it is missing.
int open_argument(const std::string& path, int folder = AT_FDCWD, const char* name = nullptr) {
    const int fd = openat(folder, name ? name : path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && name) return -1;
    if (fd < 0 && errno == ELOOP) cannot_read(path, "a symbolic link (give the file it points to)");
    if (fd < 0) cannot_read(path, std::strerror(errno));
    return fd;
}

// The first line of a regular file, as far as a header could reach.
std::string first_line(int fd, const std::string& path) {
    char text[512];
    ssize_t got;
    while ((got = pread(fd, text, sizeof text, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0) cannot_read(path, std::strerror(errno));
    const std::string_view read(text, static_cast<std::size_t>(got));
    return std::string(read.substr(0, read.find('\n')));
}

struct own_files {
    struct stat log {}, history {};
    bool has_log = false, has_history = false;
};

// Adds the sources of one FILE argument; a file that is this installation's own adds nothing.
void add_argument(const std::string& path, const own_files& own, std::vector<source>& sources) {
    owned_fd file(open_argument(path));
    struct stat st;
    if (fstat(file.get(), &st) != 0) cannot_read(path, std::strerror(errno));
    auto is_own = [&](const struct stat& s) {
        return (own.has_log && same_file(s, own.log)) || (own.has_history && same_file(s, own.history));
    };
    if (S_ISDIR(st.st_mode)) {
        const owned_fd speed(openat(file.get(), "speed", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (speed.get() < 0) cannot_read(path, "no speed folder in it (it is not a keyquill installation)");
        bool found = false;
        for (const char* name : {"blocks.tsv", "user_speed.info"}) {
            const std::string inside = path + "/speed/" + name;
            owned_fd part(open_argument(inside, speed.get(), name));
            if (part.get() < 0) continue;
            found = true;
            struct stat facts;
            if (fstat(part.get(), &facts) != 0) cannot_read(inside, std::strerror(errno));
            if (!S_ISREG(facts.st_mode)) cannot_read(inside, "not a regular file");
            if (is_own(facts)) continue;
            sources.push_back({inside, std::move(part), name[0] == 'u'});
        }
        if (!found) cannot_read(path, "neither speed/blocks.tsv nor speed/user_speed.info in it");
        return;
    }
    if (!S_ISREG(st.st_mode)) cannot_read(path, "not a regular file or a folder");
    if (is_own(st)) return;
    const bool log = is_block_log_header(first_line(file.get(), path));
    sources.push_back({path, std::move(file), !log});
}

// Keeps at hand a stretch of a file around where the rows are being copied from.
class window_reader {
public:
    explicit window_reader(const source& s) : source_(s) {}
    std::string_view at(std::uint64_t offset, std::uint32_t length) {
        if (offset < start_ || offset + length > start_ + held_) {
            if (bytes_.size() < std::max<std::size_t>(copy_window, length)) bytes_.resize(std::max<std::size_t>(copy_window, length));
            start_ = offset;
            held_ = 0;
            while (held_ < bytes_.size()) {
                const ssize_t got = pread(source_.file.get(), bytes_.data() + held_, bytes_.size() - held_,
                                          static_cast<off_t>(start_ + held_));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) cannot_read(source_.path, std::strerror(errno));
                if (got == 0) break;
                held_ += static_cast<std::size_t>(got);
            }
            if (held_ < length) changed();
        }
        return std::string_view(bytes_.data() + (offset - start_), length);
    }
    // Copies a stretch too long to be held, a piece at a time.
    void copy(std::uint64_t offset, std::uint64_t length, file_writer& out) {
        std::vector<char> piece(read_chunk);
        while (length > 0) {
            const ssize_t got = pread(source_.file.get(), piece.data(), std::min<std::uint64_t>(piece.size(), length),
                                      static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) cannot_read(source_.path, std::strerror(errno));
            if (got == 0) changed();
            out.write(std::string_view(piece.data(), static_cast<std::size_t>(got)));
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::uint64_t>(got);
        }
    }
    [[noreturn]] void changed() const {
        throw coach_error(source_.path + " changed while it was merged; the log is as it was", 1);
    }

private:
    const source& source_;
    std::vector<char> bytes_;
    std::uint64_t start_ = 0;
    std::size_t held_ = 0;
};

// The bytes of one entry's row, without its line end, as the merged log holds them.
std::string_view row_text(const entry& e, window_reader& reader, std::string& made) {
    const std::string_view text = reader.at(e.offset, e.length);
    if (e.kind() == entry_kind::own_row || e.kind() == entry_kind::own_kept) return text;
    logged_block b;
    if (e.kind() == entry_kind::row) {
        if (!readable_row(text, b) || block_digest(b) != e.digest) reader.changed();
        return text;
    }
    // A record: its three lines again, made into the row they were counted as.
    const std::size_t first = text.find('\n');
    const std::size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
    block record;
    if (second == std::string_view::npos ||
        !parse_history_record(text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1),
                              record) ||
        !record_row(record, b) || block_digest(b) != e.digest)
        reader.changed();
    made = format_history_row(b);
    made.pop_back();
    return made;
}

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

merge_counts merge_into_log(const std::string& dir, const std::vector<std::string>& files, bool dry_run) {
    merge_counts counts;
    counts.files = files.size();
    const std::string log_path = dir + "/speed/blocks.tsv";
    const std::string history_path = dir + "/speed/user_speed.info";

    // This installation's own files, known by their inodes, so that merging one into itself adds
    // nothing.
    own_files own;
    own.has_log = lstat(log_path.c_str(), &own.log) == 0;
    if (own.has_log && !S_ISREG(own.log.st_mode)) cannot_read(log_path, "not a regular file");
    std::vector<source> sources(2);
    sources[0].path = log_path;
    sources[1].path = history_path;
    sources[1].history = true;
    {
        const int fd = open_regular_no_link(history_path.c_str(), O_RDONLY);
        if (fd == not_a_regular_file) cannot_read(history_path, "not a regular file");
        if (fd < 0 && errno != ENOENT) cannot_read(history_path, error_text(errno));
        if (fd >= 0) {
            sources[1].file = owned_fd(fd);
            own.has_history = fstat(fd, &own.history) == 0;
        }
    }
    for (const std::string& path : files) add_argument(path, own, sources);
    if (sources.size() > most_sources)
        throw coach_error("cannot merge more than " + std::to_string(most_sources) + " files at a time", 1);

    // The records first, so that each row read afterwards can take out the records it stands for.
    std::deque<pending_record> records;
    for (std::size_t i = 1; i < sources.size(); ++i) {
        source& s = sources[i];
        if (!s.history || s.file.get() < 0) continue;
        std::size_t damaged = 0;
        bool history_like = true;
        read_records(s, static_cast<std::uint16_t>(i), records, damaged, history_like);
        if (i == 1) continue;  // this machine's own damaged records stay where they are
        if (!history_like) cannot_read(s.path, "neither a block log nor a history file");
        counts.damaged_records += damaged;
    }
    std::sort(records.begin(), records.end(),
              [](const pending_record& a, const pending_record& b) { return a.local < b.local; });

    std::deque<entry> entries;
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 2; i < sources.size(); ++i) {
        if (sources[i].history) continue;
        const log_reading read = read_rows(sources[i], static_cast<std::uint16_t>(i), false, entries, records);
        counts.damaged_rows += read.damaged;
        first = std::min(first, read.first);
    }

    // This log, locked from its reading until the new one is in its place: a keyquill run that
    // finishes a block meanwhile waits, and its row goes into the new log.
    const int flags = dry_run ? O_RDONLY | O_NOFOLLOW : O_RDONLY | O_NOFOLLOW | O_CREAT;
    const int log_fd = open_locked_log(log_path.c_str(), flags);
    if (log_fd < 0 && !(dry_run && errno == ENOENT)) cannot_read(log_path, errno == ELOOP ? "a symbolic link" : error_text(errno));
    sources[0].file = owned_fd(log_fd);
    std::int64_t own_first = std::numeric_limits<std::int64_t>::max();
    if (log_fd >= 0) {
        const log_reading read = read_rows(sources[0], 0, true, entries, records);
        counts.own_kept_damaged = read.damaged;
        own_first = read.first;
    }
    first = std::min(first, own_first);

    // The files' records that no row stands for join the log. One that only a row of this log
    // stands for is a block the log holds already; one a row of the files stands for is that
    // row's block, counted with it.
    for (const pending_record& r : records) {
        if (r.e.source < 2) continue;
        if (r.matched) {
            if (!r.in_files) ++counts.present;
            continue;
        }
        if (entries.size() == most_rows)
            throw coach_error("cannot merge: more than " + std::to_string(most_rows) + " rows together; merge fewer files at a time", 1);
        entries.push_back(r.e);
        first = std::min(first, r.e.when);
    }
    // This machine's records from before its log are shown only while no row is older: those the
    // merged rows would hide join the log too, newest first, each lowering the bar for the next.
    std::vector<const pending_record*> own_older;
    for (const pending_record& r : records)
        if (r.e.source == 1 && !r.matched && r.e.when < own_first - record_to_row_seconds) own_older.push_back(&r);
    std::sort(own_older.begin(), own_older.end(),
              [](const pending_record* a, const pending_record* b) { return a->e.when > b->e.when; });
    for (const pending_record* r : own_older) {
        if (r->e.when < first - record_to_row_seconds) break;
        entries.push_back(r->e);
        first = std::min(first, r->e.when);
    }
    std::deque<pending_record>().swap(records);

    // Each block once: this log's rows all stay; of the rest, the first of each block.
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
        if (a.when != b.when) return a.when < b.when;
        if (a.digest != b.digest) return a.digest < b.digest;
        if (a.source != b.source) return a.source < b.source;
        return a.offset < b.offset;
    });
    const entry* kept = nullptr;
    for (entry& e : entries) {
        if (e.kind() == entry_kind::own_kept) continue;
        const bool same = kept && kept->when == e.when && kept->digest == e.digest;
        if (e.kind() == entry_kind::own_row) {
            kept = &e;
        } else if (same) {
            e.dropped = 1;
            ++counts.present;
        } else {
            kept = &e;
            if (e.source == 1) ++counts.own_records;
            else ++counts.added;
        }
    }
    if (dry_run || counts.added + counts.own_records == 0) return counts;

    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const entry& e) { return e.dropped; }),
                  entries.end());
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
        if (a.when != b.when) return a.when < b.when;
        if (a.source != b.source) return a.source < b.source;
        return a.offset < b.offset;
    });

    struct stat facts;
    if (fstat(log_fd, &facts) != 0) cannot_read(log_path, error_text(errno));
    replacement merged(log_path);
    if (!merged.ok()) throw coach_error("cannot write " + log_path + ": " + error_text(merged.error()), 1);
    std::vector<std::unique_ptr<window_reader>> readers;
    for (const source& s : sources) readers.push_back(std::make_unique<window_reader>(s));
    std::string out = block_log_header, made;
    for (const entry& e : entries) {
        if (e.length > longest_log_line) {
            // Only a line of this log is kept whatever its length.
            merged.out().write(out);
            out.clear();
            readers[e.source]->copy(e.offset, e.length, merged.out());
            out += '\n';
            continue;
        }
        out += row_text(e, *readers[e.source], made);
        out += '\n';
        if (out.size() >= read_chunk) {
            merged.out().write(out);
            out.clear();
        }
    }
    merged.out().write(out);
    const int error = merged.commit(facts.st_mode & 0777, &facts);
    if (error != 0) throw coach_error("cannot write " + log_path + ": " + error_text(error) + "; the log is as it was", 1);
    counts.written = true;
    return counts;
}

}  // namespace keyquill::coach
