#include "brevik/service/host/LectorHttp.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace brevik {

namespace {

constexpr std::size_t kMaxLineaTrozo = 1024;

bool Igual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Recortar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool EsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127 ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
      return false;
  return true;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodificarRuta(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      r += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

// Each comma-separated token of a header value, trimmed.
template <class F>
void Tokens(std::string_view v, F&& f) {
  while (!v.empty()) {
    auto c = v.find(',');
    f(Recortar(v.substr(0, c)));
    if (c == std::string_view::npos) break;
    v.remove_prefix(c + 1);
  }
}

}  // namespace

void TLectorHttp::Reiniciar() {
  FFase = TFase::Cabecera;
  FLinea.clear();
  FRestante = 0;
  FCola = 0;
  FPeticion = TPeticionHttp{};
  FKeepAlive = true;
  FEmpezada = false;
  FEstadoError = 0;
  EsperaContinuar = false;
}

TLectorHttp::TEstado TLectorHttp::Fallar(int Estado) {
  FFase = TFase::Fallida;
  FEstadoError = Estado;
  FKeepAlive = false;
  return TEstado::Error;
}

bool TLectorHttp::Linea(std::string_view Datos, std::size_t& i, std::string& Destino) {
  auto lf = Datos.find('\n', i);
  std::size_t fin = lf == std::string_view::npos ? Datos.size() : lf;
  FLinea.append(Datos.substr(i, fin - i));
  i = lf == std::string_view::npos ? Datos.size() : lf + 1;
  if (lf == std::string_view::npos) return false;
  if (!FLinea.empty() && FLinea.back() == '\r') FLinea.pop_back();
  Destino.swap(FLinea);
  FLinea.clear();
  return true;
}

TLectorHttp::TEstado TLectorHttp::Leer(std::string_view Datos, std::size_t& Usados) {
  Usados = 0;
  if (FFase == TFase::Lista) return TEstado::Completa;
  if (FFase == TFase::Fallida) return TEstado::Error;
  std::size_t i = 0;
  std::string linea;
  while (i < Datos.size()) {
    switch (FFase) {
      case TFase::Cabecera: {
        // Empty lines before a request line are allowed.
        while (FLinea.empty() && i < Datos.size() && (Datos[i] == '\r' || Datos[i] == '\n')) ++i;
        if (i == Datos.size()) break;
        FEmpezada = true;
        std::size_t antes = FLinea.size();
        std::size_t n = std::min(Datos.size() - i, MaxCabecera + 4 - antes);
        FLinea.append(Datos.substr(i, n));
        std::size_t desde = antes > 3 ? antes - 3 : 0;
        std::size_t fin = FLinea.find("\r\n\r\n", desde);
        std::size_t largoFin = 4;
        std::size_t fin2 = FLinea.find("\n\n", desde > 0 ? desde : 0);
        if (fin2 != std::string::npos && (fin == std::string::npos || fin2 < fin)) {
          fin = fin2;
          largoFin = 2;
        }
        if (fin == std::string::npos) {
          i += n;
          if (FLinea.size() >= MaxCabecera + 4) return Usados = i, Fallar(431);
          break;
        }
        i += fin + largoFin - antes;
        FLinea.resize(fin);
        if (!Cabeceras()) return Usados = i, TEstado::Error;
        FLinea.clear();
        break;
      }
      case TFase::Cuerpo: {
        std::size_t n = std::min(FRestante, Datos.size() - i);
        FPeticion.Cuerpo.append(Datos.substr(i, n));
        i += n;
        FRestante -= n;
        if (FRestante == 0) FFase = TFase::Lista;
        break;
      }
      case TFase::TamTrozo: {
        bool hay = Linea(Datos, i, linea);
        if (FLinea.size() > kMaxLineaTrozo || linea.size() > kMaxLineaTrozo) return Usados = i, Fallar(400);
        if (!hay) break;
        std::string_view t = Recortar(std::string_view(linea).substr(0, linea.find(';')));
        std::uint64_t tam = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), tam, 16);
        if (ec == std::errc::result_out_of_range) return Usados = i, Fallar(413);
        if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return Usados = i, Fallar(400);
        if (tam == 0) {
          FFase = TFase::Cola;
        } else if (tam > FMaxCuerpo - FPeticion.Cuerpo.size()) {
          return Usados = i, Fallar(413);
        } else {
          FRestante = static_cast<std::size_t>(tam);
          FFase = TFase::Trozo;
        }
        break;
      }
      case TFase::Trozo: {
        std::size_t n = std::min(FRestante, Datos.size() - i);
        FPeticion.Cuerpo.append(Datos.substr(i, n));
        i += n;
        FRestante -= n;
        if (FRestante == 0) FFase = TFase::FinTrozo;
        break;
      }
      case TFase::FinTrozo: {
        bool hay = Linea(Datos, i, linea);
        if (!FLinea.empty() && FLinea != "\r") return Usados = i, Fallar(400);
        if (hay && !linea.empty()) return Usados = i, Fallar(400);
        if (hay) FFase = TFase::TamTrozo;
        break;
      }
      case TFase::Cola: {
        std::size_t antes = i;
        bool hay = Linea(Datos, i, linea);
        FCola += i - antes;
        if (FCola > MaxCabecera) return Usados = i, Fallar(431);
        if (hay && linea.empty()) FFase = TFase::Lista;
        break;
      }
      case TFase::Lista:
      case TFase::Fallida:
        break;
    }
    if (FFase == TFase::Lista) break;
  }
  Usados = i;
  return FFase == TFase::Lista ? TEstado::Completa : TEstado::Faltan;
}

bool TLectorHttp::Cabeceras() {
  std::string_view cab = FLinea;
  auto sig = [&cab](std::string_view& l) {
    if (cab.empty()) return false;
    auto lf = cab.find('\n');
    l = cab.substr(0, lf);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    cab = lf == std::string_view::npos ? std::string_view() : cab.substr(lf + 1);
    return true;
  };
  std::string_view l;
  sig(l);
  auto e1 = l.find(' ');
  auto e2 = e1 == std::string_view::npos ? e1 : l.find(' ', e1 + 1);
  if (e2 == std::string_view::npos) return Fallar(400), false;
  std::string_view metodo = l.substr(0, e1), destino = l.substr(e1 + 1, e2 - e1 - 1),
                   version = l.substr(e2 + 1);
  if (!EsToken(metodo) || destino.empty() || destino.find(' ') != std::string_view::npos)
    return Fallar(400), false;
  bool v11 = version == "HTTP/1.1";
  if (!v11 && version != "HTTP/1.0") return Fallar(version.substr(0, 5) == "HTTP/" ? 505 : 400), false;
  FKeepAlive = v11;
  FPeticion.Metodo = metodo;
  auto q = destino.find('?');
  FPeticion.Ruta = DecodificarRuta(destino.substr(0, q));
  if (q != std::string_view::npos) FPeticion.Consulta = destino.substr(q + 1);

  bool chunked = false, hayLargo = false, continuar = false;
  std::uint64_t largo = 0;
  while (sig(l)) {
    if (!l.empty() && (l[0] == ' ' || l[0] == '\t')) return Fallar(400), false;  // folded line
    auto dp = l.find(':');
    if (dp == std::string_view::npos || !EsToken(l.substr(0, dp))) return Fallar(400), false;
    std::string_view nombre = l.substr(0, dp), valor = Recortar(l.substr(dp + 1));
    if (Igual(nombre, "Content-Length")) {
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), n);
      if (valor.empty() || p != valor.data() + valor.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return Fallar(400), false;
      if (ec == std::errc::result_out_of_range) return Fallar(413), false;
      if (hayLargo && n != largo) return Fallar(400), false;
      hayLargo = true;
      largo = n;
    } else if (Igual(nombre, "Transfer-Encoding")) {
      // Chunked alone is served: a body under any other coding (gzip,
      // deflate ...) would reach the handler still coded.
      bool otra = false;
      int veces = chunked ? 1 : 0;
      Tokens(valor, [&](std::string_view t) {
        if (t.empty()) return;
        if (Igual(t, "chunked"))
          ++veces;
        else
          otra = true;
      });
      if (otra || veces == 0) return Fallar(501), false;
      if (veces > 1) return Fallar(400), false;
      chunked = true;
    } else if (Igual(nombre, "Connection")) {
      Tokens(valor, [&](std::string_view t) {
        if (Igual(t, "close")) FKeepAlive = false;
        if (Igual(t, "keep-alive") && !v11) FKeepAlive = true;
      });
    } else if (Igual(nombre, "Expect")) {
      if (!Igual(valor, "100-continue")) return Fallar(417), false;
      continuar = true;
    } else if (Igual(nombre, "Content-Type")) {
      FPeticion.ContentType = valor;
    } else if (Igual(nombre, "SOAPAction")) {
      FPeticion.SoapAction = valor;
    } else if (Igual(nombre, "Host")) {
      FPeticion.Host = valor;
    }
  }
  if (chunked) {
    // A length beside chunked is ignored; the connection ends after it.
    if (hayLargo) FKeepAlive = false;
    FFase = TFase::TamTrozo;
  } else if (largo > FMaxCuerpo) {
    return Fallar(413), false;
  } else if (largo > 0) {
    FRestante = static_cast<std::size_t>(largo);
    FPeticion.Cuerpo.reserve(FRestante);
    FFase = TFase::Cuerpo;
  } else {
    FFase = TFase::Lista;
  }
  EsperaContinuar = continuar && FFase != TFase::Lista;
  return true;
}

}  // namespace brevik
