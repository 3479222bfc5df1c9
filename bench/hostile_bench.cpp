// keyquill-coach against files that would never end or never fit: every command on a 6 GiB log
// with no line end, a log and a history linked to endless devices, a log of rows each longer
// than any keyquill writes, and a 6 GiB history. Each run must end within 10 s, say what it
// found (but where it reads no such file), and stay within 64 MiB.
//
// Usage: hostile_bench --coach PATH [--gib N]
// With KEYQUILL_BENCH_SUMMARY naming a file, each figure is also appended there with its target.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/timed_run.hpp"

namespace {

constexpr double time_target_s = 10;
constexpr double memory_target_mib = 64;

struct measured {
    double seconds;
    double mib;
    int status;
    std::string said;  // standard output's first bytes and standard error
};

std::string read_all(const std::string& path, std::size_t most) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; text.size() < most && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
        std::fclose(f);
    }
    return text.substr(0, most);
}

measured run_coach(const std::string& coach, const std::string& dir, const std::vector<std::string>& args) {
    const std::string out = dir + "/../out", err = dir + "/../err";
    std::vector<std::string> words = {coach};
    words.insert(words.end(), args.begin(), args.end());
    words.push_back("--dir");
    words.push_back(dir);
    const kqbench::run_figures f = kqbench::timed_run(words, [&out, &err] {
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    });
    // What a user would be told: the last lines of the output, and standard error.
    std::string said = read_all(out, 1 << 20);
    if (said.size() > 200) said = said.substr(said.size() - 200);
    said += read_all(err, 4096);
    return {f.seconds, f.mebibytes, f.status, said};
}

bool tells(const measured& m, bool history_case) {
    // The keys view and the drill read no history: they have nothing to say of one.
    if (history_case) return true;
    return m.said.find("damaged") != std::string::npos || m.said.find("cannot read") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    std::string coach;
    long gib = 6;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--coach") coach = argv[i + 1];
        else if (option == "--gib") gib = std::atol(argv[i + 1]);
    }
    if (coach.empty()) {
        std::fprintf(stderr, "usage: hostile_bench --coach PATH [--gib N]\n");
        return 2;
    }
    char folder[] = "/tmp/kq_hostile_bench_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string root = folder, dir = root + "/keyQuill", log = dir + "/speed/blocks.tsv",
                      history = dir + "/speed/user_speed.info";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/speed").c_str(), 0755);
    std::fclose(std::fopen((dir + "/files").c_str(), "w"));
    const std::string size = std::to_string(gib) + "G";
    const std::string header =
        "time\tlesson\tmode\tlines\tkeystrokes\terrors\ttypos\tseconds\tgross_wpm\tnet_cpm\tnet_wpm\taccuracy\tkeys\n";

    const auto clear = [&] {
        unlink(log.c_str());
        unlink(history.c_str());
    };
    const struct {
        const char* name;
        std::function<void()> plant;
        bool history = false;
    } cases[] = {
        {"a sparse log with no line end",
         [&] { std::system(("truncate -s " + size + " '" + log + "'").c_str()); }},
        {"a log linked to /dev/zero", [&] { symlink("/dev/zero", log.c_str()); }},
        {"a log linked to /dev/urandom", [&] { symlink("/dev/urandom", log.c_str()); }},
        {"a log of rows too long to be rows",
         [&] {
             // 200 MiB of rows of 5 MiB: every reading thread holds as much of a row as it may.
             FILE* f = std::fopen(log.c_str(), "w");
             std::fputs(header.c_str(), f);
             const std::string row(5 << 20, 'a');
             for (int i = 0; i < 40; ++i) std::fprintf(f, "%s\n", row.c_str());
             std::fclose(f);
         }},
        {"a sparse history with no line end",
         [&] { std::system(("truncate -s " + size + " '" + history + "'").c_str()); }, true},
        {"a history linked to /dev/zero", [&] { symlink("/dev/zero", history.c_str()); }, true},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"progress"}, {"keys"}, {"export", "--format", "csv"}, {"export", "--format", "json"},
        {"drill", "--seed", "1"}};
    int missed = 0;
    for (const auto& c : cases) {
        clear();
        c.plant();
        for (const auto& command : commands) {
            const measured m = run_coach(coach, dir, command);
            const bool keys_only = command[0] == "keys" || command[0] == "drill";
            const bool said = tells(m, c.history && keys_only);
            const bool met = m.seconds <= time_target_s && m.mib <= memory_target_mib && said;
            missed += !met;
            std::string name = command[0] + (command.size() > 2 ? " " + command[2] : std::string());
            char line[512];
            std::snprintf(line, sizeof line,
                          "keyquill-coach %-11s on %-34s %5.2f s  peak %5.1f MiB  status %d%s  target <= %.0f s, "
                          "<= %.0f MiB, a message: %s\n",
                          name.c_str(), c.name, m.seconds, m.mib, m.status, said ? ", said so" : ", said nothing",
                          time_target_s, memory_target_mib, met ? "met" : "missed");
            std::fputs(line, stdout);
            if (const char* path = std::getenv("KEYQUILL_BENCH_SUMMARY"))
                if (FILE* summary = std::fopen(path, "a")) {
                    std::fputs(line, summary);
                    std::fclose(summary);
                }
        }
    }
    std::system(("rm -rf '" + root + "'").c_str());
    return missed == 0 ? 0 : 1;
}
