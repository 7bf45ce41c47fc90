// An incremental reader of one HTTP/1.x request: fed the bytes as they
// arrive, it says when the request is whole or why it is refused. The body
// (Content-Length or chunked) is kept only up to the bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "brevik/service/host/ServidorHttp.h"

namespace brevik {

class TLectorHttp {
 public:
  enum class TEstado { Faltan, Completa, Error };

  static constexpr std::size_t MaxCabecera = 64 * 1024;

  explicit TLectorHttp(std::size_t MaxCuerpo) : FMaxCuerpo(MaxCuerpo) {}

  // Consumes bytes of Datos; Usados tells how many (the rest belongs to the
  // next request). Once Completa or Error, further calls change nothing.
  TEstado Leer(std::string_view Datos, std::size_t& Usados);

  // Valid once Completa.
  const TPeticionHttp& Peticion() const { return FPeticion; }
  TPeticionHttp& Peticion() { return FPeticion; }
  // The connection may serve another request after this one.
  bool KeepAlive() const { return FKeepAlive; }
  // The client waits for "100 Continue" before sending the body; set once
  // the headers are read, cleared by the caller.
  bool EsperaContinuar = false;
  // Once Error: the status to answer (400, 413, 431, 501, 505).
  int EstadoError() const { return FEstadoError; }
  // Some byte of the request has been read.
  bool Empezada() const { return FEmpezada; }
  // Back to the start, for the next request on the connection.
  void Reiniciar();

 private:
  enum class TFase { Cabecera, Cuerpo, TamTrozo, Trozo, FinTrozo, Cola, Lista, Fallida };
  TEstado Fallar(int Estado);
  bool Cabeceras();  // parses FLinea as the head; false: Error set
  // One line (without CRLF) of FLinea; false when none is whole yet.
  bool Linea(std::string_view Datos, std::size_t& i, std::string& Destino);

  std::size_t FMaxCuerpo;
  TFase FFase = TFase::Cabecera;
  std::string FLinea;         // head, or the current chunk line
  std::size_t FRestante = 0;  // body or chunk bytes still to come
  std::size_t FCola = 0;      // bytes of chunk trailers read
  TPeticionHttp FPeticion;
  bool FKeepAlive = true;
  bool FEmpezada = false;
  int FEstadoError = 0;
};

}  // namespace brevik
