#pragma once
// Child processes that race each other over the same files: each starts its body only once the
// parent opens the gate, so that they all begin together and the race is a real one, and none
// outlives a minute, so that a deadlock ends the test instead of hanging it.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kqtest {

class children {
public:
    children();
    children(const children&) = delete;
    children& operator=(const children&) = delete;

    // Forks a child that waits at the gate, then runs body with input on its standard input and
    // its output thrown away, and ends with status 0 unless body ended it otherwise.
    void start(const std::function<void()>& body, const std::string& input = "");

    // Opens the gate, waits for every child and gives the statuses that were not a plain exit 0
    // (and why the gate could not be made); empty when all went well.
    std::string finish();

private:
    int gate_[2] = {-1, -1};
    std::string trouble_;
    std::vector<pid_t> pids_;
};

}  // namespace kqtest
