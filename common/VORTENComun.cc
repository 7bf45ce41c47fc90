#include "common/VORTENComun.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "common/Ebcdic.h"
#include "common/StrTools.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace common {
namespace {

bool EsDigito(char c) {
  return c >= '0' && c <= '9';
}

bool SoloDigitos(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!EsDigito(c)) return false;
  }
  return true;
}

[[noreturn]] void NoCabe(const std::string& Valor, int Posiciones) {
  throw rtl::EConvertError("El valor " + Valor + " no cabe en un campo de " + std::to_string(Posiciones) +
                           " posiciones");
}

[[noreturn]] void SinLugarParaSigno(const std::string& S) {
  throw rtl::EConvertError("No hay lugar para el signo en '" + S + "'");
}

[[noreturn]] void EnteroInvalido(const std::string& S) {
  throw rtl::EConvertError("'" + S + "' is not a valid integer value");
}

[[noreturn]] void FlotanteInvalido(const std::string& S) {
  throw rtl::EConvertError("'" + S + "' is not a valid floating point value");
}

// A "+" or "-" in front: into the last leading blank, or over a leading zero
// that another digit follows.
void SimboloIzquierda(std::string& S, char Simbolo) {
  if (S[0] == ' ') {
    std::size_t primero = S.find_first_not_of(' ');
    if (primero == std::string::npos) SinLugarParaSigno(S);
    S[primero - 1] = Simbolo;
  } else if (S[0] == '0' && S.size() > 1 && EsDigito(S[1])) {
    S[0] = Simbolo;
  } else {
    SinLugarParaSigno(S);
  }
}

// A "+" or "-" at the end: only into a trailing blank.
void SimboloDerecha(std::string& S, char Simbolo) {
  if (S.back() != ' ') SinLugarParaSigno(S);
  S.back() = Simbolo;
}

void Sobreimprimir(std::string& S, bool Primero, bool Negativo) {
  std::size_t i = Primero ? S.find_first_of("0123456789") : S.find_last_of("0123456789");
  if (i == std::string::npos) SinLugarParaSigno(S);
  S[i] = Negativo ? DigitToCOBOLNegative(S[i]) : DigitToCOBOLPositive(S[i]);
}

bool SimboloAdelante(TSignStyle Style, bool Negativo) {
  return Style == ssSymbolLeft || (Style == ssNormal && Negativo);
}

// The decimal digits of |Value| rounded half away from zero to Decimales,
// taken from the shortest text that reads back as the same value: that of a
// double when the value is one, else that of the long double.
void Redondear(long double Valor, int Decimales, std::string& Enteros, std::string& Fraccion) {
  // The longest fixed form of a long double has under 5000 integer digits.
  static thread_local std::array<char, 6000> buf;
  const double d = static_cast<double>(Valor);
  std::to_chars_result r =
      static_cast<long double>(d) == Valor
          ? std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed)
          : std::to_chars(buf.data(), buf.data() + buf.size(), Valor, std::chars_format::fixed);
  std::string texto(buf.data(), r.ptr);
  std::size_t punto = texto.find('.');
  Enteros = texto.substr(0, punto);
  Fraccion = punto == std::string::npos ? std::string() : texto.substr(punto + 1);
  if (Fraccion.size() <= static_cast<std::size_t>(Decimales)) {
    Fraccion.resize(Decimales, '0');
    return;
  }
  const bool arriba = Fraccion[Decimales] >= '5';
  Fraccion.resize(Decimales);
  if (!arriba) return;
  std::string todo = Enteros + Fraccion;
  int i = static_cast<int>(todo.size()) - 1;
  for (; i >= 0 && todo[i] == '9'; --i) todo[i] = '0';
  if (i >= 0) {
    ++todo[i];
  } else {
    todo.insert(todo.begin(), '1');
  }
  Enteros = todo.substr(0, todo.size() - Decimales);
  Fraccion = todo.substr(todo.size() - Decimales);
}

// Shortest text of a value for error messages.
std::string TextoValor(long double Valor) {
  char buf[64];
  const double d = static_cast<double>(Valor);
  std::to_chars_result r = static_cast<long double>(d) == Valor ? std::to_chars(buf, buf + sizeof buf, d)
                                                                : std::to_chars(buf, buf + sizeof buf, Valor);
  return std::string(buf, r.ptr);
}

}  // namespace

// ---- Signs --------------------------------------------------------------------

char DigitToCOBOLPositive(char C) {
  if (!EsDigito(C)) return C;
  return EbcdicCharToAscii(static_cast<char>(Ebcdic0Pos + (C - '0')));
}

char DigitToCOBOLNegative(char C) {
  if (!EsDigito(C)) return C;
  return EbcdicCharToAscii(static_cast<char>(Ebcdic0Neg + (C - '0')));
}

TSignType SignType(char C) {
  if (EsDigito(C)) return stDigitPositive;
  if (C == '+') return stPositive;
  if (C == '-') return stNegative;
  if (C == '.') return stPointPositive;
  const unsigned char e = static_cast<unsigned char>(AsciiCharToEbcdic(C));
  if (e >= Ebcdic0Neg && e <= Ebcdic9Neg) return stCOBOLNegative;
  if (e >= Ebcdic0Pos && e <= Ebcdic9Pos) return stCOBOLPositive;
  return stUnknown;
}

bool ExtractCOBOLSign(TSignType Kind, char C, char& Digit, char& Sign) {
  if (Kind == stUnknown) Kind = SignType(C);
  const unsigned char e = static_cast<unsigned char>(AsciiCharToEbcdic(C));
  switch (Kind) {
    case stDigitPositive:
    case stPointPositive:
      Digit = C;
      Sign = '+';
      break;
    case stPositive:
    case stNegative:
      Digit = ' ';
      Sign = C;
      break;
    case stCOBOLPositive:
      Digit = static_cast<char>('0' + (e - Ebcdic0Pos));
      Sign = '+';
      break;
    case stCOBOLNegative:
      Digit = static_cast<char>('0' + (e - Ebcdic0Neg));
      Sign = '-';
      break;
    default:
      Digit = C;
      Sign = '?';
      break;
  }
  return Sign != '?';
}

std::string AddSign(const std::string& S, bool Negative, TSignStyle Style) {
  if (S.empty()) return S;
  if (Style == ssDefault) Style = DefaultVORTENIntSignStyle;
  std::string r = S;
  const char simbolo = Negative ? '-' : '+';
  switch (Style) {
    case ssNormal:
      if (Negative) SimboloIzquierda(r, '-');
      break;
    case ssSymbolLeft:
      SimboloIzquierda(r, simbolo);
      break;
    case ssSymbolRight:
      SimboloDerecha(r, simbolo);
      break;
    case ssCOBOLNormal:
      if (Negative) Sobreimprimir(r, false, true);
      break;
    case ssCOBOLLeft:
      Sobreimprimir(r, true, Negative);
      break;
    case ssCOBOLRight:
      Sobreimprimir(r, false, Negative);
      break;
    default:
      // An unknown style would drop the sign of a negative value.
      throw rtl::EConvertError("Estilo de signo desconocido: " + std::to_string(static_cast<int>(Style)));
  }
  return r;
}

bool ExtractSign(std::string& S, char& Sign) {
  if (S.empty()) return false;
  const TSignType ultimo = SignType(S.back());
  if (ultimo == stUnknown) return false;
  char digito;
  if (ultimo == stDigitPositive || ultimo == stPointPositive) {
    const TSignType primero = SignType(S.front());
    if (primero == stUnknown) return false;
    if (primero == stPointPositive) {
      Sign = '+';
      return true;
    }
    ExtractCOBOLSign(primero, S.front(), digito, Sign);
    if (digito == ' ') {
      S.erase(0, 1);
    } else {
      S.front() = digito;
    }
    return true;
  }
  ExtractCOBOLSign(ultimo, S.back(), digito, Sign);
  if (digito == ' ') {
    S.pop_back();
  } else {
    S.back() = digito;
  }
  return true;
}

// ---- Numbers ----------------------------------------------------------------

std::string IntToVORTEN(int Width, TSignStyle Style, std::int64_t Value) {
  if (Style == ssDefault) Style = DefaultVORTENIntSignStyle;
  const bool negativo = Value < 0;
  const std::uint64_t absoluto =
      negativo ? ~static_cast<std::uint64_t>(Value) + 1 : static_cast<std::uint64_t>(Value);
  const std::string digitos = std::to_string(absoluto);
  const bool adelante = SimboloAdelante(Style, negativo);
  const bool atras = Style == ssSymbolRight;
  std::string texto;
  if (Width > 0) {
    const std::size_t lugar = static_cast<std::size_t>(Width) - (adelante || atras ? 1 : 0);
    if (digitos.size() > lugar) NoCabe(std::to_string(Value), Width);
    texto = std::string(Width - (atras ? 1 : 0) - digitos.size(), '0') + digitos + (atras ? " " : "");
  } else {
    texto = (adelante ? " " : "") + digitos + (atras ? " " : "");
  }
  return AddSign(texto, negativo, Style);
}

std::int64_t VORTENToInt(const std::string& S) {
  std::string t = rtl::Trim(S);
  if (t.empty()) return 0;
  char signo;
  if (!ExtractSign(t, signo) || !SoloDigitos(t)) EnteroInvalido(S);
  std::int64_t v;
  if (!rtl::TryStrToInt64(signo == '-' ? "-" + t : t, v)) EnteroInvalido(S);
  return v;
}

std::string FloatToVORTEN(std::uint8_t IntDigits, std::uint8_t DecDigits, TSignStyle Style, bool Trimmed,
                          long double Value) {
  if (Style == ssDefault) Style = DefaultVORTENFloatSignStyle;
  const int ancho = IntDigits + DecDigits;
  if (!std::isfinite(Value)) NoCabe(TextoValor(Value), ancho);
  const bool negativo = Value < 0;
  const bool adelante = SimboloAdelante(Style, negativo);
  const bool atras = Style == ssSymbolRight;
  std::string enteros, fraccion;
  Redondear(std::fabs(Value), DecDigits, enteros, fraccion);
  std::string texto;
  if (!Trimmed) {
    std::string digitos = enteros + fraccion;
    digitos.erase(0, std::min(digitos.find_first_not_of('0'), digitos.size() - 1));
    std::size_t lugar = ancho;
    if (adelante || (atras && DecDigits == 0)) lugar = ancho > 0 ? ancho - 1 : 0;
    if (digitos.size() > lugar) NoCabe(TextoValor(Value), ancho);
    texto = std::string(lugar - digitos.size(), '0') + digitos;
    if (adelante) texto.insert(0, "0");
    if (atras) {
      // Readers count the sign among the decimals: it stands in the last
      // decimal position, which must not hold a significant digit.
      if (DecDigits > 0) {
        if (texto.back() != '0') NoCabe(TextoValor(Value), ancho);
        texto.back() = ' ';
      } else {
        texto += ' ';
      }
    }
  } else {
    texto = DecDigits > 0 ? enteros + "." + fraccion : enteros;
    if (texto.size() < static_cast<std::size_t>(ancho + 1)) texto.insert(0, ancho + 1 - texto.size(), ' ');
    if (DecDigits > 0) {
      texto.erase(texto.find_last_not_of('0') + 1);
      if (texto.back() == '.') texto.pop_back();
    }
    if (adelante && texto[0] != ' ') texto.insert(0, " ");
    if (atras) texto += ' ';
  }
  return AddSign(texto, negativo, Style);
}

long double VORTENToFloat(const std::string& S, int Decimals, bool HasPoint) {
  std::string t = rtl::Trim(S);
  if (t.empty()) return 0;
  if (!HasPoint && t.find('.') != std::string::npos) HasPoint = true;
  const std::size_t delante = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (!HasPoint && Decimals > 0 && t.size() > delante) {
    // Pad short texts with zeros (after a leading "+" or "-") so that the
    // decimals keep their value: "5" with 2 decimals is 0.05.
    const std::size_t cuerpo = t.size() - delante;
    const std::size_t minimo = static_cast<std::size_t>(Decimals) + 1;
    if (cuerpo < minimo) t.insert(delante, minimo - cuerpo, '0');
    t.insert(t.size() - Decimals, ".");
  }
  char signo;
  if (!ExtractSign(t, signo)) FlotanteInvalido(S);
  // Digits with at most one point, at least one digit.
  bool punto = false, digito = false;
  for (char c : t) {
    if (c == '.' && !punto) {
      punto = true;
    } else if (EsDigito(c)) {
      digito = true;
    } else {
      FlotanteInvalido(S);
    }
  }
  if (!digito) FlotanteInvalido(S);
  long double v = 0;
  std::from_chars_result r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) FlotanteInvalido(S);
  return signo == '-' ? -v : v;
}

// ---- Dates and times --------------------------------------------------------

std::string DateToVORTEN(bool LongYear, rtl::TDateTime Date) {
  if (Date == 0) return LongYear ? "00000000" : "000000";
  return rtl::FormatDateTime(LongYear ? "yyyymmdd" : "yymmdd", Date);
}

rtl::TDateTime VORTENToDate(const std::string& S) {
  const std::string t = rtl::Trim(S);
  int anio, mes, dia;
  if (t.size() == 8) {
    anio = rtl::StrToIntDef(t.substr(0, 4), 0);
    mes = rtl::StrToIntDef(t.substr(4, 2), 0);
    dia = rtl::StrToIntDef(t.substr(6, 2), 0);
  } else if (t.size() == 6) {
    const int yy = rtl::StrToIntDef(t.substr(0, 2), -1);
    // A two-digit year 00 is 2000; only a part that is not a number is refused.
    anio = yy < 0 ? 0 : (yy > 90 ? 1900 + yy : 2000 + yy);
    mes = rtl::StrToIntDef(t.substr(2, 2), 0);
    dia = rtl::StrToIntDef(t.substr(4, 2), 0);
  } else {
    return 0;
  }
  rtl::TDateTime fecha;
  if (anio <= 0 || mes <= 0 || dia <= 0 || !rtl::TryEncodeDate(anio, mes, dia, fecha)) return 0;
  return fecha;
}

std::string TimeToVORTEN(bool WithSeconds, rtl::TDateTime Time) {
  if (Time == 0) return WithSeconds ? "000000" : "0000";
  return rtl::FormatDateTime(WithSeconds ? "hhnnss" : "hhnn", Time);
}

rtl::TDateTime VORTENToTime(const std::string& S) {
  if (S.size() != 4 && S.size() != 6 && S.size() != 8) return 0;
  auto par = [&S](std::size_t i) { return i + 2 <= S.size() ? rtl::StrToIntDef(S.substr(i, 2), 0) : 0; };
  return rtl::EncodeTime(par(0), par(2), par(4), par(6) * 10);
}

// ---- Participant codes ------------------------------------------------------

TCodigoAgente StrToCodigoAgente(const std::string& S, const TCodigoAgente& Default) {
  const std::string t = rtl::Trim(S);
  return t.empty() ? Default : t.substr(0, 3);
}

TCodigoOperador StrToCodigoOperador(const std::string& S, const TCodigoOperador& Default) {
  const std::string t = rtl::Trim(S);
  return t.empty() ? Default : t.substr(0, 2);
}

std::string CodigoAgenteToStr(const TCodigoAgente& Code) {
  return Code;
}
std::string CodigoOperadorToStr(const TCodigoOperador& Code) {
  return Code;
}

std::string MAOToStr(const TMAO& MAO) {
  if (EsMAOVacio(MAO)) return std::string(6, ' ');
  return MAO.Mercado + LJustify(MAO.Agente, 3) + LJustify(MAO.Operador, 2);
}

TMAO StrToMAO(const std::string& S) {
  if (S.empty()) return MAOVacio;
  TMAO r;
  r.Mercado = S[0];
  r.Agente = StrToCodigoAgente(S.size() > 1 ? S.substr(1, 3) : std::string(), "000");
  r.Operador = StrToCodigoOperador(S.size() > 4 ? S.substr(4, 2) : std::string(), "00");
  return r;
}

bool EsMAOVacio(const TMAO& MAO) {
  return (MAO.Mercado == '\0' || MAO.Mercado == ' ') && MAO.Agente <= "000" && MAO.Operador == "00";
}

// ---- Species ----------------------------------------------------------------

bool EspecieEstaVacia(const TEspecie& Especie) {
  return rtl::Trim(Especie).empty();
}
bool EspeciesSonIguales(const TEspecie& A, const TEspecie& B) {
  return A == B;
}
char ObtenerTipoNego(const TEspecie& Especie) {
  return EspecieEstaVacia(Especie) ? ' ' : Especie[0];
}
void VaciarEspecie(TEspecie& Especie) {
  Especie.clear();
}

void VaciarEspecie(TEspecieExt& Especie) {
  Especie.Especie.clear();
  Especie.PlazoVuelta = 0;
}

// ---- Message keys -----------------------------------------------------------

std::string SecuenciaXAR(rtl::TDateTime Fecha, rtl::TDateTime Hora, std::int32_t Secuencia) {
  return DateToVORTEN(false, Fecha) + TimeToVORTEN(true, Hora) + IntToStr(Secuencia, 5);
}

std::string SecuenciaXAR(const TSecuenciaXAR& Registro) {
  return SecuenciaXAR(Registro.Fecha, Registro.Hora, Registro.Secuencia);
}

std::string FechaSecToFechaHoraSec(const std::string& Key) {
  if (Key.size() != 11) return Key;
  return Key.substr(0, 6) + "000000" + Key.substr(6);
}

TSecuenciaXAR ObtenerRegistroSecuenciaXAR(const std::string& Key) {
  TSecuenciaXAR r;
  if (Key.size() == 11) {
    r.Fecha = VORTENToDate(Key.substr(0, 6));
    r.Secuencia = rtl::StrToIntDef(Key.substr(6, 5), 0);
  } else if (Key.size() == 17) {
    r.Fecha = VORTENToDate(Key.substr(0, 6));
    r.Hora = VORTENToTime(Key.substr(6, 6));
    r.Secuencia = rtl::StrToIntDef(Key.substr(12, 5), 0);
  }
  return r;
}

// ---- Operation codes --------------------------------------------------------

TRegistroDelimitadoProc RegistroDelimitadoProc = nullptr;
TLayoutDelimitadoProc LayoutDelimitadoProc = nullptr;
TDescripcionRechazoLayoutProc DescripcionRechazoLayoutProc = nullptr;

namespace {

struct Descripcion {
  int codigo;
  const char* texto;
};

// Sorted by code. Windows-1252 text.
constexpr Descripcion kDescripciones[] = {
    {-3, "Modificaci\xF3n de Orden Directa"},
    {-2, "Alta de Orden Directa"},
    {-1, "Compra y Venta d/Oferta"},
    {1, "Pelotita"},
    {2, "Sincronizaci\xF3n Hora"},
    {3, "Pelotita"},
    {10, "Cambio de datos"},
    {101, "Alta Oferta de Venta"},
    {102, "Baja Oferta de Venta"},
    {103, "Modif. Oferta de Venta"},
    {105, "Venta d/Oferta"},
    {108, "Alta Oferta de Cpa y Vta"},
    {109, "Baja de Ofertas"},
    {115, "Confirm. de Operac. de Vta"},
    {141, "Alta Oferta de Venta"},
    {142, "Baja Oferta de Venta"},
    {143, "Modif. Oferta de Venta"},
    {181, "Alta Orden de Venta"},
    {182, "Baja Orden de Venta"},
    {184, "Modif. Orden de Venta"},
    {188, "Alta Orden de Cpa y Vta"},
    {201, "Alta Oferta de Compra"},
    {202, "Baja Oferta de Compra"},
    {203, "Modif. Oferta de Compra"},
    {205, "Compra d/Oferta"},
    {215, "Confirm. de Operac. de Cpra"},
    {241, "Alta Oferta de Compra"},
    {242, "Baja Oferta de Compra"},
    {243, "Modif. Oferta de Compra"},
    {281, "Alta Orden de Compra"},
    {282, "Baja Orden de Compra"},
    {284, "Modif. Orden de Compra"},
    {301, "Venta de Hoy"},
    {302, "Baja Venta de Hoy"},
    {303, "Venta de Ayer"},
    {304, "Baja Venta de Ayer"},
    {305, "Boleto de Vta de Hoy"},
    {306, "Boleto de Vta de Ayer"},
    {321, "Brokeraje/Corretaje Vta de Hoy"},
    {323, "Brokeraje/Corretaje Vta de Ayer"},
    {401, "Compra de Hoy"},
    {402, "Baja Compra de Hoy"},
    {403, "Compra de Ayer"},
    {404, "Baja Compra de Ayer"},
    {405, "Boleto de Cpra de Hoy"},
    {406, "Boleto de Cpra de Ayer"},
    {421, "Brokeraje/Corretaje Cpa de Hoy"},
    {423, "Brokeraje/Corretaje Cpa de Ayer"},
    {500, "Solicitud Confirmaci\xF3n"},
    {506, "Votaci\xF3n de intenci\xF3n de anulaci\xF3n"},
    {510, "Confirmaci\xF3n"},
    {511, "Confirmaci\xF3n"},
    {516, "Respuesta de intenci\xF3n de anulaci\xF3n"},
    {560, "Simulaci\xF3n de Licitaci\xF3n"},
    {561, "Respuesta Simulaci\xF3n de Licitaci\xF3n"},
    {600, "Registro de Orden"},
    {601, "Alta de Orden"},
    {602, "Baja de Orden"},
    {603, "Modificaci\xF3n de Orden"},
    {606, "Asignaci\xF3n de Operador"},
    {701, "Inc. CP de Hoy"},
    {702, "Baja Inc. CP de Hoy"},
    {703, "Inc. CP de Ayer"},
    {704, "Baja Inc. CP de Ayer"},
    {705, "Boleto de Inc. CP de Hoy"},
    {706, "Boleto de Inc. CP de Ayer"},
    {801, "Dis. CP de Hoy"},
    {802, "Baja Dis. CP de Hoy"},
    {803, "Dis. CP de Ayer"},
    {804, "Baja Dis. CP de Ayer"},
    {805, "Boleto de Dis. CP de Hoy"},
    {806, "Boleto de Dis. CP de Ayer"},
    {808, "Cambio de Modalidad Operativa"},
    {809, "Baja de operaci\xF3n del tercero"},
    {1000, "ABM Ruedas"},
    {1010, "Visualizaci\xF3n ofertas contraparte"},
    {1011, "Visualizaci\xF3n ofertas contraparte"},
    {1201, "Alta de Instrucci\xF3n"},
    {1202, "Baja de Instrucci\xF3n"},
    {1301, "Derivaci\xF3n venta especie"},
    {1302, "Baja de deriv. vta especie"},
    {1305, "Derivaci\xF3n venta especie 3\xBA"},
    {1306, "Baja de deriv. vta especie 3\xBA"},
    {1401, "Derivaci\xF3n compra contravalor"},
    {1402, "Baja de deriv. cpra contravalor"},
    {1405, "Derivaci\xF3n compra contravalor 3\xBA"},
    {1406, "Baja de deriv. cpa contravalor 3\xBA"},
    {1501, "Dato de pizarra"},
    {1534, "Suscripci\xF3n Market Data"},
    {1900, "Solicitud de Cotizaci\xF3n"},
    {1910, "Env\xEDo de Cotizaci\xF3n"},
    {2101, "Actualizaci\xF3n de t\xEDtulo"},
    {2106, "Cambio de % de afectaci\xF3n de T\xEDtulos"},
    {2107, "Cambio de % de afectaci\xF3n de Clase"},
    {2201, "Cambio de datos Propios"},
    {2202, "Agentes conectados"},
    {2212, "Agentes conectados"},
    {3001, "Solicitud de confirmaci\xF3n"},
    {3005, "Respuesta de confirmaci\xF3n"},
    {3101, "Alta Oferta de Venta"},
    {3103, "Modif. Oferta de Venta"},
    {3105, "Venta d/Oferta"},
    {3108, "Alta Oferta de Cpa y Vta"},
    {3181, "Alta Orden de Venta"},
    {3184, "Modif. Orden de Venta"},
    {3188, "Alta Orden de Cpa y Vta"},
    {3197, "Item dato adicional"},
    {3198, "Consulta cartera a entregar"},
    {3199, "Item dato adicional"},
    {3201, "Alta Oferta de Compra"},
    {3203, "Modif. Oferta de Compra"},
    {3205, "Compra d/Oferta"},
    {3281, "Alta Orden de Compra"},
    {3284, "Modif. Orden de Compra"},
    {3298, "Consulta cartera a recibir"},
    {3301, "Venta de Hoy"},
    {3303, "Venta de Ayer"},
    {3321, "Brokeraje/Corretaje Vta de Hoy"},
    {3323, "Brokeraje/Corretaje Vta de Ayer"},
    {3401, "Compra de Hoy"},
    {3403, "Compra de Ayer"},
    {3421, "Brokeraje/Corretaje Cpa de Hoy"},
    {3423, "Brokeraje/Corretaje Cpa de Ayer"},
    {3510, "Confirmaci\xF3n"},
    {4429,
     "Monto Garant\xED"
     "a OTC"},
    {4620, "Solicitud de Actualizaci\xF3n de Cartera OCT"},
    {5100, "Mensaje al Operador"},
    {5101, "Respuesta mensaje"},
    {5105, "Envio de mensaje"},
    {5110, "Comando"},
    {5200, "Puja"},
    {6500, "ABM de Licitaci\xF3n"},
    {6501, "Cambio estado licitaci\xF3n"},
    {7000, "Env\xEDo de Login"},
    {7001, "Login"},
    {7002, "Cambio de clave"},
    {7003, "Oferta para relanzar"},
    {7007, "Cambio de Plazos/L\xEDmites"},
    {7008, "Habilitaci\xF3n de Giros"},
    {7009, "Cambio de L\xEDmites"},
    {7010, "Cambio de Plazos/L\xEDmites"},
    {7020, "Layout"},
    {7021, "Cambio de atributo de operaci\xF3n"},
    {7022, "Cambio de atributo de operaci\xF3n"},
    {7024, "Confirmaci\xF3n/Rechazo Operaci\xF3n por Cta"},
    {7025, "Asignaci\xF3n de 3ro de Operaci\xF3n por Cta"},
    {7027, "Operaci\xF3n de Novaci\xF3n"},
    {7028, "Operaci\xF3n de Novaci\xF3n"},
    {7100, "Verificaci\xF3n de Permisos"},
    {7210, "Cambio de L\xEDmites"},
    {7212, "Desafectaci\xF3n de L\xEDmites"},
    {7214, "Desafectaci\xF3n de L\xEDmites"},
    {7215, "Desafectaci\xF3n de L\xEDmites"},
    {7217,
     "Aprobaci\xF3n de Garant\xED"
     "a"},
    {7220, "Cambio de L\xEDmites"},
    {7230, "Cambio de L\xEDmites"},
    {7250, "Cambio de L\xEDmites"},
    {7260, "Cambio de L\xEDmites"},
    {7410, "L\xEDmites para Ofertas"},
    {7416, "Permisos Operaciones por Cta"},
    {7420, "Limites de ofertas por Comitentes"},
    {7422, "Limites de ofertas por Comitentes"},
    {7424, "Limites de ofertas por Comitentes"},
    {7701, "Operaci\xF3n de Recupero"},
    {7703, "Cambio de permisos"},
    {7806, "Pedido de Recupero de Operaci\xF3n"},
    {8101, "Resumen final"},
    {9110, "Refresh"},
    {9120, "Refresh de precios"},
    {9122, "Precios de Referencia"},
    {9123, "Precios de Referencia"},
    {9130, "Volumen"},
    {9141, "5 mejores precios"},
    {9901, "ABM Tablas"},
    {9920, "Desconexi\xF3n"},
    {9932, "Cartera de Traslados"},
    {9988, "Chequeo de L\xEDmites"},
    {9991, "Notificaci\xF3n"},
    {9992, "Pelotita PC"},
    {9995, "Novedad rueda"},
    {9996, "Fin Login"},
    {9997, "Conexi\xF3n"},
};

constexpr bool Ordenadas() {
  for (std::size_t i = 1; i < std::size(kDescripciones); ++i) {
    if (kDescripciones[i - 1].codigo >= kDescripciones[i].codigo) return false;
  }
  return true;
}
static_assert(Ordenadas());

template <std::size_t N>
bool EnLista(const int (&lista)[N], int Code) {
  return std::find(std::begin(lista), std::end(lista), Code) != std::end(lista);
}

}  // namespace

bool EsUnIncDecCartera(int Code) {
  static constexpr int kCodigos[] = {701, 703, 801, 803};
  return EnLista(kCodigos, Code);
}

bool EsOperacionDeAyer(int Code) {
  static constexpr int kCodigos[] = {303, 304, 323, 403,  404,  423,  703,
                                     704, 803, 804, 3303, 3323, 3403, 3423};
  return EnLista(kCodigos, Code);
}

int CodigoInfoAdicional(int Code) {
  static constexpr int kCodigos[] = {101, 103, 105, 108, 181, 184, 188, 201, 203, 205, 281,
                                     284, 301, 303, 321, 323, 401, 403, 421, 423, 510};
  return EnLista(kCodigos, Code) ? 3000 + Code : Code;
}

std::string DescripcionOperacion(int Code) {
  const Descripcion* fin = std::end(kDescripciones);
  const Descripcion* d = std::lower_bound(std::begin(kDescripciones), fin, Code,
                                          [](const Descripcion& a, int c) { return a.codigo < c; });
  if (d != fin && d->codigo == Code) return d->texto;
  return "Operaci\xF3n " + IntToStrZero(Code, 4);
}

std::string DescripcionRechazoLayout(char Rechazo, const std::string& Contra) {
  std::string texto;
  switch (Rechazo) {
    case '*':
      texto = "Con Error de L\xF3gica";
      break;
    case '1':
      texto = "Correcta y Confirmada desde Ofertas";
      break;
    case '2':
      texto = Contra.empty() ? "Correcta y Confirmada desde Operaciones"
                             : "Correcta y Confirmada desde Contraparte " + Contra;
      break;
    case '3':
    case '6':
      texto = "Correcta pero NO Confirmada por Agente";
      break;
    case '4':
    case '7':
      texto = "Correcta pero NO Confirmada en Tiempo";
      break;
    case '5':
      texto = "Correcta y Confirmada desde Operaciones";
      break;
    case '8':
      texto = "Autom\xE1tica por Cantidad/Monto Insuficiente";
      break;
    case '9':
      texto = "Fin de Transmisi\xF3n";
      break;
    case 'B':
      texto = "Correcta pero rechazada por Administrador";
      break;
    case 'E':
    case 'N':
      texto = "INCORRECTA";
      break;
    case 'H':
      texto = "Rechazada";
      break;
    case 'L':
      texto = "Rechazada por exceder alg\xFAn l\xEDmite propio";
      break;
    case 'O':
      texto = "Correcta pero debe confirmar sus datos";
      break;
    case 'P':
      texto = "Parcialmente Correcta";
      break;
    case 'R':
      texto = "Recibida";
      break;
    case 'S':
      texto = "Correcta";
      break;
    case 'T':
      texto = "Correcta, pasa a Votacion";
      break;
    case 'V':
      texto = "Password vencida";
      break;
    case 'Z':
      texto = "Rechazada por Contraparte";
      break;
    default:
      texto = std::string("\"") + Rechazo + '"';
      break;
  }
  if (DescripcionRechazoLayoutProc != nullptr) DescripcionRechazoLayoutProc(Rechazo, texto);
  if (!texto.empty()) texto += '.';
  return texto;
}

bool EsRegistroDelimitado(int Code) {
  bool r = false;
  if (Code < 9970 && RegistroDelimitadoProc != nullptr) RegistroDelimitadoProc(Code, r);
  return r;
}

bool EsLayoutDelimitado(int Code, char Rechazo) {
  bool r = false;
  if (Code < 9970 && LayoutDelimitadoProc != nullptr) LayoutDelimitadoProc(Code, Rechazo, r);
  return r;
}

TModalidadTitulo CharToModalidadTitulo(char C) {
  switch (C) {
    case '1':
      return tmtAnticipado;
    case '2':
      return tmtVencido;
    default:
      return tmtIndefinido;
  }
}

char ModalidadTituloToChar(TModalidadTitulo M) {
  switch (M) {
    case tmtAnticipado:
      return '1';
    case tmtVencido:
      return '2';
    default:
      return ' ';
  }
}

TDueniosCAP CharToDuenioCAP(char C) {
  switch (C) {
    case 'G':
      return dcGrupoEconomico;
    case 'C':
      return dcElQueIngresa;
    case 'X':
      return dcClienteAsociado;
    default:
      return dcNone;
  }
}

char DuenioCAPToChar(TDueniosCAP D) {
  switch (D) {
    case dcGrupoEconomico:
      return 'G';
    case dcElQueIngresa:
      return 'C';
    case dcClienteAsociado:
      return 'X';
    default:
      return ' ';
  }
}

// ---- Published implementations ----------------------------------------------

namespace {

// The lists are guarded by mutex.
struct Registro {
  rtl::TMutex mutex;
  std::vector<std::pair<std::string, TModuloImplementador*>> publicadas GUARDED_BY(mutex);
  std::vector<TModuloImplementador*> modulos GUARDED_BY(mutex);  // in the order added
};

Registro& ElRegistro() {
  static Registro r;
  return r;
}

}  // namespace

void PublicarImplementacion(const std::string& IID, TModuloImplementador* Modulo) {
  Registro& r = ElRegistro();
  rtl::TMutexLock lock(r.mutex);
  std::erase_if(r.publicadas, [&IID](const auto& p) { return p.first == IID; });
  if (Modulo != nullptr) r.publicadas.emplace_back(IID, Modulo);
}

void RegistrarModulo(TModuloImplementador* Modulo) {
  Registro& r = ElRegistro();
  rtl::TMutexLock lock(r.mutex);
  if (Modulo != nullptr && std::find(r.modulos.begin(), r.modulos.end(), Modulo) == r.modulos.end()) {
    r.modulos.push_back(Modulo);
  }
}

void QuitarModulo(TModuloImplementador* Modulo) {
  Registro& r = ElRegistro();
  rtl::TMutexLock lock(r.mutex);
  std::erase(r.modulos, Modulo);
  std::erase_if(r.publicadas, [Modulo](const auto& p) { return p.second == Modulo; });
}

TModuloImplementador* BuscarImplementacionPublicada(const std::string& IID) {
  Registro& r = ElRegistro();
  rtl::TMutexLock lock(r.mutex);
  for (const auto& p : r.publicadas) {
    if (p.first == IID) return p.second;
  }
  return nullptr;
}

TModuloImplementador* BuscarImplementacion(const std::string& IID) {
  if (TModuloImplementador* m = BuscarImplementacionPublicada(IID)) return m;
  Registro& r = ElRegistro();
  rtl::TMutexLock lock(r.mutex);
  for (TModuloImplementador* m : r.modulos) {
    if (m->Implementacion(IID) != nullptr) return m;
  }
  return nullptr;
}

}  // namespace common
