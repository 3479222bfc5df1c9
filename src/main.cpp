/*
 * Hands the command line to keyquill_main and returns its result as exit status.
 */
#include "src/cli/dispatcher.hpp"

int main(int argc, char** argv) { return keyquill::keyquill_main(argc, argv); }
