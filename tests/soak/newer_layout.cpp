// The files of the newer kinds of case: the positions file and coach.conf in their states, the
// merge's sources and other files beside the installation, the cache as a coach leaves it and
// then spoilt, a speed folder moved out and linked, and an installation given to another user.
#include "newer_layout.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "code_tree.hpp"
#include "generator.hpp"
#include "image.hpp"
#include "newer.hpp"
#include "runner.hpp"
#include "side_runs.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch.hpp"

namespace kqtest::soak {

namespace {

// A file of the installation in the state the plan gives it; a link out of the installation
// leads to a file of the user's beside the case's other files.
void lay_out_state(const std::string& path, fault state, const std::string& bytes, const std::string& root,
                   std::vector<std::pair<std::string, fault>>& modes) {
    const std::string base = path.substr(path.rfind('/') + 1);
    std::string target;
    switch (state) {
        case fault::missing: return;
        case fault::fifo: mkfifo(path.c_str(), 0644); return;
        case fault::directory:
            mkdir(path.c_str(), 0755);
            write_file(path + "/inside", "x");
            return;
        case fault::empty: write_file(path, ""); return;
        case fault::outside:
            target = root + "/outside_" + base;
            write_file(target, bytes);
            break;
        case fault::device: target = "/dev/zero"; break;
        case fault::endless: target = "/dev/urandom"; break;
        case fault::loop: target = base; break;
        default:
            write_file(path, bytes);
            if (state != fault::none) modes.emplace_back(path, state);
            return;
    }
    [[maybe_unused]] const int linked = symlink(target.c_str(), path.c_str());
}

bool lay_out_extra(const laid_file& f, const std::string& root) {
    const std::string path = root + "/" + f.path;
    make_folders_for(path);
    switch (f.state) {
        case fault::fifo: return mkfifo(path.c_str(), 0644) == 0;
        case fault::link: return symlink(f.bytes.c_str(), path.c_str()) == 0;
        case fault::directory: return mkdir(path.c_str(), 0755) == 0;
        default: return write_file(path, f.bytes);
    }
}

// A look at the log, as a typist's first one, which leaves the cache beside it.
bool make_cache(const std::string& installation, const std::string& home) {
    if (coach_program.fd < 0) return false;
    // The log was written a while before the look: a cache that describes a log written in the
    // very moment it was read has to doubt it, and would hide whether any other cache is trusted.
    struct stat log;
    const std::string log_path = installation + "/speed/blocks.tsv";
    if (stat(log_path.c_str(), &log) == 0) {
        const timespec earlier[2] = {{log.st_atim.tv_sec - 3600, 0}, {log.st_mtim.tv_sec - 3600, log.st_mtim.tv_nsec}};
        utimensat(AT_FDCWD, log_path.c_str(), earlier, 0);
    }
    run_quietly({"keyquill-coach", "--dir", installation, "export", "--format", "csv"}, {"PATH=/usr/bin:/bin", "HOME=" + home},
                installation, coach_program.fd);
    struct stat st;
    return lstat((installation + "/speed/blocks.cache").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where the next field after `fields` tabs of the line at `at` begins.
std::size_t field_start(const std::string& text, std::size_t at, int fields) {
    for (int i = 0; i < fields && at != std::string::npos; ++i) {
        at = text.find('\t', at);
        if (at != std::string::npos) ++at;
    }
    return at;
}

// The starts of the log's rows, its header left out.
std::vector<std::size_t> row_starts(const std::string& log) {
    std::vector<std::size_t> starts;
    for (std::size_t at = log.find('\n'); at != std::string::npos && at + 1 < log.size(); at = log.find('\n', at + 1))
        starts.push_back(at + 1);
    return starts;
}

// A digit changed at the end of a row's field: the row still reads, with another figure.
void change_digit(std::string& log, std::size_t row, int field, splitmix64& r) {
    const std::size_t begin = field_start(log, row, field);
    const std::size_t end = begin == std::string::npos ? begin : log.find_first_of("\t:,\n", begin);
    if (end == std::string::npos || end == begin || end > log.find('\n', row)) return;
    char& digit = log[end - 1];
    if (digit >= '0' && digit <= '9') digit = static_cast<char>('0' + (digit - '0' + 1 + static_cast<int>(r.below(8))) % 10);
}

// Digits of rows' seconds and keys changed in place: the log's size stays, and its time is put
// back as it was, so that only its bytes (and its change time, which no one can set) tell.
void edit_in_place(const std::string& log_path, splitmix64& r) {
    std::string log;
    struct stat before;
    if (!read_file(log_path, log) || stat(log_path.c_str(), &before) != 0) return;
    const std::vector<std::size_t> starts = row_starts(log);
    if (starts.size() < 2) return;
    // Not the last row: the cache keeps a digest of that one.
    for (int i = r.between(1, 20); i > 0; --i) {
        const std::size_t row = starts[r.below(starts.size() - 1)];
        change_digit(log, row, 7, r);
        if (r.chance(0.5)) change_digit(log, row, 12, r);
    }
    const int fd = open(log_path.c_str(), O_WRONLY);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t wrote = pwrite(fd, log.data(), log.size(), 0);
    close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    utimensat(AT_FDCWD, log_path.c_str(), times, 0);
}

void lay_out_cache(const plan& p, const layout& l) {
    const std::string inst = l.root + "/" + l.faulted, cache = inst + "/speed/blocks.cache", log = inst + "/speed/blocks.tsv";
    splitmix64 r(p.seed ^ 0x5be0cd19137e2179ull);
    if (p.cache == cache_kind::planted) {
        write_file(cache, (r.chance(0.5) ? std::string("KQBLKCA\n") : std::string()) + random_bytes(r, 1, 20000, true));
        return;
    }
    if (p.cache == cache_kind::foreign) {
        // Another installation's cache: a whole one, of another log.
        const std::string other = l.root + "/other/keyQuill";
        row_maker maker;
        write_file(other + "/files", image_file("files"));
        mkdir((other + "/speed").c_str(), 0755);
        write_file(other + "/speed/blocks.tsv", log_of(made_rows(r, maker, log_base(r), static_cast<std::size_t>(r.between(1, 2000)), true)));
        std::string bytes;
        if (make_cache(other, l.home) && read_file(other + "/speed/blocks.cache", bytes)) write_file(cache, bytes);
        return;
    }
    if (!make_cache(inst, l.home)) return;
    std::string bytes;
    read_file(cache, bytes);
    switch (p.cache) {
        case cache_kind::damaged:
            for (int i = r.between(1, 5); i > 0 && !bytes.empty(); --i)
                bytes[r.below(bytes.size())] ^= static_cast<char>(r.between(1, 255));
            write_file(cache, bytes);
            break;
        case cache_kind::cut_short: {
            [[maybe_unused]] const int cut = truncate(cache.c_str(), static_cast<off_t>(r.below(bytes.size())));
            break;
        }
        case cache_kind::edited_log: edit_in_place(log, r); break;
        case cache_kind::grown_log: {
            row_maker maker;
            std::string more;
            for (const made_row& row : made_rows(r, maker, log_base(r) + 30000000, static_cast<std::size_t>(r.between(1, 300)), true))
                more += row.text;
            const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0) break;
            [[maybe_unused]] const ssize_t wrote = write(fd, more.data(), more.size());
            close(fd);
            break;
        }
        case cache_kind::shrunk_log: {
            std::string text;
            read_file(log, text);
            const std::vector<std::size_t> starts = row_starts(text);
            if (starts.size() < 2) break;
            [[maybe_unused]] const int cut = truncate(log.c_str(), static_cast<off_t>(starts[1 + r.below(starts.size() - 1)]));
            break;
        }
        default: {
            // A link to a whole cache of this very log, kept elsewhere.
            const std::string elsewhere = l.root + "/outside_blocks.cache";
            if (rename(cache.c_str(), elsewhere.c_str()) == 0) {
                [[maybe_unused]] const int linked = symlink(elsewhere.c_str(), cache.c_str());
            }
            break;
        }
    }
}

}  // namespace

std::vector<std::pair<std::string, fault>> build_newer(const plan& p, const layout& l) {
    std::vector<std::pair<std::string, fault>> modes;
    if (p.newer == newer_kind::none) return modes;
    for (const laid_file& f : p.extra_files) lay_out_extra(f, l.root);
    if (!l.faulted.empty()) {
        const std::string inst = l.root + "/" + l.faulted;
        struct stat st;
        if (stat((inst + "/speed").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            lay_out_state(inst + "/speed/positions.txt", p.positions_state, p.positions, l.root, modes);
            // A device node in its place where the soak may make one; a link to one elsewhere.
            const std::string practice = inst + "/speed/practice.txt";
            if (p.practice_state != fault::device || mknod(practice.c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0)
                lay_out_state(practice, p.practice_state, p.practice_text, l.root, modes);
        }
        lay_out_state(inst + "/coach.conf", p.coach_conf_state, p.coach_conf, l.root, modes);
        if (p.cache != cache_kind::none) lay_out_cache(p, l);
        if (p.speed_linked) {
            // The same files, in a folder of the user's outside the installation.
            const std::string elsewhere = l.root + "/outside_speed";
            if (rename((inst + "/speed").c_str(), elsewhere.c_str()) == 0) {
                [[maybe_unused]] const int linked = symlink(elsewhere.c_str(), (inst + "/speed").c_str());
            }
        }
    }
    build_code_tree(p, l);
    if (p.others_installation) chown_to_nobody(l.home);
    return modes;
}

}  // namespace kqtest::soak
