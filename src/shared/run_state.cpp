/*
 * Gives a run's shared variables their storage and starting values.
 */
#include "src/shared/run_state.hpp"

namespace keyquill {

std::int8_t mode = 1;
std::uint16_t block_length = 4;
// Fits 18 characters plus the terminator.
char file_to_read[19] = "";
unsigned char ch = 0;

}  // namespace keyquill
