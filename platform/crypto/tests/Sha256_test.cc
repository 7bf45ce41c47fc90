// SHA-256 against the standard's test vectors.
#include <gtest/gtest.h>

#include "platform/crypto/Hashes.h"
#include "platform/crypto/tests/Hex_support.h"

namespace crypto {
namespace {

TEST(Sha256, StandardVectors) {
  const struct {
    std::string in, digest;
  } rows[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(testing::ToHex(Sha256(r.in)), r.digest) << r.in.size();
    EXPECT_EQ(Sha256Hex(r.in), r.digest) << r.in.size();
  }
}

}  // namespace
}  // namespace crypto
