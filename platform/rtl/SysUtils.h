// Exceptions of the run-time layer. Every error raised inside a component is
// one of these kinds and carries its message text as the system wrote it
// (8-bit Windows-1252 text).
#pragma once

#include <stdexcept>
#include <string>

namespace rtl {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  // The message text, byte for byte.
  std::string Message() const { return what(); }
};

#define RTL_EXCEPTION(Name, Base)            \
  class Name : public Base {                 \
   public:                                   \
    using Base::Base;                        \
  }

RTL_EXCEPTION(EConvertError, Exception);
RTL_EXCEPTION(EListError, Exception);
RTL_EXCEPTION(EStringListError, EListError);
RTL_EXCEPTION(EStreamError, Exception);
RTL_EXCEPTION(EReadError, EStreamError);
RTL_EXCEPTION(EWriteError, EStreamError);
RTL_EXCEPTION(EFCreateError, EStreamError);
RTL_EXCEPTION(EFOpenError, EStreamError);
RTL_EXCEPTION(EInOutError, Exception);
RTL_EXCEPTION(EVariantError, Exception);
RTL_EXCEPTION(EInvalidOperation, Exception);
RTL_EXCEPTION(EInvalidPointer, Exception);
RTL_EXCEPTION(EArgumentException, Exception);
RTL_EXCEPTION(ERangeError, Exception);
RTL_EXCEPTION(EIntError, Exception);
RTL_EXCEPTION(EDivByZero, EIntError);
RTL_EXCEPTION(EMathError, Exception);
RTL_EXCEPTION(EOutOfResources, Exception);
RTL_EXCEPTION(EComponentError, Exception);
RTL_EXCEPTION(EDatabaseError, Exception);
RTL_EXCEPTION(ESocketError, Exception);
RTL_EXCEPTION(EXMLDocError, Exception);
RTL_EXCEPTION(EAbort, Exception);

#undef RTL_EXCEPTION

// An operating-system error with its error number.
class EOSError : public Exception {
 public:
  EOSError(const std::string& message, unsigned errorCode) : Exception(message), ErrorCode(errorCode) {}
  unsigned ErrorCode;
};

}  // namespace rtl
