/*
 * Holds the expected menu texts as one constant table, indexed from 0, for tests to compare with
 * what the program draws.
 */
#pragma once
// The 22 tips of the lesson menu as they are shipped, misspellings included: the menu draws one of
// them by number, and 0 and 13 are the same text on purpose.

namespace kqtest {

// The position of an entry is its number, so inserting or sorting would shift the ones after it.
// Entries 18 and 19 are each two adjacent literals that the compiler joins. A comma lost between
// two entries would join them the same way and leave a null pointer at the end, since the size is
// fixed at 22. Blanks at the end of an entry are part of the text. inline lets several test
// sources include the table and share one object.
inline const char* const menu_tips[22] = {
    ":: You will only get better if you type more",
    ":: Go over your session speed analysis, 'time starts ONLY when you start'",
    ":: All the lessons in this program are informative, type and learn!!!",
    ":: When a line in session turns blue, that's last line for that session",
    ":: Consult the user_speed.info file to get your saved speed details",
    ":: Use the \"help 'command'\" to get details of any command when in doubt",
    ":: Use tab key during lesson session to exit and get your instant speed",
    ":: Focus much more on your accuracy, you'll get better",
    ":: If a novice typist, say the letters as you type. Will help you memorise faster",
    ":: Writing manually to the user info file distorts display!!!",
    ":: Use ENTER at the end of a line to move to next line",
    ":: Feel free to use backspace key to erase wrongly typed letters",
    ":: Paste your own lesosn in myown.txt in program directory and type",
    ":: You will only get better if you type more",
    ":: Love keyquill? give me a * on github https://github.com/keyquill/keyquill ",
    ":: You will get to master symbols mostly used by programmers ",
    ":: You will progress only if you type more often ",
    ":: With random mode the lessons might no longer make sense ): ",
    ":: standard mode: lessons appear as they are in lesson file. random mode: keyquill makes a "
    "guess and reads anywhere :) ",
    ":: 365+ days from now, you can wonder at how slow you were when you started. Analysis store "
    "in speed/user_speed.info file",
    ":: Found a bug? you can help fix it or lemme know on github",
    ":: Enjoy keyquill? Why not share with your friends",
};

}  // namespace kqtest
