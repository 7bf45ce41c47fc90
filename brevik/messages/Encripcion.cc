#include "brevik/messages/Encripcion.h"

#include <algorithm>

#include "brevik/messages/des.h"
#include "common/AppTools.h"
#include "common/CryptTools.h"
#include "common/Ebcdic.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Mutex.h"

namespace brevik {

namespace {

constexpr char BlancoAscii = 0x20;
constexpr char BlancoEbcdic = 0x40;

char Blanco(bool Ebcdic) {
  return Ebcdic ? BlancoEbcdic : BlancoAscii;
}

// Guards the settings and the day-key cache.
rtl::TMutex CerrojoClave;
TConfigEncripcion Config GUARDED_BY(CerrojoClave);
std::string DesClave GUARDED_BY(CerrojoClave);
rtl::TDateTime FechaClave GUARDED_BY(CerrojoClave) = -1;  // -1: none

// The region [Desde, Desde + Long) of Texto (Desde 1-based), cut at the end.
size_t InicioRegion(const std::string& Texto, int Desde) {
  if (Desde < 1 || static_cast<size_t>(Desde) > Texto.size() + 1)
    throw EMensajeError(rtl::Format("Regi\xf3n encriptada fuera del mensaje: %d", Desde));
  return static_cast<size_t>(Desde - 1);
}

size_t LargoRegion(const std::string& Texto, size_t Inicio, int Long) {
  return std::min(static_cast<size_t>(Long), Texto.size() - Inicio);
}

// The key's digits as ASCII digits, whichever code they came in.
std::string ClaveAscii(std::string_view Clave) {
  return HexEbcdicAAscii(Clave);
}

std::string ClaveAes(std::string_view Clave) {
  return TransFromHex(HexAsciiAEbcdic(Clave), true);
}

std::string HashAes() {
  rtl::TMutexLock l(CerrojoClave);
  return Config.HashClaveAES;
}

std::string Aes(std::string_view Bloque16, std::string_view Clave8, bool Encriptar) {
  static const crypto::TBytes VectorCero(16, 0);
  std::string clave(Clave8);
  clave += Clave8;
  std::string bloque(Bloque16);
  return Encriptar ? common::EncodeStr(bloque, "Rijndael", clave, crypto::cmCBC, 1, HashAes(), &VectorCero)
                   : common::DecodeStr(bloque, "Rijndael", clave, crypto::cmCBC, 1, HashAes(), &VectorCero);
}

void ReescribirPrefijo(std::string& Texto) {
  if (Texto.size() < 4) throw EMensajeError("Mensaje sin prefijo de longitud");
  Texto.replace(0, 4, rtl::Format("%4.4d", static_cast<int64_t>(Texto.size())));
}

// Cuts the regions to the text as the peer does: one region ends at the end
// of the text, several are reduced to those that fit whole.
void AjustarRegiones(const std::string& Texto, int Desde, int& Veces, int& Long) {
  if (Desde < 0 || static_cast<size_t>(Desde) > Texto.size())
    throw EMensajeError(rtl::Format("Regi\xf3n encriptada fuera del mensaje: %d", Desde));
  int disponible = static_cast<int>(Texto.size()) - Desde;
  if (Veces <= 0) Veces = 1;
  if (Veces == 1)
    Long = std::min(Long, disponible);
  else if (static_cast<int64_t>(Veces) * Long > disponible)
    Veces = disponible / Long;
}

// The header date of a message text, read through the EBCDIC region when it
// covers the date.
rtl::TDateTime FechaHeader(const TMensajeBasico& M, const std::string& Texto) {
  if (Texto.size() < static_cast<size_t>(PosFechaHeader + LonFechaHeader)) return 0;
  std::string f = Texto.substr(PosFechaHeader, LonFechaHeader);
  if (M.EbcdicLong > 0) {
    for (int i = 0; i < LonFechaHeader; ++i) {
      int pos = PosFechaHeader + i;
      if (pos >= M.EbcdicDesde && pos < M.EbcdicDesde + M.EbcdicLong) f[i] = common::EbcdicCharToAscii(f[i]);
    }
  }
  return VORTEN6ToDate(f);
}

int CifrarMensaje(TMensajeBasico& M, std::string& Texto, bool Encriptar) {
  std::string clave;
  if (M.ModoEncripcion != meNone) clave = ChequearArmarClave(FechaHeader(M, Texto));
  bool ebcdic = M.EbcdicLong > 0;
  return Encriptar ? EncriptarMensaje(M.ModoEncripcion, Texto, M.EncriptadoDesde, clave, ebcdic,
                                      M.EncriptadoVeces, M.EncriptadoLong)
                   : DesencriptarMensaje(M.ModoEncripcion, Texto, M.EncriptadoDesde, clave, ebcdic,
                                         M.EncriptadoVeces, M.EncriptadoLong);
}

int EncriptarMensajeHook(TMensajeBasico& M, std::string& Texto) {
  return CifrarMensaje(M, Texto, true);
}

int DesencriptarMensajeHook(TMensajeBasico& M, std::string& Texto) {
  return CifrarMensaje(M, Texto, false);
}

}  // namespace

// ---- Settings ---------------------------------------------------------------

void SetConfigEncripcion(const TConfigEncripcion& Valor) {
  rtl::TMutexLock l(CerrojoClave);
  Config = Valor;
  DesClave.clear();
  FechaClave = -1;
}

TConfigEncripcion GetConfigEncripcion() {
  rtl::TMutexLock l(CerrojoClave);
  return Config;
}

// ---- Hexadecimal and escape coding ------------------------------------------

std::string TransToHex(std::string_view Datos, bool Ebcdic) {
  static constexpr char Digitos[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 * Datos.size());
  for (char c : Datos) {
    auto u = static_cast<unsigned char>(c);
    s += Digitos[u >> 4];
    s += Digitos[u & 15];
  }
  return Ebcdic ? HexAsciiAEbcdic(s) : s;
}

std::string TransFromHex(std::string_view Hex, bool Ebcdic) {
  if (Hex.size() % 2 != 0) throw EMensajeError("Texto hexadecimal de longitud impar");
  auto valor = [Ebcdic](char c) {
    auto u = static_cast<unsigned char>(c);
    if (Ebcdic) {
      if (u >= 0xF0 && u <= 0xF9) return u - 0xF0;
      if (u >= 0xC1 && u <= 0xC6) return u - 0xC1 + 10;
    } else {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    }
    throw EMensajeError("Texto no hexadecimal");
  };
  std::string s;
  s.reserve(Hex.size() / 2);
  for (size_t i = 0; i < Hex.size(); i += 2) {
    char b = static_cast<char>(valor(Hex[i]) << 4 | valor(Hex[i + 1]));
    s += b == 0 ? Blanco(Ebcdic) : b;
  }
  return s;
}

namespace {

struct TCodigosESC {
  char Esc, Num0, Num1, Num2;
};

TCodigosESC CodigosESC(bool Ebcdic) {
  if (!Ebcdic) return {'\\', '0', '1', '2'};
  return {common::AsciiCharToEbcdic('\\'), common::AsciiCharToEbcdic('0'), common::AsciiCharToEbcdic('1'),
          common::AsciiCharToEbcdic('2')};
}

}  // namespace

std::string TransToESC(std::string_view Origen, bool Ebcdic) {
  const TCodigosESC k = CodigosESC(Ebcdic);
  std::string s;
  s.reserve(Origen.size() + Origen.size() / 8);
  for (char c : Origen) {
    if (c == '\0')
      s.append({k.Esc, k.Num0});
    else if (c == '\n')
      s.append({k.Esc, k.Num1});
    else if (c == '.')
      s.append({k.Esc, k.Num2});
    else if (c == k.Esc)
      s.append({k.Esc, k.Esc});
    else
      s += c;
  }
  return s;
}

std::string TransFromESC(std::string_view Origen, bool Ebcdic) {
  const TCodigosESC k = CodigosESC(Ebcdic);
  std::string s;
  s.reserve(Origen.size());
  for (size_t i = 0; i < Origen.size(); ++i) {
    char c = Origen[i];
    if (c != k.Esc) {
      s += c;
      continue;
    }
    if (i + 1 == Origen.size()) break;  // a lone escape at the end
    char d = Origen[++i];
    if (d == k.Num0)
      s += '\0';
    else if (d == k.Num1)
      s += '\n';
    else if (d == k.Num2)
      s += '.';
    else if (d == k.Esc)
      s += k.Esc;
    else
      s.append({c, d});
  }
  return s;
}

// ---- Blocks -----------------------------------------------------------------

std::string Encriptar8a16(std::string_view Bloque8, std::string_view Clave, bool Ebcdic) {
  std::string hex = TransToHex(Bloque8, Ebcdic);
  return Ebcdic ? EncrDesEBCDIC(hex, HexAsciiAEbcdic(Clave)) : EncrDesASCII(hex, ClaveAscii(Clave));
}

std::string Desencriptar16a8(std::string_view Hex16, std::string_view Clave, bool Ebcdic) {
  std::string hex =
      Ebcdic ? DecrDesEBCDIC(Hex16, HexAsciiAEbcdic(Clave)) : DecrDesASCII(Hex16, ClaveAscii(Clave));
  return TransFromHex(hex, Ebcdic);
}

std::string EncrAes(std::string_view Bloque16, std::string_view Clave8) {
  return Aes(Bloque16, Clave8, true);
}

std::string DecrAes(std::string_view Bloque16, std::string_view Clave8) {
  return Aes(Bloque16, Clave8, false);
}

// ---- Regions ----------------------------------------------------------------

void EncriptarDesHex(std::string& Texto, int Desde, bool Ebcdic, std::string_view Clave, int Long) {
  if (Long <= 0) return;
  size_t inicio = InicioRegion(Texto, Desde);
  size_t largo = LargoRegion(Texto, inicio, Long);
  std::string region = Texto.substr(inicio, largo);
  region.resize(static_cast<size_t>(LongitudEncripcion(static_cast<int>(largo))), Blanco(Ebcdic));
  std::string salida;
  salida.reserve(2 * region.size());
  for (size_t i = 0; i < region.size(); i += 8)
    salida += Encriptar8a16(std::string_view(region).substr(i, 8), Clave, Ebcdic);
  Texto.replace(inicio, largo, salida);
}

void DesencriptarDesHex(std::string& Texto, int Desde, bool Ebcdic, std::string_view Clave, int Long) {
  if (Long <= 0) return;
  size_t inicio = InicioRegion(Texto, Desde);
  size_t largo = LargoRegion(Texto, inicio, Long);
  std::string region = Texto.substr(inicio, largo);
  region.resize((region.size() + 15) / 16 * 16, Ebcdic ? static_cast<char>(0xF0) : '0');
  std::string salida;
  salida.reserve(region.size() / 2);
  for (size_t i = 0; i < region.size(); i += 16)
    salida += Desencriptar16a8(std::string_view(region).substr(i, 16), Clave, Ebcdic);
  salida.resize(largo / 2);
  Texto.replace(inicio, largo, salida);
}

void EncriptarAesEsc(std::string& Texto, int Desde, bool Ebcdic, std::string_view Clave, int& Long) {
  if (Long <= 0) {
    Long = 0;
    return;
  }
  std::string clave = ClaveAes(Clave);
  size_t inicio = InicioRegion(Texto, Desde);
  size_t largo = LargoRegion(Texto, inicio, Long);
  std::string region = Texto.substr(inicio, largo);
  region.resize((region.size() + 15) / 16 * 16, Blanco(Ebcdic));
  std::string cifrado;
  cifrado.reserve(region.size());
  for (size_t i = 0; i < region.size(); i += 16)
    cifrado += EncrAes(std::string_view(region).substr(i, 16), clave);
  std::string salida = TransToESC(cifrado, Ebcdic);
  Texto.replace(inicio, largo, salida);
  Long = static_cast<int>(salida.size());
}

void DesencriptarAesEsc(std::string& Texto, int Desde, bool Ebcdic, std::string_view Clave, int& Long) {
  if (Long <= 0) {
    Long = 0;
    return;
  }
  std::string clave = ClaveAes(Clave);
  size_t inicio = InicioRegion(Texto, Desde);
  size_t largo = LargoRegion(Texto, inicio, Long);
  std::string cifrado = TransFromESC(std::string_view(Texto).substr(inicio, largo), Ebcdic);
  std::string salida;
  salida.reserve(cifrado.size());
  for (size_t i = 0; i < cifrado.size(); i += 16)
    salida += DecrAes(std::string_view(cifrado).substr(i, 16), clave);
  Texto.replace(inicio, largo, salida);
  Long = static_cast<int>(salida.size());
}

// ---- Day key ----------------------------------------------------------------

std::string ArmarClaveFecha(rtl::TDateTime Fecha) {
  std::optional<TSumandosClaveFecha> s = GetConfigEncripcion().Sumandos;
  if (!s) throw EMensajeError("Clave de encripci\xf3n no configurada");
  int anio, mes, dia;
  rtl::DecodeDate(Fecha, anio, mes, dia);
  auto dos = [](int valor, int sumando) {
    int v = (valor + sumando) % 100;
    if (v < 0) v += 100;
    return rtl::Format("%2.2d", static_cast<int64_t>(v));
  };
  std::string texto = dos(anio % 100, s->Anio) + dos(mes, s->Mes) + dos(dia, s->Dia) + "  ";
  common::AsciiToEbcdic(texto.data(), texto.size());
  return TransToHex(texto, true);
}

int LongitudEncripcion(int N) {
  return (N + 7) / 8 * 8;
}

std::string xcopysafe(std::string_view Datos, int Desde, int N) {
  if (Desde < 1 || N < 0 || static_cast<size_t>(Desde - 1) + static_cast<size_t>(N) > Datos.size())
    throw EMensajeError(
        rtl::Format("Copia fuera del texto: %d, %d", static_cast<int64_t>(Desde), static_cast<int64_t>(N)));
  return std::string(Datos.substr(static_cast<size_t>(Desde - 1), static_cast<size_t>(N)));
}

rtl::TDateTime VORTEN6ToDate(const std::string& S) {
  std::string t = rtl::Trim(S);
  if (t.size() != 6 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  int yy = std::stoi(t.substr(0, 2));
  int mm = std::stoi(t.substr(2, 2));
  int dd = std::stoi(t.substr(4, 2));
  if (yy == 0 || mm == 0 || dd == 0) return 0;
  rtl::TDateTime f;
  if (!rtl::TryEncodeDate(yy > 90 ? 1900 + yy : 2000 + yy, mm, dd, f)) return 0;
  return f;
}

std::string ChequearArmarClave(rtl::TDateTime Fecha) {
  if (Fecha == 0) Fecha = common::AppDate();
  Fecha = rtl::DateOf(Fecha);
  {
    rtl::TMutexLock l(CerrojoClave);
    if (Fecha == FechaClave && !DesClave.empty()) return DesClave;
  }
  std::string clave = ArmarClaveFecha(Fecha);
  rtl::TMutexLock l(CerrojoClave);
  FechaClave = Fecha;
  DesClave = clave;
  return clave;
}

namespace {

// Runs the mode's region step over each region in turn and rewrites the
// length prefix; returns the characters produced or obtained.
int RecorrerRegiones(TModoEncripcion Modo, std::string& Texto, int Desde, std::string_view Clave, bool Ebcdic,
                     int Veces, int Long, bool Encriptar) {
  int resultado = 0;
  AjustarRegiones(Texto, Desde, Veces, Long);
  int p = Desde;
  for (int i = 0; i < Veces; ++i) {
    int n = Long;
    if (Modo == meDES && Encriptar) {
      EncriptarDesHex(Texto, p + 1, Ebcdic, Clave, Long);
      // The padded output: the next region starts right behind it.
      n = 2 * LongitudEncripcion(Long);
    } else if (Modo == meDES) {
      DesencriptarDesHex(Texto, p + 1, Ebcdic, Clave, Long);
      n = Long / 2;
    } else if (Modo == meAES && Encriptar) {
      EncriptarAesEsc(Texto, p + 1, Ebcdic, Clave, n);
    } else if (Modo == meAES) {
      DesencriptarAesEsc(Texto, p + 1, Ebcdic, Clave, n);
    }
    p += n;
    resultado += n;
  }
  ReescribirPrefijo(Texto);
  return resultado;
}

}  // namespace

int EncriptarMensaje(TModoEncripcion Modo, std::string& Texto, int Desde, std::string_view Clave, bool Ebcdic,
                     int Veces, int Long) {
  if (Long <= 0) {
    ReescribirPrefijo(Texto);
    return 0;
  }
  return RecorrerRegiones(Modo, Texto, Desde, Clave, Ebcdic, Veces, Long, true);
}

int DesencriptarMensaje(TModoEncripcion Modo, std::string& Texto, int Desde, std::string_view Clave,
                        bool Ebcdic, int Veces, int Long) {
  if (Long <= 0) return 0;
  return RecorrerRegiones(Modo, Texto, Desde, Clave, Ebcdic, Veces, Long, false);
}

void InstalarEncripcionMensajes() {
  EncriptarMensajeProc = EncriptarMensajeHook;
  DesencriptarMensajeProc = DesencriptarMensajeHook;
}

}  // namespace brevik
