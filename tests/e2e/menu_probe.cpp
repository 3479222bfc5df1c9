// Drives the real lesson menu and prompt without the rest of the program, so that tests can see
// their bytes on their own.
//   menu_probe list    draws the menu twice in one clock second and reports, on stderr, the
//                      second before the first menu and after the second ("seconds=A,B")
//   menu_probe select  runs the prompt, then reports on stderr the lesson accepted and every
//                      byte of standard input that the prompt left unread ("\nlesson=N\nrest=...")
#include <cstdio>
#include <cstring>
#include <ctime>

#include "src/lessons/lesson_menu.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        // Start just after a second begins, so that both menus very likely share it.
        const std::time_t entered = std::time(nullptr);
        while (std::time(nullptr) == entered) {
        }
        const long long before = static_cast<long long>(std::time(nullptr));
        keyquill::lesson_list();
        // The menu ends without a line end; flushing here keeps the two screens apart.
        std::fflush(stdout);
        keyquill::lesson_list();
        std::fflush(stdout);
        const long long after = static_cast<long long>(std::time(nullptr));
        std::fprintf(stderr, "seconds=%lld,%lld\n", before, after);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "select") == 0) {
        int lesson = -1;
        keyquill::select_lesson(argc, lesson);
        std::fflush(stdout);
        std::fprintf(stderr, "\nlesson=%d\nrest=", lesson);
        for (int c; (c = std::getchar()) != EOF;) std::fputc(c, stderr);
        return 0;
    }
    std::fprintf(stderr, "usage: menu_probe list|select\n");
    return 2;
}
