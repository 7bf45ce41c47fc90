// The platform's field stream, the header every platform message starts
// with, and the login (7000) and layout (7020) messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brevik/messages/Mensajes.h"
#include "common/VORTENComun.h"

namespace brevik {

// Typed fields over the body stream, either fixed-width one after another or
// each followed by ";". Readers never read past the read limit: a missing
// field gives the reader's Default. Writers turn control characters into
// blanks so that no field can break the line a message travels on.
class TVORTENStream : public TStreamMensaje {
 public:
  TVORTENStream() = default;

  TVORTENStreamDataStyle DataStyle() const { return FDataStyle; }
  void SetDataStyle(TVORTENStreamDataStyle Value);

  char ReadChar(char Default) override;
  // Blank or missing gives Default; "S", "T", "V", "1", "Y" (any case) True.
  bool ReadBoolean(bool Default) override;
  // Up to Len characters as they stand.
  std::string ReadString(int Len, const std::string& Default) override;
  int64_t ReadInteger(int Len, int64_t Default) override;
  // -1 for a text that is not hexadecimal.
  int64_t ReadHexInteger(int Len, int64_t Default) override;
  rtl::TDateTime ReadDate(int Len, rtl::TDateTime Default) override;
  rtl::TDateTime ReadTime(int Len, rtl::TDateTime Default) override;
  long double ReadFloat(int Len, int Decimales, long double Default) override;
  // The 17-character date, time and sequence key.
  std::string ReadFechaHoraSec();
  bool EOS() override { return Position() >= SizeInt(); }
  // True at the end, or when the next Len characters are all Car; the
  // position is kept.
  bool EOSL(char Car, int Len) override;

  void WriteString(const std::string& S, int Width, char Filler) override;
  void WriteInteger(int Width, int64_t Value) override;
  void WriteDate(bool LongYear, rtl::TDateTime Date) override;
  void WriteTime(bool WithSeconds, rtl::TDateTime Time) override;
  void WriteFloat(int Enteros, int Decimales, long double Value) override;
  void WriteBoolean(bool Value) override;
  void WriteFechaHoraSec(const std::string& Key);

  // Where the last field read started, how many reads were tried, and the
  // characters of the last field (empty when it failed).
  int ReadPos() const override { return FReadPos; }
  int ReadField() const override { return FReadField; }
  const std::string& ReadFieldBuffer() const override { return FReadFieldBuffer; }

  common::TSignStyle VORTENIntSignStyle = common::ssDefault;
  common::TSignStyle VORTENFloatSignStyle = common::ssDefault;

 private:
  bool ReadBufferInterna(int Count, std::string& Buffer);
  void WriteBufferInterna(std::string_view Bytes);
  int64_t BuscarDelimitador() const;

  bool FPonerDelimitador = false;
  TVORTENStreamDataStyle FDataStyle = sdsFixedSize;
  int FReadPos = 0;
  int FReadField = 0;
  std::string FReadFieldBuffer;
};

// A platform message: the 27-character header (MAO, date, time, sequence,
// code) written and read in the fixed style, then the body of a descendant.
class TMensajeVORTEN : public TMensajeBasico {
 public:
  // Fecha and Hora from the application clock.
  TMensajeVORTEN();

  std::unique_ptr<TMensajeBasico> ObtenerCopia() const override;

  TVORTENStream& StreamMensaje();
  // "yymmdd" + the sequence in 5 digits, as the header carries them
  // ("000000" for no date): the key matching a request and its answers.
  std::string FechaSecuencia() const;
  // "yymmddhhnnss" + the sequence in 5 digits.
  std::string FechaHoraSecuencia() const;

  common::TMAO MAO() const;
  void SetMAO(const common::TMAO& Value);

  virtual bool EsRegistroDelimitado();
  virtual std::string Descripcion();

  char Mercado = ' ';
  std::string Agente;    // at most 3 characters
  std::string Operador;  // at most 2 characters
  rtl::TDateTime Fecha;
  rtl::TDateTime Hora;
  int32_t Secuencia = 0;
  int32_t Registro = 0;
  // Building keeps Fecha and Hora instead of stamping the clock.
  bool NoInicializarFechaHora = false;

 protected:
  TMensajeVORTEN(const TMensajeVORTEN&) = default;

  std::unique_ptr<TStreamMensaje> CrearStreamMensaje() override;
  void ReconstruirMensaje() override;
  void LLenarMensaje() override;
  void PrepararMensaje() override;
  // Called right after the header is read or written.
  virtual void PreReconstruirMensajeDatos() {}
  virtual void PreLLenarMensajeDatos() {}
};

// Code 7000: opens a session. The body is 136 characters.
class TLogin : public TMensajeVORTEN {
 public:
  TLogin();
  std::unique_ptr<TMensajeBasico> ObtenerCopia() const override;

  char Modulo = ' ';
  std::string Version;   // at most 8 characters
  std::string Password;  // at most 20 characters
  std::string IP;        // at most 15 characters
  bool Audio = false;
  bool Video = false;
  // 17-character keys of the last messages received on three channels;
  // empty: none.
  std::string UltSecDirecta;
  std::string UltSecRecupero;
  std::string UltSecRefresh;
  char TipoBD = ' ';
  std::string UserName;
  std::string UltSesion;
  // Clear ASCII login: no EBCDIC and no enciphered region.
  bool NoEncriptarYASCII = false;

 protected:
  TLogin(const TLogin&) = default;
  void ReconstruirMensaje() override;
  void LLenarMensaje() override;
};

// Code 7020: the server's answer to a request.
class TLayout : public TMensajeVORTEN {
 public:
  TLayout();
  std::unique_ptr<TMensajeBasico> ObtenerCopia() const override;

  bool EsRegistroDelimitado() override { return false; }
  std::string Descripcion() override;

  virtual bool EsLayoutDelimitado();
  virtual bool TieneCodigoRechazo();
  virtual bool TieneTexto();
  // 8 for a positive layout, 9 otherwise.
  virtual int TipoAInformar();

  // The request was accepted.
  bool Positivo() const;
  // The 11-character key of the answered request.
  std::string FechaSecuenciaOpeCli() const { return FechaOpeCli + NroOpeCli; }

  int32_t CodReg = 0;
  std::string FechaOpeCli;  // 6 characters
  std::string NroOpeCli;    // 5 characters
  char Rechazo = ' ';
  std::string Texto;
  std::string CodigoRechazo;  // 2 characters

 protected:
  TLayout(const TLayout&) = default;
  void ReconstruirMensaje() override;
  void LLenarMensaje() override;
};

}  // namespace brevik
