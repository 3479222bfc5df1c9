// Helpers the unit tests share: byte-exact files, a child process with its streams captured, and
// a fixture that gives every test a scratch folder as its working directory.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace keyquill_test {

// Bytes as C source would write them, so a failing row shows blanks, line ends and high bytes.
// A test whose expected text uses one byte (0 to 255) as a placeholder passes it, so that byte
// reads as "<symbol>" instead of as a stray control byte.
std::string shown(const std::string& bytes, int placeholder = -1);

std::string slurp(const std::string& path);
void put(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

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

// Root ignores file modes, so an unwritable file is made immutable, and made mutable again
// whatever the test's result.
class immutable {
public:
    explicit immutable(const std::string& path);
    ~immutable();
    immutable(const immutable&) = delete;
    immutable& operator=(const immutable&) = delete;
    bool ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

// The program reads and writes its files relative to the working directory, so every test runs
// in a fresh folder of its own and leaves nothing behind, not even files a test made immutable.
class work_folder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::string folder_;
    std::string previous_;
};

}  // namespace keyquill_test
