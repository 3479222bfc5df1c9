#include "src/records/history_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "src/platform/failure.hpp"
#include "src/platform/owned_file.hpp"
#include "src/records/speed_report.hpp"
#include "src/shared/validation.hpp"

namespace keyquill {

namespace {

// A record is under 300 bytes, so this window always covers the whole of the record that was
// newest until now.
constexpr long frame_window = 300;

bool is_frame_character(int c) { return c == '+' || c == '-' || c == '|'; }

}  // namespace

void make_current(FILE* history) {
    // The name line is the user's identity, not a frame: a name such as ANNE-MARIE must survive
    // while the file is still short enough for the window to reach it.
    std::rewind(history);
    long name_line_end = 0;
    for (int c; (c = std::fgetc(history)) != EOF;) {
        ++name_line_end;
        if (c == '\n') break;
    }
    std::fseek(history, 0, SEEK_END);
    const long size = std::ftell(history);
    long start = size - frame_window;
    if (start < 0) start = 0;
    if (start < name_line_end) start = name_line_end;
    if (start >= size) {
        std::fseek(history, 0, SEEK_END);
        return;
    }
    char window[frame_window];
    const long count = size - start;
    std::fseek(history, start, SEEK_SET);
    const std::size_t got = std::fread(window, 1, static_cast<std::size_t>(count), history);
    bool changed = false;
    for (std::size_t i = 0; i < got; ++i) {
        if (is_frame_character(static_cast<unsigned char>(window[i]))) {
            window[i] = ' ';
            changed = true;
        }
    }
    if (changed) {
        std::fseek(history, start, SEEK_SET);
        std::fwrite(window, 1, got, history);
    }
    std::fseek(history, 0, SEEK_END);
}

namespace {

[[gnu::format(printf, 2, 3)]] void append_printed(std::string& text, const char* format, ...) {
    char line[512];
    va_list values;
    va_start(values, format);
    const int length = std::vsnprintf(line, sizeof line, format, values);
    va_end(values);
    if (length > 0) text.append(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
}

std::string record_text(std::uint32_t elapsed, std::int32_t errors, float keystrokes) {
    const std::string date = date_text();
    const speed_figures f = compute_figures(elapsed, errors, keystrokes);
    const float gross_wpm = f.gross / 5;
    char time_text[25];
    seconds_to_hms(elapsed, time_text);
    std::string record;
    append_printed(record, "\t+------------------ %s -------------------+\n", date.c_str());
    append_printed(record, "\t|ERROR(s):%u TIME: %s SPEED: ~%.3fWPM Accuracy: %.2f%%\n",
                   static_cast<unsigned>(errors), time_text, static_cast<double>(gross_wpm),
                   static_cast<double>(f.accuracy));
    append_printed(record, "\t|%s%.2fCPM ~= %.2fWPM \n", "AVERAGE SPEED: ",
                   static_cast<double>(f.net), static_cast<double>(f.net) / 5.0);
    append_printed(record, "%s\n\n",
                   "\t+---------------------------------------------------------------+");
    return record;
}

bool write_whole(int fd, const std::string& bytes) {
    ssize_t written;
    while ((written = write(fd, bytes.data(), bytes.size())) < 0 && errno == EINTR) {
    }
    return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace

void write_user_speed(std::uint32_t elapsed, std::int32_t errors, float keystrokes) {
    const std::string record = record_text(elapsed, errors, keystrokes);
    // Two runs may finish a block together, and registration, the size guard and the raw reset
    // may empty the file meanwhile: all of them hold this lock while they change it.
    owned_file file = open_locked_or_die(history_path, "r+", files_missing, 1);
    FILE* history = file.get();
    const int fd = fileno(history);
    struct stat facts {};
    fstat(fd, &facts);
    const off_t size = facts.st_size;
    // What the blanking may change, for putting it back should the record not fit.
    const off_t tail_start = size > frame_window ? size - frame_window : 0;
    std::string tail(static_cast<std::size_t>(size - tail_start), '\0');
    const bool tail_kept =
        pread(fd, &tail[0], tail.size(), tail_start) == static_cast<ssize_t>(tail.size());
    make_current(history);
    const int flags = fcntl(fd, F_GETFL);
    // One write to an appending descriptor: the record lands whole at the end, wherever that is.
    const bool whole = std::fflush(history) == 0 && flags >= 0 &&
                       fcntl(fd, F_SETFL, flags | O_APPEND) == 0 && write_whole(fd, record);
    if (!whole) {
        // Half a record would stay for good, with the next one glued to it.
        fcntl(fd, F_SETFL, flags & ~O_APPEND);
        if (ftruncate(fd, size) == 0 && tail_kept) pwrite(fd, tail.data(), tail.size(), tail_start);
        file.close();
        fail(close_failed, 1);
    }
    file.close_or_die(close_failed, 1);
}

void get_user_name(char* name) {
    owned_file history = open_or_die(history_path, "r", files_missing, 1);
    int length = 0;
    for (int c; (c = std::fgetc(history.get())) != EOF && c != '\n';) {
        if (length < user_name_capacity) name[length++] = static_cast<char>(c);
        else break;
    }
    name[length] = '\0';
    history.close_or_die(close_failed, 1);
}

// Emptied by the open itself, under the lock the other writers of the history take; nothing is
// written, so the close has nothing to report.
void empty_history_file(const char* message_if_missing) {
    open_locked_or_die(history_path, "w+", message_if_missing, 1);
}

void lmt_pg_size() {
    owned_file history = open_or_die(history_path, "r", files_missing, 1);
    std::fseek(history.get(), 0, SEEK_END);
    const long size = std::ftell(history.get());
    if (size > history_size_limit) {
        warn("speed.info file in ~/keyquill/speed has grown too large, copy and save if you wish "
             "to preserve it\n");
        std::printf("\n:The speed.info file will be cleared, continue: [y/n]:");
        if (get_only_char() == 'y') {
            char name[user_name_capacity + 1];
            get_user_name(name);
            // A failed freopen would leave the old stream neither usable nor freed: close it,
            // then open the file afresh, emptied. The old stream was only read, so its close
            // has nothing to report.
            history.close();
            history = open_locked_or_die(history_path, "w+",
                                         "unable to reset speed.info file, alternatively run "
                                         "'keyquill rest raw to fix this'\n",
                                         1);
            std::fprintf(history.get(), "%s\n", name);
        }
    }
    history.close_or_die(close_failed, 1);
}

}  // namespace keyquill
