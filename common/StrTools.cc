#include "common/StrTools.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace common {

std::string Spaces(int N) { return N > 0 ? std::string(N, ' ') : std::string(); }

namespace {

bool SameAt(std::string_view S, size_t at, std::string_view Sub, bool ignoreCase) {
  if (S.size() - at < Sub.size()) return false;
  if (!ignoreCase) return S.compare(at, Sub.size(), Sub) == 0;
  for (size_t k = 0; k < Sub.size(); ++k)
    if (rtl::AnsiUpperChar(S[at + k]) != rtl::AnsiUpperChar(Sub[k])) return false;
  return true;
}

}  // namespace

int PosEx(std::string_view Sub, std::string_view S, unsigned char Flags) {
  if (Flags == 0) return rtl::Pos(Sub, S);
  if (Sub.empty()) return -1;
  const bool ignoreCase = Flags & pfIgnoreCase;
  std::vector<char> closers;  // expected closing characters
  size_t i = 0;
  while (i < S.size()) {
    const char c = S[i];
    if ((Flags & pfSkipQuotes) && (c == '\'' || c == '"')) {
      size_t end = S.find(c, i + 1);
      i = end == std::string_view::npos ? S.size() : end + 1;
      continue;
    }
    if (!closers.empty() && c == closers.back()) {
      closers.pop_back();
    } else if ((Flags & pfSkipParens) && c == '(') {
      closers.push_back(')');
    } else if ((Flags & pfSkipBrackets) && c == '[') {
      closers.push_back(']');
    } else if ((Flags & pfSkipBraces) && c == '{') {
      closers.push_back('}');
    } else if (closers.empty() && SameAt(S, i, Sub, ignoreCase)) {
      return static_cast<int>(i) + 1;
    }
    ++i;
  }
  return -1;
}

std::string GetParam(std::string_view Sep, std::string& S, unsigned char Flags) {
  int p = PosEx(Sep, S, Flags);
  std::string result;
  if (p > 0) {
    result = S.substr(0, p - 1);
    S.erase(0, std::min(S.size(), p - 1 + Sep.size()));
  } else {
    result.swap(S);
    S.clear();
  }
  return result;
}

std::string StrIf(bool Cond, std::string_view A, std::string_view B) { return std::string(Cond ? A : B); }

std::string SINOStr(bool B) { return B ? "Si" : "No"; }

std::string RPad(std::string_view S, int N, char Ch) {
  if (N <= 0) return std::string();
  const size_t n = static_cast<size_t>(N);
  if (S.size() >= n) return std::string(S.substr(S.size() - n));
  return std::string(n - S.size(), Ch) + std::string(S);
}

std::string RJustify(std::string_view S, int N) { return RPad(S, N, ' '); }

std::string LPad(std::string_view S, int N, char Ch) {
  if (N <= 0) return std::string();
  const size_t n = static_cast<size_t>(N);
  if (S.size() >= n) return std::string(S.substr(0, n));
  return std::string(S) + std::string(n - S.size(), Ch);
}

std::string LJustify(std::string_view S, int N) { return LPad(S, N, ' '); }

char StrToChar(std::string_view S, char Default) { return S.empty() ? Default : S[0]; }

std::string Replace(std::string_view Old, std::string_view New, std::string_view S) {
  size_t at = Old.empty() ? std::string_view::npos : S.find(Old);
  if (at == std::string_view::npos) return std::string(S);
  std::string out;
  out.reserve(S.size() - Old.size() + New.size());
  out.append(S.substr(0, at));
  out.append(New);
  out.append(S.substr(at + Old.size()));
  return out;
}

std::string ReplaceAll(std::string_view Old, std::string_view New, std::string_view S) {
  if (Old.empty()) throw rtl::EArgumentException("ReplaceAll: el texto a reemplazar est\xe1 vac\xedo");
  if (New.find(Old) != std::string_view::npos)
    throw rtl::EArgumentException("ReplaceAll: el texto nuevo contiene al texto a reemplazar");
  std::string out(S);
  // Each pass finds the first occurrence. Text before the last replacement
  // (less Old's length) cannot hold a new occurrence, so the search resumes
  // there: the same result as searching from the start.
  size_t from = 0;
  while (true) {
    size_t at = out.find(Old, from);
    if (at == std::string::npos) break;
    out.replace(at, Old.size(), New);
    from = at >= Old.size() - 1 ? at - (Old.size() - 1) : 0;
  }
  return out;
}

bool StrInSet(std::string_view S, std::string_view CharSet) {
  for (char c : S)
    if (CharSet.find(c) == std::string_view::npos) return false;
  return true;
}

double StrToFloatDef(std::string_view S, double Default) {
  double v;
  return rtl::TryStrToFloat(S, v) ? v : Default;
}

bool StrToBoolean(std::string_view S, bool Default) {
  const std::string u = rtl::UpperCase(rtl::Trim(S));
  static const char* const kTrue[] = {"S", "T", "V", "1", "Y", "SIM", "SI", "YES", "TRUE", "VERDADERO", "ON"};
  static const char* const kFalse[] = {"N", "F", "0", "N\xe3O", "N\xc3O", "NO", "FALSE", "FALSO", "OFF"};
  for (const char* w : kTrue)
    if (u == w) return true;
  for (const char* w : kFalse)
    if (u == w) return false;
  return Default;
}

std::string IntToStr(int64_t Value, int Digits) {
  std::string digits = std::to_string(Value);
  if (static_cast<int>(digits.size()) >= Digits) return digits;
  if (Value < 0) {
    std::string out(1, '-');
    out.append(Digits - digits.size(), '0');
    out.append(digits, 1);
    return out;
  }
  return std::string(Digits - digits.size(), '0') + digits;
}

std::string IntToStrZero(int32_t Value, int Digits) { return IntToStr(static_cast<int64_t>(Value), Digits); }

// ---- Service-side routines ----------------------------------------------

void AddParam(std::string_view Sep, std::string_view Item, std::string& Text) {
  if (!Text.empty()) Text.append(Sep);
  Text.append(Item);
}

void AddCondition(std::string_view Condition, std::string& Filter, bool Flag) {
  if (!Flag) return;
  std::string item(1, '(');
  item.append(Condition);
  item.push_back(')');
  AddParam(" AND ", item, Filter);
}

std::string XorPosStr(std::string_view Text) {
  std::string out(Text);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ static_cast<char>((i + 1) & 0xFF));
  return out;
}

std::string ExpandMacros(std::string_view Text, const rtl::TStrings& Values, char Open, char Close) {
  std::string result;
  std::string_view rest = Text;
  while (!rest.empty()) {
    size_t o = rest.find(Open);
    if (o == std::string_view::npos) {
      result.append(rest);
      break;
    }
    result.append(rest.substr(0, o));
    rest.remove_prefix(o + 1);
    size_t c = rest.find(Close);
    if (c == std::string_view::npos) {
      result += Open;
      result.append(rest);
      break;
    }
    std::string_view name = rest.substr(0, c);
    rest.remove_prefix(c + 1);
    int index = name.empty() ? -1 : Values.IndexOfName(name);
    if (index < 0) {
      result += Open;
      result.append(name);
      result += Close;
    } else {
      result += Values.ValueFromIndex(index);
    }
  }
  return result;
}

namespace {

int IoCode(int err, int fallback) {
  switch (err) {
    case ENOENT: return ioFileNotFound;
    case ENOTDIR: return ioPathNotFound;
    case EMFILE:
    case ENFILE: return ioTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ioAccessDenied;
    default: return fallback;
  }
}

}  // namespace

int LoadStrFromFile(const std::string& FileName, std::string& Text) {
  Text.clear();
  int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoCode(errno, ioFileNotFound);
  int code = 0;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      code = IoCode(errno, ioDiskReadError);
      break;
    }
    if (n == 0) break;
    Text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return code;
}

int SaveStrToFile(const std::string& FileName, std::string_view Text) {
  int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return IoCode(errno, ioAccessDenied);
  int code = 0;
  size_t done = 0;
  while (done < Text.size()) {
    ssize_t n = ::write(fd, Text.data() + done, Text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      code = ioDiskWriteError;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && code == 0) code = ioDiskWriteError;
  return code;
}

// ---- Command-line routines ----------------------------------------------

void StrToList(std::string_view Text, std::string_view Sep, rtl::TStrings& List, unsigned char Flags) {
  std::string rest(Text);
  while (!rest.empty()) List.Add(GetParam(Sep, rest, Flags));
}

namespace {
constexpr unsigned char kParamFlags = pfSkipQuotes | pfSkipParens | pfSkipBrackets | pfSkipBraces;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

int32_t GetIntParam(std::string_view Sep, std::string& Text, int32_t Default) {
  return rtl::StrToIntDef(GetParam(Sep, Text, kParamFlags), Default);
}

void GetStrParam(std::string_view Sep, std::string& Text, std::string& Value) {
  int end = 0;
  ParseStrLiteral(GetParam(Sep, Text, kParamFlags), end, Value);
}

void ParseStrLiteral(std::string_view Text, int& EndPos, std::string& Value) {
  Value.clear();
  EndPos = 0;
  if (Text.empty()) return;
  if (Text.front() == '"') {
    if (Text.size() >= 2 && Text.back() == '"') Value.assign(Text.substr(1, Text.size() - 2));
    else Value.assign(Text.substr(1));
    return;
  }
  if (Text.front() != '\'' && Text.front() != '#') {
    Value.assign(Text);
    return;
  }
  enum { kOutside, kQuoted, kNumber } state = kOutside;
  size_t i = 0;
  while (i < Text.size()) {
    const char c = Text[i];
    switch (state) {
      case kOutside:
        if (c == '\'') {
          if (i > 0 && Text[i - 1] == '\'') Value += '\'';
          state = kQuoted;
        } else if (c == '#') {
          state = kNumber;
        } else {
          EndPos = static_cast<int>(i) + 1;
          return;
        }
        ++i;
        break;
      case kQuoted:
        if (c == '\'') state = kOutside;
        else Value += c;
        ++i;
        break;
      case kNumber: {
        size_t j = i;
        std::string digits;
        if (c == '$') {
          ++j;
          while (j < Text.size() && IsHexDigit(Text[j])) ++j;
        } else if (IsDigit(c)) {
          while (j < Text.size() && IsDigit(Text[j])) ++j;
        } else {
          EndPos = static_cast<int>(i) + 1;
          return;
        }
        // "$" alone is not a number: StrToInt raises the conversion error.
        const int64_t code = rtl::StrToInt64(Text.substr(i, j - i));
        Value += static_cast<char>(static_cast<uint8_t>(code & 0xFF));
        i = j;
        state = kOutside;
        break;
      }
    }
  }
}

}  // namespace common
