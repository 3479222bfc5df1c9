#pragma once
#include <cstdio>
#include <string>
// What every run does before it looks at its arguments.

namespace keyquill {

// Makes $HOME/keyQuill the working directory when its marker file is there; otherwise says so
// and stays where the program was started. A folder with nothing at the marker's place is first
// laid out from the image installed beside the binary, when there is one; the line that tells of
// that is given back, for the banner's screen, or empty when nothing was laid out.
std::string redirect();

// Clears the screen, shows the banner, the slogan and the note when there is one, and pauses
// one second; at no terminal, only the text, at once.
void name_display(const std::string& note);

// The welcome screens, shown while no user has been registered.
void read_message_conf();

// redirect, the history size guard, the banner and the welcome, in that order.
void start_up();

// Copies an open text file to standard output unchanged.
void copy_to_stdout(FILE* file);

}  // namespace keyquill
