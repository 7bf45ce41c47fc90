#include "common/CryptTools.h"

#include "common/StrTools.h"
#include "platform/crypto/BlockCipher.h"
#include "platform/crypto/Hashes.h"

namespace common {
namespace {

crypto::TCipher MakeCipher(const std::string& aAlgoritmo, const std::string& aClave,
                           crypto::TCipherMode aModoCifrado, const std::string& aAlgoritmoHash,
                           const crypto::TBytes* aIV) {
  crypto::THashKind hash =
      aAlgoritmoHash.empty() ? crypto::THashKind::RIPEMD256 : crypto::FindHash(aAlgoritmoHash);
  crypto::TCipher cipher(crypto::CreateBlockCipher(aAlgoritmo), aModoCifrado);
  cipher.InitKey(aClave, hash, aIV);
  return cipher;
}

}  // namespace

std::string EncodeStr(const std::string& aCadena, const std::string& aAlgoritmo, const std::string& aClave,
                      crypto::TCipherMode aModoCifrado, std::int32_t aStringTransform,
                      const std::string& aAlgoritmoHash, const crypto::TBytes* aIV) {
  return MakeCipher(aAlgoritmo, aClave, aModoCifrado, aAlgoritmoHash, aIV)
      .EncodeString(aCadena, aStringTransform);
}

std::string DecodeStr(const std::string& aCadena, const std::string& aAlgoritmo, const std::string& aClave,
                      crypto::TCipherMode aModoCifrado, std::int32_t aStringTransform,
                      const std::string& aAlgoritmoHash, const crypto::TBytes* aIV) {
  return MakeCipher(aAlgoritmo, aClave, aModoCifrado, aAlgoritmoHash, aIV)
      .DecodeString(aCadena, aStringTransform);
}

std::string XorCrypt(const std::string& text) {
  return XorPosStr(text);
}

}  // namespace common
