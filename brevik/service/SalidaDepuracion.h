// The web service's debug output: lines are queued by the caller and written
// by a thread of their own (in rounds, at most 20 ms apart), so tracing
// never blocks a call nor writes under a caller's lock. The queue is a ring
// of slots made once: a caller takes the next slot without a lock (callers
// never wait for one another) and copies its line into it, without
// allocating unless the line is long; the order in which slots were taken
// is the order of the lines. It is bounded: lines past it are dropped and
// counted, and the count is written once there is room again. Each round
// goes out in few system calls: the system log's records in batches
// (sendmmsg), a file's or standard error's lines in one write.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/rtl/Mutex.h"

namespace brevik {

// Where the lines go.
enum class TDestinoDepuracion { Syslog, Stderr, Archivo, Ninguno };

class TSalidaDepuracion;

struct TOpcionesDepuracion {
  TDestinoDepuracion Destino = TDestinoDepuracion::Syslog;
  std::string Archivo;                 // Archivo: lines appended to this file
  std::string SocketSyslog = "/dev/log";  // Syslog: the system log's datagram socket
  std::string Identidad = "brevik";    // Syslog: the program name in each record
  std::size_t MaxCola = 10000;         // lines waiting to be written
  // Called (under the output's own lock, on any of its threads) each time
  // what TomaDesde gives changes.
  std::function<void(const TSalidaDepuracion& Sender)> AlCambiarToma;
};

// Thread safety: Escribir from any thread; Detener from one.
class TSalidaDepuracion {
 public:
  // Opens the destination (the system log connection is opened here, once)
  // and starts the writing thread.
  explicit TSalidaDepuracion(TOpcionesDepuracion Opciones);
  // Detener.
  ~TSalidaDepuracion();
  TSalidaDepuracion(const TSalidaDepuracion&) = delete;
  TSalidaDepuracion& operator=(const TSalidaDepuracion&) = delete;

  // Queues one line (Windows-1252; written in UTF-8). Never waits for the
  // writing. After Detener lines are written at once by the caller.
  void Escribir(std::string_view Linea);
  // Writes what is queued and stops the thread.
  void Detener();
  // Lines dropped because the queue was full, in all.
  std::uint64_t Descartadas() const;

  // From when the destination takes lines, in steady-clock nanoseconds: 0
  // now, kNunca never (none; a file that did not open); a system log that
  // is not listening, when it is next looked for. Until then a line is
  // dropped unwritten, so a caller need not build it.
  static constexpr std::int64_t kNunca = INT64_MAX;
  std::int64_t TomaDesde() const { return FTomaDesde.load(std::memory_order_relaxed); }
  // Whether a line written now may reach the destination.
  bool TomaLineas() const { return TomaLineasDesde(TomaDesde()); }
  static bool TomaLineasDesde(std::int64_t Desde);

 private:
  struct TRanura;
  void Bucle();
  // Writes every line queued so far, in the order queued.
  void Vaciar();
  // Writes N lines (the writing thread, or the caller after Detener).
  void Salida(const std::string_view* Lineas, std::size_t N);
  void Salida(std::string_view Linea) { Salida(&Linea, 1); }
  void ConectarSyslog() REQUIRES(FLockSalida);
  void EnviarRegistros(std::size_t N) REQUIRES(FLockSalida);
  void CambiarToma(std::int64_t Desde) REQUIRES(FLockSalida);

  const TOpcionesDepuracion FOpciones;
  // The ring: slot i % size holds the line of ticket i once its Turno is
  // i + 1, and is free for ticket i + size once its Turno is i + size.
  std::unique_ptr<TRanura[]> FRanuras;
  std::size_t FTamRanuras = 0;
  std::atomic<std::uint64_t> FProximo{0};  // the next ticket to take
  std::atomic<std::uint64_t> FLeido{0};    // the next ticket to write
  rtl::TMutex FLockVaciar;                 // one Vaciar at a time
  std::atomic<std::uint64_t> FDescartadas{0};
  std::atomic<std::uint64_t> FPorInformar{0};  // dropped and not yet reported
  std::atomic<bool> FFin{false};
  std::atomic<std::int64_t> FTomaDesde{0};  // written under FLockSalida
  rtl::TMutex FLock;  // the writer's sleep (FHay)
  rtl::TCondVar FHay;
  rtl::TMutex FLockSalida;
  int FSyslog GUARDED_BY(FLockSalida) = -1;
  // When a new syslog connection may be tried.
  std::chrono::steady_clock::time_point FProximoIntento GUARDED_BY(FLockSalida);
  int FArchivo GUARDED_BY(FLockSalida) = -1;
  std::time_t FSegundoCabecera GUARDED_BY(FLockSalida) = -1;  // when FCabecera was made
  std::string FCabecera GUARDED_BY(FLockSalida);  // of a system log record: priority, time, program
  std::vector<std::string> FRegistros GUARDED_BY(FLockSalida);  // a batch of system log records
  std::string FTexto GUARDED_BY(FLockSalida);  // a batch of lines for a file or standard error
  std::thread FHilo;
};

// The destination named by a setting: "syslog", "stderr", "file" or "none"
// (letter case ignored); false when the name is none of them.
bool DestinoDepuracion(const std::string& Nombre, TDestinoDepuracion& Destino);

}  // namespace brevik
