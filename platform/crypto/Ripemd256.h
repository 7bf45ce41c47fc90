// RIPEMD-256 message digest (32 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

class TRipemd256 {
 public:
  static constexpr std::size_t DigestSize = 32;
  using TDigest = std::array<std::uint8_t, DigestSize>;

  TRipemd256() { Init(); }
  void Init();
  void Update(const void* data, std::size_t length);
  // Returns the digest and leaves the object ready for a new message.
  TDigest Final();

 private:
  void Compress(const std::uint8_t* block);

  std::uint32_t state_[8];
  std::uint64_t length_ = 0;  // bytes hashed so far
  std::uint8_t buffer_[64];
  std::size_t used_ = 0;  // bytes waiting in buffer_
};

// The digest of a byte string, as 32 raw bytes.
std::string Ripemd256(std::string_view data);

}  // namespace crypto
