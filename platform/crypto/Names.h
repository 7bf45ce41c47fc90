// Name matching shared by the cipher and hash look-ups.
#pragma once

#include <string_view>

namespace crypto {

// The name without any text up to and including its last "_"
// ("TCipher_Blowfish" -> "Blowfish").
std::string_view StripClassPrefix(std::string_view name);

}  // namespace crypto
