/*
 * Runs a block cipher in one of eight chaining modes over byte buffers in place, and builds
 * whole-string coding on top of that. Init or InitKey sets the key and the vector and copies the
 * vector into the feedback register. Encode and Decode both go through Code, which reads and
 * updates that register, so consecutive calls chain until Done resets it. EncodeString and
 * DecodeString call Done before and after coding, then pass the bytes to the string formats.
 */
#include "platform/crypto/Cipher.h"

#include <algorithm>
#include <cstring>

#include "platform/crypto/CipherErrors.h"
#include "platform/crypto/StringFormats.h"

namespace crypto {

TCipher::TCipher(std::unique_ptr<TBlockCipher> cipher, TCipherMode mode)
    : cipher_(std::move(cipher)), mode_(mode) {
  // The enum's underlying type is unsigned, so this one comparison catches every value above
  // cmCFBMAC.
  if (static_cast<unsigned>(mode) > cmCFBMAC)
    throw ECipherError("Unknown cipher mode " + std::to_string(static_cast<unsigned>(mode)));
}

void TCipher::Init(std::string_view key, const TBytes* iv) {
  const std::size_t n = cipher_->BlockSize();
  // The vector is checked before SetKey, so a short vector leaves the key schedule and both
  // registers as they were.
  if (iv && iv->size() < n)
    throw ECipherError("The initialization vector needs " + std::to_string(n) + " bytes");
  cipher_->SetKey(key.substr(0, cipher_->MaxKeySize()));
  if (iv) {
    vector_.assign(iv->begin(), iv->begin() + std::ptrdiff_t(n));
  } else {
    // With no vector, one block of 0xFF is enciphered under the new key, so the default vector
    // depends on the key and SetKey must come first.
    vector_.assign(n, 0xFF);
    cipher_->EncryptBlock(vector_.data(), vector_.data());
  }
  // The register starts equal to the vector, and Done returns it to this same state.
  feedback_ = vector_;
  keyed_ = true;
}

void TCipher::InitKey(std::string_view keyText, THashKind hash, const TBytes* iv) {
  std::string digest = HashDigest(hash, keyText);
  // For example, a 32-byte RIPEMD-256 digest goes whole to Rijndael (32) and to Blowfish (56),
  // while MD5 always gives 16 bytes; the digest copy is zeroed once Init has used it.
  Init(std::string_view(digest).substr(0, cipher_->MaxKeySize()), iv);
  std::fill(digest.begin(), digest.end(), '\0');
}

void TCipher::Done() {
  feedback_ = vector_;
}

void TCipher::Encode(std::uint8_t* data, std::size_t length) {
  Code(data, length, true);
}

void TCipher::Decode(std::uint8_t* data, std::size_t length) {
  Code(data, length, false);
}

void TCipher::Tail(std::uint8_t* data, std::size_t length) {
  std::uint8_t k[16];
  // The partial block is XOR-ed with E(register), and then the register absorbs the same
  // keystream. The steps are identical for encoding and decoding, because XOR undoes itself.
  cipher_->EncryptBlock(feedback_.data(), k);
  for (std::size_t i = 0; i < length; ++i) data[i] ^= k[i];
  for (std::size_t i = 0; i < feedback_.size(); ++i) feedback_[i] ^= k[i];
}

void TCipher::Code(std::uint8_t* data, std::size_t length, bool encode) {
  if (!keyed_) throw ECipherError("The cipher has no key");
  const std::size_t n = cipher_->BlockSize();
  std::uint8_t* f = feedback_.data();
  std::uint8_t block[16];
  switch (mode_) {
    case cmCTS:
    case cmCBC:
    case cmECB: {
      // Only whole blocks go through the loop: 20 bytes with 8-byte blocks give whole = 16 and a
      // 4-byte tail.
      std::size_t whole = length - length % n;
      for (std::size_t pos = 0; pos < whole; pos += n) {
        std::uint8_t* p = data + pos;
        if (mode_ == cmECB) {
          if (encode)
            cipher_->EncryptBlock(p, p);
          else
            cipher_->DecryptBlock(p, p);
          continue;
        }
        if (encode) {
          for (std::size_t i = 0; i < n; ++i) p[i] ^= f[i];
          cipher_->EncryptBlock(p, p);
          std::memcpy(block, p, n);  // cipher block
        } else {
          // The ciphertext is saved before DecryptBlock overwrites p in place, because the
          // register is fed ciphertext in both directions.
          std::memcpy(block, p, n);
          cipher_->DecryptBlock(p, p);
          for (std::size_t i = 0; i < n; ++i) p[i] ^= f[i];
        }
        // CTS folds the ciphertext into the register, while CBC replaces the register with it.
        if (mode_ == cmCTS)
          for (std::size_t i = 0; i < n; ++i) f[i] ^= block[i];
        else
          std::memcpy(f, block, n);
      }
      // ECB also ends through Tail; its loop never touches the register, so the tail keystream
      // comes from the register as Init or Done left it.
      if (whole < length) Tail(data + whole, length - whole);
      break;
    }
    case cmCFB:
    case cmOFB:
      for (std::size_t pos = 0; pos < length; ++pos) {
        // Each byte costs one block encryption of the register, and only its first output byte is
        // used.
        cipher_->EncryptBlock(f, block);
        std::uint8_t in = data[pos];
        data[pos] = std::uint8_t(in ^ block[0]);
        std::memmove(f, f + 1, n - 1);
        // The register shifts left one byte and takes in the ciphertext byte (CFB: the output when
        // encoding, the input when decoding) or the keystream byte (OFB).
        f[n - 1] = mode_ == cmOFB ? block[0] : (encode ? data[pos] : in);
      }
      break;
    default:
      break;  // MAC modes: the data stays as it is
  }
}

std::string TCipher::EncodeString(std::string_view text, std::int32_t format) {
  if (text.empty()) return {};
  std::string bytes(text);
  // Done before clears chaining left by earlier Encode calls, and Done after leaves the object at
  // the vector.
  Done();
  Encode(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  Done();
  return FormatEncode(bytes, format);
}

std::string TCipher::DecodeString(std::string_view text, std::int32_t format) {
  if (text.empty()) return {};
  std::string bytes = FormatDecode(text, format);
  Done();
  Decode(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  Done();
  return bytes;
}

}  // namespace crypto
