// The file updater's engine: fetches a list file from an FTP server, compares
// each listed file with the local copy, downloads what is missing or older
// (plain, or inside zip and cabinet archives), unpacks, copies into the local
// folder and cleans up.
//
// List file: one entry per line holding a comma (other lines are ignored),
// fields split at every comma without quoting: file name, date "dd/mm/yyyy",
// time "hh:nn:ss", archive holding the file (empty: the file itself), sub-
// folder below the local folder (empty: the local folder), and optionally the
// file's SHA-256 in hexadecimal. A trailing CR is dropped. The list and the
// settings are read as UTF-8 when their bytes are valid UTF-8, else as
// Windows-1252.
//
// Safety: names, archives and sub-folders never leave the local or the
// temporary folder; downloads go to a fresh folder private to the user; a
// local file is replaced only by a file that arrived whole (and matches its
// SHA-256 when one is given or required), through a temporary file renamed
// in the target folder. Each archive is unpacked into a folder of its own
// and installed whole or not at all: its files are staged beside their
// targets and moved in only when all are ready, or the ones moved are taken
// back.
//
// Single-threaded: Run blocks; the progress events come from inside it, so a
// window can pump its events there and set the cancel flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrand/FtpClient.h"
#include "platform/rtl/DateTime.h"

namespace ostrand {

struct TDatosArchivo {
  std::string Nombre;
  rtl::TDateTime FechaHora = 0;
  bool Actualizar = false;
  bool Compactado = false;
  std::string ArchivoCompactado;
  std::string Carpeta;  // absolute, with a trailing "/"
  std::string Sha256;   // lower-case hexadecimal, or empty
  bool Recibido = false;  // arrived whole in the temporary folder
  std::string Temporal;   // where it arrived
};

struct TDatosCompactado {
  std::string Archivo;
  std::string Miembros;  // needed names, comma-separated, in list order
  bool Recibido = false;
  std::string Carpeta;   // the folder of its own it is unpacked into
};

// Progress kinds of OnProgress.
inline constexpr std::uint8_t pkTransferBegin = 0;
inline constexpr std::uint8_t pkTransferPos = 1;
inline constexpr std::uint8_t pkTransferEnd = 2;
inline constexpr std::uint8_t pkStepBegin = 3;
inline constexpr std::uint8_t pkStepDone = 4;
inline constexpr std::uint8_t pkStepFailed = 5;

// Bounds of the list file.
inline constexpr std::int64_t kMaxListBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxListLine = 4096;

class TActualizadorArchivos {
 public:
  TActualizadorArchivos();
  ~TActualizadorArchivos();

  // Settings.
  std::string ArchivoConfiguracion;
  std::string dirActLocal;
  std::string dirRemoto;
  std::string HostFTP;
  std::int32_t PuertoFTP = 21;
  std::string UsuarioFTP;
  std::string PasswordFTP;  // never read from nor written to the settings file
  bool FtpActivo = false;   // active FTP (PORT) instead of passive
  bool ExigirSha256 = false;  // every listed file must carry its SHA-256
  // A transfer without progress for this long is given up.
  std::int32_t SegundosSinProgreso = 60;

  // Reads the settings of `section` (current values as defaults); the
  // password is not read.
  void ReadSettings(const std::string& iniFile, const std::string& section);
  // Writes them; the password is never written. False when the file could
  // not be written.
  bool WriteSettings(const std::string& iniFile, const std::string& section);

  // One update run.
  void Run();
  void Cancel() { FCancel.store(1); }
  // Ends the run at once, nothing more installed, the temporary folder
  // removed; safe in a signal handler.
  void Terminate() {
    FTerminar.store(1);
    FCancel.store(1);
  }
  bool Terminated() const { return FTerminar.load() != 0; }
  static_assert(std::atomic<std::int32_t>::is_always_lock_free, "Terminate runs in a signal handler");

  // Reads a list file already on disk into Archivos(), as a run reads the
  // downloaded one (each refused line logged); false when it cannot be read.
  bool ReadListFile(const std::string& localName);

  std::uint8_t State() const { return FState; }
  static std::string StateText(std::uint8_t state);
  bool HayActualizaciones() const { return FHayActualizaciones; }
  bool Ok() const { return FOk; }
  const std::vector<std::unique_ptr<TDatosArchivo>>& Archivos() const { return FArchivos; }
  const std::vector<std::unique_ptr<TDatosCompactado>>& Compactados() const { return FCompactados; }
  // The temporary folder of the current or last run.
  const std::string& TempFolder() const { return FTempFolder; }
  // The last run updated everything it found to update: no step failed and
  // it was not cancelled.
  bool Exito() const { return FExito; }
  // The last run's login was refused by the server.
  bool LoginRechazado() const { return FFtp.LoginDenied(); }

  std::function<void(const std::string& text)> OnLog;
  std::function<void(std::uint8_t kind, std::int64_t value)> OnProgress;
  std::function<void(TActualizadorArchivos* sender)> OnStateChange;

 private:
  void SetState(std::uint8_t state);
  void Log(const std::string& text);
  void Progress(std::uint8_t kind, std::int64_t value);
  bool Connect();
  void Disconnect();
  // `fromList`: the name part comes from the list (else from the settings).
  bool Download(const std::string& remotePath, const std::string& localPath, bool fromList);
  std::string ServerName(const std::string& name, bool fromList) const;
  bool ReadList();
  bool ParseLine(const std::string& line);
  void Compare();
  bool Transfer();
  // The zip archives, or the cabinets.
  bool Unpack(bool cabinet);
  bool CopyFiles();
  // Installs the entries of `group` all or none; false (each failure
  // logged, the local files as they were) when one cannot be installed.
  bool Install(const std::vector<TDatosArchivo*>& group);
  // Puts the arrived file of `e`, dated as its list line, at `staged`; the
  // failure's text, empty when none.
  std::string Stage(TDatosArchivo& e, const std::string& staged);
  void CleanUp();
  // After a step: true (and the run ended) when terminated; a cancel is
  // noted and cleared, so the later steps run.
  bool Terminado();

  TDatosArchivo* FArchivoActual = nullptr;
  TDatosCompactado* FCompactadoActual = nullptr;
  std::vector<std::unique_ptr<TDatosArchivo>> FArchivos;
  std::vector<std::unique_ptr<TDatosCompactado>> FCompactados;
  TFtpClient FFtp;
  std::string FTempFolder;
  std::string FDescargas;  // downloads: the list, plain files, archives
  std::uint8_t FState = 0;
  std::int32_t FConexiones = 0;
  std::int64_t FTotal = 0;
  std::int64_t FPosicion = 0;
  std::int32_t FMiembrosCab = 0;
  std::atomic<std::int32_t> FCancel{0};
  std::atomic<std::int32_t> FTerminar{0};
  bool FCancelado = false;
  bool FHayActualizaciones = false;
  bool FOk = false;
  bool FTransferBegun = false;
  bool FExito = false;
  bool FListaUtf8 = false;  // the list file's bytes are UTF-8
};

}  // namespace ostrand
