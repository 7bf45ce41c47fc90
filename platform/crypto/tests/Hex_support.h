// Hexadecimal helpers for the cipher tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace crypto::testing {

// "0a1B" -> the bytes 0A 1B.
std::string FromHex(const std::string& hex);
// Bytes -> lower-case hexadecimal.
std::string ToHex(const std::string& bytes);
std::string ToHex(const std::uint8_t* p, std::size_t n);

}  // namespace crypto::testing
