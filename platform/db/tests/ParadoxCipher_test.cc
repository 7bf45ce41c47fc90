#include "platform/db/ParadoxCipher.h"

#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <cstdio>
#include <string>
#include <vector>

namespace db {
namespace {

std::string Hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// First 16 hex digits (lower case) of the SHA-256 of the bytes.
std::string Sha16(const std::vector<std::uint8_t>& v) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, v.size(), v.data());
  std::uint8_t d[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof d, d);
  std::string s = Hex(d, 8);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string KeyBytes(std::uint32_t k) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                       static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 24)};
  return Hex(b, 4);
}

TEST(ParadoxCipher, PasswordKeysMatchTheKnownAnswers) {
  struct Case {
    const char* password;
    const char* fileBytes;
  };
  const Case cases[] = {
      {"secret", "6E25449A"}, {"SECRET", "D7FB4EE3"}, {"a", "35FFEEAB"}, {"Abc123", "DFE08DCB"},
      {"0123456789abcdefghijklmnopqrstu", "55EAB198"},
  };
  for (const Case& c : cases) {
    // The known answers give the four file bytes read as a little-endian number.
    std::uint32_t key = PdxPasswordKey(c.password);
    std::uint32_t expected = static_cast<std::uint32_t>(std::stoul(c.fileBytes, nullptr, 16));
    EXPECT_EQ(key, expected) << c.password << " gave " << KeyBytes(key);
  }
  EXPECT_EQ(PdxPasswordKey(""), 0u);
}

TEST(ParadoxCipher, ChunkMatchesTheKnownAnswer) {
  std::vector<std::uint8_t> p(256), e(256), back(256);
  for (int i = 0; i < 256; ++i) p[i] = static_cast<std::uint8_t>(i);
  PdxEncipherChunk(p.data(), e.data(), 0x9A, 0x44, 0x00, 0x01);
  EXPECT_EQ(Hex(e.data(), 16), "D2D2F013C23594CB7DF72EAEEB41B910");
  EXPECT_EQ(Hex(e.data() + 240, 16), "EE5126A63BE4B294B69014F54973F023");
  EXPECT_EQ(Sha16(e), "c2cdeb0526baefc2");
  PdxDecipherChunk(e.data(), back.data(), 0x9A, 0x44, 0x00, 0x01);
  EXPECT_EQ(back, p);
}

TEST(ParadoxCipher, BlockAtTwoPositionsMatchesTheKnownAnswer) {
  const std::uint32_t key = 0x6E25449A;
  std::vector<std::uint8_t> plain(2048);
  for (int i = 0; i < 2048; ++i) plain[i] = static_cast<std::uint8_t>(i % 256);
  for (unsigned position : {3u, 259u}) {
    std::vector<std::uint8_t> b = plain;
    PdxEncipherBlock(b.data(), b.size(), key, position);
    EXPECT_EQ(Hex(b.data(), 16), "493601F2F5B3D4DD0795E65A1990987E") << position;
    EXPECT_EQ(Hex(b.data() + 256, 16), "B83D0D500AF11C3CB9E2FF6472BE90FC") << position;
    EXPECT_EQ(Sha16(b), "0ee3c94bca475a20") << position;
    PdxDecipherBlock(b.data(), b.size(), key, position);
    EXPECT_EQ(b, plain);
  }
  std::vector<std::uint8_t> other = plain;
  PdxEncipherBlock(other.data(), other.size(), key, 4);
  EXPECT_NE(Hex(other.data(), 16), "493601F2F5B3D4DD0795E65A1990987E");
}

TEST(ParadoxCipher, BlobChunkMatchesTheKnownAnswer) {
  std::vector<std::uint8_t> z(256, 0);
  PdxEncipherBlobFile(z.data(), z.size(), 0x6E25449A);
  EXPECT_EQ(Hex(z.data(), 16), "D0895659FCA7B4815582021F647534AC");
  EXPECT_EQ(Sha16(z), "b3ca2e43e2cab628");
  PdxDecipherBlobFile(z.data(), z.size(), 0x6E25449A);
  EXPECT_EQ(z, std::vector<std::uint8_t>(256, 0));
}

}  // namespace
}  // namespace db
