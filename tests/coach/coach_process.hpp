#pragma once
// What the coach tests share: the built keyquill-coach run as a child process with its standard
// input from a string and its output captured (it reads no terminal, so a pipe serves), and the
// listing of a folder.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace coach_test {

// The names in a folder, so that a test sees any file left behind.
inline std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

struct finished {
    int status = -1;  // exit status, or 128 + the signal
    std::string out;
    std::string err;
};

inline std::string read_all(int fd) {
    std::string bytes;
    char buffer[1 << 14];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

// A started coach whose standard input stays open for the test to write to.
class coach_child {
public:
    coach_child(const std::vector<std::string>& args, const std::string& home) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            setenv("HOME", home.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(KEYQUILL_COACH_BINARY)};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input_ = in[1];
        out_ = out[0];
        err_ = err[0];
        // The coach ending early must not kill the test with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
    }
    ~coach_child() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            finish();
        }
    }
    coach_child(const coach_child&) = delete;
    coach_child& operator=(const coach_child&) = delete;

    void write_input(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t done = write(input_, bytes.data() + at, bytes.size() - at);
            if (done <= 0) return;
            at += static_cast<std::size_t>(done);
        }
    }
    pid_t pid() const { return pid_; }

    // Ends standard input and waits for the coach to end.
    finished finish() {
        finished result;
        if (input_ >= 0) close(input_);
        input_ = -1;
        result.out = read_all(out_);
        result.err = read_all(err_);
        close(out_);
        close(err_);
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, out_ = -1, err_ = -1;
    bool waited_ = false;
};

// Input small enough to sit in the pipe before the coach reads it.
inline finished run_coach(const std::vector<std::string>& args, const std::string& home,
                          const std::string& input = "") {
    coach_child child(args, home);
    child.write_input(input);
    return child.finish();
}

}  // namespace coach_test
