// The floor for key latency: reads one key at a time in the terminal mode keyquill's key reader
// uses (echo and line editing off for that read only) and echoes it in green, doing nothing else,
// so that what the judge itself adds can be told apart. Esc, Tab or the end of input ends it.
#include <termios.h>

#include <cstdio>

int main() {
    for (;;) {
        termios kept;
        const bool have = tcgetattr(0, &kept) == 0;
        if (have) {
            termios reduced = kept;
            reduced.c_lflag &= ~(ECHO | ICANON);
            tcsetattr(0, TCSANOW, &reduced);
        }
        const int key = std::getchar();
        if (have) tcsetattr(0, TCSANOW, &kept);
        if (key == EOF || key == 27 || key == 9) return 0;
        // No flush: like keyquill, the echo goes out when the next read has to wait.
        std::printf("\033[32m%c\033[0m", key);
    }
}
