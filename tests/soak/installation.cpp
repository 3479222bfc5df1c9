#include "installation.hpp"

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image.hpp"
#include "newer_layout.hpp"
#include "tests/support/files.hpp"
#include "tests/support/read_only.hpp"
#include "tests/support/scratch.hpp"

namespace kqtest::soak {

namespace {

void chown_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (lchown(path.c_str(), nobody_uid, nobody_gid) != 0) return;
    if (!S_ISDIR(st.st_mode)) return;
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        chown_tree(path + "/" + e->d_name);
    }
    closedir(dir);
}

struct pending_mode {
    std::string path;
    fault how;
    bool directory;
};

std::string lesson_bytes(const plan& p) {
    std::string bytes = image_file("vemlorlessons.txt");
    if (p.lesson_kind == 1) bytes.resize(std::min(p.lesson_cut, bytes.size()));
    if (p.lesson_kind == 2)
        for (const auto& spoil : p.lesson_spoils)
            if (spoil.first < bytes.size()) bytes[spoil.first] = static_cast<char>(spoil.second);
    return bytes;
}

// A tmpfs at dir, roomy until fill_disks shrinks it to what its files use.
bool mount_small_disk(const std::string& dir, int free_pages, layout& l, bool read_only = false) {
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755") != 0) return false;
    l.disks.push_back({dir, free_pages, read_only});
    return true;
}

// Leaves each small disk with only the free pages the plan asked for: what the program writes
// beyond them meets a full disk, in the middle of a record if the record crosses a page.
void fill_disks(layout& l) {
    for (const layout::small_disk& disk : l.disks) {
        if (disk.read_only) {
            mount(nullptr, disk.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr);
            continue;
        }
        struct statfs info;
        if (statfs(disk.path.c_str(), &info) != 0) continue;
        const unsigned long long page = static_cast<unsigned long long>(info.f_bsize);
        const unsigned long long used = static_cast<unsigned long long>(info.f_blocks - info.f_bfree) * page;
        const std::string size = "size=" + std::to_string(used + page * static_cast<unsigned long long>(disk.free_pages));
        mount(nullptr, disk.path.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, size.c_str());
    }
}

// The regular file the program must refuse to read as one: a FIFO it would block on, or a
// device it would read without end; or a link to a regular file beside it, which keyquill must
// follow; or, for the coach, a link out of the installation, to a setuid program, to an endless
// device, or to itself.
void build_irregular(const std::string& name, const std::string& path, fault f, const std::string& content,
                     const std::string& root) {
    const std::string base = name.substr(name.rfind('/') + 1);
    std::string target;
    switch (f) {
        case fault::fifo: mkfifo(path.c_str(), 0644); return;
        case fault::link:
            write_file(path + ".real", content);
            target = base + ".real";
            break;
        case fault::outside:
            // The log kept elsewhere through a link; the own text led to a file of the user's.
            if (name == "speed/blocks.tsv") {
                write_file(root + "/outside_blocks.tsv", content);
                target = root + "/outside_blocks.tsv";
            } else {
                target = root + "/outside.txt";
            }
            break;
        case fault::setuid: target = root + "/setuid_tool"; break;
        case fault::endless: target = "/dev/urandom"; break;
        case fault::loop: target = base; break;
        default: target = name == "my_own.txt" ? "/dev/zero" : "/dev/null"; break;
    }
    [[maybe_unused]] const int linked = symlink(target.c_str(), path.c_str());
}

bool irregular(fault f) {
    return f == fault::fifo || f == fault::link || f == fault::device || f == fault::outside || f == fault::setuid ||
           f == fault::endless || f == fault::loop;
}

// Lays out one installation in dir; the faults of the plan apply when with_faults is set.
void build_installation(const plan& p, const std::string& dir, bool with_faults, bool with_marker,
                        std::vector<pending_mode>& modes, layout& l) {
    mkdir(dir.c_str(), 0755);
    if (with_faults && p.installation_free_pages >= 0)
        l.installation_full = mount_small_disk(dir, p.installation_free_pages, l);
    for (const char* name_text : installation_entries) {
        const std::string name = name_text;
        const std::string path = dir + "/" + name;
        const fault f = with_faults ? fault_of(p, name) : fault::none;
        if (name == "files" && !with_marker) continue;
        if (name == "speed") {
            if (f == fault::missing) continue;
            if (f == fault::empty) {
                write_file(path, "");
                continue;
            }
            mkdir(path.c_str(), 0755);
            if (f != fault::none) modes.push_back({path, f, true});
            if (f == fault::none && with_faults && p.speed_free_pages >= 0)
                l.speed_full = mount_small_disk(path, p.speed_free_pages, l);
            else if (f == fault::none && with_faults && p.speed_read_only)
                l.speed_read_only = mount_small_disk(path, 0, l, true);
            if (f == fault::none && with_faults && p.block_log_present) {
                const std::string log = path + "/blocks.tsv";
                if (irregular(p.log_state)) {
                    build_irregular("speed/blocks.tsv", log, p.log_state, p.block_log, l.root);
                } else if (p.log_state == fault::directory) {
                    mkdir(log.c_str(), 0755);
                    write_file(log + "/inside", "x");
                } else {
                    write_file(log, p.block_log);
                    if (p.log_state == fault::unreadable) modes.push_back({log, fault::unreadable, false});
                }
            }
            continue;
        }
        std::string content;
        if (name == "keyquill.conf") content = p.conf;
        else if (name == "my_own.txt") content = p.own;
        else if (name == "speed/user_speed.info") content = p.history;
        else if (name == "vemlorlessons.txt") content = lesson_bytes(p);
        else content = image_file(name);
        struct stat st;
        if (name == "speed/user_speed.info" && (stat((dir + "/speed").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) continue;
        switch (f) {
            case fault::fifo:
            case fault::link:
            case fault::device:
            case fault::outside:
            case fault::setuid:
            case fault::endless:
            case fault::loop: build_irregular(name, path, f, content, l.root); break;
            case fault::missing: break;
            case fault::empty: write_file(path, ""); break;
            case fault::directory:
                mkdir(path.c_str(), 0755);
                write_file(path + "/inside", "x");
                break;
            default:
                write_file(path, content);
                if (f != fault::none) modes.push_back({path, f, false});
                break;
        }
    }
    if (with_faults) {
        const std::string orig = dir + "/my_own.txt.orig";
        if (p.orig_state == fault::none || p.orig_state == fault::read_only) write_file(orig, p.orig);
        if (p.orig_state == fault::read_only) modes.push_back({orig, fault::read_only, false});
        if (p.orig_state == fault::directory) mkdir(orig.c_str(), 0755);
        if (p.tmp_in_the_way) mkdir((dir + "/my_own.txt.orig.tmp").c_str(), 0755);
        if (p.bak_present) write_file(dir + "/my_own.txt.bak", p.bak);
    }
}

// Read-only and unreadable mean what they mean to the user the program runs as: for root, whom
// file modes do not stop, an immutable file and a link that loops; for anyone else, the modes.
void apply_modes(const plan& p, std::vector<pending_mode>& modes, layout& l) {
    // Immutable flags go last: nothing can be changed inside an immutable folder afterwards.
    std::vector<std::string> freeze;
    const bool modes_count = p.as_nobody || geteuid() != 0;
    for (const pending_mode& m : modes) {
        if (m.how == fault::read_only) {
            if (modes_count)
                chmod(m.path.c_str(), m.directory ? 0555 : 0444);
            else
                freeze.push_back(m.path);
        } else if (m.how == fault::unreadable) {
            if (modes_count) {
                chmod(m.path.c_str(), 0000);
            } else {
                remove_tree(m.path);
                // Without the link the entry is simply missing, which is a fault as well.
                const std::string self = m.path.substr(m.path.rfind('/') + 1);
                [[maybe_unused]] const int linked = symlink(self.c_str(), m.path.c_str());
            }
        }
    }
    std::sort(freeze.begin(), freeze.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& path : freeze)
        if (set_immutable(path, true)) l.immutable.push_back(path);
}

// Where the program will work: it looks for the marker under the first 50 characters of HOME and
// changes there; without the marker it stays in the folder it was started from. The probe runs as
// the program's user, so that modes count as they will for the program.
std::string predict_installation(const plan& p, const layout& l) {
    if (p.home == home_kind::unset) return "w";
    const std::string effective = l.home.substr(0, 50) + "/keyQuill";
    const std::string marker = effective.substr(0, 50) + "/files";
    pid_t probe = fork();
    if (probe == 0) {
        if (p.as_nobody && !become_nobody()) _exit(3);
        // Only a regular file (after its links) that can be read marks an installation.
        struct stat facts;
        if (stat(marker.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) _exit(0);
        FILE* f = std::fopen(marker.c_str(), "r");
        if (!f) _exit(0);
        std::fclose(f);
        _exit(chdir(effective.c_str()) == 0 ? 1 : 2);
    }
    int status = 0;
    waitpid(probe, &status, 0);
    const int verdict = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
    if (verdict == 0) return "w";
    if (verdict == 1 && effective.rfind(l.root + "/", 0) == 0) return effective.substr(l.root.size() + 1);
    return std::string();  // the program stops at once: it cannot change into the folder it found
}

}  // namespace

bool become_nobody() { return setgroups(0, nullptr) == 0 && setgid(nobody_gid) == 0 && setuid(nobody_uid) == 0; }

void chown_to_nobody(const std::string& path) { chown_tree(path); }

void make_folders_for(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

layout build_layout(const plan& p, const std::string& run_dir) {
    layout l;
    char name[32];
    std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(p.seed));
    l.root = run_dir + name;
    mkdir(l.root.c_str(), 0755);
    if (p.home == home_kind::long_path && p.home_near_limit)
        l.home = l.root + "/" + std::string(std::max<std::size_t>(1, 42 + p.seed % 9 - std::min<std::size_t>(41, l.root.size() + 1)), 'h');
    else if (p.home == home_kind::long_path)
        l.home = l.root + "/" + std::string(40 + p.seed % 30, 'h');
    else
        l.home = l.root + "/h";
    l.start_dir = l.root + "/w";
    mkdir(l.home.c_str(), 0755);
    mkdir(l.start_dir.c_str(), 0755);
    write_file(l.root + "/outside.txt", "a file of the user's, outside the installation\n");
    write_file(l.home + "/.profile", "# the user's own\n");
    write_file(l.start_dir + "/notes.txt", "the user's notes\n");
    // What the coach's links may lead to: a file of the user's, and a setuid program of root's.
    write_file(l.root + "/setuid_tool", "#!/bin/sh\necho a program of root's\n");
    chmod((l.root + "/setuid_tool").c_str(), 04755);
    if (p.import_state == fault::none || p.import_state == fault::empty)
        write_file(l.start_dir + "/import.txt", p.import_state == fault::none ? p.import_text : std::string());
    else if (p.import_state == fault::directory)
        mkdir((l.start_dir + "/import.txt").c_str(), 0755);

    std::vector<pending_mode> modes;
    const std::string home_install = l.home + "/keyQuill";
    if (p.where == where_kind::home) {
        build_installation(p, home_install, true, true, modes, l);
        l.faulted = home_install.substr(l.root.size() + 1);
    } else {
        if (p.partial_home_install)
            build_installation(p, home_install, false, p.home == home_kind::long_path, modes, l);
        if (p.where == where_kind::start_dir) {
            build_installation(p, l.start_dir, true, true, modes, l);
            l.faulted = l.start_dir.substr(l.root.size() + 1);
        }
    }
    if (p.decoys && p.where != where_kind::start_dir) {
        write_file(l.start_dir + "/keyquill.conf", std::string("\0\1\4\0\1\1", 6));
        mkdir((l.start_dir + "/speed").c_str(), 0755);
        write_file(l.start_dir + "/speed/user_speed.info", "DECOY\n\n");
        write_file(l.start_dir + "/my_own.txt", "decoy caf\xc3\xa9 text\n");
    }
    for (const auto& [path, how] : build_newer(p, l)) modes.push_back({path, how, false});
    if (p.as_nobody) {
        chown_tree(l.root);
        // Still root's, as a setuid program is, after the tree went to nobody.
        if (lchown((l.root + "/setuid_tool").c_str(), 0, 0) == 0) chmod((l.root + "/setuid_tool").c_str(), 04755);
    }
    apply_modes(p, modes, l);
    fill_disks(l);
    l.installation = predict_installation(p, l);
    // The installation the first start lays out, which is not there yet.
    if (p.installed) l.installation = l.faulted = home_install.substr(l.root.size() + 1);
    return l;
}

void remove_layout(const layout& l, bool keep) {
    for (const std::string& path : l.immutable) set_immutable(path, false);
    if (keep) return;
    // Detached, innermost first: the snapshot or a late reader may still hold a file on one.
    for (auto disk = l.disks.rbegin(); disk != l.disks.rend(); ++disk) umount2(disk->path.c_str(), MNT_DETACH);
    remove_tree(l.root);
}

}  // namespace kqtest::soak
