#pragma once
// The terminal's colour sequences, named once. Every screen the program draws picks its colours
// from here, so a reader sees green-for-right and red-for-wrong, not escape codes.

namespace keyquill {

inline constexpr char colour_reset[] = "\033[0m";
inline constexpr char colour_red[] = "\033[31m";
inline constexpr char colour_green[] = "\033[32m";
inline constexpr char colour_blue[] = "\033[34m";
inline constexpr char colour_magenta[] = "\033[35m";
inline constexpr char colour_cyan[] = "\033[36m";
// Behind a wrong blank, which red letters cannot show; the default background comes back right
// after it, so that neither the next key nor the erase of a backspace is drawn on red.
inline constexpr char background_red[] = "\033[41m";
inline constexpr char background_default[] = "\033[49m";
// Rung before the red of a wrong key when the error bell is on.
inline constexpr char bell[] = "\a";

}  // namespace keyquill
