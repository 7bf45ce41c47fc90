#include "platform/crypto/Ripemd256.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/tests/Hex_support.h"

namespace crypto {
namespace {

struct TVector {
  std::string message;
  const char* digest;
};

// The published test vectors of RIPEMD-256.
const TVector kVectors[] = {
    {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
    {"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
    {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
    {"message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
    {"abcdefghijklmnopqrstuvwxyz", "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
    {std::string(1000000, 'a'), "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
};

TEST(Ripemd256, PublishedVectors) {
  for (const auto& v : kVectors)
    EXPECT_EQ(testing::ToHex(Ripemd256(v.message)), v.digest) << v.message.substr(0, 20);
}

// Fed in uneven pieces, the digest is that of the whole message.
TEST(Ripemd256, PiecewiseUpdate) {
  const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (std::size_t piece : {1u, 3u, 7u, 55u, 56u, 64u}) {
    TRipemd256 h;
    for (std::size_t pos = 0; pos < message.size(); pos += piece)
      h.Update(message.data() + pos, std::min(piece, message.size() - pos));
    auto d = h.Final();
    EXPECT_EQ(testing::ToHex(std::string(d.begin(), d.end())),
              "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f")
        << piece;
  }
}

}  // namespace
}  // namespace crypto
