// Ctrl-Z while a key is awaited, and fg, under a job-control shell: the shell gets its terminal
// back as it was, and the run goes on drawing every key once.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/screen/screen_helpers.hpp"

namespace {

using kqtest::visible;

// The first child of the process, or 0.
pid_t first_child(pid_t parent) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

char process_state(pid_t pid) {
    const std::string stat = kqtest::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

bool reading_stdin(pid_t pid) {
    return kqtest::read_file("/proc/" + std::to_string(pid) + "/syscall").compare(0, 6, "0 0x0 ") == 0;
}

// Waits until the program is blocked reading its terminal with these local flags.
bool wait_reading_with(kqtest::session& shell, pid_t program, tcflag_t flags) {
    const double deadline = kqtest::now() + 10;
    while (kqtest::now() < deadline) {
        termios now_set{};
        if (reading_stdin(program) && shell.attributes(now_set) &&
            (now_set.c_lflag & (ECHO | ICANON)) == flags)
            return true;
        shell.pump(2);
    }
    return false;
}

long completed_reads(pid_t pid) {
    const std::string io = kqtest::read_file("/proc/" + std::to_string(pid) + "/io");
    const std::size_t at = io.find("syscr:");
    return at == std::string::npos ? -1 : std::stol(io.substr(at + 6));
}

// Types one key once the program waits for it, and waits until its read has taken it: a signal
// key typed later would flush a key still in the terminal's queue.
bool type_key(kqtest::session& shell, pid_t program, char key) {
    if (!wait_reading_with(shell, program, 0)) return false;
    const long before = completed_reads(program);
    shell.send(std::string(1, key));
    const double deadline = kqtest::now() + 10;
    while (kqtest::now() < deadline)
        if (completed_reads(program) > before) return true;
        else shell.pump(1);
    return false;
}

TEST(job_control_screen, ctrl_z_gives_the_shell_its_terminal_and_fg_goes_on_drawing_keys_once) {
    kqtest::installation home;
    kqtest::prepare(home, 1);
    // bash with job control, as at a prompt: the run is a job of its own, Ctrl-Z stops it, the
    // shell reads a line meanwhile, and fg brings the run back. bash takes the terminal for job
    // control from its standard error, which the driver makes a pipe: the run keeps that one.
    kqtest::run_options options;
    options.home = home.home();
    options.working_dir = home.root();
    options.program = "/bin/bash";
    const std::string script = "exec 3>&2 2>/dev/tty; set -m; '" + std::string(KEYQUILL_BINARY) +
                               "' select 1 2>&3; echo \"shell has the terminal\"; read answer; fg";
    kqtest::session shell({"-c", script}, options);
    termios before{};
    ASSERT_EQ(tcgetattr(shell.master(), &before), 0);
    pid_t program = 0;
    for (int i = 0; i < 500 && program == 0; ++i) {
        program = first_child(shell.pid());
        if (program == 0) usleep(10000);
    }
    ASSERT_NE(program, 0);
    ASSERT_TRUE(wait_reading_with(shell, program, 0));
    const std::string line = kqtest::last_practice_line(shell.output());
    ASSERT_EQ(line.size(), 78u) << visible(shell.output());
    for (int column = 0; column < 3; ++column) ASSERT_TRUE(type_key(shell, program, line[column]));
    ASSERT_TRUE(wait_reading_with(shell, program, 0));
    shell.send("\x1a");  // Ctrl-Z, through the terminal's own signal key

    ASSERT_TRUE(shell.wait_for("shell has the terminal")) << visible(shell.output());
    EXPECT_EQ(process_state(program), 'T');
    termios stopped{};
    ASSERT_EQ(tcgetattr(shell.master(), &stopped), 0);
    EXPECT_TRUE(kqtest::same_attributes(before, stopped))
        << "while stopped: local flags " << std::hex << stopped.c_lflag << ", expected " << before.c_lflag;

    shell.send("\n");
    ASSERT_TRUE(wait_reading_with(shell, program, 0))
        << "after fg the run must wait for keys with echo and line editing off";
    const std::size_t mark = shell.terminal_bytes().size();
    for (int column = 3; column < 6; ++column) ASSERT_TRUE(type_key(shell, program, line[column]));
    ASSERT_TRUE(wait_reading_with(shell, program, 0));
    shell.pump(20);

    kqtest::screen_model screen(40, 100);
    kqtest::draw(screen, shell);
    const int row = screen.cursor_row();
    // fg writes the job's command line; the keys come on the row below it, from its start.
    const std::string after_fg = visible(shell.terminal_bytes().substr(mark));
    for (int column = 0; column < 3; ++column) {
        EXPECT_EQ(screen.character(row, column), static_cast<std::uint32_t>(line[3 + column]))
            << "column " << column << ", typed after fg: " << after_fg << "\n" << screen.dump();
        EXPECT_EQ(screen.colour(row, column), kqtest::screen_green) << "column " << column;
    }
    EXPECT_EQ(screen.cursor_col(), 3) << after_fg;

    shell.send("\t");
    EXPECT_EQ(shell.wait_exit(), 0);
    termios after{};
    ASSERT_EQ(tcgetattr(shell.master(), &after), 0);
    EXPECT_TRUE(kqtest::same_attributes(before, after));
}

}  // namespace
