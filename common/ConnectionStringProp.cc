#include "common/ConnectionStringProp.h"

#include <algorithm>

#include "platform/rtl/SysUtils.h"

namespace common {

namespace {

// The closing quote of the quoted value opened at `q` (a doubled quote
// stands for one), or npos when it is never closed.
size_t QuoteEnd(const std::string& s, size_t q) {
  const char c = s[q];
  for (size_t k = q + 1; k < s.size(); ++k) {
    if (s[k] != c) continue;
    if (k + 1 < s.size() && s[k + 1] == c) {
      ++k;
      continue;
    }
    return k;
  }
  return std::string::npos;
}

// Where a value that starts at `v` (blanks before a quote skipped) ends: its
// ";" or the end of the string. A quoted value runs to its closing quote (a
// doubled quote stands for one). `quoted` is set when the value is quoted.
// `open` is set when its quote is never closed.
size_t ValueEnd(const std::string& s, size_t v, bool* quoted = nullptr, bool* open = nullptr) {
  size_t q = v;
  while (q < s.size() && s[q] == ' ') ++q;
  if (quoted) *quoted = false;
  if (open) *open = false;
  if (q < s.size() && (s[q] == '"' || s[q] == '\'')) {
    size_t k = QuoteEnd(s, q);
    if (quoted) *quoted = true;
    if (k == std::string::npos) {
      if (open) *open = true;
      return s.size();
    }
    size_t semi = s.find(';', std::min(k + 1, s.size()));
    return semi == std::string::npos ? s.size() : semi;
  }
  size_t semi = s.find(';', v);
  return semi == std::string::npos ? s.size() : semi;
}

// The first occurrence of `key` outside a quoted value.
size_t FindKey(const std::string& s, const std::string& key) {
  size_t at = s.find(key);
  while (at != std::string::npos) {
    // walk the pairs before `at`: inside a quoted value?
    bool inside = false;
    for (size_t i = 0; i < at;) {
      size_t eq = s.find('=', i);
      size_t semi = s.find(';', i);
      if (eq == std::string::npos || eq >= at || (semi != std::string::npos && semi < eq)) {
        if (semi == std::string::npos || semi >= at) break;
        i = semi + 1;
        continue;
      }
      bool quoted = false;
      size_t end = ValueEnd(s, eq + 1, &quoted);
      if (quoted && at < end) {
        inside = true;
        break;
      }
      i = end + 1;
    }
    if (!inside) return at;
    at = s.find(key, at + 1);
  }
  return std::string::npos;
}

// The value after the first occurrence of `key`: from the next "=" to the
// next ";" or the end; a quoted value without its quotes.
std::string GetValue(const std::string& connStr, const std::string& key) {
  size_t at = FindKey(connStr, key);
  if (at == std::string::npos) return std::string();
  size_t eq = connStr.find('=', at);
  if (eq == std::string::npos) return std::string();
  bool quoted = false;
  size_t end = ValueEnd(connStr, eq + 1, &quoted);
  if (!quoted) return connStr.substr(eq + 1, end - eq - 1);
  size_t q = connStr.find_first_of("\"'", eq + 1);
  const char c = connStr[q];
  std::string out;
  for (size_t k = q + 1; k < connStr.size(); ++k) {
    if (connStr[k] == c) {
      if (k + 1 < connStr.size() && connStr[k + 1] == c) {
        out += c;
        ++k;
        continue;
      }
      break;
    }
    out += connStr[k];
  }
  return out;
}

// The quote of a last value that is never closed, else 0.
char OpenQuote(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    size_t eq = s.find('=', i);
    size_t semi = s.find(';', i);
    if (eq == std::string::npos) return 0;
    if (semi != std::string::npos && semi < eq) {
      i = semi + 1;
      continue;
    }
    bool quoted = false, open = false;
    size_t end = ValueEnd(s, eq + 1, &quoted, &open);
    if (open) return s[s.find_first_of("\"'", eq + 1)];
    i = end + 1;
  }
  return 0;
}

// `keyEq` is the key with its "=".
std::string SetValue(const std::string& connStr, const std::string& keyEq, const std::string& value) {
  std::string s = rtl::Trim(connStr);
  // A quote left open would swallow what is appended: it is closed first
  // (the value reads the same).
  if (char q = OpenQuote(s)) s += q;
  if (!s.empty() && s.back() != ';') s += ';';
  const std::string v = OleDbQuoteValue(value);
  size_t at = FindKey(s, keyEq);
  if (at == std::string::npos) return s + keyEq + v + ";";
  size_t from = at + keyEq.size();
  return s.substr(0, from) + v + s.substr(ValueEnd(s, from));
}

}  // namespace

std::string OleDbQuoteValue(const std::string& value) {
  if (value.find_first_of(";\"'") == std::string::npos) return value;
  if (value.find('"') == std::string::npos) return "\"" + value + "\"";
  if (value.find('\'') == std::string::npos) return "'" + value + "'";
  std::string out = "\"";
  for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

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
