// The platform's field encodings and code vocabulary.
//
// Fixed-width platform messages carry numbers with implied decimals and a sign
// style, dates "yymmdd"/"yyyymmdd", times "hhnn"/"hhnnss", participant codes
// and message keys; the routines below write and read each of them. All of
// them are free functions without state, apart from the EBCDIC tables (the
// overpunch characters go through them) and the three hooks of the vocabulary.
//
// Writers never cut a value: a number that does not fit its field, sign
// included, raises rtl::EConvertError. Readers raise rtl::EConvertError on
// text that is not a number or not a valid time; dates never raise.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/DateTime.h"

namespace common {

// ---- Signs ------------------------------------------------------------------

// How a sign is put into a digit field.
enum TSignStyle : std::uint8_t {
  ssDefault = 0,      // replaced by the unit default before use
  ssNormal = 1,       // negative: "-" in front; positive: nothing
  ssSymbolLeft = 2,   // "-" or "+" in front
  ssSymbolRight = 3,  // "-" or "+" at the end
  ssCOBOLNormal = 4,  // negative: last digit overpunched; positive: nothing
  ssCOBOLLeft = 5,    // first digit overpunched, either sign
  ssCOBOLRight = 6,   // last digit overpunched, either sign
};

constexpr TSignStyle DefaultVORTENFloatSignStyle = ssCOBOLNormal;
constexpr TSignStyle DefaultVORTENIntSignStyle = ssCOBOLNormal;

// The class of one character of a numeric field.
enum TSignType : std::uint8_t {
  stUnknown = 0,
  stDigitPositive = 1,  // "0".."9"
  stPositive = 2,       // "+"
  stNegative = 3,       // "-"
  stPointPositive = 4,  // "."
  stCOBOLPositive = 5,  // EBCDIC code in C0..C9
  stCOBOLNegative = 6,  // EBCDIC code in D0..D9
};

// Overpunch zones, EBCDIC code points.
constexpr unsigned char Ebcdic0Pos = 0xC0;
constexpr unsigned char Ebcdic9Pos = 0xC9;
constexpr unsigned char Ebcdic0Neg = 0xD0;
constexpr unsigned char Ebcdic9Neg = 0xD9;

// The positive or negative overpunch character of a digit ("{" "A".."I",
// "}" "J".."R"); any other character is returned unchanged.
char DigitToCOBOLPositive(char C);
char DigitToCOBOLNegative(char C);

// Tested in this order: digit, "+", "-", ".", negative zone, positive zone.
TSignType SignType(char C);

// Splits one character into its digit and its sign ("+", "-", or "?" when C
// carries neither). Kind stUnknown means "take SignType(C)". An explicit "+"
// or "-" gives a blank Digit. Returns Sign != '?'.
bool ExtractCOBOLSign(TSignType Kind, char C, char& Digit, char& Sign);

// S with the sign put in by Style (ssDefault means DefaultVORTENIntSignStyle).
// The sign takes the place of a character and never lengthens the text. A
// "+" or "-" only takes a blank or a leading zero (at the end: only a blank);
// where there is none, no digit to overpunch or an unknown style,
// rtl::EConvertError is raised.
// An empty S is returned unchanged.
std::string AddSign(const std::string& S, bool Negative, TSignStyle Style);

// Takes the sign off a numeric text: a leading or trailing "+"/"-" is
// removed, an overpunch character becomes its digit. False (S untouched) when
// the ends of S carry no recognisable sign or digit, or S is empty.
bool ExtractSign(std::string& S, char& Sign);

// ---- Numbers ----------------------------------------------------------------

// The decimal digits of |Value|, zero-padded on the left to Width when Width
// > 0, with the sign of Style (ssDefault: DefaultVORTENIntSignStyle). With
// ssSymbolRight the last position is kept for the sign. Raises
// rtl::EConvertError when the digits and the sign do not fit in Width.
std::string IntToVORTEN(int Width, TSignStyle Style, std::int64_t Value);

// Trimmed S without its sign, as a decimal integer; an empty S gives 0.
// Raises rtl::EConvertError on anything else than digits and a sign.
std::int64_t VORTENToInt(const std::string& S);

// |Value| rounded half away from zero to DecDigits decimals, taken from the
// value's shortest exact decimal form (2.675 gives 2.68).
// Not Trimmed: IntDigits + DecDigits digits with implied decimals, zero-padded
// on the left; raises rtl::EConvertError when the value does not fit. With
// ssSymbolRight the sign takes the last decimal position, which must hold 0
// (with no decimals the last position is kept for it).
// Trimmed: right-aligned in IntDigits + DecDigits + 1 characters with an
// explicit "." and no trailing decimal zeros ("   12.5", "  12").
// Then the sign of Style (ssDefault: DefaultVORTENFloatSignStyle).
std::string FloatToVORTEN(std::uint8_t IntDigits, std::uint8_t DecDigits, TSignStyle Style, bool Trimmed,
                          long double Value);

// Trimmed S as a number. Without a "." in S (and HasPoint False) its last
// Decimals characters are the decimals; a shorter text is padded with zeros
// ("5" with 2 decimals is 0.05). The point is always ".", whatever the
// process's decimal separator. An empty S gives 0; raises rtl::EConvertError
// on text that is not a number.
long double VORTENToFloat(const std::string& S, int Decimals, bool HasPoint);

// ---- Dates and times --------------------------------------------------------

// "yyyymmdd" (LongYear) or "yymmdd"; the zero date gives all zeros.
std::string DateToVORTEN(bool LongYear, rtl::TDateTime Date);
// Trimmed "yyyymmdd" or "yymmdd" (yy > 90 is 19yy, else 20yy). Anything
// malformed, a zero part or a date that does not exist gives 0; never raises.
rtl::TDateTime VORTENToDate(const std::string& S);

// "hhnnss" (WithSeconds) or "hhnn"; zero gives all zeros.
std::string TimeToVORTEN(bool WithSeconds, rtl::TDateTime Time);
// "hhnn", "hhnnss" or "hhnnss" + hundredths (not trimmed); each pair that is
// not a number reads 0; other lengths give 0. Raises rtl::EConvertError on a
// time that does not exist.
rtl::TDateTime VORTENToTime(const std::string& S);

// ---- Participant codes ------------------------------------------------------

using TCodigoAgente = std::string;    // at most 3 characters
using TCodigoOperador = std::string;  // at most 2 characters

// The first 3 (2) characters of the trimmed S, or Default when it is empty.
TCodigoAgente StrToCodigoAgente(const std::string& S, const TCodigoAgente& Default);
TCodigoOperador StrToCodigoOperador(const std::string& S, const TCodigoOperador& Default);
std::string CodigoAgenteToStr(const TCodigoAgente& Code);
std::string CodigoOperadorToStr(const TCodigoOperador& Code);

// The sender or addressee of a message: market, agent, operator.
struct TMAO {
  char Mercado = ' ';
  TCodigoAgente Agente;
  TCodigoOperador Operador;
};

inline const TMAO MAOVacio{' ', "000", "00"};

// Six characters: blanks for an empty MAO, else Mercado + Agente in 3 + Operador in 2.
std::string MAOToStr(const TMAO& MAO);
TMAO StrToMAO(const std::string& S);
bool EsMAOVacio(const TMAO& MAO);

// ---- Species ----------------------------------------------------------------

using TEspecie = std::string;  // at most 15 characters

struct TEspecieExt {
  TEspecie Especie;
  std::int32_t PlazoVuelta = 0;
};

inline const TEspecie EspecieVacia;
inline const TEspecieExt EspecieExtVacia{};

bool EspecieEstaVacia(const TEspecie& Especie);
bool EspeciesSonIguales(const TEspecie& A, const TEspecie& B);
// The negotiation type: the first character, blank for an empty species.
char ObtenerTipoNego(const TEspecie& Especie);
void VaciarEspecie(TEspecie& Especie);
void VaciarEspecie(TEspecieExt& Especie);

// ---- Message keys -----------------------------------------------------------

// Date, time and sequence of a message.
struct TSecuenciaXAR {
  rtl::TDateTime Fecha;
  rtl::TDateTime Hora;  // time part only
  std::int32_t Secuencia = 0;
};

// The 17-character key "yymmdd" + "hhnnss" + the sequence in 5 digits (a
// longer sequence is kept whole).
std::string SecuenciaXAR(rtl::TDateTime Fecha, rtl::TDateTime Hora, std::int32_t Secuencia);
std::string SecuenciaXAR(const TSecuenciaXAR& Registro);
// An 11-character key "yymmdd" + sequence becomes the 17-character form with
// time "000000"; any other text is returned unchanged.
std::string FechaSecToFechaHoraSec(const std::string& Key);
// Splits an 11- or 17-character key; any other length gives all zeros.
TSecuenciaXAR ObtenerRegistroSecuenciaXAR(const std::string& Key);

// ---- Operation codes --------------------------------------------------------

enum TModalidadTitulo : std::uint8_t { tmtIndefinido = 0, tmtAnticipado = 1, tmtVencido = 2 };
inline constexpr const char* StrModalidad[3] = {"Ninguna", "Anticipado", "Vencido"};

enum TDueniosCAP : std::uint8_t {
  dcNone = 0,
  dcGrupoEconomico = 1,
  dcElQueIngresa = 2,
  dcClienteAsociado = 3
};

// Hooks an application may install (none is installed by default). Install
// them at start-up, before other threads use the routines below.
using TRegistroDelimitadoProc = void (*)(int Code, bool& Delimitado);
using TLayoutDelimitadoProc = void (*)(int Code, char Rechazo, bool& Delimitado);
using TDescripcionRechazoLayoutProc = void (*)(char Rechazo, std::string& Texto);
extern TRegistroDelimitadoProc RegistroDelimitadoProc;
extern TLayoutDelimitadoProc LayoutDelimitadoProc;
extern TDescripcionRechazoLayoutProc DescripcionRechazoLayoutProc;

// 701, 703, 801, 803.
bool EsUnIncDecCartera(int Code);
// Operations of a previous day.
bool EsOperacionDeAyer(int Code);
// 3000 + Code for the codes that carry additional information, else Code.
int CodigoInfoAdicional(int Code);

// The Spanish description of a message code (Windows-1252), or "Operación "
// + the code in 4 digits.
std::string DescripcionOperacion(int Code);
// The text of a layout's result character, "." appended; Contra fills the
// counterpart of "2". An unknown character is given between double quotes.
std::string DescripcionRechazoLayout(char Rechazo, const std::string& Contra);

// Below code 9970 the answer of the installed hook; False otherwise.
bool EsRegistroDelimitado(int Code);
bool EsLayoutDelimitado(int Code, char Rechazo);

TModalidadTitulo CharToModalidadTitulo(char C);
char ModalidadTituloToChar(TModalidadTitulo M);
TDueniosCAP CharToDuenioCAP(char C);
char DuenioCAPToChar(TDueniosCAP D);

// ---- Published implementations ----------------------------------------------

// An object that offers interfaces by identifier (the identifier's text, e.g.
// "{9FEFB3D1-E279-4599-9116-7175A5A82E41}").
class TModuloImplementador {
 public:
  virtual ~TModuloImplementador() = default;
  // The object as the interface IID, or nullptr when it does not implement it.
  virtual void* Implementacion(const std::string& IID) = 0;
};

// Registers Modulo as the published implementation of IID (nullptr removes
// it). The registry does not own Modulo. Thread-safe.
void PublicarImplementacion(const std::string& IID, TModuloImplementador* Modulo);
// Adds (or removes) a module of the application, searched in the order added.
void RegistrarModulo(TModuloImplementador* Modulo);
void QuitarModulo(TModuloImplementador* Modulo);

// The module published for IID, or nullptr.
TModuloImplementador* BuscarImplementacionPublicada(const std::string& IID);
// The published module, else the first registered module that implements IID,
// else nullptr.
TModuloImplementador* BuscarImplementacion(const std::string& IID);

}  // namespace common
