#pragma once
// Helpers every fuzz target shares: failing loudly, a scratch folder to work in, standard streams
// swapped for strings, and a child process for the routines that end the process.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kqtest::fuzz {

// Each target defines its own name, so that a failure says which target found it.
extern const char target_name[];

// Failures go straight to descriptor 2, since the stdio streams may be swapped at that point;
// abort() is what the fuzzing engine counts as a find.
[[noreturn]] void broken(const char* what);
// The same, with a note in brackets after the message.
[[noreturn]] void broken_noting(const char* what, const std::string& note);
void check(bool holds, const char* what);

// Works in this target's own scratch folder for the length of one input, then goes back. The
// folder is made at the first use, with the given subfolder in it if any, and removed at the end
// of the process (never by a child that ends through exit).
class inside_scratch {
public:
    explicit inside_scratch(const char* subfolder = nullptr);
    ~inside_scratch();
    inside_scratch(const inside_scratch&) = delete;
    inside_scratch& operator=(const inside_scratch&) = delete;

private:
    int back_;
};

// Whole files, a failure to get them counting as a find.
void write_file(const char* name, const std::string& bytes);
std::string read_file(const char* name);

// The lines of a text without their line ends, a last line that lacks one included.
std::vector<std::string> lines_of(std::string_view text);

// Standard input reads the given bytes while this lives.
class stdin_from {
public:
    explicit stdin_from(const std::string& bytes);
    ~stdin_from();
    stdin_from(const stdin_from&) = delete;
    stdin_from& operator=(const stdin_from&) = delete;
    long position() const { return std::ftell(stream_); }

private:
    std::string bytes_;
    FILE* saved_;
    FILE* stream_;
};

// Prompts and warnings go nowhere while this lives; a sanitizer still writes to descriptor 2.
class quiet_output {
public:
    quiet_output();
    ~quiet_output();
    quiet_output(const quiet_output&) = delete;
    quiet_output& operator=(const quiet_output&) = delete;

private:
    FILE* out_;
    FILE* err_;
};

// Standard output and standard error collected in memory until finish() or the end of this.
class captured_output {
public:
    captured_output();
    ~captured_output();
    captured_output(const captured_output&) = delete;
    captured_output& operator=(const captured_output&) = delete;
    void finish();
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
    int status = -1;  // the exit status, or minus the signal that ended the child
    std::string err;
};

// Runs body in a child whose standard error goes to a file, so that a routine which ends the
// process can be watched doing so. The child leaves through _exit with the status the routine gave
// exit(), before any handler of the fuzzing engine reports the exit as a fault of its own.
child_outcome run_in_child(const std::function<void()>& body);

// Passes a sanitizer report from the child on to descriptor 2; true when there was one, since a
// fault in the child must count as one in the target.
bool passed_on_sanitizer_report(const child_outcome& outcome);
// Tells how the child ended and what it said, for a check on it that is about to fail.
void describe_child(const child_outcome& outcome);
// A check on a child's end: the end is told before the check fails.
void check_child(const child_outcome& outcome, bool holds, const char* what);

}  // namespace kqtest::fuzz
