#include "platform/xml/XmlErrors.h"

#include <libxml/globals.h>
#include <libxml/xmlerror.h>

#include <cstdarg>
#include <cstdio>

namespace xml {

namespace {

// Longer messages are cut: they quote the input.
constexpr size_t kMaxMessage = 200;

}  // namespace

TXmlErrorTrap::TXmlErrorTrap()
    : oldStructured_(xmlStructuredError),
      oldStructuredCtx_(xmlStructuredErrorContext),
      oldGeneric_(xmlGenericError),
      oldGenericCtx_(xmlGenericErrorContext) {
  xmlSetStructuredErrorFunc(this, &TXmlErrorTrap::OnStructured);
  xmlSetGenericErrorFunc(this, &TXmlErrorTrap::OnGeneric);
}

TXmlErrorTrap::~TXmlErrorTrap() {
  xmlSetStructuredErrorFunc(oldStructuredCtx_, oldStructured_);
  xmlSetGenericErrorFunc(oldGenericCtx_, oldGeneric_);
}

void TXmlErrorTrap::Keep(std::string text, int line) {
  if (!first_.empty()) return;
  firstLine_ = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.size() > kMaxMessage) text.resize(kMaxMessage);
  first_ = std::move(text);
}

void TXmlErrorTrap::OnStructured(void* self, xmlErrorPtr e) {
  if (e == nullptr || e->level == XML_ERR_WARNING || e->message == nullptr) return;
  static_cast<TXmlErrorTrap*>(self)->Keep(e->message, e->line);
}

void TXmlErrorTrap::OnGeneric(void* self, const char* fmt, ...) {
  char buf[kMaxMessage + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  static_cast<TXmlErrorTrap*>(self)->Keep(buf, 0);
}

}  // namespace xml
