// Platform messages: the body stream, the basic message with its build and
// parse pipeline, and the factory that turns received texts into messages.
//
// A message text is a 4-digit length prefix ("%4.4d", counting itself)
// followed by the body. Texts are std::string holding Windows-1252 bytes.
// Received texts are outside input: every length and offset taken from them
// is checked against the text itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/ExtraClasses.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace brevik {

// Size of the peer's text buffers: a text holds at most MaxSizeMensaje - 1
// characters.
constexpr int MaxSizeMensaje = 8192;
// Value a new message takes for EbcdicEnASCII. Set at start-up only.
extern bool DefaultEbcdicEnASCIIMensajes;

inline constexpr std::string_view HeaderFirma = "HF";
inline constexpr std::string_view TrailerFirma = "TF";
// The header date that chooses the day key: 0-based offset and length.
constexpr int PosFechaHeader = 10;
constexpr int LonFechaHeader = 6;

// Where the last parse on the calling thread failed: stream position, field
// number and field text; -1, 0 and empty after a successful parse, -2, 0 and
// empty when the text failed before any field was read.
extern thread_local int PosErrorReconstruyendoMensaje;
extern thread_local int CampoErrorReconstruyendoMensaje;
extern thread_local std::string ContenidoCampoErrorReconstruyendoMensaje;

enum TEstadoMensaje : uint8_t { emReconstruyendo = 0, emArmando = 1, emReconstruido = 2, emArmado = 3 };
enum TModoEncripcion : uint8_t { meDES = 0, meAES = 1, meNone = 2 };
enum TVORTENStreamDataStyle : uint8_t { sdsFixedSize = 0, sdsDelimited = 1 };

// A malformed message text: a bad length prefix, a text longer than the
// peer's buffers, a region outside the text, a cipher that is not installed.
class EMensajeError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// In-memory byte stream holding a message body. The typed field readers and
// writers are abstract here; TVORTENStream (VORTENMensajes.h) gives them.
class TStreamMensaje {
 public:
  TStreamMensaje() = default;
  TStreamMensaje(const TStreamMensaje&) = delete;
  TStreamMensaje& operator=(const TStreamMensaje&) = delete;
  virtual ~TStreamMensaje() = default;

  // Fired after every SetSize and every Write.
  std::function<void(TStreamMensaje* Sender)> OnChange;
  // A read limit replacing Size when greater than 0.
  int64_t TempSize = 0;

  int64_t Size() const { return static_cast<int64_t>(FDatos.size()); }
  int64_t Position() const { return FPosition; }
  // Clamped to 0..Size.
  void SetPosition(int64_t Value);
  // Grows with NUL bytes or truncates; the position stays within the data.
  virtual void SetSize(int64_t NewSize);
  // Writes at the position, overwriting or extending, and advances.
  virtual void Write(std::string_view Bytes);
  // Up to Count bytes from the position; advances past them.
  std::string Read(int64_t Count);
  const std::string& Datos() const { return FDatos; }

  // The bytes, preceded with IncluirLong by Size + 4 as "%4.4d".
  std::string GetText(bool IncluirLong) const;
  // Loads the stream from a text; an empty text empties it. With IncluyeLong
  // the first 4 characters are the total length L, which must be a decimal
  // number from 4 to the text's length (else EMensajeError / EConvertError);
  // the L - 4 characters after them are taken. The position is left at 0.
  void SetText(std::string_view Text, bool IncluyeLong);
  // The end for reading: TempSize when greater than 0, else Size.
  int64_t SizeInt() const { return TempSize > 0 ? TempSize : Size(); }

  virtual char ReadChar(char Default) = 0;
  virtual bool ReadBoolean(bool Default) = 0;
  virtual std::string ReadString(int Len, const std::string& Default) = 0;
  virtual int64_t ReadInteger(int Len, int64_t Default) = 0;
  virtual int64_t ReadHexInteger(int Len, int64_t Default) = 0;
  virtual rtl::TDateTime ReadDate(int Len, rtl::TDateTime Default) = 0;
  virtual rtl::TDateTime ReadTime(int Len, rtl::TDateTime Default) = 0;
  virtual long double ReadFloat(int Len, int Decimales, long double Default) = 0;
  virtual bool EOS() = 0;
  virtual bool EOSL(char Car, int Len) = 0;
  virtual void WriteString(const std::string& S, int Width, char Filler) = 0;
  virtual void WriteInteger(int Width, int64_t Value) = 0;
  virtual void WriteDate(bool LongYear, rtl::TDateTime Date) = 0;
  virtual void WriteTime(bool WithSeconds, rtl::TDateTime Time) = 0;
  virtual void WriteFloat(int Enteros, int Decimales, long double Value) = 0;
  virtual void WriteBoolean(bool Value) = 0;
  virtual int ReadPos() const = 0;
  virtual int ReadField() const = 0;
  virtual const std::string& ReadFieldBuffer() const = 0;

 protected:
  void Changed() {
    if (OnChange) OnChange(this);
  }

 private:
  std::string FDatos;
  int64_t FPosition = 0;
};

// Stream factory used when a message does not create its own stream.
using TStreamMensajeClass = std::unique_ptr<TStreamMensaje> (*)();
// Creates a TVORTENStream unless changed at start-up.
extern TStreamMensajeClass DefaultStreamMensajeClass;

class TMensajeBasico;

// Region cipher installed by the encryption unit: enciphers or deciphers the
// region that the message describes (ModoEncripcion, EncriptadoDesde,
// EncriptadoLong, EncriptadoVeces, EbcdicLong) in Texto, rewrites the length
// prefix, and returns the number of characters produced or consumed.
using TCifradoMensajeProc = int (*)(TMensajeBasico& Mensaje, std::string& Texto);
// Both unset until the encryption unit installs them; a message that asks for
// an enciphered region then fails with EMensajeError rather than travel in clear.
extern TCifradoMensajeProc EncriptarMensajeProc;
extern TCifradoMensajeProc DesencriptarMensajeProc;

// Base of every platform message. Owns the text, the body stream and the
// transformations of the text on its way out (signature, EBCDIC region,
// enciphered region) and in. A message object belongs to one thread at a time.
class TMensajeBasico {
 public:
  TMensajeBasico();
  virtual ~TMensajeBasico();
  TMensajeBasico& operator=(const TMensajeBasico&) = delete;

  // A new message of class T parsed from UnMensaje; raises as SetMensaje.
  template <class T>
  static std::unique_ptr<T> Reconstruir(std::string_view UnMensaje) {
    auto m = std::make_unique<T>();
    m->SetMensaje(UnMensaje);
    return m;
  }

  // Builds the text from the fields; afterwards Mensaje() is the text to send.
  void ArmarMensaje();
  // Parses a received text. Raises EConvertError or EMensajeError for a
  // malformed text and whatever a field reader raises; the state always ends
  // as emReconstruido and the thread's parse-error values say where it failed.
  void SetMensaje(std::string_view Text);
  // Releases the text buffers and sets Longitud to 0; the state stays.
  void LiberarMensaje();
  // The text; writes a pending body stream into it first.
  const std::string& Mensaje();
  bool TieneMensaje() const { return FTieneMensaje; }
  // The body stream, created and loaded from the text on first use.
  TStreamMensaje& StreamMensaje();

  // An independent copy of every field, text and received text included, but
  // not the body stream. Descendants with fields of their own override it.
  virtual std::unique_ptr<TMensajeBasico> ObtenerCopia() const;

  // Convert the EBCDIC region of Text in place, never past its end.
  void EbcdicAAscii(std::string& Text) const;
  void AsciiAEbcdic(std::string& Text) const;

  int Longitud() const { return FLongitud; }
  TEstadoMensaje Estado() const { return FEstado; }
  const std::string& MensajeOriginal() const { return FMensajeOriginal; }
  const std::string& Firma() const { return FFirma; }
  int OffsetCola() const { return FOffsetCola; }
  int LongRealEncripcion() const { return FLongRealEncripcion; }

  TModoEncripcion ModoEncripcion = meDES;
  int EncriptadoDesde = 0;  // 0-based offset of the enciphered region
  int EncriptadoLong = 0;   // its length; 0: no encryption
  int EncriptadoVeces = 0;  // consecutive regions; 0 counts as 1
  int EbcdicDesde = 0;      // 0-based offset of the EBCDIC region
  int EbcdicLong = 0;       // its length; 0: none
  bool FirmadoOk = false;
  bool IncluyeLongEncriptado = false;
  bool EbcdicEnASCII;
  bool NoLLenarMensaje = false;
  bool GuardarOriginal = false;
  bool X2LongEncriptadoDESIncluida = false;

 protected:
  // Copies everything but the body stream (for ObtenerCopia).
  TMensajeBasico(const TMensajeBasico& Other);

  // A stream of the message's own class, or nullptr for the default one.
  virtual std::unique_ptr<TStreamMensaje> CrearStreamMensaje() { return nullptr; }
  virtual void ReconstruirMensaje() {}
  virtual void PostReconstruirMensaje() {}
  virtual void LLenarMensaje() {}
  virtual void PostLLenarMensaje() {}
  virtual void PrepararMensaje() {}
  virtual void Desencriptar(std::string& Texto);
  virtual void Encriptar(std::string& Texto);
  virtual bool ChequearFirma() { return !FFirma.empty(); }
  virtual std::string FirmarMensaje() { return {}; }

  int FLongRealEncripcion = 0;

 private:
  // The text, made from a pending body stream when there is none.
  std::string& TextoMensaje();
  void AgregarFirma();
  void ExtraerFirma();
  void AgregarLongEncriptado();
  int LongitudRealEncripcion() const;
  void ParsearTexto(std::string_view Text);

  std::string FMensaje;
  bool FTieneMensaje = false;
  std::string FMensajeOriginal;
  std::unique_ptr<TStreamMensaje> FStream;
  int FLongitud = 0;
  TEstadoMensaje FEstado = emReconstruyendo;
  int FOffsetCola = -1;
  std::string FFirma;
};

// Creates a message of class T; the "class reference" of a registration.
using TClaseMensaje = std::unique_ptr<TMensajeBasico> (*)();
template <class T>
std::unique_ptr<TMensajeBasico> ClaseMensaje() {
  return std::make_unique<T>();
}

enum TOpcionRegistroMensaje : unsigned { ormGuardarOriginal = 1 };
using TOpcionesRegistroMensaje = unsigned;

struct TDatosRegistroMensaje : rtl::TObject {
  TDatosRegistroMensaje(std::string ACodigo, TClaseMensaje AClase, TOpcionesRegistroMensaje AOpciones)
      : Codigo(std::move(ACodigo)), Clase(AClase), Opciones(AOpciones) {}
  std::string Codigo;
  TClaseMensaje Clase = nullptr;
  TOpcionesRegistroMensaje Opciones = 0;
};

// Maps message codes (and "7020" + the answered code) to message classes
// and parses received texts into objects. Register while starting up;
// afterwards CrearMensaje only reads the registrations, but it keeps the last
// error text in the factory: one thread at a time per factory.
class TFabricaMensajes {
 public:
  TFabricaMensajes();
  ~TFabricaMensajes();

  // Registers Clase under the trimmed Codigo and returns its index in the
  // sorted registrations; a code already registered raises EStringListError.
  int RegistrarMensaje(const std::string& Codigo, TClaseMensaje Clase, TOpcionesRegistroMensaje Opciones = 0);
  // Comma-separated codes, each trimmed; "a..b" stands for every code from a
  // to b written with 4 digits. Returns the last index, -1 when nothing was
  // registered. Range ends that are not numbers raise EConvertError.
  int RegistrarMensajes(const std::string& Codigos, TClaseMensaje Clase,
                        TOpcionesRegistroMensaje Opciones = 0);
  void DesregistrarMensaje(const std::string& Codigo);
  void DesregistrarMensajes(const std::string& Codigos);

  // A new message parsed from Texto, or nullptr: for an unregistered code
  // (GetLastError then empty) or a text that fails to parse (GetLastError
  // then says where). Exceptions outside rtl::Exception pass on.
  std::unique_ptr<TMensajeBasico> CrearMensaje(std::string_view Texto);
  // The last error text; reading clears it.
  std::string GetLastError();

  // The code field of a received text (positions PosInicioCodigo, LongCodigo
  // characters) and the field after it; shorter or empty past the text's end.
  std::string GetCodigoRegistro(std::string_view Texto) const;
  std::string GetCodigoRegistroCompuesto(std::string_view Texto) const;

  int Count() const { return FLista.Count(); }

  bool MensajesEbcdicEnASCII = false;
  int PosInicioCodigo = 28;  // 1-based
  int LongCodigo = 4;

 private:
  template <class F>
  void RecorrerCodigos(const std::string& Codigos, F Accion);

  // Sorted, duplicates an error, owns the registrations.
  common::TStringObjectList FLista{true};
  std::string FLastError;
};

}  // namespace brevik
