// The hashes that derive cipher keys from key texts, and SHA-2 digests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace crypto {

enum class THashKind { MD5, RIPEMD256 };

// Looks a hash up by name, ignoring letter case; any text up to the last "_"
// is dropped first. Known names: "MD5", "Message Digest 5", "RIPEMD256",
// "RIPEMD-256". Raises ECipherError for any other name, the empty one too.
THashKind FindHash(std::string_view name);

std::size_t HashDigestSize(THashKind kind);

// The digest of data, as raw bytes (HashDigestSize(kind) of them).
std::string HashDigest(THashKind kind, std::string_view data);

// The SHA-512 digest of data, 64 raw bytes.
std::string Sha512(std::string_view data);

// The SHA-256 digest of data, 32 raw bytes.
std::string Sha256(std::string_view data);
// The same in 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace crypto
