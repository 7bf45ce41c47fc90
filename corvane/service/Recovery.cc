#include "corvane/service/Recovery.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <vector>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "common/XMLConfigTools.h"
#include "corvane/framework/XARProvider.h"
#include "corvane/service/ServiceLog.h"
#include "platform/dataset/DataPacket.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringList.h"

namespace corvane {

rtl::TMutex TRecovery::lock_;

namespace {

bool Digits(const std::string& s, std::size_t from, std::size_t count) {
  if (s.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool SameNoCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return s.size() >= n && ::strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

std::string BaseName(const std::string& Path) {
  const std::size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Writes Bytes as a new file; false with the reason when it cannot.
bool WriteNewFile(const std::string& File, const std::string& Bytes, std::string& Error, bool& Exists) {
  Exists = false;
  const int fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    Exists = errno == EEXIST;
    Error = std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < Bytes.size()) {
    const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    Error = std::strerror(errno);
    return false;
  }
  // the file's name is kept only once its folder is synced
  const std::size_t slash = File.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : File.substr(0, slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = dir >= 0 && ::fsync(dir) == 0;
  if (!synced) Error = std::strerror(errno);
  if (dir >= 0) ::close(dir);
  return synced;
}

}  // namespace

bool ParseDeltaFileName(const std::string& Name, TDeltaFileName& Parts) {
  if (!Digits(Name, 0, 8) || Name.size() < 15 || Name[8] != '_' || !Digits(Name, 9, 6)) return false;
  Parts = TDeltaFileName();
  Parts.Stamp = Name.substr(0, 15);
  const std::size_t dot = Name.find('.', 15);
  Parts.Provider = Name.substr(15, dot == std::string::npos ? std::string::npos : dot - 15);
  const std::size_t last = Name.rfind('.');
  if (last != std::string::npos && last >= 15) Parts.Ext = Name.substr(last);
  // A sequence stands between two dots: provider.000001.del
  if (dot != std::string::npos && last != dot) {
    const std::string seq = Name.substr(dot + 1, last - dot - 1);
    if (!seq.empty() && seq.size() <= 18 && Digits(seq, 0, seq.size())) Parts.Sequence = std::stoull(seq);
  }
  return true;
}

std::string MakeDeltaFileName(rtl::TDateTime When, const std::string& Provider, std::uint64_t Sequence,
                              const std::string& Ext) {
  char seq[24];
  std::snprintf(seq, sizeof seq, ".%06llu", static_cast<unsigned long long>(Sequence));
  return rtl::FormatDateTime("yyyymmdd_hhnnss", When) + Provider + seq + Ext;
}

TRecovery::TRecovery(TServiceConfig& Config) : config_(Config) {}

rtl::TDateTime TRecovery::Clock() const { return Now ? Now() : rtl::Now(); }

void TRecovery::Log(const std::string& Text, int Kind, int Channels) const {
  if (OnLog) OnLog(Text, Kind, Channels);
}

std::string TRecovery::Timestamp() const {
  rtl::TMutexLock g(stateLock_);
  return timestamp_;
}

std::string TRecovery::DeltaFolder() const {
  rtl::TMutexLock g(stateLock_);
  return deltaFolder_;
}

std::string TRecovery::KeptFolder() const {
  const std::string folder = DeltaFolder();
  return folder.empty() ? folder : folder + "/" + kKeptFolderName;
}

std::string TRecovery::ResolveDeltaFolder(bool CreateKey) {
  bool hasKey = false;
  std::string dir;
  config_.WithRoot([&](xml::IXMLNode root) {
    xml::IXMLNode acceso = common::FindSubKey(root, "accesoDatos", false);
    if (!acceso && CreateKey) acceso = common::PutSubKey(root, "accesoDatos", "", false);
    xml::IXMLNode rec = common::FindSubKey(acceso, "recuperacion", false);
    if (!rec && CreateKey && acceso) rec = common::PutSubKey(acceso, "recuperacion", "", false);
    hasKey = static_cast<bool>(rec);
    if (hasKey) dir = common::GetSubKeyValueDef(rec, "dir", "default");
  });
  std::string folder;
  if (hasKey) {
    const std::string home = HomeFolder ? HomeFolder() : std::string("./");
    if (dir.empty() || SameNoCase(dir, "default")) {
      folder = home + "deltas";
      if (common::ForceDirs(folder) != 0) folder = home.size() > 1 ? home.substr(0, home.size() - 1) : home;
    } else {
      std::replace(dir.begin(), dir.end(), '\\', '/');
      folder = dir.front() == '/' ? dir : home + dir;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      common::ForceDirs(folder);
    }
  }
  rtl::TMutexLock g(stateLock_);
  hasKey_ = hasKey;
  deltaFolder_ = folder;
  return folder;
}

bool TRecovery::ReadRecoverySettings() {
  std::string stamp;
  config_.WithRoot([&](xml::IXMLNode root) {
    xml::IXMLNode rec = common::FindKeyPath(root, "accesoDatos/recuperacion", false);
    if (rec) stamp = common::GetSubKeyValueDef(rec, "timestamp", "");
  });
  const std::string folder = ResolveDeltaFolder(false);
  {
    rtl::TMutexLock g(stateLock_);
    timestamp_ = stamp;
  }
  if (stamp.empty()) return false;
  Log(rtl::Format("Se intentar recuperaci\xF3n del %s con los  archivos delta en %s ", stamp, folder), kTipoInformacion,
      29);
  return true;
}

// ---------------------------------------------------------------------------
// Failed applies

bool TRecovery::SaveFailedDelta(xar::TXARProvider* Sender, const rtl::Variant& Delta, const std::exception& E) {
  return SaveFailed(Sender, ds::VariantToPacket(Delta), std::string("Error aplicando updates: ") + E.what(), ".del");
}

void TRecovery::SaveFailedCommand(xar::TXARProvider* Sender, const std::string& CommandText,
                                  const std::exception& E) {
  SaveFailed(Sender, CommandText,
             rtl::Format("Error [%s] ejecutando %s en provider %s", E.what(), CommandText, Sender ? Sender->Name() : ""),
             ".eje");
}

bool TRecovery::SaveFailed(xar::TXARProvider* Sender, const std::string& Bytes, const std::string& LogText,
                           const std::string& Ext) {
  const std::string provider = Sender ? Sender->Name() : std::string();
  bool written = false;
  {
    rtl::TMutexLock g(lock_);
    const rtl::TDateTime now = Clock();
    bool stamped;
    {
      rtl::TMutexLock s(stateLock_);
      stamped = !timestamp_.empty();
    }
    std::string folder = DeltaFolder();
    if (!stamped) {
      // The first failure: the day goes into the configuration (the key is
      // created when missing).
      const std::string day = rtl::FormatDateTime("yyyymmdd", now);
      folder = ResolveDeltaFolder(true);
      {
        rtl::TMutexLock s(stateLock_);
        timestamp_ = day;
      }
      try {
        config_.WithRoot([&](xml::IXMLNode root) {
          common::PutSubKey(common::FindKeyPath(root, "accesoDatos/recuperacion", false), "timestamp", day, false);
        });
        config_.SaveConfiguration();
      } catch (const std::exception& e) {
        Log(std::string("Error grabando la configuraci\xF3n: ") + e.what(), kTipoError, 27);
      }
    } else if (folder.empty()) {
      folder = ResolveDeltaFolder(true);
    }
    Log(LogText, kTipoError, 27);
    if (!folder.empty()) {
      std::string file, error;
      for (int tries = 0; tries < 1000 && !written; ++tries) {
        file = folder + "/" + MakeDeltaFileName(now, provider, ++sequence_, Ext);
        bool exists = false;
        written = WriteNewFile(file, Bytes, error, exists);
        if (!written && !exists) break;
      }
      Log("Archivo Delta " + file, kTipoDebug, 27);
      if (!written) Log("Error en OlevarStream->" + error, kTipoError, 24);
    }
  }
  // One reaction per process: later failures are kept and logged only.
  if (!reacted_.exchange(true)) HandleUnrecoverableError(LogText);
  return written;
}

// ---------------------------------------------------------------------------
// Replay

void TRecovery::ReplayDeltaFiles() {
  const std::string stamp = Timestamp();
  const std::string folder = DeltaFolder();
  if (!folder.empty()) {
    rtl::TStringList list;
    const std::uint32_t err = common::ListFilesByMask(folder + "/*", common::fmFullPaths, list);
    if (err != common::ERROR_SUCCESS && err != common::ERROR_FILE_NOT_FOUND && err != common::ERROR_PATH_NOT_FOUND &&
        err != common::ERROR_NO_MORE_FILES)
      throw rtl::EOSError(rtl::Format("No se pudieron listar los archivos delta en %s", folder), err);
    struct TEntry {
      std::string Path;
      TDeltaFileName Parts;
    };
    std::vector<TEntry> files;
    for (int i = 0; i < list.Count(); ++i) {
      TEntry e;
      e.Path = list.Strings(i);
      if (ParseDeltaFileName(BaseName(e.Path), e.Parts)) files.push_back(std::move(e));
    }
    std::sort(files.begin(), files.end(), [](const TEntry& a, const TEntry& b) {
      return std::tie(a.Parts.Stamp, a.Parts.Sequence, a.Path) < std::tie(b.Parts.Stamp, b.Parts.Sequence, b.Path);
    });
    // The sources opened here (their connection with them) are closed again
    // at the end: the caches read their records afresh.
    std::vector<ds::TDataSet*> opened;
    struct TCloseOpened {
      std::vector<ds::TDataSet*>& Sets;
      ~TCloseOpened() {
        for (ds::TDataSet* d : Sets) rtl::RunCleanup("recuperaci\xF3n: cerrar " + d->Name, [d] { d->Close(); });
      }
    } closeOpened{opened};
    for (const TEntry& f : files) {
      xar::TXARProvider* p = nullptr;
      if (!f.Parts.Provider.empty() && EndsWithNoCase(f.Parts.Provider, "Src") && FindProvider)
        p = FindProvider(f.Parts.Provider);
      const bool isDelta = SameNoCase(f.Parts.Ext, ".del"), isCommand = SameNoCase(f.Parts.Ext, ".eje");
      if (!p && (isDelta || isCommand)) {
        KeepFile(f.Path, "no nombra un provider");
        continue;
      }
      if (isDelta || isCommand) {
        std::string bytes;
        if (common::LoadStrFromFile(f.Path, bytes) != 0)
          throw rtl::Exception(rtl::Format("No se pudo leer el archivo delta %s", f.Path));
        std::string failure;
        try {
          rtl::Variant owner;
          if (p->DataSet && !p->DataSet->Active()) {
            p->DataSet->Open();
            opened.push_back(p->DataSet);
          }
          if (isCommand) {
            rtl::Variant params;
            p->Execute(bytes, params, owner);
          } else {
            int errors = 0;
            p->ApplyUpdates(ds::PacketToVariant(bytes), 0, errors, owner);
            if (errors > 0) failure = "un registro no se pudo aplicar";
          }
        } catch (const std::exception& e) {
          failure = e.what();
        }
        if (!failure.empty()) {
          KeepFile(f.Path, failure);
          continue;
        }
      }
      std::error_code ec;
      if (!std::filesystem::remove(f.Path, ec))
        throw rtl::Exception(rtl::Format("No se pudo borrar el archivo delta %s: %s", f.Path, ec.message()));
    }
  }
  config_.WithRoot([&](xml::IXMLNode root) {
    xml::IXMLNode rec = common::FindKeyPath(root, "accesoDatos/recuperacion", false);
    if (rec) common::PutSubKey(rec, "timestamp", "", false);
  });
  config_.SaveConfiguration();
  {
    rtl::TMutexLock g(stateLock_);
    timestamp_.clear();
  }
  Log(rtl::Format("recuperaci\xF3n del %s con los  archivos delta en %s terminada ", stamp, folder), kTipoInformacion,
      29);
}

void TRecovery::KeepFile(const std::string& File, const std::string& Reason) {
  const std::string kept = KeptFolder();
  if (const std::uint32_t err = common::ForceDirs(kept))
    throw rtl::EOSError(rtl::Format("No se pudo crear la carpeta %s", kept), err);
  std::string target = kept + "/" + BaseName(File);
  for (int n = 1; std::filesystem::exists(target); ++n) target = kept + "/" + std::to_string(n) + "_" + BaseName(File);
  std::error_code ec;
  std::filesystem::rename(File, target, ec);
  if (ec) throw rtl::Exception(rtl::Format("No se pudo mover el archivo delta %s: %s", File, ec.message()));
  Log(rtl::Format("Archivo Delta %s no aplicado (%s), se guarda en %s", File, Reason, target), kTipoError, 29);
}

void TRecovery::KeepUnapplied(const std::string& Provider, const std::string& Bytes, const std::string& Reason) {
  std::string kept = KeptFolder();
  if (kept.empty()) kept = (HomeFolder ? HomeFolder() : std::string("./")) + "deltas/" + kKeptFolderName;
  if (const std::uint32_t err = common::ForceDirs(kept))
    throw rtl::EOSError(rtl::Format("No se pudo crear la carpeta %s", kept), err);
  std::string file, error;
  for (;;) {
    file = kept + "/" + MakeDeltaFileName(Clock(), Provider, ++sequence_, ".del");
    bool exists = false;
    if (WriteNewFile(file, Bytes, error, exists)) break;
    if (!exists) throw rtl::Exception(rtl::Format("No se pudo escribir el archivo delta %s: %s", file, error));
  }
  Log(rtl::Format("Archivo Delta %s no aplicado (%s), se guarda en %s", Provider, Reason, file), kTipoError, 29);
}

// ---------------------------------------------------------------------------
// Reactions

void TRecovery::HandleUnrecoverableError(const std::string& Text) {
  if (config_.TipoAcceso() != taADO || !Post) return;
  switch (config_.RecuperacionAnteError()) {
    case reNone: Post([this, Text] { EnterRecoveryMode(Text); }); break;
    case reCerrar: Post([this] { CloseByError("Cerrando el Corvane por error.", false); }); break;
    case reCerrarYReintentar: Post([this] { CloseByError("Cerrando el Corvane por error.", true); }); break;
    default: break;
  }
}

void TRecovery::HandleNoMutex() {
  const char* const kNoMutex = "No se pudo obtener el Mutex. ";
  switch (config_.RecuperacionAnteNoMutex()) {
    case reCerrar:
      if (Post) Post([this, kNoMutex] { CloseByError(std::string(kNoMutex) + "Cerrando el Corvane por error.", false); });
      break;
    case reCerrarYReintentar:
      if (Post)
        Post([this, kNoMutex] {
          Log(std::string(kNoMutex) + "Reiniciando el Corvane por error.", kTipoError, 27);
          if (SaveAndCloseCaches) SaveAndCloseCaches();
          if (LaunchRestartAt) LaunchRestartAt(rtl::IncSecond(Clock(), kRestartDelaySeconds));
          else if (RequestStop) RequestStop();
        });
      break;
    default: Log(kNoMutex, kTipoError, 31); break;
  }
}

void TRecovery::CloseByError(const std::string& Line, bool Restart) {
  Log(Line, kTipoError, 27);
  if (Restart && LaunchRestartAt) LaunchRestartAt(rtl::IncSecond(Clock(), kRestartDelaySeconds));
  if (CloseService) CloseService(kExitCloseByError);
}

void TRecovery::EnterRecoveryMode(const std::string& Text) {
  SetRecoveryMode(true);
  if (PublishUnrecoverable) PublishUnrecoverable(std::string(kRecoveryText) + " Error: " + Text);
  Log("El servicio ha entrado en modo recuperaci\xF3n", kTipoError, 25);
  Log("Reinicie el servicio en cuanto pueda", kTipoError, 25);
  if (ArmResetOnIdle) ArmResetOnIdle();
}

void TRecovery::SetRecoveryMode(bool Mode) {
  if (Mode && Mode != mode_.load() && ConsoleStatus) ConsoleStatus(kRecoveryText, 5);
  mode_ = Mode;
  if (ConsoleRecoveryState) ConsoleRecoveryState(Mode);
}

}  // namespace corvane
