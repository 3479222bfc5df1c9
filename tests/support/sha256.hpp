// The SHA-256 digest of some bytes, in lower-case hex: enough to pin a built file to the one
// the tests were written against.
#pragma once

#include <string>

namespace kqtest {

std::string sha256_hex(const std::string& bytes);

}  // namespace kqtest
