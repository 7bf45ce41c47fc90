#include "common/CommonTools.h"

#include "platform/rtl/Format.h"

namespace common {

std::string RegReadString(const std::string& keyPath, const std::string& valueName, os::HKEY rootKey) {
  os::TRegistry reg(rootKey);
  if (!reg.OpenKey(keyPath, true) || !reg.ValueExists(valueName)) return std::string();
  return reg.ReadString(valueName);
}

void RegWriteString(const std::string& keyPath, const std::string& valueName, const std::string& text,
                    os::HKEY rootKey) {
  os::TRegistry reg(rootKey);
  if (reg.OpenKey(keyPath, true)) reg.WriteString(valueName, text);
}

std::string GetVersionInfoValue(const std::string& name) {
  if (name == "FileVersion" || name == "ProductVersion")
    return rtl::Format("%d.%d.%d.%d", XAR_VERSION_MAJOR, XAR_VERSION_MINOR, XAR_VERSION_PATCH,
                       XAR_VERSION_BUILD);
  return std::string();
}

bool IsQuotedStr(const std::string& s) {
  return !s.empty() && s.front() == '\'' && s.back() == '\'';
}

}  // namespace common
