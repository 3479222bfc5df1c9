/*
 * Hands the command line to run and returns its result as the exit status.
 */
#include "src/coach/app.hpp"

int main(int argc, char** argv) { return keyquill::coach::run(argc, argv); }
