// Block ciphers behind the whole-string coder: Blowfish and Rijndael.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace crypto {

class TBlockCipher {
 public:
  virtual ~TBlockCipher() = default;
  // Block size in bytes (Blowfish 8, Rijndael 16).
  virtual std::size_t BlockSize() const = 0;
  // Largest key in bytes (Blowfish 56, Rijndael 32); SetKey cuts longer keys.
  virtual std::size_t MaxKeySize() const = 0;
  // Sets up the key schedule. Raises ECipherError for a key the cipher
  // cannot take (an empty Blowfish key).
  virtual void SetKey(std::string_view key) = 0;
  // One block each; src and dst may be the same. REQUIRES: SetKey was called.
  virtual void EncryptBlock(const std::uint8_t* src, std::uint8_t* dst) const = 0;
  virtual void DecryptBlock(const std::uint8_t* src, std::uint8_t* dst) const = 0;
};

// A cipher by name, ignoring letter case, any text up to the last "_"
// dropped first: "Blowfish" or "Rijndael". Raises ECipherError otherwise.
std::unique_ptr<TBlockCipher> CreateBlockCipher(std::string_view name);

}  // namespace crypto
