// A stand-in for the communications server, for tests and end-to-end runs.
//
// Listens on 127.0.0.1, accepts any number of connections one after another
// (or at once), records every line it receives byte for byte and answers
// each request line with a 7020 layout built from the request's code, date
// (positions 11-16) and sequence (positions 23-27). Rules per request code
// add data items before the layout (their own header carries the request's
// date and sequence), change the layout's result, hold the answer back until
// the test releases it, drop it, delay it, split it or send all its lines in
// one write. Raw bytes (notifications, malformed lines, NUL bytes) can be
// pushed at any time. Lines are built here as plain text, independently of
// the message classes under test.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Mutex.h"

namespace brevik {

class TFakeMC {
 public:
  struct TItem {
    std::string Codigo;  // 4 digits
    std::string Cuerpo;  // the body after the 31-character header
  };
  struct TRespuesta {
    std::vector<TItem> Items;   // sent before the layout, in order
    char Rechazo = 'S';         // the layout's result character
    std::string Texto;          // the 58-character text, when the layout has one
    std::string CodigoRechazo;  // the 2-character rejection code, when it has one
    bool Responder = true;      // false: no answer at all
    bool Retener = false;       // kept until LiberarRetenidas
    int DemoraMs = 0;           // sent after this delay
    bool Partir = false;        // every line in two writes
    bool Juntar = false;        // all lines in one write
  };

  TFakeMC() = default;
  ~TFakeMC();  // Stop
  TFakeMC(const TFakeMC&) = delete;
  TFakeMC& operator=(const TFakeMC&) = delete;

  // Listens on 127.0.0.1:Port (0: a free port chosen by the system) and
  // gives the port. Raises std::runtime_error when it cannot listen.
  uint16_t Start(uint16_t Port = 0);
  // Closes the listener and every connection and waits for its threads.
  void Stop();
  uint16_t Port() const { return FPort; }

  // The answer to requests of Codigo ("7000", "0601" ...), and to any code
  // without a rule of its own.
  void SetRespuesta(const std::string& Codigo, const TRespuesta& R);
  void SetRespuestaPorDefecto(const TRespuesta& R);
  // Receive buffer of the connections, set before Start (0: the system's).
  int TamRecepcion = 0;
  // While paused nothing more is read from any connection.
  void PausarLectura(bool Pausa);

  // Closes the connection right after the N-th line it receives (N > 0).
  void CerrarTrasLineas(int N);

  // Sends answers held back, in arrival order; the number sent.
  int LiberarRetenidas();
  // Waits up to TimeOutMs until N answers are held back.
  bool EsperarRetenidas(int N, int TimeOutMs);
  // Writes Bytes as they stand to every open connection; false when none.
  bool Enviar(const std::string& Bytes);
  // Closes every open connection (the listener stays).
  void Cerrar();

  // Every line received so far, without its line feed, in order.
  std::vector<std::string> Lineas();
  // Waits up to TimeOutMs for the N-th line (1-based) of code Codigo
  // (positions 28-31) and gives it; empty when none came.
  std::string EsperarCodigo(const std::string& Codigo, int TimeOutMs, int N = 1);
  // Waits up to TimeOutMs until N connections have been accepted in all.
  bool EsperarConexiones(int N, int TimeOutMs);
  // Waits up to TimeOutMs until no connection is open.
  bool EsperarSinConexiones(int TimeOutMs);
  int Conexiones();
  int ConexionesAbiertas();

  // A message line (without line feed): the 4-digit length, market, agent
  // and operator (MAO, 6), Fecha (6), Hora (6), Secuencia (5), Codigo (4)
  // and the body.
  static std::string Mensaje(const std::string& Codigo, const std::string& Fecha,
                             const std::string& Secuencia, const std::string& Cuerpo,
                             const std::string& MAO = "A00100", const std::string& Hora = "120000");
  // The layout answering a request of code CodReg sent with Fecha and
  // Secuencia, with the text and the rejection code where the result
  // character calls for them.
  static std::string Layout(const std::string& CodReg, const std::string& Fecha, const std::string& Secuencia,
                            char Rechazo, const std::string& Texto = "",
                            const std::string& CodigoRechazo = "");

 private:
  struct TConexionMC;
  struct TEnvio {
    std::shared_ptr<TConexionMC> Con;
    std::vector<std::string> Lineas;
    TRespuesta R;
  };
  void Aceptar();
  void Leer(std::shared_ptr<TConexionMC> Con);
  void Responder(const std::shared_ptr<TConexionMC>& Con, const std::string& Linea, TRespuesta R);
  void Despachar(const TEnvio& E);
  void Demorados();

  int FListen = -1;
  uint16_t FPort = 0;
  std::thread FAceptador;
  std::thread FDemorador;
  rtl::TMutex FLock;
  rtl::TCondVar FCond;
  rtl::TCondVar FCondDemoras;  // the delay thread's: FDemorados or FParar changed
  bool FParar GUARDED_BY(FLock) = false;
  std::atomic<bool> FPausa{false};  // written under FLock, read without it between reads
  std::vector<std::shared_ptr<TConexionMC>> FConexiones GUARDED_BY(FLock);
  std::vector<std::thread> FLectores GUARDED_BY(FLock);
  std::vector<std::string> FLineas GUARDED_BY(FLock);
  std::map<std::string, TRespuesta> FReglas GUARDED_BY(FLock);
  TRespuesta FPorDefecto GUARDED_BY(FLock);
  int FCerrarTras GUARDED_BY(FLock) = 0;
  int FAceptadas GUARDED_BY(FLock) = 0;
  std::vector<TEnvio> FRetenidas GUARDED_BY(FLock);
  std::multimap<std::chrono::steady_clock::time_point, TEnvio> FDemorados GUARDED_BY(FLock);
};

}  // namespace brevik
