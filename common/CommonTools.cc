#include "common/CommonTools.h"

#include <cstdint>

#include "common/FileTools.h"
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
  TVSFixedFileInfo info;
  if (!GetExeVersion(info)) return std::string();
  auto text = [](std::uint32_t ms, std::uint32_t ls) {
    return rtl::Format("%d.%d.%d.%d", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
  };
  if (name == "FileVersion") return text(info.dwFileVersionMS, info.dwFileVersionLS);
  if (name == "ProductVersion") return text(info.dwProductVersionMS, info.dwProductVersionLS);
  if (name == "InternalName" || name == "OriginalFileName") return ExeBaseName();
  return std::string();
}

bool IsQuotedStr(const std::string& s) {
  return !s.empty() && s.front() == '\'' && s.back() == '\'';
}

}  // namespace common
