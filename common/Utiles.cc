#include "common/Utiles.h"

#include <cstring>

#include "common/StrTools.h"
#include "platform/rtl/SysUtils.h"

namespace common {

std::string icopy(std::string_view Buffer, int Desde, int N) {
  if (Desde < 0 || N <= 0 || static_cast<size_t>(Desde) >= Buffer.size()) return std::string();
  std::string_view part = Buffer.substr(Desde, N);
  return std::string(part.substr(0, part.find('\0')));
}

std::string xcopy(std::string_view Buffer, int Desde, int N) {
  if (Desde < 1 || N <= 0 || static_cast<size_t>(Desde) > Buffer.size()) return std::string();
  return std::string(Buffer.substr(Desde - 1, N));
}

std::string InsertCeros(std::string_view S, int N) {
  if (static_cast<int>(S.size()) >= N) return std::string(S);
  return std::string(N - S.size(), '0') + std::string(S);
}

std::string replicate(char Ch, int N) { return N > 0 ? std::string(N, Ch) : std::string(); }

std::string padceros(std::string_view S, int N) {
  std::string t = rtl::Trim(S);
  if (N <= 0) return std::string();
  if (static_cast<int>(t.size()) < N) return std::string(N - t.size(), '0') + t;
  return t.substr(0, N);
}

std::string unoporotro(std::string_view S, std::string_view Uno, std::string_view Otro) {
  if (Uno.empty()) return std::string(S);
  std::string out;
  out.reserve(S.size());
  for (char c : S) {
    if (c == Uno[0]) out.append(Otro);
    else out += c;
  }
  return out;
}

char* StrPMove(char* Dest, std::size_t DestSize, std::string_view S) {
  if (S.size() > DestSize) throw rtl::ERangeError("StrPMove: el texto no cabe en el destino");
  if (!S.empty()) std::memcpy(Dest, S.data(), S.size());
  return Dest;
}

std::string VersionToVORTEN(std::string_view Version) {
  std::string rest(Version);
  std::string first = GetParam(".", rest, 0);
  std::string second = GetParam(".", rest, 0);
  size_t blank = rest.find(' ');
  std::string third = blank == std::string::npos ? rest : rest.substr(0, blank);
  return RJustify(first, 2) + " " + RJustify(second, 2) + " " + RJustify(third, 2);
}

}  // namespace common
