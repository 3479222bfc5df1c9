#pragma once
// The one registered user: the name heads the history file, and runs are refused without it.

namespace keyquill {

// Registers the name (upper-cased in place), emptying the history file, and with it the block log
// and the positions when the history named a user; refusals end the process.
void test_new_user(char* name);

// Registers the login name, upper-cased, when no user is registered yet (the history file is
// empty), with no warning since nothing is saved; a history that holds anything is left alone.
// Refusals end the process.
void register_login_name();

// Returns when a user is registered (the history file holds at least one byte); otherwise ends.
void user_test();

// Upper-cases a to z in place and returns the text.
char* upper_case(char* text);

// Cuts the text at its first line feed.
char* fget_ignore_newline(char* text);

}  // namespace keyquill
