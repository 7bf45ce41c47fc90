// libxml2's messages caught on the calling thread.
//
// libxml2 keeps its error handlers per thread, and without one it writes
// some errors (encoding and I/O errors among them) to standard error even
// when a parse asks for no error reports. Every parse of this program runs
// under a TXmlErrorTrap so that those messages become the error raised.
#pragma once

#include <libxml/xmlerror.h>

#include <string>

namespace xml {

// While it lives, libxml2's errors on the constructing thread are kept here
// and nothing is written to standard error; the handlers the thread had
// come back when it is destroyed. Traps nest.
// REQUIRES: destroyed on the thread that made it.
class TXmlErrorTrap {
 public:
  TXmlErrorTrap();
  ~TXmlErrorTrap();
  TXmlErrorTrap(const TXmlErrorTrap&) = delete;
  TXmlErrorTrap& operator=(const TXmlErrorTrap&) = delete;

  // The first error's text, without its line end; empty when none came.
  const std::string& First() const { return first_; }
  // The line of the document the first error names; 0 when it names none.
  int FirstLine() const { return firstLine_; }
  // First(), or `fallback` when no error came.
  std::string FirstOr(const std::string& fallback) const { return first_.empty() ? fallback : first_; }

 private:
  static void OnStructured(void* self, xmlErrorPtr e);
  static void OnGeneric(void* self, const char* fmt, ...);
  void Keep(std::string text, int line);

  std::string first_;
  int firstLine_ = 0;
  xmlStructuredErrorFunc oldStructured_;
  void* oldStructuredCtx_;
  xmlGenericErrorFunc oldGeneric_;
  void* oldGenericCtx_;
};

}  // namespace xml
