#include "platform/crypto/BlockCipher.h"

#include <nettle/blowfish.h>

#include <algorithm>
#include <string>

#include "platform/crypto/CipherErrors.h"
#include "platform/crypto/Names.h"
#include "platform/crypto/Rijndael.h"
#include "platform/rtl/SysUtils.h"

namespace crypto {
namespace {

// Standard Blowfish: 16 rounds, key bytes used cyclically, blocks read as
// two big-endian halves.
class TBlowfish : public TBlockCipher {
 public:
  std::size_t BlockSize() const override { return BLOWFISH_BLOCK_SIZE; }
  std::size_t MaxKeySize() const override { return BLOWFISH_MAX_KEY_SIZE; }
  void SetKey(std::string_view key) override {
    if (key.empty()) throw ECipherError("Blowfish needs a key of at least one byte");
    // A weak key is still a valid schedule; the result only reports it.
    blowfish_set_key(&ctx_, std::min(key.size(), MaxKeySize()),
                     reinterpret_cast<const std::uint8_t*>(key.data()));
  }
  void EncryptBlock(const std::uint8_t* src, std::uint8_t* dst) const override {
    blowfish_encrypt(&ctx_, BLOWFISH_BLOCK_SIZE, dst, src);
  }
  void DecryptBlock(const std::uint8_t* src, std::uint8_t* dst) const override {
    blowfish_decrypt(&ctx_, BLOWFISH_BLOCK_SIZE, dst, src);
  }

 private:
  blowfish_ctx ctx_{};
};

}  // namespace

std::unique_ptr<TBlockCipher> CreateBlockCipher(std::string_view name) {
  std::string_view key = StripClassPrefix(name);
  if (rtl::SameText(key, "Blowfish")) return std::make_unique<TBlowfish>();
  if (rtl::SameText(key, "Rijndael")) return std::make_unique<TRijndael>();
  throw ECipherError("Unknown cipher \"" + std::string(name) + "\"");
}

}  // namespace crypto
