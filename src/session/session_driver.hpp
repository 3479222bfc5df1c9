#pragma once
// Runs a whole typing run for one lesson: blocks of lines, a report and a record after each.

namespace keyquill {

// Returns when the lesson's blocks are used up or its text has ended after at least one line;
// a quit key ends the process (status 0), as do failures (their own statuses).
void main_play(int argument_count, const int& lesson);

// main_play, noting after every reported block where the lesson goes on, as continue does, so
// that a later `continue` goes on from there.
void start_play(int argument_count, const int& lesson);

// A run of the lesson, or of the own text, whatever the lesson source says, in standard mode,
// from where the last block a run that notes its place reported ended, in lines that read as text;
// at the lesson's end it goes on from the lesson's start, so only a quit key (or a failure) ends
// it. After every reported block it notes where the lesson goes on.
void continue_play(int argument_count, const int& lesson, bool own_text);

// The coach's latest text (practice_text_name) once from its start to its end, in lines that read
// as text, in standard mode and with the settings' block length; blocks are logged as lesson
// practice, and nothing else is written but the history. Without a text to type it says which
// coach command makes one (status 1).
void practice_play();

}  // namespace keyquill
