#pragma once
// SHA-256 as FIPS 180-4 defines it, for telling texts apart by their bytes alone (the coach's own
// texts among the user's). Fed in pieces of any size; the digest is the same as for the whole.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace keyquill {

class sha256 {
public:
    sha256();
    void update(std::string_view bytes);
    // The digest in 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string hex_digest();

private:
    void compress(const unsigned char* block);

    std::array<std::uint32_t, 8> state_;
    unsigned char block_[64];
    std::size_t filled_ = 0;
    std::uint64_t length_ = 0;  // in bytes
};

// The digest of bytes in one call.
std::string sha256_hex(std::string_view bytes);

}  // namespace keyquill
