// Exceptions of the cipher layer.
#pragma once

#include "platform/rtl/SysUtils.h"

namespace crypto {

// Raised for an unknown cipher, hash, mode or string format, a bad vector,
// or text that is not valid in its string format.
class ECipherError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

}  // namespace crypto
