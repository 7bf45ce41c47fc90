/*
 * Implements the message pipeline. Building (ArmarMensaje) runs the fill hooks into a body stream,
 * turns it into the prefixed text, appends a signature, converts the EBCDIC region, enciphers,
 * writes the enciphered length and reads back the prefix. Parsing (SetMensaje) runs the reverse:
 * prefix check, optional ASCII-to-EBCDIC, length field, deciphering, EBCDIC-to-ASCII and signature
 * extraction, then the reconstruct hooks, recording on this thread where a failure happened. Text
 * and stream alternate as holders of the body: TextoMensaje drains a pending stream into the text,
 * and StreamMensaje loads one from it. The factory keys registrations by trimmed code and parses
 * received texts into new messages.
 */
#include "brevik/messages/Mensajes.h"

#include <algorithm>

#include "brevik/messages/VORTENMensajes.h"
#include "common/Ebcdic.h"
#include "common/StrTools.h"
#include "platform/rtl/Format.h"

namespace brevik {

bool DefaultEbcdicEnASCIIMensajes = false;

// thread_local, so parses on different threads each keep their own failure location.
thread_local int PosErrorReconstruyendoMensaje = -1;
thread_local int CampoErrorReconstruyendoMensaje = 0;
thread_local std::string ContenidoCampoErrorReconstruyendoMensaje;

TCifradoMensajeProc EncriptarMensajeProc = nullptr;
TCifradoMensajeProc DesencriptarMensajeProc = nullptr;

namespace {

std::unique_ptr<TStreamMensaje> CrearVORTENStream() {
  return std::make_unique<TVORTENStream>();
}

// The 4 characters at Desde as a decimal number; false when they are not
// 4 digits or lie outside the text.
bool LeerCuatroDigitos(std::string_view Text, int Desde, int& Valor) {
  // Example: with "0012ABC", Desde 0 gives 12; Desde 4 fails because only 3 characters remain.
  if (Desde < 0 || static_cast<size_t>(Desde) + 4 > Text.size()) return false;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = Text[Desde + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  Valor = v;
  return true;
}

// The length prefix of a text, or EConvertError.
int LeerPrefijo(std::string_view Text) {
  int v = 0;
  // Only digits are accepted, so a sign or a space in the prefix raises instead of being parsed.
  if (!LeerCuatroDigitos(Text, 0, v))
    throw rtl::EConvertError("'" + std::string(Text.substr(0, 4)) + "' is not a valid integer value");
  return v;
}

std::string CuatroDigitos(int64_t Valor) {
  return rtl::Format("%4.4d", Valor);
}

void ReescribirPrefijo(std::string& Text) {
  std::string p = CuatroDigitos(static_cast<int64_t>(Text.size()));
  // Replaces the first 4 characters (fewer if the text is shorter) with the text's size, which
  // counts the prefix itself: a 20-character text gets "0020".
  Text.replace(0, std::min<size_t>(4, Text.size()), p);
}

void ChequearTamanio(size_t Tamanio) {
  // A text may hold at most 8191 characters; 8192 raises.
  if (Tamanio > MaxSizeMensaje - 1)
    throw EMensajeError(rtl::Format("Mensaje demasiado largo: %d caracteres", Tamanio));
}

}  // namespace

TStreamMensajeClass DefaultStreamMensajeClass = &CrearVORTENStream;

// ---- TStreamMensaje --------------------------------------------------------

void TStreamMensaje::SetPosition(int64_t Value) {
  // Example: on 10 bytes, SetPosition(15) leaves 10 and SetPosition(-3) leaves 0.
  FPosition = std::clamp<int64_t>(Value, 0, Size());
}

void TStreamMensaje::SetSize(int64_t NewSize) {
  FDatos.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)), '\0');
  // Truncation could leave the position past the end; pulling it back keeps Write's offset
  // arithmetic within the data.
  if (FPosition > Size()) FPosition = Size();
  Changed();
}

void TStreamMensaje::Write(std::string_view Bytes) {
  size_t pos = static_cast<size_t>(FPosition);
  // Only the bytes overlapping existing data are replaced and the rest is appended. Example: 10
  // bytes, position 8, writing 5 replaces 2 and grows the data to 13.
  size_t overlap = std::min(Bytes.size(), FDatos.size() - pos);
  FDatos.replace(pos, overlap, Bytes);
  FPosition += static_cast<int64_t>(Bytes.size());
  Changed();
}

std::string TStreamMensaje::Read(int64_t Count) {
  // Clamped to what remains before the end of the data, so a negative count or a read at the end
  // returns an empty string.
  int64_t n = std::clamp<int64_t>(Count, 0, Size() - FPosition);
  std::string r = FDatos.substr(static_cast<size_t>(FPosition), static_cast<size_t>(n));
  FPosition += n;
  return r;
}

std::string TStreamMensaje::GetText(bool IncluirLong) const {
  if (!IncluirLong) return FDatos;
  // The prefix counts itself: a 16-byte body gets "0020".
  return CuatroDigitos(Size() + 4) + FDatos;
}

void TStreamMensaje::SetText(std::string_view Text, bool IncluyeLong) {
  if (Text.empty()) {
    FDatos.clear();
  } else if (IncluyeLong) {
    int l = LeerPrefijo(Text);
    // Rejects a length below 4 or beyond the text; characters after the first L are ignored.
    // Example: "0006ABXYZ" loads "AB".
    if (l < 4 || static_cast<size_t>(l) > Text.size())
      throw EMensajeError(
          rtl::Format("Longitud de mensaje inv\xe1lida: %d de %d caracteres", l, Text.size()));
    FDatos.assign(Text.substr(4, static_cast<size_t>(l) - 4));
  } else {
    FDatos.assign(Text);
  }
  FPosition = 0;
  Changed();
}

// ---- TMensajeBasico --------------------------------------------------------

TMensajeBasico::TMensajeBasico() : EbcdicEnASCII(DefaultEbcdicEnASCIIMensajes) {}

TMensajeBasico::TMensajeBasico(const TMensajeBasico& Other)
    : ModoEncripcion(Other.ModoEncripcion),
      EncriptadoDesde(Other.EncriptadoDesde),
      EncriptadoLong(Other.EncriptadoLong),
      EncriptadoVeces(Other.EncriptadoVeces),
      EbcdicDesde(Other.EbcdicDesde),
      EbcdicLong(Other.EbcdicLong),
      FirmadoOk(Other.FirmadoOk),
      IncluyeLongEncriptado(Other.IncluyeLongEncriptado),
      EbcdicEnASCII(Other.EbcdicEnASCII),
      NoLLenarMensaje(Other.NoLLenarMensaje),
      GuardarOriginal(Other.GuardarOriginal),
      X2LongEncriptadoDESIncluida(Other.X2LongEncriptadoDESIncluida),
      FLongRealEncripcion(Other.FLongRealEncripcion),
      FMensaje(Other.FMensaje),
      FTieneMensaje(Other.FTieneMensaje),
      FMensajeOriginal(Other.FMensajeOriginal),
      FLongitud(Other.FLongitud),
      FEstado(Other.FEstado),
      FOffsetCola(Other.FOffsetCola),
      FFirma(Other.FFirma) {}

TMensajeBasico::~TMensajeBasico() = default;

std::unique_ptr<TMensajeBasico> TMensajeBasico::ObtenerCopia() const {
  return std::unique_ptr<TMensajeBasico>(new TMensajeBasico(*this));
}

void TMensajeBasico::LiberarMensaje() {
  FMensaje.clear();
  FTieneMensaje = false;
  FMensajeOriginal.clear();
  FLongitud = 0;
}

const std::string& TMensajeBasico::Mensaje() {
  return TextoMensaje();
}

std::string& TMensajeBasico::TextoMensaje() {
  // A pending stream is serialized with its prefix and then dropped, so the text becomes the only
  // holder of the body.
  if (!FTieneMensaje) {
    FMensaje.clear();
    FTieneMensaje = true;
    if (FStream) {
      FMensaje = FStream->GetText(true);
      FStream.reset();
    }
  }
  return FMensaje;
}

TStreamMensaje& TMensajeBasico::StreamMensaje() {
  if (!FStream) {
    std::unique_ptr<TStreamMensaje> s = CrearStreamMensaje();
    // A message that returns nullptr from CrearStreamMensaje gets the global factory's stream.
    if (!s) s = DefaultStreamMensajeClass();
    // Loads the current text without its prefix, so reading starts at the body; with no text the
    // stream starts empty.
    s->SetText(FTieneMensaje ? std::string_view(FMensaje) : std::string_view(), true);
    FStream = std::move(s);
    // While building, the stream becomes the only holder: the text is cleared so TextoMensaje
    // rebuilds it from the stream; while parsing, the text is kept alongside.
    if (FEstado == emArmando) {
      FMensaje.clear();
      FTieneMensaje = false;
    }
  }
  return *FStream;
}

namespace {

// Converts [Desde, Desde + Long) of Text, clipped to the text.
template <class F>
void ConvertirRegion(std::string& Text, int Desde, int Long, F Convertir) {
  // Regions with nonpositive length or starting at or past the end are left alone. Example: a text
  // of 10, Desde 6, Long 8 converts 4 characters.
  if (Long <= 0 || Desde < 0 || static_cast<size_t>(Desde) >= Text.size()) return;
  size_t n = std::min(static_cast<size_t>(Long), Text.size() - static_cast<size_t>(Desde));
  Convertir(Text.data() + Desde, n);
}

}  // namespace

void TMensajeBasico::EbcdicAAscii(std::string& Text) const {
  ConvertirRegion(Text, EbcdicDesde, EbcdicLong, [](char* b, size_t n) { common::EbcdicToAscii(b, n); });
}

void TMensajeBasico::AsciiAEbcdic(std::string& Text) const {
  ConvertirRegion(Text, EbcdicDesde, EbcdicLong, [](char* b, size_t n) { common::AsciiToEbcdic(b, n); });
}

void TMensajeBasico::Encriptar(std::string& Texto) {
  FLongRealEncripcion = 0;
  // Zero or negative EncriptadoLong means no encryption, and FLongRealEncripcion stays 0.
  if (EncriptadoLong <= 0) return;
  if (!EncriptarMensajeProc) throw EMensajeError("No hay rutina de encripci\xf3n instalada");
  FLongRealEncripcion = EncriptarMensajeProc(*this, Texto);
}

void TMensajeBasico::Desencriptar(std::string& Texto) {
  FLongRealEncripcion = 0;
  if (EncriptadoLong <= 0) return;
  if (!DesencriptarMensajeProc) throw EMensajeError("No hay rutina de encripci\xf3n instalada");
  FLongRealEncripcion = DesencriptarMensajeProc(*this, Texto);
}

int TMensajeBasico::LongitudRealEncripcion() const {
  // With DES the region is padded to whole 8-byte blocks.
  if (ModoEncripcion == meDES) return (EncriptadoLong + 7) / 8 * 8;
  return FLongRealEncripcion;
}

void TMensajeBasico::AgregarFirma() {
  std::string& t = TextoMensaje();
  // HF, the signature, TF and its length in 4 digits, so ExtraerFirma can find it from the end;
  // the prefix is then rewritten to count these characters.
  t.append(HeaderFirma)
      .append(FFirma)
      .append(TrailerFirma)
      .append(CuatroDigitos(static_cast<int64_t>(FFirma.size())));
  ReescribirPrefijo(t);
}

void TMensajeBasico::AgregarLongEncriptado() {
  std::string& t = FMensaje;
  // The length field is the 4 characters just before the enciphered region. Example:
  // EncriptadoDesde 40 writes at 36..39.
  int desde = EncriptadoDesde - 4;
  if (desde < 0 || static_cast<size_t>(desde) + 4 > t.size())
    throw EMensajeError(rtl::Format("Regi\xf3n encriptada fuera del mensaje: %d", EncriptadoDesde));
  std::string l = CuatroDigitos(LongitudRealEncripcion());
  // Converted under the same test that ParsearTexto uses to convert the field back to ASCII.
  if (EbcdicDesde <= desde) common::AsciiToEbcdic(l.data(), 4);
  t.replace(static_cast<size_t>(desde), 4, l);
}

void TMensajeBasico::ArmarMensaje() {
  FEstado = emArmando;
  PrepararMensaje();
  // With NoLLenarMensaje the text already present, or a pending stream, is kept and only signed,
  // converted and enciphered.
  if (!NoLLenarMensaje) {
    // A stream left by an earlier parse would carry the old body.
    FStream.reset();
    LiberarMensaje();
    LLenarMensaje();
    PostLLenarMensaje();
  }
  // Appended before the EBCDIC conversion and encryption, so those steps also apply to the
  // signature block when their regions reach it.
  FFirma = FirmarMensaje();
  if (!FFirma.empty()) AgregarFirma();
  std::string& t = TextoMensaje();
  ChequearTamanio(t.size());
  AsciiAEbcdic(t);
  Encriptar(t);
  // Skipped with NoLLenarMensaje, leaving any length field in the given text as it is.
  if (!NoLLenarMensaje && IncluyeLongEncriptado) AgregarLongEncriptado();
  // Checked again because the cipher can change the text's length and rewrites the prefix.
  ChequearTamanio(t.size());
  FLongitud = LeerPrefijo(t);
  // With EbcdicEnASCII the sent region is back in ASCII; ParsearTexto converts it to EBCDIC before
  // deciphering.
  if (EbcdicEnASCII) EbcdicAAscii(t);
  FEstado = emArmado;
}

void TMensajeBasico::ExtraerFirma() {
  FFirma.clear();
  std::string& t = FMensaje;
  // ... "HF" signature "TF" nnnn: 8 characters around a signature of n.
  if (t.size() < 4 + 8) return;
  int n = 0;
  size_t trailer = t.size() - 6;
  if (t.compare(trailer, 2, TrailerFirma) != 0 || !LeerCuatroDigitos(t, static_cast<int>(trailer) + 2, n))
    return;
  // Rejects a stated length that would reach into the prefix. Example: a 30-character text with n
  // 10 has HF at 12, the signature at 14..23 and TF at 24.
  if (static_cast<size_t>(n) + 8 > t.size() - 4) return;
  size_t header = t.size() - 8 - static_cast<size_t>(n);
  if (t.compare(header, 2, HeaderFirma) != 0) return;
  FFirma = t.substr(header + 2, static_cast<size_t>(n));
  // The signature block is cut off and the prefix rewritten so later length reads see the text
  // without it.
  t.resize(header);
  ReescribirPrefijo(t);
}

void TMensajeBasico::ParsearTexto(std::string_view Text) {
  ChequearTamanio(Text.size());
  // Called only for its check: a bad prefix raises EConvertError before anything is stored.
  LeerPrefijo(Text);
  FMensaje.assign(Text);
  FTieneMensaje = true;
  if (GuardarOriginal) FMensajeOriginal.assign(Text);
  std::string& t = FMensaje;
  // Returns the region to the EBCDIC bytes it had when sent.
  if (EbcdicEnASCII) AsciiAEbcdic(t);
  if (IncluyeLongEncriptado) {
    int desde = EncriptadoDesde - 4;
    // A length field outside the text reads as no field, giving EncriptadoLong 0 and so no
    // deciphering.
    std::string l =
        (desde >= 0 && static_cast<size_t>(desde) + 4 <= t.size()) ? t.substr(desde, 4) : std::string();
    if (!l.empty() && EbcdicDesde <= desde) common::EbcdicToAscii(l.data(), 4);
    int v = 0;
    EncriptadoLong = LeerCuatroDigitos(l, 0, v) ? v : 0;
    // Example: a field "0008" with doubling gives EncriptadoLong 16.
    if (ModoEncripcion == meDES && X2LongEncriptadoDESIncluida) EncriptadoLong *= 2;
  }
  Desencriptar(t);
  EbcdicAAscii(t);
  if (IncluyeLongEncriptado) {
    if (ModoEncripcion == meDES) {
      // For DES the tail starts half of EncriptadoLong past the region start; otherwise after the
      // characters the cipher consumed, and EncriptadoLong takes that count.
      FOffsetCola = EncriptadoDesde + EncriptadoLong / 2;
    } else {
      FOffsetCola = EncriptadoDesde + FLongRealEncripcion;
      EncriptadoLong = FLongRealEncripcion;
    }
  } else {
    FOffsetCola = -1;
  }
  ExtraerFirma();
  FirmadoOk = ChequearFirma();
  // Read after the signature block is removed, so Longitud excludes it.
  FLongitud = LeerPrefijo(t);
}

void TMensajeBasico::SetMensaje(std::string_view Text) {
  // A stale stream is dropped so StreamMensaje reloads it from the new text during the reconstruct
  // hooks.
  FStream.reset();
  FEstado = emReconstruyendo;
  try {
    ParsearTexto(Text);
  } catch (...) {
    PosErrorReconstruyendoMensaje = -2;
    CampoErrorReconstruyendoMensaje = 0;
    ContenidoCampoErrorReconstruyendoMensaje.clear();
    FEstado = emReconstruido;
    throw;
  }
  try {
    ReconstruirMensaje();
    PostReconstruirMensaje();
    PosErrorReconstruyendoMensaje = -1;
    CampoErrorReconstruyendoMensaje = 0;
    ContenidoCampoErrorReconstruyendoMensaje.clear();
  } catch (...) {
    // A stream exists only if a reconstruct hook asked for one, so its read position and field
    // locate the failure.
    if (FStream) {
      PosErrorReconstruyendoMensaje = FStream->ReadPos();
      CampoErrorReconstruyendoMensaje = FStream->ReadField();
      ContenidoCampoErrorReconstruyendoMensaje = FStream->ReadFieldBuffer();
    } else {
      PosErrorReconstruyendoMensaje = -2;
      CampoErrorReconstruyendoMensaje = 0;
      ContenidoCampoErrorReconstruyendoMensaje.clear();
    }
    FEstado = emReconstruido;
    throw;
  }
  FEstado = emReconstruido;
}

// ---- TFabricaMensajes ------------------------------------------------------

TFabricaMensajes::TFabricaMensajes() {
  // Sorted so Find can search by key; dupError makes a second registration of a code raise.
  FLista.SetSorted(true);
  FLista.SetDuplicates(rtl::dupError);
}
TFabricaMensajes::~TFabricaMensajes() = default;

int TFabricaMensajes::RegistrarMensaje(const std::string& Codigo, TClaseMensaje Clase,
                                       TOpcionesRegistroMensaje Opciones) {
  std::string clave = rtl::Trim(Codigo);
  auto datos = std::make_unique<TDatosRegistroMensaje>(clave, Clase, Opciones);
  // AddObject can raise on a duplicate while the unique_ptr still owns the data, so it is freed
  // then; the list takes ownership only after a successful add.
  int i = FLista.AddObject(clave, datos.get());
  datos.release();  // the list owns it now
  return i;
}

template <class F>
void TFabricaMensajes::RecorrerCodigos(const std::string& Codigos, F Accion) {
  std::string resto = Codigos;
  while (!resto.empty()) {
    std::string item = common::GetParam(",", resto, 0);
    int rango = rtl::Pos("..", item);
    // rtl::Pos is 1-based, so above 0 means ".." was found. Example: "0100..0103" gives 0100,
    // 0101, 0102 and 0103; a reversed range gives nothing.
    if (rango > 0) {
      int64_t a = rtl::StrToInt64(rtl::Trim(rtl::Copy(item, 1, rango - 1)));
      int64_t b = rtl::StrToInt64(rtl::Trim(rtl::Copy(item, rango + 2)));
      for (int64_t i = a; i <= b; ++i) Accion(common::IntToStr(i, 4));
    } else {
      Accion(rtl::Trim(item));
    }
  }
}

int TFabricaMensajes::RegistrarMensajes(const std::string& Codigos, TClaseMensaje Clase,
                                        TOpcionesRegistroMensaje Opciones) {
  int r = -1;
  // r is the index at the last insert; later registrations that sort before it shift it.
  RecorrerCodigos(Codigos, [&](const std::string& c) { r = RegistrarMensaje(c, Clase, Opciones); });
  return r;
}

void TFabricaMensajes::DesregistrarMensaje(const std::string& Codigo) {
  int i;
  // Codes not registered are ignored.
  if (FLista.Find(rtl::Trim(Codigo), i)) FLista.Delete(i);
}

void TFabricaMensajes::DesregistrarMensajes(const std::string& Codigos) {
  RecorrerCodigos(Codigos, [&](const std::string& c) { DesregistrarMensaje(c); });
}

std::string TFabricaMensajes::GetCodigoRegistro(std::string_view Texto) const {
  // With the defaults this takes 1-based characters 28..31, 0-based 27..30.
  return rtl::Copy(Texto, PosInicioCodigo, LongCodigo);
}

std::string TFabricaMensajes::GetCodigoRegistroCompuesto(std::string_view Texto) const {
  return rtl::Copy(Texto, PosInicioCodigo + LongCodigo, LongCodigo);
}

std::unique_ptr<TMensajeBasico> TFabricaMensajes::CrearMensaje(std::string_view Texto) {
  FLastError.clear();
  std::string clave;
  try {
    std::string codigo = GetCodigoRegistro(Texto);
    clave = codigo;
    // "7020" texts are looked up by "7020" plus the following code field, falling back to plain
    // "7020" when that compound key is not registered.
    if (codigo == "7020") clave += GetCodigoRegistroCompuesto(Texto);
    int i;
    bool hallado = FLista.Find(clave, i);
    if (!hallado && codigo == "7020") hallado = FLista.Find(codigo, i);
    if (!hallado) return nullptr;
    const auto* datos = static_cast<const TDatosRegistroMensaje*>(FLista.GetObject(i));
    std::unique_ptr<TMensajeBasico> m = datos->Clase();
    // Set before SetMensaje because parsing reads both flags.
    m->EbcdicEnASCII = MensajesEbcdicEnASCII;
    m->GuardarOriginal = (datos->Opciones & ormGuardarOriginal) != 0;
    m->SetMensaje(Texto);
    return m;
  } catch (const rtl::Exception&) {
    FLastError = rtl::Format("Se produjo un Error al Reconstruir un mensaje %s. < %s", clave, Texto) + "\r" +
                 rtl::Format("Pos: %d - Campo: %d - Valor: %s", PosErrorReconstruyendoMensaje,
                             CampoErrorReconstruyendoMensaje, ContenidoCampoErrorReconstruyendoMensaje);
    return nullptr;
  }
}

std::string TFabricaMensajes::GetLastError() {
  // Clearing after the move leaves FLastError empty whatever state the move left it in.
  std::string r = std::move(FLastError);
  FLastError.clear();
  return r;
}

}  // namespace brevik
