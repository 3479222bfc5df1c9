// Fuzz target: the command-line number checks (my_atoi, is_integral, range_verifier, my_pow).
//
// Input: the argument text runs up to the first NUL byte, as a command line would hand it over.
// The bytes after that NUL steer the target: the first of them, when odd, also runs the texts
// that must end the process in a child, and eight more give my_pow an exponent and a base.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/cli/validation.hpp"

namespace {

[[noreturn]] void broken(const char* what, const std::string& text) {
    // Straight to the descriptor: the stdio streams may be swapped for /dev/null at this point.
    dprintf(STDERR_FILENO, "ERROR: numbers: %s (text of %zu bytes)\n", what, text.size());
    std::abort();
}

void check(bool holds, const char* what, const std::string& text) {
    if (!holds) broken(what, text);
}

// The sum the positional parser must give, in exact integer arithmetic: every character holds a
// decimal place and only digits add. exact turns false when a digit stands beyond 17 places.
long long positional_value(const std::string& text, bool& exact) {
    long long sum = 0;
    exact = true;
    const std::size_t length = text.size();
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9' || c == '0') continue;
        const std::size_t place = length - 1 - i;
        if (place > 17) {
            exact = false;
            continue;
        }
        long long value = c - '0';
        for (std::size_t p = 0; p < place; ++p) value *= 10;
        sum += value;
    }
    return sum;
}

struct child_outcome {
    bool exited = false;
    int status = -1;
    std::string err;
};

// Runs body in a child whose standard error goes to a file, so that a routine which ends the
// process can be watched doing so. The child leaves through _exit with the status the routine gave
// exit(), before any handler of the fuzzing engine reports the exit as a fault of its own.
template <class body_type>
child_outcome run_in_child(body_type body) {
    std::fflush(stdout);
    std::fflush(stderr);
    char err_path[] = "/tmp/keyquill-fuzz-numbers-err-XXXXXX";
    const int err_fd = mkstemp(err_path);
    if (err_fd < 0) broken("cannot make a file for the child's errors", "");
    const pid_t pid = fork();
    if (pid < 0) broken("fork failed", "");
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
        if (errno != EINTR) broken("cannot wait for the child", "");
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
void check_child(const child_outcome& outcome, bool holds, const char* what, const std::string& text) {
    if (!holds)
        dprintf(STDERR_FILENO, "ERROR: the child ended with %s %d and said: %s\n",
                outcome.exited ? "status" : "signal", outcome.exited ? outcome.status : -outcome.status,
                outcome.err.c_str());
    check(holds, what, text);
}

void expect_failure(const std::string& text, const char* message, bool through_range_check) {
    const child_outcome outcome = run_in_child([&] {
        const int value = keyquill::is_integral(text.c_str(), 3);
        if (through_range_check) keyquill::range_verifier(value);
    });
    if (outcome.err.find("runtime error") != std::string::npos ||
        outcome.err.find("Sanitizer") != std::string::npos) {
        dprintf(STDERR_FILENO, "%s", outcome.err.c_str());
        broken("sanitizer report in the child", text);
    }
    check_child(outcome, outcome.exited && outcome.status == 1,
                "a refused number must end the process with status 1", text);
    check_child(outcome, outcome.err == std::string(message) + "\n",
                "a refused number must give its own message", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keyquill;
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::size_t text_length = strnlen(bytes, size);
    const std::string text(bytes, text_length);
    const std::string steering =
        text_length < size ? std::string(bytes + text_length + 1, size - text_length - 1) : "";

    // my_atoi over any text at all.
    const int parsed = my_atoi(text.c_str());
    bool exact = true;
    const long long wanted = positional_value(text, exact);
    const bool negated = !text.empty() && text[0] == '-';
    if (text.size() <= 7) {
        check(parsed == (negated ? -wanted : wanted), "my_atoi must be exact for up to 7 characters", text);
    } else {
        check(negated ? parsed <= 0 : parsed >= 0, "my_atoi must keep the sign of its text", text);
        check(parsed >= -2147483520 && parsed <= 2147483520, "my_atoi must saturate, not overflow", text);
        if (exact && wanted < (1LL << 24) && text.find('0') == std::string::npos)
            check(parsed == (negated ? -wanted : wanted), "my_atoi must be exact while the sum fits a float",
                  text);
        if (text.find_first_of("0123456789") == std::string::npos)
            check(parsed == 0, "a text without digits is worth 0", text);
    }

    // is_integral, in the order of its checks.
    const bool in_child = !steering.empty() && (steering[0] & 1);
    const char* refusal = nullptr;
    if (!text.empty() && text[0] == '-')
        refusal = "Fatal error: Negative argument";
    else if (text.size() > 2 || wanted > 50 || wanted <= 0)
        refusal = "Fatal Error: Argument not in range <1-50> OR invalid";
    if (refusal == nullptr) {
        const int value = is_integral(text.c_str(), 3);
        check(value == wanted, "is_integral must give the value of an accepted text", text);
        if (value <= 15)
            check(range_verifier(value) == value, "range_verifier must pass lessons 1 to 15", text);
        else if (in_child)
            expect_failure(text, "Lesson number does not exist", true);
    } else if (in_child) {
        expect_failure(text, refusal, false);
    }

    // my_pow over any exponent and base: powers by squaring never recurse deeper than 32 calls.
    if (steering.size() >= 9) {
        std::int32_t exponent;
        float base;
        std::memcpy(&exponent, steering.data() + 1, sizeof exponent);
        std::memcpy(&base, steering.data() + 5, sizeof base);
        const float power = my_pow(exponent, base);
        if (exponent == 0) check(power == 1.0f, "any base to the power 0 is 1", text);
        if (base == 10.0f && exponent >= 0 && exponent <= 10)
            check(power == static_cast<float>(std::pow(10.0, exponent)),
                  "powers of ten up to 10^10 are exact", text);
        if (base == 1.0f) check(power == 1.0f, "1 to any power is 1", text);
    }
    return 0;
}
