#include "tests/unit/support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace keyquill_test {

std::string shown(const std::string& bytes, int placeholder) {
    std::string text = "\"";
    for (unsigned char c : bytes) {
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (static_cast<int>(c) == placeholder) {
            text += "<symbol>";
        } else if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 32 || c > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

outcome run_child(const std::function<int()>& body, const std::string& input) {
    char folder[] = "/tmp/kq_unit_io_XXXXXX";
    if (mkdtemp(folder) == nullptr) return {"mkdtemp failed", "", "", ""};
    const std::string base = folder;
    put(base + "/in", input);
    // Whatever the parent still buffers would otherwise be written twice, once by the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        const int in = open((base + "/in").c_str(), O_RDONLY);
        const int out = open((base + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((base + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        clearerr(stdin);
        const int code = body();
        std::fflush(stdout);
        std::fflush(stderr);
        FILE* rest = std::fopen((base + "/unread").c_str(), "wb");
        for (int c = std::getchar(); c != EOF; c = std::getchar()) std::fputc(c, rest);
        std::fclose(rest);
        _exit(code);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    outcome result;
    result.status = WIFEXITED(raw) ? "exit " + std::to_string(WEXITSTATUS(raw))
                                   : "signal " + std::to_string(WTERMSIG(raw));
    result.out = slurp(base + "/out");
    result.err = slurp(base + "/err");
    result.unread = slurp(base + "/unread");
    std::system(("rm -rf '" + base + "'").c_str());
    return result;
}

std::string describe(const std::string& status, const std::string& out, const std::string& err) {
    return status + ", stdout " + shown(out) + ", stderr " + shown(err);
}

immutable::immutable(const std::string& path) : path_(path) {
    ok_ = std::system(("chattr +i '" + path_ + "'").c_str()) == 0;
}

immutable::~immutable() { std::system(("chattr -i '" + path_ + "' 2>/dev/null").c_str()); }

void work_folder::SetUp() {
    char folder[] = "/tmp/kq_unit_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(chdir(folder_.c_str()), 0);
}

void work_folder::TearDown() {
    ASSERT_EQ(chdir(previous_.c_str()), 0);
    std::system(("chattr -R -i '" + folder_ + "' 2>/dev/null; rm -rf '" + folder_ + "'").c_str());
}

}  // namespace keyquill_test
