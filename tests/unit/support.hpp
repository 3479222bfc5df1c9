// What the unit tests add to the shared test support: a child process with its streams captured,
// and a fixture that gives every test a scratch folder as its working directory.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/printable.hpp"
#include "tests/support/read_only.hpp"
#include "tests/support/scratch.hpp"

namespace kqtest {

struct outcome {
    std::string status;  // "exit N" or "signal N"
    std::string out;
    std::string err;
    std::string unread;  // what was still waiting on standard input afterwards
};

// Runs body in a child process whose standard input holds the given bytes and whose standard
// output and error are captured; the body's result is the child's exit status. Code that ends
// the process itself, as the program's fatal errors do, cannot take the test runner with it. An
// alarm ends a child that never returns, so a reader that spins shows up as "signal 14" instead
// of a hang.
outcome run_child(const std::function<int()>& body, const std::string& input = "");

std::string describe(const std::string& status, const std::string& out, const std::string& err);

// Makes the system call with this number fail with error for the rest of the process (a child's:
// it cannot be undone), as an older kernel, a container's seccomp filter or a file system without
// a feature would; with a flag, only the calls whose third argument holds it. False when the
// filter cannot be installed.
bool refuse_system_call(long number, int error, unsigned flag = 0);

// The program reads and writes its files relative to the working directory, so every test runs
// in a fresh folder of its own and leaves nothing behind, not even files a test made unwritable.
class work_folder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<scratch_folder> folder_;
    std::unique_ptr<inside_folder> inside_;
};

}  // namespace kqtest
