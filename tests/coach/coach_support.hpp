#pragma once
// Fixtures the coach's tests share: a scratch installation, rows and records in the forms
// keyquill writes, and a fixed time zone.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "src/records/block_log.hpp"
#include "tests/support/time_zone.hpp"

namespace coach_test {

using test_support::zone_guard;

// A folder with the installation marker and an empty speed folder, removed afterwards.
class scratch_installation {
public:
    scratch_installation() {
        char folder[] = "/tmp/kq_coach_XXXXXX";
        if (mkdtemp(folder)) root_ = folder;
        mkdir(dir().c_str(), 0755);
        mkdir((dir() + "/speed").c_str(), 0755);
        put("files", "");
    }
    ~scratch_installation() { std::system(("rm -rf '" + root_ + "'").c_str()); }
    scratch_installation(const scratch_installation&) = delete;
    scratch_installation& operator=(const scratch_installation&) = delete;

    const std::string& root() const { return root_; }
    std::string dir() const { return root_ + "/keyQuill"; }
    void put(const std::string& relative, const std::string& bytes) const {
        std::ofstream(dir() + "/" + relative, std::ios::binary | std::ios::trunc) << bytes;
    }
    void history(const std::string& bytes) const { put("speed/user_speed.info", bytes); }
    // The header, then the rows, each given without its line end.
    void log(const std::vector<std::string>& rows) const {
        std::string text = keyquill::block_log_header;
        for (const std::string& row : rows) text += row + "\n";
        put("speed/blocks.tsv", text);
    }

private:
    std::string root_;
};

// A log row with the figures that matter to a test; the rest are plausible and consistent.
inline std::string log_row(const std::string& time, const std::string& lesson, unsigned seconds,
                           const std::string& net_wpm, const std::string& keys = "a:1:0",
                           long keystrokes = 1, long typos = 0, const std::string& accuracy = "95.00") {
    return time + "\t" + lesson + "\tstandard\t4\t" + std::to_string(keystrokes) + "\t0\t" + std::to_string(typos) +
           "\t" + std::to_string(seconds) + "\t30.000\t150.00\t" + net_wpm + "\t" + accuracy + "\t" + keys;
}

// A history record as keyquill appends it, frame and all.
inline std::string framed_record(const std::string& date, unsigned errors, const std::string& time,
                                 const std::string& gross_wpm, const std::string& accuracy,
                                 const std::string& net_cpm, const std::string& net_wpm) {
    return "\t+------------------ " + date + " -------------------+\n\t|ERROR(s):" + std::to_string(errors) +
           " TIME: " + time + " SPEED: ~" + gross_wpm + "WPM Accuracy: " + accuracy + "%\n\t|AVERAGE SPEED: " +
           net_cpm + "CPM ~= " + net_wpm + "WPM \n\t+---------------------------------------------------------------+\n\n";
}

}  // namespace coach_test
