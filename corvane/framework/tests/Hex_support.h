// Byte strings as spaced upper-case hexadecimal ("7F 12 14"), for tests.
#pragma once

#include <string>

namespace xar::testing {

std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

}  // namespace xar::testing
