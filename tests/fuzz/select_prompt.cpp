// Fuzz target: the "Enter command >>" prompt, select_lesson, over arbitrary standard input.
//
// Input: the bytes typed at the prompt. They run in this process followed by a few lines that
// the prompt must accept, so that it always returns; an input whose size is a multiple of 8 also
// runs alone in a child, where the end of input must end the process with its message. Both runs
// are compared with the prompt's rules worked out here: the lesson, how far the input was read,
// and every message on both streams.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/lessons/lesson_menu.hpp"

namespace {

[[noreturn]] void broken(const char* what) {
    // Straight to the descriptor: the stdio streams are swapped while the prompt runs.
    dprintf(STDERR_FILENO, "ERROR: select_prompt: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what) {
    if (!holds) broken(what);
}

class stdin_from {
public:
    explicit stdin_from(const std::string& bytes) : bytes_(bytes), saved_(stdin) {
        stream_ = bytes_.empty() ? std::fopen("/dev/null", "r") : fmemopen(&bytes_[0], bytes_.size(), "r");
        if (!stream_) broken("cannot open the input stream");
        stdin = stream_;
    }
    ~stdin_from() {
        stdin = saved_;
        std::fclose(stream_);
    }
    long position() const { return std::ftell(stream_); }

private:
    std::string bytes_;
    FILE* saved_;
    FILE* stream_;
};

// Standard output and standard error collected in memory while this lives.
class captured_output {
public:
    captured_output() : out_(stdout), err_(stderr) {
        out_stream_ = open_memstream(&out_text_, &out_size_);
        err_stream_ = open_memstream(&err_text_, &err_size_);
        if (!out_stream_ || !err_stream_) broken("cannot capture the output");
        stdout = out_stream_;
        stderr = err_stream_;
    }
    ~captured_output() {
        finish();
        std::free(out_text_);
        std::free(err_text_);
    }
    void finish() {
        if (out_stream_ == nullptr) return;
        stdout = out_;
        stderr = err_;
        std::fclose(out_stream_);
        std::fclose(err_stream_);
        out_stream_ = nullptr;
        err_stream_ = nullptr;
    }
    std::string out() const { return std::string(out_text_, out_size_); }
    std::string err() const { return std::string(err_text_, err_size_); }

private:
    FILE* out_;
    FILE* err_;
    FILE* out_stream_ = nullptr;
    FILE* err_stream_ = nullptr;
    char* out_text_ = nullptr;
    char* err_text_ = nullptr;
    std::size_t out_size_ = 0;
    std::size_t err_size_ = 0;
};

struct child_outcome {
    bool exited = false;
    int status = -1;
    std::string err;
};

// Runs body in a child whose standard error goes to a file; the child leaves through _exit with
// the status the routine gave exit(), before the fuzzing engine's own exit handler can run.
template <class body_type>
child_outcome run_in_child(body_type body) {
    std::fflush(stdout);
    std::fflush(stderr);
    char err_path[] = "/tmp/keyquill-fuzz-select_prompt-err-XXXXXX";
    const int err_fd = mkstemp(err_path);
    if (err_fd < 0) broken("cannot make a file for the child's errors");
    const pid_t pid = fork();
    if (pid < 0) broken("fork failed");
    if (pid == 0) {
        dup2(err_fd, STDERR_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
        on_exit([](int status, void*) { _exit(status); }, nullptr);
        alarm(10);
        body();
        _exit(97);
    }
    int wait_status = 0;
    // The engine's timer signal interrupts the wait; only the child's end may finish it.
    while (waitpid(pid, &wait_status, 0) < 0)
        if (errno != EINTR) broken("cannot wait for the child");
    child_outcome outcome;
    outcome.exited = WIFEXITED(wait_status);
    outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
    char buffer[4096];
    lseek(err_fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t got = read(err_fd, buffer, sizeof buffer);
        if (got > 0)
            outcome.err.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(err_fd);
    unlink(err_path);
    return outcome;
}

// A child's end, told before a check on it fails.
void check_child(const child_outcome& outcome, bool holds, const char* what) {
    if (!holds)
        dprintf(STDERR_FILENO, "ERROR: the child ended with %s %d and said: %s\n",
                outcome.exited ? "status" : "signal", outcome.exited ? outcome.status : -outcome.status,
                outcome.err.c_str());
    check(holds, what);
}

const char* const prompt = "Enter command >>";

// What the prompt must do with the input: accept a lesson, or meet the end of input.
struct prompt_outcome {
    bool accepted = false;
    int lesson = 0;
    std::size_t consumed = 0;
    std::string out;
    std::string err;
};

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

prompt_outcome expect_prompt(const std::string& input) {
    prompt_outcome outcome;
    outcome.out = prompt;
    std::size_t p = 0;
    const std::size_t n = input.size();
    for (;;) {
        // The word: blanks and line ends before it are passed over.
        while (p < n && is_space(input[p])) ++p;
        if (p == n) break;
        std::string word;
        while (p < n && !is_space(input[p])) word += input[p++];
        // The number, read as "%d" reads one; it may stand on a later line.
        while (p < n && is_space(input[p])) ++p;
        if (p == n) break;
        bool number_read = false;
        long long value = 0;
        bool negative = false;
        if (input[p] == '-' || input[p] == '+') negative = input[p++] == '-';
        if (p < n && is_digit(input[p])) {
            number_read = true;
            for (; p < n && is_digit(input[p]); ++p)
                if (value < INT_MAX) value = value * 10 + (input[p] - '0');
            if (value > INT_MAX) value = INT_MAX;
            if (negative) value = -value;
        }
        if (number_read && value >= 1 && value <= 15 && word.compare(0, 6, "select") == 0) {
            outcome.accepted = true;
            outcome.lesson = static_cast<int>(value);
            outcome.consumed = p;
            outcome.out += "\n";
            return outcome;
        }
        // The word as the prompt holds it: 63 characters at most, compared as a C string.
        const std::string held = word.substr(0, std::min<std::size_t>(63, word.find('\0')));
        if (held.compare(0, 2, "se") == 0 && held != "select")
            outcome.err += std::string("\nDid you mean \"select usernumber\"\n") + prompt;
        else if (held == "select")
            outcome.out += std::string("Lesson number cannot contain symbols or alphas\n") + prompt;
        else
            outcome.out += std::string("Command not found\n") + prompt;
        const std::size_t line_feed = input.find('\n', p);
        if (line_feed == std::string::npos) break;
        p = line_feed + 1;
    }
    outcome.consumed = n;
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keyquill;
    const std::string typed(reinterpret_cast<const char*>(data), size);

    // In this process, with answers after the input that the prompt cannot pass by.
    {
        const std::string input = typed + "\nselect 1\nselect 1\nselect 1\n";
        const prompt_outcome wanted = expect_prompt(input);
        check(wanted.accepted, "the lines after the input must be accepted");
        int lesson = -99;
        long position = 0;
        captured_output output;
        {
            stdin_from stream(input);
            select_lesson(2, lesson);
            position = stream.position();
        }
        output.finish();
        check(lesson == wanted.lesson, "select_lesson must store the accepted number");
        check(lesson >= 1 && lesson <= 15, "an accepted lesson lies from 1 to 15");
        check(position == static_cast<long>(wanted.consumed),
              "what follows the accepted number must stay unread");
        check(output.out() == wanted.out, "the prompt's standard output differs from its rules");
        check(output.err() == wanted.err, "the prompt's standard error differs from its rules");
    }

    // Alone, in a child: the end of input ends the process unless an answer is accepted first.
    if (size % 8 == 0) {
        const prompt_outcome wanted = expect_prompt(typed);
        const child_outcome outcome = run_in_child([&typed] {
            stdin_from stream(typed);
            int lesson = -99;
            select_lesson(2, lesson);
            _exit(100 + lesson);
        });
        if (outcome.err.find("runtime error") != std::string::npos ||
            outcome.err.find("Sanitizer") != std::string::npos) {
            dprintf(STDERR_FILENO, "%s", outcome.err.c_str());
            broken("sanitizer report in the child");
        }
        if (wanted.accepted) {
            check_child(outcome, outcome.exited && outcome.status == 100 + wanted.lesson,
                        "the child must accept the same lesson");
            check_child(outcome, outcome.err == wanted.err,
                        "the child's standard error differs from the prompt's rules");
        } else {
            check_child(outcome, outcome.exited && outcome.status == 1,
                        "the end of input at the prompt must end with status 1");
            check_child(outcome, outcome.err == wanted.err + "Closed unexpectedly, <no lesson selected>\n",
                        "the end of input at the prompt must say that no lesson was selected");
        }
    }
    return 0;
}
