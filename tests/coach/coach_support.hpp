#pragma once
// Fixtures the coach's tests share: the built keyquill-coach run on pipes (it reads no terminal),
// a scratch installation, rows and records in the forms keyquill writes, and a fixed time zone.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "src/records/block_log.hpp"
#include "tests/support/files.hpp"
#include "tests/support/piped.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/time_zone.hpp"

namespace coach_test {

using test_support::zone_guard;

using kqtest::finished;
using kqtest::names_in;
using test_support::zone_guard;

// A started coach whose standard input stays open for the test to write to.
class coach_child : public kqtest::piped_child {
public:
    coach_child(const std::vector<std::string>& args, const std::string& home)
        : piped_child(KEYQUILL_COACH_BINARY, args, home) {}
};

inline finished run_coach(const std::vector<std::string>& args, const std::string& home,
                          const std::string& input = "") {
    return kqtest::run_piped(KEYQUILL_COACH_BINARY, args, home, input);
}

// A folder with the installation marker and an empty speed folder, removed afterwards.
class scratch_installation {
public:
    scratch_installation() : folder_("kq_coach") {
        mkdir(dir().c_str(), 0755);
        mkdir((dir() + "/speed").c_str(), 0755);
        write("files", "");
    }

    const std::string& root() const { return folder_.path(); }
    std::string dir() const { return folder_.path("keyQuill"); }
    void write(const std::string& relative, const std::string& bytes) const {
        kqtest::write_file(dir() + "/" + relative, bytes);
    }
    void history(const std::string& bytes) const { write("speed/user_speed.info", bytes); }
    // The header, then the rows, each given without its line end.
    void log(const std::vector<std::string>& rows) const {
        std::string text = keyquill::block_log_header;
        for (const std::string& row : rows) text += row + "\n";
        write("speed/blocks.tsv", text);
    }

private:
    kqtest::scratch_folder folder_;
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
