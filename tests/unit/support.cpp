/*
 * Forks a child to run a piece of test code, turns its result into one comparable line, makes a
 * chosen system call fail, and moves each test into a scratch folder. The child's streams are
 * files, not pipes, so it cannot block on a full pipe while the parent waits. The parent reads
 * them once the child has ended.
 */
#include "tests/unit/support.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace kqtest {

outcome run_child(const std::function<int()>& body, const std::string& input) {
    const scratch_folder io("kq_unit_io");
    if (io.path().empty()) return {"mkdtemp failed", "", "", ""};
    write_file(io.path("in"), input);
    // Whatever the parent still buffers would otherwise be written twice, once by the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        const int in = open(io.path("in").c_str(), O_RDONLY);
        const int out = open(io.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(io.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // An end of input already seen by the parent is copied by the fork and would make the
        // child's reads fail at once.
        clearerr(stdin);
        const int code = body();
        std::fflush(stdout);
        std::fflush(stderr);
        FILE* rest = std::fopen(io.path("unread").c_str(), "wb");
        // Reached only if the body returns; code that exits by itself leaves no record of unread
        // input.
        for (int c = std::getchar(); c != EOF; c = std::getchar()) std::fputc(c, rest);
        std::fclose(rest);
        // Skips destructors and exit handlers, which would otherwise act on the parent's folders
        // and test state.
        _exit(code);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    outcome result;
    result.status = WIFEXITED(raw) ? "exit " + std::to_string(WEXITSTATUS(raw))
                                   : "signal " + std::to_string(WTERMSIG(raw));
    result.out = read_file(io.path("out"));
    result.err = read_file(io.path("err"));
    result.unread = read_file(io.path("unread"));
    return result;
}

std::string describe(const std::string& status, const std::string& out, const std::string& err) {
    return status + ", stdout " + shown(out) + ", stderr " + shown(err);
}

bool refuse_system_call(long number, int error, unsigned flag) {
    const unsigned refusal = SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA);
    // The jump counts lead to the final allow: without a flag one instruction is skipped, the
    // refusal; with a flag four are, the load, mask, comparison and refusal.
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, static_cast<unsigned char>(flag ? 4 : 1)),
    };
    if (flag) {
        // The low half of the third argument, where the flags of open and openat lie.
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t)));
        filter.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, flag));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, flag, 0, 1));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, refusal));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // An unprivileged process may install a filter only after giving up new privileges, so the
    // order matters.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

void work_folder::SetUp() {
    folder_ = std::make_unique<scratch_folder>("kq_unit");
    ASSERT_FALSE(folder_->path().empty()) << "cannot make a scratch folder";
    inside_ = std::make_unique<inside_folder>(folder_->path());
    ASSERT_TRUE(inside_->ok()) << "cannot enter " << folder_->path();
}

void work_folder::TearDown() {
    // Undoes SetUp in reverse: the folder is left before it is removed.
    inside_.reset();
    folder_.reset();
}

}  // namespace kqtest
