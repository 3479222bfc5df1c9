// The speed history when several runs write it at once, and when the disk is full.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/records/history_file.hpp"
#include "src/records/user.hpp"
#include "src/cli/reset.hpp"
#include "src/settings/settings_file.hpp"
#include "tests/support/children.hpp"
#include "tests/support/models.hpp"
#include "tests/support/small_fs.hpp"
#include "tests/unit/support.hpp"

namespace {

using namespace kqtest;

const std::string history = "./speed/user_speed.info";
const std::string registered_settings("\x01\x01\x04\x00\x01\x01", 6);

// The date of a record's first line: after the tab, '+', 18 dashes and a blank.
constexpr std::size_t date_at = 21;
constexpr std::size_t date_size = 24;

void append_one() { keyquill::write_user_speed(65, 2, 250.0f); }

std::string without_date(std::string record) {
    if (record.size() >= date_at + date_size) record.replace(date_at, date_size, date_size, '#');
    return record;
}

// The history is one of the heads followed by whole records of this one block, the newest framed
// and the older ones blanked; gives what is wrong with it, or nothing.
std::string check_records(const std::string& file, const std::vector<std::string>& heads,
                          const std::string& record, long expected_count, long* count = nullptr) {
    if (file.find('\0') != std::string::npos) return "a NUL byte at " + std::to_string(file.find('\0'));
    std::size_t from = std::string::npos;
    for (const std::string& head : heads) {
        if (file.compare(0, head.size(), head) == 0 && (file.size() - head.size()) % record.size() == 0) {
            from = head.size();
            break;
        }
    }
    if (from == std::string::npos) return "no head followed by whole records: " + escaped(file, 400);
    const long records = static_cast<long>((file.size() - from) / record.size());
    if (count != nullptr) *count = records;
    if (expected_count >= 0 && records != expected_count)
        return std::to_string(records) + " records, not " + std::to_string(expected_count);
    for (long i = 0; i < records; ++i) {
        const std::string got = without_date(file.substr(from + i * record.size(), record.size()));
        const bool newest = i == records - 1;
        // A head without a name line makes the first record's first line stand in for one.
        const std::string want = newest ? without_date(record)
                                        : without_frame_characters(without_date(record));
        if (newest ? got != want : without_frame_characters(got) != want)
            return "record " + std::to_string(i) + " is " + shown(got);
    }
    return "";
}

class history_sharing : public work_folder {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(work_folder::SetUp());
        ASSERT_EQ(mkdir("speed", 0755), 0);
        write_file(keyquill::settings_file_name, registered_settings);
        // One record of the block every test appends, to compare the others with.
        write_file(history, "");
        append_one();
        record = read_file(history);
        ASSERT_FALSE(record.empty());
    }

    std::string record;
};

TEST_F(history_sharing, runs_appending_at_once_keep_every_record_whole) {
    constexpr int writers = 8;
    constexpr int each = 40;
    write_file(history, "JOHN\n\n");
    children group;
    for (int w = 0; w < writers; ++w)
        group.start([] {
            for (int i = 0; i < each; ++i) append_one();
        });
    EXPECT_EQ(group.finish(), "");
    EXPECT_EQ(check_records(read_file(history), {"JOHN\n\n"}, record, writers * each), "");
}

TEST_F(history_sharing, emptying_the_history_while_runs_append_leaves_only_whole_records) {
    struct row {
        const char* emptier;
        std::function<void()> empty_it;
        std::string input;
        std::string head;  // what the emptier leaves before the records that come after it
        bool large;        // the size guard clears only a history over its limit
    };
    const std::vector<row> rows = {
        {"registration",
         [] {
             char name[] = "zed";
             keyquill::test_new_user(name);
         },
         "y\n", "ZED\n\n", false},
        {"the size guard's clearing", [] { keyquill::lmt_pg_size(); }, "y\n", "JOHN\n", true},
        {"the raw reset", [] { keyquill::reset_default_config("raw", 3); }, "y\n", "", false},
    };
    constexpr int appenders = 4;
    constexpr int each = 150;
    for (const row& r : rows) {
        SCOPED_TRACE(r.emptier);
        write_file(keyquill::settings_file_name, registered_settings);
        std::string start = "JOHN\n\n";
        while (r.large && start.size() <= 100000) start += without_frame_characters(record);
        write_file(history, start);
        children group;
        for (int w = 0; w < appenders; ++w)
            group.start([] {
                for (int i = 0; i < each; ++i) append_one();
            });
        // Several times over, so that some of them meet an append half done.
        for (int t = 1; t <= 4; ++t)
            group.start([&, t] {
                usleep(2000 * t);
                r.empty_it();
            }, r.input);
        EXPECT_EQ(group.finish(), "");
        const std::string file = read_file(history);
        long count = 0;
        EXPECT_EQ(check_records(file, {r.head}, record, -1, &count), "");
        EXPECT_LT(count, appenders * each) << "the history was not emptied";
    }
}

TEST_F(history_sharing, a_record_that_does_not_fit_on_the_disk_leaves_the_history_as_it_was) {
    const small_file_system disk(1 << 16);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const inside_folder inside(disk.path());
    ASSERT_TRUE(inside.ok());
    ASSERT_EQ(mkdir("speed", 0755), 0);
    write_file(keyquill::settings_file_name, registered_settings);
    // The newest record ends 100 bytes short of a page: the next one starts in that page and
    // needs a new one, which a full tmpfs refuses after part of the record is written.
    const std::size_t page = 4096;
    const std::string before = "JOHN\n" + std::string(page - 100 - 5 - record.size(), '\n') + record;
    ASSERT_TRUE(write_file(history, before));
    ASSERT_TRUE(disk.fill());
    const outcome got = run_child([] {
        append_one();
        return 42;
    });
    EXPECT_EQ(describe(got.status, got.out, got.err),
              describe("exit 1", "", "Fatal Error, Unable to close some files\n\n"));
    // The last 400 bytes hold the newest record's frame and where the new one would have gone.
    const std::string after = read_file(history);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(shown(after.substr(std::min(after.size(), page - 400))), shown(before.substr(page - 400)));
}

}  // namespace
