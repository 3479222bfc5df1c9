// The floor for key latency: reads one key at a time in the terminal mode keyquill's key reader
// uses (echo and line editing off for that read only) and echoes it in green, doing nothing else.
// Given the word "shell" it also runs the two stty shell calls around each read, as keyquill's
// reader does, so that what the judge itself adds can be told apart from what the shell costs.
// Esc, Tab or the end of input ends it.
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const bool with_shell = argc > 1 && std::strcmp(argv[1], "shell") == 0;
    for (;;) {
        termios kept;
        const bool have = tcgetattr(0, &kept) == 0;
        if (have) {
            termios reduced = kept;
            reduced.c_lflag &= ~(ECHO | ICANON);
            tcsetattr(0, TCSANOW, &reduced);
        }
        int ignored = with_shell ? std::system("stty -echo") : 0;
        const int key = std::getchar();
        ignored = with_shell ? std::system("stty echo") : 0;
        (void)ignored;
        if (have) tcsetattr(0, TCSANOW, &kept);
        if (key == EOF || key == 27 || key == 9) return 0;
        // No flush: like keyquill, the echo goes out when the next read has to wait.
        std::printf("\033[32m%c\033[0m", key);
    }
}
