/*
 * Maps hash names to the two key-derivation hashes and computes digests as raw byte strings. MD5
 * and SHA-2 come from nettle, and RIPEMD-256 from the local implementation. FindHash yields the
 * THashKind that HashDigest and HashDigestSize take, and both treat every kind other than the one
 * they test as the other hash.
 */
#include "platform/crypto/Hashes.h"

#include <nettle/md5.h>
#include <nettle/sha2.h>

#include <cstdint>

#include "platform/crypto/CipherErrors.h"
#include "platform/crypto/Names.h"
#include "platform/crypto/Ripemd256.h"
#include "platform/rtl/SysUtils.h"

namespace crypto {

THashKind FindHash(std::string_view name) {
  // The prefix is stripped before comparing, so "THash_MD5" matches, but the error still quotes
  // the name as given.
  std::string_view key = StripClassPrefix(name);
  if (rtl::SameText(key, "MD5") || rtl::SameText(key, "Message Digest 5")) return THashKind::MD5;
  if (rtl::SameText(key, "RIPEMD256") || rtl::SameText(key, "RIPEMD-256")) return THashKind::RIPEMD256;
  throw ECipherError("Unknown hash \"" + std::string(name) + "\"");
}

std::size_t HashDigestSize(THashKind kind) {
  // MD5 gives 16 bytes, and every other kind gives the RIPEMD-256 size of 32.
  return kind == THashKind::MD5 ? MD5_DIGEST_SIZE : TRipemd256::DigestSize;
}

std::string HashDigest(THashKind kind, std::string_view data) {
  if (kind == THashKind::RIPEMD256) return Ripemd256(data);
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
  // The string is sized first, and nettle then writes the digest straight into its buffer.
  std::string digest(MD5_DIGEST_SIZE, '\0');
  md5_digest(&ctx, digest.size(), reinterpret_cast<std::uint8_t*>(digest.data()));
  return digest;
}

std::string Sha512(std::string_view data) {
  sha512_ctx ctx;
  sha512_init(&ctx);
  sha512_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
  std::string digest(SHA512_DIGEST_SIZE, '\0');
  sha512_digest(&ctx, digest.size(), reinterpret_cast<std::uint8_t*>(digest.data()));
  return digest;
}

std::string Sha256(std::string_view data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
  std::string digest(SHA256_DIGEST_SIZE, '\0');
  sha256_digest(&ctx, digest.size(), reinterpret_cast<std::uint8_t*>(digest.data()));
  return digest;
}

std::string Sha256Hex(std::string_view data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two digits, high nibble first: 0xA5 gives "a5".
  for (unsigned char b : Sha256(data)) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace crypto
