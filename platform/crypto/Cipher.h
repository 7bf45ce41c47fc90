// A block cipher in a chaining mode, and the whole-string coder over it.
//
// Every mode keeps the data's length: a last partial block is XOR-ed with
// the encryption of the feedback register, never padded. Thread safety: a
// TCipher is used by one thread at a time; separate objects share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/BlockCipher.h"
#include "platform/crypto/Hashes.h"

namespace crypto {

enum TCipherMode : std::uint8_t {
  cmCTS = 0,     // Ci = E(Pi ^ F), then F ^= Ci (not ciphertext stealing)
  cmCBC = 1,     // standard CBC on whole blocks
  cmCFB = 2,     // 8-bit CFB
  cmOFB = 3,     // 8-bit OFB
  cmECB = 4,     // whole blocks alone
  cmCTSMAC = 5,  // the MAC modes leave the data unchanged
  cmCBCMAC = 6,
  cmCFBMAC = 7,
};

using TBytes = std::vector<std::uint8_t>;

class TCipher {
 public:
  // Raises ECipherError for a mode outside cmCTS..cmCFBMAC.
  TCipher(std::unique_ptr<TBlockCipher> cipher, TCipherMode mode);

  // Sets the key bytes as they stand (cut to the cipher's largest key) and
  // the vector. Without a vector (nullptr) the vector is the encryption of
  // one block of 0xFF bytes. A given vector gives its first BlockSize()
  // bytes; a shorter one raises ECipherError.
  void Init(std::string_view key, const TBytes* iv);
  // Sets the key from a key text: the first bytes of its digest, as many as
  // the cipher takes (RIPEMD-256 gives 32, MD5 16).
  void InitKey(std::string_view keyText, THashKind hash, const TBytes* iv);

  // Enciphers or deciphers in place. The feedback register carries over
  // between calls until Done(). REQUIRES: Init or InitKey was called.
  void Encode(std::uint8_t* data, std::size_t length);
  void Decode(std::uint8_t* data, std::size_t length);
  // Sets the feedback register back to the vector.
  void Done();

  // Whole-string coding: each call starts and ends at the vector. An empty
  // text gives an empty result before any format check. Encode enciphers
  // and renders in the format; decode parses the format, then deciphers
  // (see StringFormats.h for the formats and their errors).
  std::string EncodeString(std::string_view text, std::int32_t format);
  std::string DecodeString(std::string_view text, std::int32_t format);

  std::size_t BlockSize() const { return cipher_->BlockSize(); }
  const TBytes& Vector() const { return vector_; }

 private:
  void Code(std::uint8_t* data, std::size_t length, bool encode);
  // XORs a partial last block with the encryption of the feedback register.
  void Tail(std::uint8_t* data, std::size_t length);

  std::unique_ptr<TBlockCipher> cipher_;
  TCipherMode mode_;
  bool keyed_ = false;
  TBytes vector_;
  TBytes feedback_;
};

}  // namespace crypto
