/*
 * Lets a fuzz target drive code that relies on the working folder, the global stdio streams and
 * exit(), and puts the process back as it was between inputs. The guards save a descriptor or
 * stream pointer when built and restore it when destroyed, so they must nest like scopes. Failures
 * end in broken(), which aborts, so code after a check may rely on it. For a routine that ends the
 * process, run_in_child() forks, and its outcome goes first to passed_on_sanitizer_report(), then
 * to check_child().
 */
#include "tests/fuzz/fuzz_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/scratch.hpp"

namespace kqtest::fuzz {

namespace {

// The folder under TMPDIR (tools/fuzz.sh gives each target its own), else under /tmp.
std::string temporary_base() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

}  // namespace

void broken(const char* what) {
    dprintf(STDERR_FILENO, "ERROR: %s: %s\n", target_name, what);
    std::abort();
}

void broken_noting(const char* what, const std::string& note) {
    dprintf(STDERR_FILENO, "ERROR: %s: %s (%s)\n", target_name, what, note.c_str());
    std::abort();
}

void check(bool holds, const char* what) {
    if (!holds) broken(what);
}

inside_scratch::inside_scratch(const char* subfolder) : back_(open(".", O_RDONLY | O_DIRECTORY)) {
    // Made once, at the first input, and removed at the end of the process.
    static const kqtest::scratch_folder folder(std::string("keyquill-fuzz-") + target_name);
    // Initialised in the first call alone, so a subfolder named only by a later call is not made.
    static const bool made = !folder.path().empty() &&
                             (!subfolder || mkdir(folder.path(subfolder).c_str(), 0700) == 0);
    if (!made) broken("cannot make the scratch folder");
    if (back_ < 0 || chdir(folder.path().c_str()) != 0) broken("cannot enter the scratch folder");
}

inside_scratch::~inside_scratch() {
    if (fchdir(back_) != 0) broken("cannot leave the scratch folder");
    close(back_);
}

void write_file(const char* name, const std::string& bytes) {
    check(kqtest::write_file(name, bytes), "cannot write a file");
}

std::string read_file(const char* name) {
    std::string bytes;
    check(kqtest::read_file(name, bytes), "cannot read a file back");
    return bytes;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    // "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", since at then equals the size; an
    // empty text gives no lines.
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(at, end - at));
    }
    return lines;
}

// The stream reads from the copy in bytes_, so that copy must outlive it; the destructor closes
// the stream before the members go.
stdin_from::stdin_from(const std::string& bytes) : bytes_(bytes), saved_(stdin) {
    // fmemopen cannot open an empty buffer everywhere; /dev/null is the same empty input.
    stream_ = bytes_.empty() ? std::fopen("/dev/null", "r") : fmemopen(&bytes_[0], bytes_.size(), "r");
    if (!stream_) broken("cannot open the input stream");
    stdin = stream_;
}

stdin_from::~stdin_from() {
    stdin = saved_;
    std::fclose(stream_);
}

quiet_output::quiet_output() : out_(stdout), err_(stderr) {
    static FILE* null = std::fopen("/dev/null", "w");
    if (!null) broken("cannot open /dev/null");
    stdout = null;
    stderr = null;
}

quiet_output::~quiet_output() {
    // Both globals name one stream, which stays open for the next guard, so a single flush covers
    // them.
    std::fflush(stdout);
    stdout = out_;
    stderr = err_;
}

captured_output::captured_output() : out_(stdout), err_(stderr) {
    out_stream_ = open_memstream(&out_text_, &out_size_);
    err_stream_ = open_memstream(&err_text_, &err_size_);
    if (!out_stream_ || !err_stream_) broken("cannot capture the output");
    stdout = out_stream_;
    stderr = err_stream_;
}

captured_output::~captured_output() {
    finish();
    std::free(out_text_);
    std::free(err_text_);
}

// The memory streams settle their text and size on a flush or close, so out() and err() are to be
// read after this. The null pointers let the destructor call it a second time.
void captured_output::finish() {
    if (out_stream_ == nullptr) return;
    stdout = out_;
    stderr = err_;
    std::fclose(out_stream_);
    std::fclose(err_stream_);
    out_stream_ = nullptr;
    err_stream_ = nullptr;
}

child_outcome run_in_child(const std::function<void()>& body) {
    // Text still buffered at the fork would exist in both processes and could come out twice.
    std::fflush(stdout);
    std::fflush(stderr);
    std::string pattern = temporary_base() + "/keyquill-fuzz-" + target_name + "-err-XXXXXX";
    std::vector<char> err_path(pattern.begin(), pattern.end());
    err_path.push_back('\0');
    const int err_fd = mkstemp(err_path.data());
    if (err_fd < 0) broken("cannot make a file for the child's errors");
    // Gone from the folder at once: the open descriptor is all either process needs, and nothing
    // stays behind should the target abort.
    unlink(err_path.data());
    const pid_t pid = fork();
    if (pid < 0) broken("fork failed");
    if (pid == 0) {
        dup2(err_fd, STDERR_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
        // Exit handlers run last registered first, so this one precedes those inherited from the
        // parent, and its _exit skips them.
        on_exit([](int status, void*) { _exit(status); }, nullptr);
        alarm(10);
        body();
        // Reached when body returns; 97 stands apart from the status 1 that the targets expect.
        _exit(97);
    }
    int wait_status = 0;
    // The engine's timer signal interrupts the wait; only the child's end may finish it.
    while (waitpid(pid, &wait_status, 0) < 0)
        if (errno != EINTR) broken("cannot wait for the child");
    child_outcome outcome;
    outcome.exited = WIFEXITED(wait_status);
    // exit(1) gives 1; a child killed by signal 11 gives -11.
    outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
    char buffer[4096];
    // Both processes share one file offset, which the child's writes leave at the end; without the
    // rewind nothing would be read.
    lseek(err_fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t got = read(err_fd, buffer, sizeof buffer);
        if (got > 0)
            outcome.err.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(err_fd);
    return outcome;
}

bool passed_on_sanitizer_report(const child_outcome& outcome) {
    if (outcome.err.find("runtime error") == std::string::npos &&
        outcome.err.find("Sanitizer") == std::string::npos)
        return false;
    // Printed through "%s", since the report may itself hold percent signs.
    dprintf(STDERR_FILENO, "%s", outcome.err.c_str());
    return true;
}

void describe_child(const child_outcome& outcome) {
    dprintf(STDERR_FILENO, "ERROR: the child ended with %s %d and said: %s\n",
            outcome.exited ? "status" : "signal", outcome.exited ? outcome.status : -outcome.status,
            outcome.err.c_str());
}

void check_child(const child_outcome& outcome, bool holds, const char* what) {
    if (!holds) describe_child(outcome);
    check(holds, what);
}

}  // namespace kqtest::fuzz
