#include "common/ConnectionStringProp.h"

#include <algorithm>

#include "platform/rtl/SysUtils.h"

namespace common {

namespace {

// The value after the first occurrence of `key`: from the next "=" to the
// next ";" or the end.
std::string GetValue(const std::string& connStr, const std::string& key) {
  size_t at = connStr.find(key);
  if (at == std::string::npos) return std::string();
  size_t eq = connStr.find('=', at);
  if (eq == std::string::npos) return std::string();
  size_t end = connStr.find(';', eq + 1);
  return connStr.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
}

// `keyEq` is the key with its "=".
std::string SetValue(const std::string& connStr, const std::string& keyEq, const std::string& value) {
  std::string s = rtl::Trim(connStr);
  if (!s.empty() && s.back() != ';') s += ';';
  size_t at = s.find(keyEq);
  if (at == std::string::npos) return s + keyEq + value + ";";
  size_t from = at + keyEq.size();
  return s.substr(0, from) + value + s.substr(s.find(';', from));
}

}  // namespace

std::string ConnStrDataSource(const std::string& connStr) {
  return GetValue(connStr, "Data Source");
}
std::string ConnStrInitialCatalog(const std::string& connStr) {
  return GetValue(connStr, "Initial Catalog=");
}
std::string ConnStrUserID(const std::string& connStr) {
  return GetValue(connStr, "User ID=");
}
std::string ConnStrPassword(const std::string& connStr) {
  return GetValue(connStr, "Password=");
}
std::string ConnStrProvider(const std::string& connStr) {
  return GetValue(connStr, "Provider=");
}

std::string SetConnStrDataSource(const std::string& connStr, const std::string& value) {
  return SetValue(connStr, "Data Source=", value);
}
std::string SetConnStrInitialCatalog(const std::string& connStr, const std::string& value) {
  return SetValue(connStr, "Initial Catalog=", value);
}
std::string SetConnStrUserID(const std::string& connStr, const std::string& value) {
  return SetValue(connStr, "User ID=", value);
}
std::string SetConnStrPassword(const std::string& connStr, const std::string& value) {
  return SetValue(connStr, "Password=", value);
}

std::string ConnStrMasked(const std::string& connStr) {
  std::string out;
  size_t i = 0;
  while (i < connStr.size()) {
    size_t eq = connStr.find('=', i);
    size_t semi = connStr.find(';', i);
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      // A part without "=": kept as it stands.
      size_t end = semi == std::string::npos ? connStr.size() : semi + 1;
      out += connStr.substr(i, end - i);
      i = end;
      continue;
    }
    const std::string key = rtl::Trim(std::string_view(connStr).substr(i, eq - i));
    out += connStr.substr(i, eq + 1 - i);
    // The value: a quoted text (a doubled quote stands for one) or up to ";".
    size_t v = eq + 1;
    while (v < connStr.size() && connStr[v] == ' ') ++v;
    size_t end;
    if (v < connStr.size() && (connStr[v] == '"' || connStr[v] == '\'')) {
      const char q = connStr[v];
      end = v + 1;
      while (end < connStr.size() &&
             !(connStr[end] == q && (end + 1 >= connStr.size() || connStr[end + 1] != q)))
        end += connStr[end] == q ? 2 : 1;
      end = connStr.find(';', std::min(end + 1, connStr.size()));
    } else {
      end = connStr.find(';', eq + 1);
    }
    if (end == std::string::npos) end = connStr.size();
    if (rtl::SameText(key, "Password") || rtl::SameText(key, "Pwd"))
      out += "****";
    else
      out += connStr.substr(eq + 1, end - eq - 1);
    if (end < connStr.size()) out += ';';
    i = end + 1;
  }
  return out;
}

}  // namespace common
