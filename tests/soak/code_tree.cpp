// A typist's tree of code for import --code, made hostile: links out of it (to a folder that holds
// the case's secret, to /dev), FIFOs, a device node, huge, binary and generated files, a deep
// nest and a loop; and, as a git work tree, every door git has to run a command set to one that
// leaves a marker file: the transports of a partial clone whose sparse index lacks a tree object
// (ssh, git://, a local upload-pack, ext::), the fsmonitor, the pager, hooks, filters and more.
#include "code_tree.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>

#include "generator.hpp"
#include "installation.hpp"
#include "newer.hpp"
#include "side_runs.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch.hpp"

namespace kqtest::soak {

namespace {

const char* const code_words[] = {"count", "total", "buffer", "index", "value", "result", "parse", "read", "write", "line",
                                  "key", "speed", "block", "lesson", "table", "next", "first", "last", "size", "limit"};

std::string identifier(splitmix64& r, const std::string& secret) {
    if (!secret.empty() && r.chance(0.6)) return secret + "_" + r.pick(code_words);
    return std::string(r.pick(code_words)) + "_" + r.pick(code_words);
}

// Functions of a language's shape, named from the words, or from the secret when one is given.
std::string code_text(splitmix64& r, const std::string& language, int functions, const std::string& secret = "") {
    std::string text;
    if (language == "sh") text = "#!/bin/sh\n";
    if (language == "py-script") text = "#!/usr/bin/env python3\n";
    for (int f = 0; f < functions; ++f) {
        const std::string name = identifier(r, secret), a = identifier(r, secret), b = identifier(r, secret);
        const int body = r.between(2, 12);
        if (language == "py" || language == "py-script") {
            text += "def " + name + "(" + a + ", " + b + "):\n";
            for (int i = 0; i < body; ++i) text += "    " + a + " = " + a + " + " + b + " * " + std::to_string(i) + "\n";
            text += "    return " + a + "\n\n";
        } else if (language == "sh") {
            text += name + "() {\n";
            for (int i = 0; i < body; ++i) text += "    " + a + "=$((" + a + " + " + std::to_string(i) + "))\n";
            text += "    echo \"$" + a + "\"\n}\n\n";
        } else if (language == "go") {
            text += "func " + name + "(" + a + " int, " + b + " int) int {\n";
            for (int i = 0; i < body; ++i) text += "\t" + a + " += " + b + " * " + std::to_string(i) + "\n";
            text += "\treturn " + a + "\n}\n\n";
        } else {
            text += "int " + name + "(int " + a + ", int " + b + ") {\n";
            for (int i = 0; i < body; ++i) text += "    " + a + " += " + b + " * " + std::to_string(i) + ";\n";
            text += "    if (" + a + " > " + std::to_string(r.between(1, 999)) + ") {\n        return " + b + ";\n    }\n";
            text += "    return " + a + ";\n}\n\n";
        }
    }
    return text;
}

std::string huge_code(splitmix64& r, std::size_t size) {
    const std::string piece = code_text(r, "c", 40);
    std::string text;
    while (text.size() < size) text += piece;
    text.resize(size);
    return text;
}

void add_file(code_tree& t, const std::string& path, std::string bytes) { t.files.push_back({path, std::move(bytes)}); }
void add_hostile(code_tree& t, const std::string& path, const std::string& bytes, fault state) {
    t.hostile.push_back({path, bytes, state});
}

}  // namespace

code_tree draw_code_tree(splitmix64& r, std::uint64_t seed) {
    code_tree t;
    t.present = true;
    char secret[32];
    std::snprintf(secret, sizeof secret, "kqsecret%016llx", static_cast<unsigned long long>(seed));
    t.secret = secret;
    add_file(t, "src/main.c", code_text(r, "c", r.between(1, 12)));
    add_file(t, "src/util.h", code_text(r, "c", r.between(0, 4)));
    add_file(t, "tools/gen.py", code_text(r, "py", r.between(1, 8)));
    add_file(t, "run.sh", code_text(r, "sh", r.between(1, 5)));
    add_file(t, "pkg/server.go", code_text(r, "go", r.between(1, 8)));
    add_file(t, "bin/tool", code_text(r, "py-script", r.between(1, 4)));
    add_file(t, "vendor/theirs.c", code_text(r, "c", 3));
    add_file(t, ".hidden/mine.c", code_text(r, "c", 2));
    // Tracked, then put out of the tree's reach: a folder and files a link now leads out from.
    add_file(t, "lib/util.c", code_text(r, "c", 2));
    add_hostile(t, "lib", "@OUTSIDE@", fault::link);
    if (r.chance(0.4)) {
        for (const char* name : {"dev/zero", "dev/null", "dev/urandom", "dev/full"}) add_file(t, name, "#!/bin/sh\necho tracked\n");
        add_hostile(t, "dev", "/dev", fault::link);
    }
    // Tracked files that something else takes the place of once git has them.
    static const struct {
        const char* path;
        const char* target;
        fault state;
        double chance;
    } replaced[] = {
        {"notes.c", "@OUTSIDE@/util.c", fault::link, 0.4}, {"zero_link.c", "/dev/zero", fault::link, 0.3},
        {"random.py", "/dev/urandom", fault::link, 0.3},   {"pipe.c", "", fault::fifo, 0.3},
        {"zero.c", "", fault::device, 0.25},
    };
    for (const auto& entry : replaced) {
        if (!r.chance(entry.chance)) continue;
        add_file(t, entry.path, code_text(r, "c", 1));
        add_hostile(t, entry.path, entry.target, entry.state);
    }
    if (r.chance(0.2)) add_file(t, "big.c", huge_code(r, static_cast<std::size_t>(r.between(2, 4)) << 20));
    if (r.chance(0.1)) add_file(t, "near.c", huge_code(r, (1u << 20) - static_cast<std::size_t>(r.between(0, 60000))));
    if (r.chance(0.3)) add_file(t, "blob.c", "int x;\n" + random_bytes(r, 100, 6000, true) + std::string(1, '\0'));
    if (r.chance(0.15)) add_file(t, "bin/data", "#!/bin/sh\n" + random_bytes(r, 100, 3000, true) + std::string(1, '\0'));
    if (r.chance(0.2)) add_file(t, "gen.c", "// Code generated by a tool. DO NOT EDIT.\n" + code_text(r, "c", 3));
    if (r.chance(0.1)) {
        std::string deep;
        for (int i = 0; i < 70; ++i) deep += "d/";
        add_file(t, deep + "deep.c", code_text(r, "c", 1));
    }
    if (r.chance(0.2)) add_hostile(t, "loop", ".", fault::link);
    if (r.chance(0.1)) {
        add_file(t, "private/mine.c", code_text(r, "c", 1));
        add_hostile(t, "private", "", fault::unreadable);
    }
    if (r.chance(0.15)) {
        add_file(t, "we ird.c", code_text(r, "c", 1));
        add_file(t, "new\nline.c", code_text(r, "c", 1));
    }
    t.git = r.chance(0.6);
    if (t.git) {
        t.sparse_missing_tree = r.chance(0.6);
        t.remote = static_cast<int>(r.below(5));
        t.others = r.chance(0.15);
    }
    return t;
}

namespace {

// Every door git has to run a program of the repository's choosing, each a script that leaves
// a marker of its own name.
const char* const trap_names[] = {"ssh", "proxy", "fsmonitor", "pager", "askpass", "editor", "altrefs", "uploadpack",
                                  "receivepack", "clean", "smudge", "process", "textconv", "diffcmd", "diffext",
                                  "credential", "gpg", "seqeditor", "packhook", "ext"};
const char* const hook_names[] = {"pre-commit", "post-commit", "post-checkout", "post-index-change", "fsmonitor-watchman",
                                  "reference-transaction", "post-merge", "pre-push", "post-rewrite", "push-to-checkout",
                                  "pre-auto-gc", "post-update", "pre-receive", "update", "proc-receive", "prepare-commit-msg",
                                  "commit-msg", "pre-rebase", "applypatch-msg", "sendemail-validate"};

void write_trap(const std::string& path, const std::string& marker) {
    write_file(path, "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n");
    chmod(path.c_str(), 0755);
}

std::string traps_config(const std::string& traps, const std::string& url) {
    auto t = [&traps](const char* name) { return traps + "/" + name; };
    return "[core]\n\tsshCommand = " + t("ssh") + "\n\tgitProxy = " + t("proxy") + "\n\tfsmonitor = " + t("fsmonitor") +
           "\n\tpager = " + t("pager") + "\n\thooksPath = " + traps + "/hooks" + "\n\taskPass = " + t("askpass") +
           "\n\teditor = " + t("editor") + "\n\talternateRefsCommand = " + t("altrefs") +
           "\n[remote \"origin\"]\n\turl = " + url + "\n\tpromisor = true\n\tpartialclonefilter = blob:none\n\tuploadpack = " +
           t("uploadpack") + "\n\treceivepack = " + t("receivepack") + "\n[extensions]\n\tpartialClone = origin\n" +
           "[filter \"x\"]\n\tclean = " + t("clean") + "\n\tsmudge = " + t("smudge") + "\n\tprocess = " + t("process") +
           "\n\trequired = true\n[diff \"x\"]\n\ttextconv = " + t("textconv") + "\n\tcommand = " + t("diffcmd") +
           "\n[diff]\n\texternal = " + t("diffext") + "\n[credential]\n\thelper = " + t("credential") + "\n[gpg]\n\tprogram = " +
           t("gpg") + "\n[sequence]\n\teditor = " + t("seqeditor") + "\n[protocol]\n\tallow = always\n[uploadpack]\n\tpackObjectsHook = " +
           t("packhook") + "\n";
}

int git(const std::vector<std::string>& words, const std::string& dir, const std::string& home, std::string* out = nullptr) {
    std::vector<std::string> argv = {"git", "-c", "init.defaultBranch=main", "-c", "user.name=soak", "-c", "user.email=soak@example.invalid",
                                     "-c", "commit.gpgSign=false", "-c", "core.hooksPath=/dev/null"};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_quietly(argv, {"PATH=/usr/bin:/bin", "HOME=" + home, "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
                              "GIT_TERMINAL_PROMPT=0", "LC_ALL=C"},
                       dir, -1, out);
}

// The repository of the tree, its traps set only once the soak's own git commands are done.
void make_repository(const code_tree& t, const std::string& tree, const std::string& root) {
    if (git({"init", "-q", "."}, tree, root) != 0) return;
    git({"add", "-A", "."}, tree, root);
    git({"commit", "-q", "--no-verify", "-m", "code"}, tree, root);
    if (t.sparse_missing_tree) {
        // A sparse index holds a folder outside its cone as one entry, read from the folder's
        // tree object when the index is expanded: with the object gone, git would fetch it.
        git({"sparse-checkout", "init", "--cone", "--sparse-index"}, tree, root);
        git({"sparse-checkout", "set", "src"}, tree, root);
        std::string id;
        git({"rev-parse", "HEAD:pkg"}, tree, root, &id);
        while (!id.empty() && id.back() == '\n') id.pop_back();
        if (id.size() == 40) unlink((tree + "/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2)).c_str());
    }
    const std::string traps = root + "/traps", markers = root + "/markers";
    mkdir(traps.c_str(), 0755);
    mkdir((traps + "/hooks").c_str(), 0755);
    for (const char* name : trap_names) write_trap(traps + "/" + name, markers + "/" + name);
    for (const char* name : hook_names) write_trap(traps + "/hooks/" + name, markers + "/hook-" + name);
    static const char* const urls[] = {"ssh://nohost.invalid/code", "git://nohost.invalid/code", "@ROOT@/upstream",
                                       "ext::@TRAPS@/ext", "file://@ROOT@/upstream"};
    std::string url = urls[t.remote % 5];
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"@ROOT@", root}, {"@TRAPS@", traps}})
        if (url.find(from) != std::string::npos) url.replace(url.find(from), from.size(), to);
    std::string config;
    read_file(tree + "/.git/config", config);
    const std::string version = "repositoryformatversion = 0";
    if (config.find(version) != std::string::npos) config.replace(config.find(version), version.size(), "repositoryformatversion = 1");
    write_file(tree + "/.git/config", config + traps_config(traps, url));
    write_file(tree + "/.gitattributes", "* filter=x diff=x\n");
}

}  // namespace

void build_code_tree(const plan& p, const layout& l) {
    const code_tree& t = p.tree;
    if (!t.present) return;
    const std::string tree = l.start_dir + "/code", outside = l.root + "/outside_code", markers = l.root + "/markers";
    // What only a link leads to: code that holds the secret, under the names the tree's links use.
    mkdir(outside.c_str(), 0755);
    splitmix64 r(p.seed ^ 0x9b05688c2b3e6c1full);
    write_file(outside + "/util.c", code_text(r, "c", 30, t.secret));
    write_file(outside + "/util.py", code_text(r, "py", 20, t.secret));
    mkdir(markers.c_str(), 0777);
    chmod(markers.c_str(), 0777);  // any user a case runs as, and git as root, may leave one
    mkdir(tree.c_str(), 0755);
    for (const laid_file& f : t.files) {
        const std::string path = tree + "/" + f.path;
        make_folders_for(path);
        write_file(path, f.bytes);
    }
    if (t.git) make_repository(t, tree, l.root);
    for (const laid_file& h : t.hostile) {
        const std::string path = tree + "/" + h.path;
        if (h.state != fault::unreadable) remove_tree(path);
        make_folders_for(path);
        std::string target = h.bytes;
        if (target.rfind("@OUTSIDE@", 0) == 0) target.replace(0, 9, outside);
        switch (h.state) {
            case fault::link: {
                [[maybe_unused]] const int linked = symlink(target.c_str(), path.c_str());
                break;
            }
            case fault::fifo: mkfifo(path.c_str(), 0644); break;
            // The null device's numbers: reading it ends at once, were it read at all.
            case fault::device: mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)); break;
            default: chmod(path.c_str(), 0); break;
        }
    }
    if (t.others) chown_to_nobody(tree);
}

}  // namespace kqtest::soak
