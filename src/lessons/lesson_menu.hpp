#pragma once
// The lesson menu with its tip, and the prompt that reads "select <number>".

namespace keyquill {

// Clears the screen and lists the fifteen lessons with a tip in magenta.
void lesson_list();

// Asks until an answer "select N" with N from 1 to 15 is given, and stores N. Whatever follows
// the number on its line stays unread. The end of input ends the process (status 1).
void select_lesson(int argument_count, int& lesson);

// The tip shown for a draw from 0 to 21.
const char* lesson_tip(int number);

}  // namespace keyquill
