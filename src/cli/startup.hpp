#pragma once
#include <cstdio>
// What every run does before it looks at its arguments.

namespace keyquill {

// Makes $HOME/keyQuill the working directory when its marker file is there; otherwise says so
// and stays where the program was started.
void redirect();

// Clears the screen, shows the banner and the slogan, and pauses one second.
void name_display();

// The welcome screens, shown while no user has been registered.
void read_message_conf();

// redirect, the history size guard, the banner and the welcome, in that order.
void start_up();

// Copies an open text file to standard output unchanged.
void copy_to_stdout(FILE* file);

}  // namespace keyquill
