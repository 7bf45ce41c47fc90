/*
 * Strips a class-style prefix; with no "_" the name comes back whole, and with a trailing "_" it
 * comes back empty.
 */
#include "platform/crypto/Names.h"

namespace crypto {

std::string_view StripClassPrefix(std::string_view name) {
  auto pos = name.rfind('_');
  return pos == std::string_view::npos ? name : name.substr(pos + 1);
}

}  // namespace crypto
