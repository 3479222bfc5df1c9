#pragma once
// The whole program: start-up, then one row of the command table chosen by the words given.

namespace keyquill {

int keyquill_main(int argc, char** argv);

}  // namespace keyquill
