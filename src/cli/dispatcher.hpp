#pragma once
// The whole program: start-up, then the command the words given name, picked by comparing the
// first word with each command in turn; only --version answers before the start-up.

namespace keyquill {

int keyquill_main(int argc, char** argv);

}  // namespace keyquill
