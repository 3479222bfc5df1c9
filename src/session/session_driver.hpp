#pragma once
// Runs a whole typing run for one lesson: blocks of lines, a report and a record after each.

namespace keyquill {

// Returns when the lesson's blocks are used up or its text has ended after at least one line;
// a quit key ends the process (status 0), as do failures (their own statuses).
void main_play(int argument_count, const int& lesson);

}  // namespace keyquill
