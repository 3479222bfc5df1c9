// One case from its seed to its report, and the report's form on the pipe from a worker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner.hpp"

namespace kqtest::soak {

struct case_report {
    std::uint64_t seed = 0;
    bool crash = false, hang = false, data = false, raw = false, memory = false;
    std::vector<std::string> notes;
    std::string description;
    std::string tags;  // what the case reached, for --stats
};

// verbose adds the keys, the terminal and the folder to the notes, as a replay shows them; keep
// leaves the case's folder in place.
case_report run_case(std::uint64_t seed, const program_file& program, const std::string& run_dir, bool verbose, bool keep);

std::string serialize(const case_report& r);
bool parse_report(const std::string& text, case_report& r);

}  // namespace kqtest::soak
