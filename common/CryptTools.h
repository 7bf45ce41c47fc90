// Whole-text enciphering by cipher name, and a keyless position scramble.
//
// EncodeStr/DecodeStr reproduce the output of the cipher pack the system's
// files and fields were written with: the key text is always hashed (with
// RIPEMD-256 when no hash is named), a missing vector is the encryption of
// a block of 0xFF bytes, and the output has exactly as many bytes as the
// input. No checksum: a wrong key yields garbage, never an error.
// Thread safety: no shared state; any thread may call at any time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/crypto/Cipher.h"
#include "platform/crypto/StringFormats.h"

namespace common {

// Default values of the settings that hold the key of the enciphered
// configuration values and database passwords, and the key of the
// enciphered dataset fields and command tokens.
inline constexpr char kDefaultConfigKey[] = "K2R5T1W7P3D6";
inline constexpr char kDefaultFieldKey[] = "Q4W6Z1X8C3V5B7N2H9";

// Enciphers aCadena and renders it in the string format aStringTransform
// (crypto::sfDefault/-1 is MIME Base 64). aAlgoritmo is "Blowfish" or
// "Rijndael"; aAlgoritmoHash is "" (RIPEMD-256), "Message Digest 5"/"MD5"
// or "RIPEMD-256"; aIV is a vector of at least the cipher's block size, or
// nullptr for the default vector.
// An empty text gives an empty result. Raises crypto::ECipherError for an
// unknown cipher, hash, mode or format ("String Format "<n>" not exists.")
// and for a short vector.
std::string EncodeStr(const std::string& aCadena, const std::string& aAlgoritmo, const std::string& aClave,
                      crypto::TCipherMode aModoCifrado, std::int32_t aStringTransform,
                      const std::string& aAlgoritmoHash, const crypto::TBytes* aIV);

// The inverse of EncodeStr with the same seven arguments. Also raises
// crypto::ECipherError "Input is not an valid <format> Format." when
// aCadena is not valid in the string format.
std::string DecodeStr(const std::string& aCadena, const std::string& aAlgoritmo, const std::string& aClave,
                      crypto::TCipherMode aModoCifrado, std::int32_t aStringTransform,
                      const std::string& aAlgoritmoHash, const crypto::TBytes* aIV);

// Character i (from 1) XOR-ed with the low 8 bits of i; its own inverse.
std::string XorCrypt(const std::string& text);

}  // namespace common
