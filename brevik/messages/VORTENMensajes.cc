/*
 * Reads and writes message bodies as typed fields, either fixed-width one after another or each
 * ended by ';', and builds the platform header on top of that stream. Every reader goes through
 * ReadBufferInterna, which records where the last field started, how many reads were tried and the
 * characters read. Every writer goes through WriteBufferInterna, which adds the ';' in delimited
 * style. TMensajeVORTEN always handles the 27-character header in the fixed style and switches to
 * delimited only when its code asks for it. It then calls the descendant hook, and TLogin and
 * TLayout add their bodies after the base call returns.
 */
#include "brevik/messages/VORTENMensajes.h"

#include <algorithm>

#include "common/AppTools.h"
#include "common/StrTools.h"
#include "common/Utiles.h"

namespace brevik {

namespace {

std::string Car(char C) {
  return std::string(1, C);
}

bool EsHex(char C) {
  return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
}

// Written in place of an empty last-sequence key, so the login body keeps its 17-character slot.
constexpr const char* SinClave = "00000000000000000";

}  // namespace

// ---- TVORTENStream ---------------------------------------------------------

void TVORTENStream::SetDataStyle(TVORTENStreamDataStyle Value) {
  // Setting the style it already has changes nothing.
  if (Value == FDataStyle) return;
  FDataStyle = Value;
  FPonerDelimitador = false;
}

// Scans from the current position up to the read limit, the smaller of SizeInt and Size. With no
// ';' it returns the limit, so a last field without a terminator runs to the end. Example: "AB;CD"
// at position 0 gives 2.
int64_t TVORTENStream::BuscarDelimitador() const {
  int64_t limite = std::min(SizeInt(), Size());
  const std::string& d = Datos();
  for (int64_t i = Position(); i < limite; ++i)
    if (d[static_cast<size_t>(i)] == ';') return i;
  return limite;
}

bool TVORTENStream::ReadBufferInterna(int Count, std::string& Buffer) {
  // The start position and the attempt counter are updated before any check, so a failed read is
  // still counted and reported.
  FReadPos = static_cast<int>(Position());
  ++FReadField;
  int64_t limite = std::min(SizeInt(), Size());
  bool ok;
  if (FDataStyle == sdsFixedSize) {
    // Fixed style fails when fewer than Count characters remain. It moves to the limit so that
    // every later read fails too.
    if (limite - Position() < Count) {
      SetPosition(limite);
      Buffer.clear();
      ok = false;
    } else {
      // A negative Count reads nothing but still succeeds.
      Buffer = Read(std::max(Count, 0));
      ok = true;
    }
  } else {
    int64_t delimitador = BuscarDelimitador();
    // Delimited style takes at most Count characters of the field, and the rest is dropped.
    // Example: "12345;X" with Count 3 reads "123" and leaves the position at 6. An empty field ";"
    // gives n = 0, so the read fails and the caller returns its Default.
    int64_t n = std::min<int64_t>(Count, delimitador - Position());
    Buffer = n > 0 ? Read(n) : std::string();
    // Past the delimiter, so that the next field starts after it.
    SetPosition(std::min(delimitador + 1, limite));
    ok = n > 0;
  }
  // Cleared on failure, so callers can tell a missing field from a present one by whether this
  // buffer is empty.
  FReadFieldBuffer = ok ? Buffer : std::string();
  return ok;
}

void TVORTENStream::WriteBufferInterna(std::string_view Bytes) {
  Write(Bytes);
  // Every field gets its ';', even an empty one, so the reader can count fields by position.
  if (FDataStyle == sdsDelimited) Write(";");
}

char TVORTENStream::ReadChar(char Default) {
  std::string b;
  return ReadBufferInterna(1, b) ? b[0] : Default;
}

bool TVORTENStream::ReadBoolean(bool Default) {
  std::string b;
  // A blank character counts as missing, like an absent field.
  if (!ReadBufferInterna(1, b) || b[0] == ' ') return Default;
  return common::StrToBoolean(b, false);
}

std::string TVORTENStream::ReadString(int Len, const std::string& Default) {
  std::string b;
  return ReadBufferInterna(Len, b) ? b : Default;
}

int64_t TVORTENStream::ReadInteger(int Len, int64_t Default) {
  // Trimming lets a padded fixed field such as "  12" parse. An all-blank field gives Default.
  std::string s = rtl::Trim(ReadString(Len, ""));
  if (s.empty()) return Default;
  return common::VORTENToInt(s);
}

int64_t TVORTENStream::ReadHexInteger(int Len, int64_t Default) {
  std::string s = ReadString(Len, "");
  if (s.empty()) return Default;
  // More than 16 digits cannot fit in 64 bits, so such text is rejected together with any non-hex
  // character. The cast keeps the bit pattern of the unsigned value.
  if (s.size() > 16 || !std::all_of(s.begin(), s.end(), EsHex)) return -1;
  uint64_t v = std::stoull(s, nullptr, 16);
  return static_cast<int64_t>(v);
}

rtl::TDateTime TVORTENStream::ReadDate(int Len, rtl::TDateTime Default) {
  std::string s;
  if (FDataStyle == sdsFixedSize) {
    s = ReadString(Len, "");
  } else {
    // Delimited dates travel as plain integers, which lose their leading zeros, so the digits are
    // padded back to Len. Example: 10524 becomes "010524" for Len 6. A zero date is written as an
    // empty field, so it reads back as Default.
    int64_t v = ReadInteger(8, -1);
    if (v >= 0) {
      s = rtl::IntToStr(v);
      if (s.size() < 8) s = common::InsertCeros(s, Len);
    }
  }
  if (s.empty()) return Default;
  return common::VORTENToDate(s);
}

rtl::TDateTime TVORTENStream::ReadTime(int Len, rtl::TDateTime Default) {
  std::string s;
  if (FDataStyle == sdsFixedSize) {
    s = ReadString(Len, "");
  } else {
    int64_t v = ReadInteger(Len, -1);
    // As with dates, the integer form drops leading zeros, and they are restored to Len digits.
    if (v >= 0) s = common::InsertCeros(rtl::IntToStr(v), Len);
  }
  if (s.empty()) return Default;
  return common::VORTENToTime(s);
}

long double TVORTENStream::ReadFloat(int Len, int Decimales, long double Default) {
  bool delimitado = FDataStyle == sdsDelimited;
  // Delimited style allows two characters more than Len. It matches the form WriteFloat produces
  // with its delimited flag set, and tells VORTENToFloat which form it is parsing.
  std::string s = ReadString(delimitado ? Len + 2 : Len, "");
  if (s.empty()) return Default;
  return common::VORTENToFloat(s, Decimales, delimitado);
}

std::string TVORTENStream::ReadFechaHoraSec() {
  // The fixed style carries the key as 17 raw characters. The delimited style carries three
  // fields, date, time and sequence, which are joined back into the key.
  if (FDataStyle == sdsFixedSize) return ReadString(17, "");
  rtl::TDateTime fecha = ReadDate(6, rtl::TDateTime());
  rtl::TDateTime hora = ReadTime(6, rtl::TDateTime());
  int64_t secuencia = ReadInteger(5, 0);
  return common::SecuenciaXAR(fecha, hora, static_cast<int32_t>(secuencia));
}

bool TVORTENStream::EOSL(char Car, int Len) {
  if (EOS()) return true;
  int64_t p = Position();
  std::string b;
  // Peeks with a real read and then restores the position. The read counter, ReadPos and
  // ReadFieldBuffer still change.
  bool ok = ReadBufferInterna(Len, b);
  SetPosition(p);
  return ok && b == std::string(static_cast<size_t>(std::max(Len, 0)), Car);
}

void TVORTENStream::WriteString(const std::string& S, int Width, char Filler) {
  std::string t;
  // Delimited fields are trimmed rather than padded, because the ';' marks their end. A Width of 0
  // leaves the text as it stands.
  if (FDataStyle == sdsDelimited)
    t = rtl::Trim(S);
  else if (Width > 0)
    t = common::LPad(S, Width, Filler);
  else
    t = S;
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  WriteBufferInterna(t);
}

void TVORTENStream::WriteInteger(int Width, int64_t Value) {
  // In delimited style a zero is written as an empty field and other values carry no width. The
  // reader then returns its Default for the zero.
  if (FDataStyle == sdsFixedSize)
    WriteString(common::IntToVORTEN(Width, VORTENIntSignStyle, Value), 0, ' ');
  else
    WriteString(Value == 0 ? std::string() : common::IntToVORTEN(0, VORTENIntSignStyle, Value), 0, ' ');
}

void TVORTENStream::WriteDate(bool LongYear, rtl::TDateTime Date) {
  std::string s = common::DateToVORTEN(LongYear, Date);
  // Delimited dates are written as the integer of their digits; ReadDate restores the zeros.
  if (FDataStyle == sdsFixedSize)
    WriteString(s, 0, ' ');
  else
    WriteInteger(0, rtl::StrToInt64(s));
}

void TVORTENStream::WriteTime(bool WithSeconds, rtl::TDateTime Time) {
  std::string s = common::TimeToVORTEN(WithSeconds, Time);
  if (FDataStyle == sdsFixedSize)
    WriteString(s, 0, ' ');
  else
    WriteInteger(0, rtl::StrToInt64(s));
}

void TVORTENStream::WriteFloat(int Enteros, int Decimales, long double Value) {
  if (FDataStyle == sdsFixedSize)
    WriteString(common::FloatToVORTEN(Enteros, Decimales, VORTENFloatSignStyle, false, Value), 0, ' ');
  else
    WriteString(Value == 0 ? std::string()
                           : common::FloatToVORTEN(Enteros, Decimales, VORTENFloatSignStyle, true, Value),
                0, ' ');
}

void TVORTENStream::WriteBoolean(bool Value) {
  // ReadBoolean reads "S" back as true.
  WriteString(Value ? "S" : "N", 0, ' ');
}

void TVORTENStream::WriteFechaHoraSec(const std::string& Key) {
  if (FDataStyle == sdsFixedSize) {
    // Keys of up to 16 characters are expanded first. The result is padded to 17 characters.
    WriteString(Key.size() <= 16 ? common::FechaSecToFechaHoraSec(Key) : Key, 17, ' ');
  } else {
    // Delimited style splits the key into the three fields that ReadFechaHoraSec joins again.
    common::TSecuenciaXAR r = common::ObtenerRegistroSecuenciaXAR(Key);
    WriteDate(false, r.Fecha);
    WriteTime(true, r.Hora);
    WriteInteger(5, r.Secuencia);
  }
}

// ---- TMensajeVORTEN --------------------------------------------------------

TMensajeVORTEN::TMensajeVORTEN() : Fecha(common::AppDate()), Hora(common::AppTime()) {}

std::unique_ptr<TMensajeBasico> TMensajeVORTEN::ObtenerCopia() const {
  return std::unique_ptr<TMensajeBasico>(new TMensajeVORTEN(*this));
}

std::unique_ptr<TStreamMensaje> TMensajeVORTEN::CrearStreamMensaje() {
  return std::make_unique<TVORTENStream>();
}

TVORTENStream& TMensajeVORTEN::StreamMensaje() {
  // CrearStreamMensaje always gives a TVORTENStream (or a descendant).
  return static_cast<TVORTENStream&>(TMensajeBasico::StreamMensaje());
}

common::TMAO TMensajeVORTEN::MAO() const {
  common::TMAO m;
  m.Mercado = Mercado;
  m.Agente = Agente;
  m.Operador = Operador;
  return m;
}

void TMensajeVORTEN::SetMAO(const common::TMAO& Value) {
  Mercado = Value.Mercado;
  Agente = Value.Agente;
  Operador = Value.Operador;
}

void TMensajeVORTEN::PrepararMensaje() {
  if (NoInicializarFechaHora) return;
  Fecha = common::AppDate();
  Hora = common::AppTime();
}

void TMensajeVORTEN::LLenarMensaje() {
  TVORTENStream& s = StreamMensaje();
  // The header is always fixed-width whatever style a previous use left. Its widths 1+3+2+6+6+5+4
  // give the 27 characters.
  s.SetDataStyle(sdsFixedSize);
  s.WriteString(Car(Mercado), 1, ' ');
  s.WriteString(Agente, 3, ' ');
  s.WriteString(Operador, 2, ' ');
  s.WriteDate(false, Fecha);
  s.WriteTime(true, Hora);
  s.WriteInteger(5, Secuencia);
  s.WriteInteger(4, Registro);
  // The style switch comes before the hook, so every body field follows the style of this code.
  if (EsRegistroDelimitado()) s.SetDataStyle(sdsDelimited);
  PreLLenarMensajeDatos();
}

void TMensajeVORTEN::ReconstruirMensaje() {
  TVORTENStream& s = StreamMensaje();
  s.SetDataStyle(sdsFixedSize);
  Mercado = s.ReadChar(' ');
  // Agente and Operador are normalized, with "000" and "00" used when they cannot be read.
  Agente = common::StrToCodigoAgente(s.ReadString(3, ""), "000");
  Operador = common::StrToCodigoOperador(s.ReadString(2, ""), "00");
  Fecha = s.ReadDate(6, rtl::TDateTime());
  Hora = s.ReadTime(6, rtl::TDateTime());
  Secuencia = static_cast<int32_t>(s.ReadInteger(5, 0));
  Registro = static_cast<int32_t>(s.ReadInteger(4, 0));
  // Registro must already be read here, because the style decision depends on it.
  if (EsRegistroDelimitado()) s.SetDataStyle(sdsDelimited);
  PreReconstruirMensajeDatos();
}

bool TMensajeVORTEN::EsRegistroDelimitado() {
  return common::EsRegistroDelimitado(Registro);
}

std::string TMensajeVORTEN::Descripcion() {
  return common::DescripcionOperacion(Registro);
}

// The date and time as the header writes them: the zero date is "000000"
// there, so an answer echoing the header matches the key.
std::string TMensajeVORTEN::FechaSecuencia() const {
  return common::DateToVORTEN(false, Fecha) + common::InsertCeros(rtl::IntToStr(Secuencia), 5);
}

std::string TMensajeVORTEN::FechaHoraSecuencia() const {
  return common::DateToVORTEN(false, Fecha) + common::TimeToVORTEN(true, Hora) +
         common::InsertCeros(rtl::IntToStr(Secuencia), 5);
}

// ---- TLogin ----------------------------------------------------------------

TLogin::TLogin() {
  Registro = 7000;
}

std::unique_ptr<TMensajeBasico> TLogin::ObtenerCopia() const {
  return std::unique_ptr<TMensajeBasico>(new TLogin(*this));
}

void TLogin::LLenarMensaje() {
  TMensajeVORTEN::LLenarMensaje();
  TVORTENStream& s = StreamMensaje();
  // An empty key writes SinClave so the body keeps its width; any other key goes through
  // WriteFechaHoraSec.
  auto clave = [&s](const std::string& k) {
    if (k.empty())
      s.WriteString(SinClave, 17, ' ');
    else
      s.WriteFechaHoraSec(k);
  };
  // Password is written twice, at widths 8 and 20. The body widths
  // 8+17+1+8+17+17+15+1+1+1+20+20+10 add up to 136.
  s.WriteString(Password, 8, ' ');
  clave(UltSecDirecta);
  s.WriteString(rtl::UpperCase(Car(Modulo)), 1, ' ');
  s.WriteString(common::VersionToVORTEN(Version), 8, ' ');
  clave(UltSecRefresh);
  clave(UltSecRecupero);
  s.WriteString(IP, 15, ' ');
  // Flags travel as one digit. The reader takes the character back through StrToBoolean, which
  // accepts "1".
  s.WriteInteger(1, Audio ? 1 : 0);
  s.WriteInteger(1, Video ? 1 : 0);
  s.WriteString(Car(TipoBD), 1, ' ');
  s.WriteString(UserName, 20, ' ');
  s.WriteString(Password, 20, ' ');
  s.WriteString(UltSesion, 10, ' ');
  // These region fields are set only after the body is written. With NoEncriptarYASCII set they
  // keep their previous values.
  if (!NoEncriptarYASCII) {
    EbcdicDesde = 31;
    EbcdicLong = 5000;
    EncriptadoDesde = 31;
    EncriptadoLong = 125;
  }
}

void TLogin::ReconstruirMensaje() {
  TMensajeVORTEN::ReconstruirMensaje();
  TVORTENStream& s = StreamMensaje();
  // The 20-character Password read later replaces this 8-character one.
  Password = s.ReadString(8, "");
  UltSecDirecta = s.ReadFechaHoraSec();
  Modulo = s.ReadChar(' ');
  Version = s.ReadString(8, "");
  UltSecRefresh = s.ReadFechaHoraSec();
  UltSecRecupero = s.ReadFechaHoraSec();
  IP = s.ReadString(15, "");
  Audio = common::StrToBoolean(Car(s.ReadChar(' ')), false);
  Video = common::StrToBoolean(Car(s.ReadChar(' ')), false);
  TipoBD = s.ReadChar(' ');
  UserName = s.ReadString(20, "");
  Password = s.ReadString(20, "");
  UltSesion = s.ReadString(10, "");
}

// ---- TLayout ---------------------------------------------------------------

TLayout::TLayout() {
  Registro = 7020;
}

std::unique_ptr<TMensajeBasico> TLayout::ObtenerCopia() const {
  return std::unique_ptr<TMensajeBasico>(new TLayout(*this));
}

bool TLayout::Positivo() const {
  return std::string_view("125COPRS").find(Rechazo) != std::string_view::npos;
}

bool TLayout::TieneTexto() {
  // Text is left out only when Rechazo is in the list and the answered code is not 7000.
  return !(std::string_view("125LST").find(Rechazo) != std::string_view::npos && CodReg != 7000);
}

bool TLayout::TieneCodigoRechazo() {
  // A rejection code follows only for '3' or '6', or for 'N' answering 516 or 2101.
  return Rechazo == '3' || Rechazo == '6' || (Rechazo == 'N' && (CodReg == 516 || CodReg == 2101));
}

bool TLayout::EsLayoutDelimitado() {
  return common::EsRegistroDelimitado(7020) && common::EsLayoutDelimitado(CodReg, Rechazo);
}

int TLayout::TipoAInformar() {
  return Positivo() ? 8 : 9;
}

std::string TLayout::Descripcion() {
  // r is a blank, the rejection description, a blank and Texto. The switch decides how r joins the
  // operation description.
  std::string r(1, ' ');
  r.append(common::DescripcionRechazoLayout(Rechazo, "")).append(1, ' ').append(Texto);
  std::string d = common::DescripcionOperacion(CodReg);
  switch (CodReg) {
    case 5100:
      return d;
    case 5101:
      return d + " " + r;
    case 7002:
      return d + r;
    case 1534:
      // For these codes and answers the description is empty.
      if (Rechazo == 'S' || Rechazo == 'P') return {};
      break;
    case 7701:
      if (Rechazo == 'S') return {};
      break;
  }
  // All other codes add the 11-character key of the answered request.
  return d + " " + FechaOpeCli + NroOpeCli + r;
}

void TLayout::LLenarMensaje() {
  TMensajeVORTEN::LLenarMensaje();
  TVORTENStream& s = StreamMensaje();
  // The fixed part of the body is 4+6+5+1 = 16 characters, and the text and code follow only when
  // their tests hold.
  s.WriteInteger(4, CodReg);
  s.WriteString(FechaOpeCli, 6, ' ');
  s.WriteString(NroOpeCli, 5, ' ');
  s.WriteString(Car(Rechazo), 1, ' ');
  if (TieneTexto()) s.WriteString(Texto, 58, ' ');
  if (TieneCodigoRechazo()) s.WriteString(CodigoRechazo, 2, ' ');
  if (EsLayoutDelimitado()) s.SetDataStyle(sdsDelimited);
}

void TLayout::ReconstruirMensaje() {
  TMensajeVORTEN::ReconstruirMensaje();
  TVORTENStream& s = StreamMensaje();
  // CodReg and Rechazo have to be read before the tests that decide which optional fields follow.
  CodReg = static_cast<int32_t>(s.ReadInteger(4, 0));
  FechaOpeCli = s.ReadString(6, "");
  NroOpeCli = s.ReadString(5, "");
  Rechazo = s.ReadChar(' ');
  // Switching here makes the optional text and code read in delimited style.
  if (EsLayoutDelimitado()) s.SetDataStyle(sdsDelimited);
  if (TieneTexto()) Texto = rtl::Trim(s.ReadString(58, ""));
  if (TieneCodigoRechazo()) CodigoRechazo = s.ReadString(2, "");
}

}  // namespace brevik
