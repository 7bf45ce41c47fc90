/*
 * Keeps a local folder up to date from an FTP server. Run drives six numbered steps: connect,
 * fetch and parse a comma-separated list of names with dates, times, optional archive, subfolder
 * and SHA-256, then compare it with local file dates. It then downloads the newer files or their
 * zip and cabinet archives into a private temporary folder, unpacks each archive whole, and
 * installs plain files one by one and an archive's entries as a group, with rollback. A cancel
 * (FCancel) is checked between items and cleared at step boundaries by Terminado, so later steps
 * still install whatever arrived whole. A termination request (FTerminar) ends the run there.
 * Connect and Disconnect are counted, so only the outermost pair opens and closes the session.
 */
#include "ostrand/Actualizador.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "ostrand/Archives.h"
#include "ostrand/FileTools.h"
#include "platform/os/FileIO.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/SysUtils.h"

namespace ostrand {

namespace fs = std::filesystem;

namespace {

// Upper limit on how many bytes of the ini file are read to decide its encoding (1 MiB).
constexpr std::size_t kMaxIniBytes = 1024 * 1024;

// The list's fixed date and time forms.
const rtl::TFormatSettings& ListFormats() {
  // Built once, on the first call, and shared by every parse of a list line, so each line is read
  // with the same day/month/year order and the same separators.
  static const rtl::TFormatSettings fs = [] {
    rtl::TFormatSettings f;
    f.ShortDateFormat = "dd/mm/yyyy";
    f.DateSeparator = '/';
    f.LongTimeFormat = "hh:nn:ss";
    f.TimeSeparator = ':';
    return f;
  }();
  return fs;
}

// An empty folder comes back as "/", so callers test for empty before calling.
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Whole seconds, so that file dates compare to the second.
std::int64_t Seconds(rtl::TDateTime dt) { return static_cast<std::int64_t>(dt.Value * rtl::SecsPerDay + 0.5); }

// Accepts exactly 64 hexadecimal digits and lower-cases them in place, so an accepted hash is
// always stored in lower case. A rejected text may be left partly lowered.
bool IsSha256(std::string& text) {
  if (text.size() != 64) return false;
  for (char& ch : text) {
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return true;
}

// Compares from the last dot, ignoring case: "DATA.ZIP" and "a.tar.zip" both match ".zip", while a
// name with no dot never matches.
bool HasExtension(const std::string& name, const char* ext) {
  std::size_t dot = name.rfind('.');
  return dot != std::string::npos && rtl::AnsiCompareText(name.substr(dot), ext) == 0;
}

// A zip's wanted names split at commas, empty ones skipped; a cabinet's
// upper-cased and split as the command-line lists are.
std::vector<std::string> SplitMembers(const std::string& members, bool cabinet) {
  // A zip's names keep their case; a cabinet's are upper-cased, which matches the UpperCase rule
  // that Unpack passes for cabinets.
  std::vector<std::string> out;
  if (cabinet) {
    rtl::TStringList list;
    common::StrToList(rtl::AnsiUpperCase(members), ",", list, 0);
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
  }
  // GetParam takes the next field off the front of rest, so the loop ends once rest is used up;
  // "a,,b" yields a and b.
  std::string rest = members;
  while (!rest.empty()) {
    std::string item = common::GetParam(",", rest, 0);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// The errno value a Windows error code of the copy routine stands for.
int ErrnoOfWinError(std::uint32_t err) {
  // Lets Stage report a copy failure through SysErrorMessage; any code not listed becomes EIO.
  switch (err) {
    case common::ERROR_FILE_NOT_FOUND:
    case common::ERROR_PATH_NOT_FOUND: return ENOENT;
    case common::ERROR_ACCESS_DENIED: return EACCES;
    case common::ERROR_WRITE_PROTECT: return EROFS;
    case common::ERROR_SHARING_VIOLATION: return EBUSY;
    case common::ERROR_INVALID_PARAMETER: return EINVAL;
    case common::ERROR_DISK_FULL: return ENOSPC;
    case common::ERROR_ALREADY_EXISTS: return EEXIST;
    default: return EIO;
  }
}

}  // namespace

TActualizadorArchivos::TActualizadorArchivos() {
  // Transfer begin is reported once per download, on the first call that shows any total or
  // progress. Returning false whenever FCancel is set is how a cancel reaches a running transfer.
  FFtp.OnWork = [this](std::int64_t total, std::int64_t done) {
    if (!FTransferBegun && (total > 0 || done > 0)) {
      FTransferBegun = true;
      Progress(pkTransferBegin, total);
    }
    if (FTransferBegun) Progress(pkTransferPos, done);
    return FCancel.load() == 0;
  };
}

// Runs even when Run stopped part way, so the session and the temporary folder never outlive the
// object.
TActualizadorArchivos::~TActualizadorArchivos() {
  FFtp.Disconnect();
  if (!FTempFolder.empty()) {
    std::error_code ec;
    fs::remove_all(rtl::Cp1252ToUtf8(FTempFolder), ec);
  }
}

// Texts for the states 0 to 8 that Run and the steps set; any other value gives an empty text.
std::string TActualizadorArchivos::StateText(std::uint8_t state) {
  switch (state) {
    case 0: return "Inactivo";
    case 1: return "Conectando...";
    case 2: return "Conectado";
    case 3: return "Transfiriendo...";
    case 4: return "Desconectando...";
    case 5: return "Descompactando...";
    case 6: return "Copiando...";
    case 7: return "Finalizando...";
    case 8: return "Finalizado";
    default: return "";
  }
}

// Listeners hear only real changes: calling SetState(2) twice in a row fires OnStateChange once.
void TActualizadorArchivos::SetState(std::uint8_t state) {
  if (state == FState) return;
  FState = state;
  if (OnStateChange) OnStateChange(this);
}

void TActualizadorArchivos::Log(const std::string& text) {
  // Names, lines and replies from the server reach the log: nothing of them
  // may act on a terminal or a window.
  if (OnLog) OnLog(Printable(text));
}

// A failed step marks the whole run unsuccessful before any listener sees it.
void TActualizadorArchivos::Progress(std::uint8_t kind, std::int64_t value) {
  if (kind == pkStepFailed) FExito = false;
  if (OnProgress) OnProgress(kind, value);
}

bool TActualizadorArchivos::Connect() {
  // Counted: only the first caller opens the session and reports step 1. Nested callers get true
  // at once.
  if (++FConexiones > 1) return true;
  Progress(pkStepBegin, 1);
  FFtp.Port = PuertoFTP;
  FFtp.Host = HostFTP;
  FFtp.User = UsuarioFTP;
  FFtp.Password = PasswordFTP;
  FFtp.Passive = !FtpActivo;
  FFtp.StallSeconds = SegundosSinProgreso;
  SetState(1);
  if (FFtp.Connect()) {
    FOk = true;
    SetState(2);
    Progress(pkStepDone, 1);
    return true;
  }
  Log(FFtp.LastError());
  // The count is put back on failure, so a later Connect tries again instead of taking the failed
  // session as open.
  --FConexiones;
  SetState(0);
  FOk = false;
  Progress(pkStepFailed, 1);
  return false;
}

void TActualizadorArchivos::Disconnect() {
  // Extra calls at zero are ignored; the session closes only when the last Connect is matched.
  if (FConexiones == 0) return;
  if (--FConexiones > 0) return;
  SetState(4);
  FFtp.Disconnect();
  SetState(0);
}

std::string TActualizadorArchivos::ServerName(const std::string& name, bool fromList) const {
  // The server's own encoding when it announces one (UTF-8); else names from
  // the list go as the list has them, the settings' as Windows-1252.
  return FFtp.ServerUtf8() || (fromList && FListaUtf8) ? rtl::Cp1252ToUtf8(name) : name;
}

bool TActualizadorArchivos::Download(const std::string& remotePath, const std::string& localPath, bool fromList) {
  SetState(3);
  std::size_t cut = remotePath.find_last_of("\\/");
  std::string folder = cut == std::string::npos ? std::string() : remotePath.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? remotePath : remotePath.substr(cut + 1);
  if (!folder.empty() && folder != "\\") {
    folder = common::ReplaceAll("\\", "/", folder);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    Log("Cambiando directorio remoto \"" + folder + "\"...");
    if (!FFtp.ChangeDir(ServerName(folder, false))) {
      Log("Error " + FFtp.LastError());
      SetState(2);
      return false;
    }
  }
  // A target ending in '/' is a folder, and the remote name is added to it.
  std::string target = !localPath.empty() && localPath.back() == '/' ? localPath + name : localPath;
  Log("Recibiendo " + name + " => " + target + "...");
  // Reset for each file, so begin and end are reported once per download, and end only if begin
  // was.
  FTransferBegun = false;
  bool ok = FFtp.Get(ServerName(name, fromList), target);
  if (FTransferBegun) Progress(pkTransferEnd, FFtp.Size());
  if (ok) {
    Log("Fin Transferencia");
  } else if (FTerminar.load() != 0) {
    Log("Error Transferencia interrumpida por una se\xF1" "al de fin");
  } else {
    Log("Error " + FFtp.LastError());
  }
  // The state returns to Connected whether the file arrived or not.
  SetState(2);
  return ok;
}

// Fields in order: name, date, time, archive, subfolder, SHA-256. Returns false only when the
// date, time or hash is malformed. Disallowed names and a missing required hash are logged here
// and still return true, so the caller does not log them a second time.
bool TActualizadorArchivos::ParseLine(const std::string& text) {
  std::string rest = text;
  std::string name = common::GetParam(",", rest, 0);
  std::string date = common::GetParam(",", rest, 0);
  std::string time = common::GetParam(",", rest, 0);
  std::string archive = common::GetParam(",", rest, 0);
  std::string sub = common::GetParam(",", rest, 0);
  std::string hash = rtl::Trim(common::GetParam(",", rest, 0));
  rtl::TDateTime d, t;
  if (!rtl::TryStrToDate(date, d, ListFormats()) || !rtl::TryStrToTime(time, t, ListFormats())) return false;
  if (!hash.empty() && !IsSha256(hash)) return false;
  std::string folder;
  if (!IsPlainFileName(name) || (!archive.empty() && !IsPlainFileName(archive)) ||
      !NormalizeSubFolder(sub, folder)) {
    Log("Nombre no permitido en la lista de archivos: " + text);
    return true;
  }
  if (hash.empty() && ExigirSha256) {
    Log("Falta el SHA-256 de " + name + " en la lista de archivos");
    return true;
  }
  auto entry = std::make_unique<TDatosArchivo>();
  entry->Nombre = name;
  // TDateTime keeps the day in the whole part and the time of day in the fraction, so the sum is
  // one moment.
  entry->FechaHora = rtl::TDateTime(d.Value + t.Value);
  entry->Compactado = !archive.empty();
  entry->ArchivoCompactado = archive;
  // The entry's local folder is always inside dirActLocal, extended by the normalized subfolder.
  entry->Carpeta = folder.empty() ? dirActLocal : dirActLocal + folder;
  entry->Sha256 = hash;
  FArchivos.push_back(std::move(entry));
  return true;
}

bool TActualizadorArchivos::ReadList() {
  FOk = false;
  std::string listName = ArchivoConfiguracion;
  std::size_t cut = listName.find_last_of("\\/");
  // The local copy is named after the list's last path component and placed in the downloads
  // folder.
  std::string localName = FDescargas + (cut == std::string::npos ? listName : listName.substr(cut + 1));
  // Only the part after FDescargas is checked, because that part comes from the settings.
  if (!IsPlainFileName(localName.substr(FDescargas.size()))) {
    Log("Nombre no permitido en la lista de archivos: " + listName);
    return false;
  }
  // fromList is false: the list's own name comes from the settings, not from the list.
  if (!Download(dirRemoto + listName, localName, false)) return false;
  return ReadListFile(localName);
}

bool TActualizadorArchivos::ReadListFile(const std::string& localName) {
  FOk = false;
  fs::path path(rtl::Cp1252ToUtf8(localName));
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    Log("Archivo para actualizaci\xF3n no existe. Se aborta el proceso");
    return false;
  }
  // The size is checked before the whole file is read into memory.
  if (static_cast<std::int64_t>(fs::file_size(path, ec)) > kMaxListBytes) {
    Log("Error: la lista de archivos supera " + rtl::IntToStr(kMaxListBytes) + " bytes");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // UTF-8 when the whole file is, else Windows-1252; a UTF-8 byte order mark
  // only says so.
  FListaUtf8 = rtl::IsUtf8(bytes);
  std::size_t start = FListaUtf8 && bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (FCancel.load() == 0 && start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string raw = bytes.substr(start, end - start);
    // start moves past the newline, so the last line, with or without a final newline, is read
    // once.
    start = end + 1;
    // Accepts both LF and CRLF line ends.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line;
    const bool representable = FileTextToCp1252(raw, FListaUtf8, line);
    // Overlong lines are logged and skipped; the rest of the list is still read.
    if (line.size() > kMaxListLine) {
      Log("Error creando lista de archivos");
      continue;
    }
    // Lines without a comma, such as blank lines, are skipped without a message.
    if (line.find(',') == std::string::npos) continue;
    // A line that cannot be shown in Windows-1252 is logged with its bytes escaped and is not
    // parsed.
    if (!representable) {
      Log("Nombre no permitido en la lista de archivos: " + Utf8ToCp1252Escaped(raw));
      continue;
    }
    if (!ParseLine(line)) Log("Error creando lista de archivos: " + line);
  }
  // Reached even when a cancel stopped the loop early; Run deals with the cancel afterwards.
  FOk = true;
  return true;
}

void TActualizadorArchivos::Compare() {
  Log("Archivos a Actualizar");
  for (auto& e : FArchivos) {
    if (FCancel.load() != 0) break;
    std::string local = e->Carpeta + e->Nombre;
    rtl::TDateTime localDate;
    bool exists = common::GetFileDateTime(local, localDate);
    // A file is updated when it is missing or older, to the second, than the list's date. A newer
    // local file is kept. Seconds rounds to the nearest second, so dates less than half a second
    // apart can count as equal.
    e->Actualizar = !exists || (Seconds(localDate) != Seconds(e->FechaHora) && Seconds(localDate) < Seconds(e->FechaHora));
    if (!e->Actualizar) continue;
    FHayActualizaciones = true;
    Log(local);
    if (!e->Compactado) continue;
    // Entries of one archive share a single record, matched by exact name. Miembros collects their
    // names in list order, for example "a.dll,b.dll".
    TDatosCompactado* archive = nullptr;
    for (auto& c : FCompactados)
      if (c->Archivo == e->ArchivoCompactado) archive = c.get();
    if (!archive) {
      FCompactados.push_back(std::make_unique<TDatosCompactado>());
      archive = FCompactados.back().get();
      archive->Archivo = e->ArchivoCompactado;
    }
    archive->Miembros += (archive->Miembros.empty() ? "" : ",") + e->Nombre;
  }
}

bool TActualizadorArchivos::Transfer() {
  bool ok = true;
  // Plain files are downloaded first, then each archive once. A failure leaves ok false, but the
  // loops go on, and Recibido records each result for the later steps.
  for (auto& e : FArchivos) {
    if (FCancel.load() != 0) break;
    if (!e->Actualizar || e->Compactado) continue;
    FArchivoActual = e.get();
    // Temporal is where Install later takes the file from.
    e->Temporal = FDescargas + e->Nombre;
    e->Recibido = Download(dirRemoto + e->Nombre, e->Temporal, true);
    ok = ok && e->Recibido;
  }
  for (auto& c : FCompactados) {
    if (FCancel.load() != 0) break;
    FCompactadoActual = c.get();
    c->Recibido = Download(dirRemoto + c->Archivo, FDescargas + c->Archivo, true);
    ok = ok && c->Recibido;
  }
  FArchivoActual = nullptr;
  FCompactadoActual = nullptr;
  return ok;
}

// Run calls this twice, first for zips, then for cabinets. The extension picks which records each
// pass handles.
bool TActualizadorArchivos::Unpack(bool cabinet) {
  bool ok = true;
  for (std::size_t index = 0; index < FCompactados.size(); ++index) {
    TDatosCompactado* c = FCompactados[index].get();
    if (FCancel.load() != 0) break;
    if (!HasExtension(c->Archivo, cabinet ? ".cab" : ".zip")) continue;
    // One that did not arrive is not read: its entries are named at the copy.
    if (!c->Recibido) {
      ok = false;
      continue;
    }
    FCompactadoActual = c;
    // Each archive has a folder of its own: members of the same name from
    // other archives or plain downloads never take each other's place.
    c->Carpeta = FTempFolder + "compactados/" + rtl::IntToStr(static_cast<std::int64_t>(index)) + "/";
    std::vector<std::string> wanted = SplitMembers(c->Miembros, cabinet);
    Log("Descompactar\xE1 de: " + FDescargas + c->Archivo + " ==> " + c->Miembros);
    if (common::ForceDirs(c->Carpeta) != common::ERROR_SUCCESS) {
      Log("Error creando directorio temporal");
      ok = false;
      continue;
    }
    // Counts members begun, which is the total reported for a cabinet.
    FMiembrosCab = 0;
    std::vector<TDatosArchivo*> extracted;
    TExtractEvents events;
    events.OnFileBegin = [this](const std::string& name, std::int64_t size) {
      FTotal = size;
      FPosicion = 0;
      ++FMiembrosCab;
      Log("Descompactando:  " + name + " " + rtl::IntToStr(size / 1024) + "kb");
      Progress(pkTransferBegin, size);
    };
    // A zip reports whole blocks up to the member's size, a cabinet the bytes written.
    events.OnBlock = [this, cabinet](std::int64_t length) {
      // Capped at FTotal, so a zip's last, partial block never reports more than the member's
      // size.
      FPosicion = cabinet ? FPosicion + length : std::min(FPosicion + kExtractBlock, FTotal);
      Progress(pkTransferPos, FPosicion);
    };
    // Only members the list wants from this archive are taken, matched by name ignoring case.
    // Their Temporal points into this archive's folder.
    events.OnFileEnd = [this, c, &extracted](const std::string& name) {
      Progress(pkTransferEnd, FPosicion);
      for (auto& e : FArchivos)
        if (e->Actualizar && e->ArchivoCompactado == c->Archivo && rtl::AnsiCompareText(e->Nombre, name) == 0) {
          e->Temporal = c->Carpeta + name;
          extracted.push_back(e.get());
        }
    };
    events.OnError = [this](const std::string& name, const std::string& reason) {
      Log("Error: " + name + ": " + reason);
    };
    TExtractResult r = ExtractArchive(FDescargas + c->Archivo, c->Carpeta, wanted,
                                      cabinet ? TMatchRule::UpperCase : TMatchRule::IgnoreCase, events, &FCancel);
    // An archive is installed whole or not at all: every listed member came
    // out whole (none refused, none missing) and matches its SHA-256 before
    // any is copied.
    std::string failure;
    // An archive that did not open, a fatal error, any refused member or an error text fails the
    // whole archive.
    if (!r.Opened || r.Fatal || r.Failed > 0 || !r.Error.empty())
      failure = "no se pudo leer " + c->Archivo + ": " + (r.Error.empty() ? "archivo da\xF1" "ado" : r.Error);
    else if (FCancel.load() != 0)
      failure = "no se pudo leer " + c->Archivo + ": descompactado cancelado";
    // Every wanted entry must have come out and, when it has a hash, must match it. The first
    // problem found stops the check.
    for (auto& e : FArchivos) {
      if (!failure.empty()) break;
      if (!e->Actualizar || e->ArchivoCompactado != c->Archivo) continue;
      if (std::find(extracted.begin(), extracted.end(), e.get()) == extracted.end()) {
        failure = "falta " + e->Nombre + " en " + c->Archivo;
      } else if (!e->Sha256.empty() && FileSha256(e->Temporal) != e->Sha256) {
        Log("Error: el SHA-256 de " + e->Nombre + " no coincide; se conserva el archivo local");
        failure = "no se pudo leer " + c->Archivo + ": el SHA-256 de " + e->Nombre + " no coincide";
      }
    }
    if (!failure.empty()) {
      Log("Error: " + failure + "; no se instala ninguno de sus archivos");
      ok = false;
    } else if (!cabinet && r.Entries == 0) {
      Log("Error:   no hay archivos para descompactar");
      ok = false;
    } else {
      // Recibido is set only here, so entries of a failed archive are never installed and Install
      // keeps their local files.
      for (TDatosArchivo* e : extracted) e->Recibido = true;
      Log("Total Archivos descompactados= " + rtl::IntToStr(cabinet ? FMiembrosCab : r.Written));
    }
  }
  FCompactadoActual = nullptr;
  return ok;
}

bool TActualizadorArchivos::CopyFiles() {
  bool ok = true;
  if (!common::FileOrDirExists(dirActLocal)) {
    Log("Creando carpeta para actualizaci\xF3n local");
    // A failure here is only logged; Install still refuses any folder that is not inside
    // dirActLocal.
    if (common::ForceDirs(dirActLocal) != common::ERROR_SUCCESS) Log("Error creando directorio de actualizaci\xF3n");
  }
  // A plain file is installed alone; an archive's entries together, where
  // its first one stands in the list.
  std::vector<std::string> archivesDone;
  for (auto& e : FArchivos) {
    if (!e->Actualizar) continue;
    std::vector<TDatosArchivo*> group;
    if (e->Compactado) {
      // Each archive is installed once, at the place of its first entry in the list; its later
      // entries are skipped.
      if (std::find(archivesDone.begin(), archivesDone.end(), e->ArchivoCompactado) != archivesDone.end()) continue;
      archivesDone.push_back(e->ArchivoCompactado);
      for (auto& member : FArchivos)
        if (member->Actualizar && member->Compactado && member->ArchivoCompactado == e->ArchivoCompactado)
          group.push_back(member.get());
    } else {
      group.push_back(e.get());
    }
    // A failed group makes the step fail, but the remaining files and groups are still tried.
    if (!Install(group)) {
      if (e->Compactado)
        Log("Error: no se instala ninguno de los archivos de " + e->ArchivoCompactado + "; se conservan los locales");
      ok = false;
    }
  }
  FArchivoActual = nullptr;
  return ok;
}

// Returns an empty text on success, or the reason for failure. The size is read first, because the
// link path reports progress in one jump.
std::string TActualizadorArchivos::Stage(TDatosArchivo& e, const std::string& staged) {
  std::int64_t size = FileSizeByName(e.Temporal);
  std::error_code ec;
  // A staged file left by an earlier try is removed, because link fails when its target already
  // exists.
  fs::remove(rtl::Cp1252ToUtf8(staged), ec);
  // On one file system the arrived file is linked, not written again.
  if (::link(rtl::Cp1252ToUtf8(e.Temporal).c_str(), rtl::Cp1252ToUtf8(staged).c_str()) == 0) {
    Progress(pkTransferBegin, size);
    Progress(pkTransferPos, size);
    Progress(pkTransferEnd, 0);
  } else {
    bool begun = false;
    std::uint32_t err = common::CopyFileWithProgress(
        e.Temporal, staged,
        [&](std::int64_t total, std::int64_t copied) {
          if (!begun) {
            begun = true;
            Progress(pkTransferBegin, total);
          }
          Progress(pkTransferPos, copied);
          return true;
        },
        &FCancel);
    Progress(pkTransferEnd, 0);
    // A cancelled copy gets a text of its own instead of a system message.
    if (err == common::ERROR_REQUEST_ABORTED) return "copia cancelada";
    if (err != common::ERROR_SUCCESS) return rtl::SysErrorMessage(ErrnoOfWinError(err));
  }
  // The file takes the list's date, so the next run compares the list's
  // date with the list's, not with the moment of this copy.
  errno = 0;
  if (!SetFileDateTime(staged, e.FechaHora)) return rtl::SysErrorMessage(errno != 0 ? errno : EINVAL);
  return {};
}

// Returns true only when every entry in the group was moved into place.
bool TActualizadorArchivos::Install(const std::vector<TDatosArchivo*>& group) {
  // Each file is first staged beside its target; only when every one is
  // ready are they moved in, and a move that fails takes back the ones
  // already moved (the local files they replaced kept aside until then).
  struct TStaged {
    TDatosArchivo* Entry;
    std::string Target, New, Old;
    bool HadOld = false, Moved = false;
  };
  // The process id keeps the staging names of two concurrent runs apart: for "app.exe" and process
  // id 4321 the new copy is "app.exe.ostrand-4321-nuevo".
  const std::string suffix = ".ostrand-" + std::to_string(::getpid());
  std::vector<TStaged> staged;
  // Works in reverse order. A moved file gets its kept local file back, or is removed when there
  // was none; staged copies and kept files are deleted.
  auto discard = [&staged] {
    std::error_code ec;
    for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
      const fs::path target(rtl::Cp1252ToUtf8(it->Target));
      if (it->Moved) {
        if (it->HadOld) fs::rename(rtl::Cp1252ToUtf8(it->Old), target, ec);
        else fs::remove(target, ec);
      }
      fs::remove(rtl::Cp1252ToUtf8(it->New), ec);
      if (it->HadOld) fs::remove(rtl::Cp1252ToUtf8(it->Old), ec);
    }
  };
  for (TDatosArchivo* e : group) {
    FArchivoActual = e;
    const std::string target = e->Carpeta + e->Nombre;
    // A cancel that arrives during a group is remembered in FCancelado for the rest of the run.
    if (FCancel.load() != 0) FCancelado = true;
    // What a cancel left out is named, the local file kept.
    if (FCancelado && (!e->Recibido || FCancel.load() != 0)) {
      for (TDatosArchivo* left : group) Log("Cancelado: " + left->Carpeta + left->Nombre + " queda sin actualizar");
      discard();
      return false;
    }
    Log((e->Temporal.empty() ? FDescargas + e->Nombre : e->Temporal) + " ==> " + target);
    SetState(6);
    if (!e->Recibido) {
      Log("Error: " + e->Nombre + " no se recibi\xF3 completo; se conserva el archivo local");
      discard();
      return false;
    }
    common::ForceDirs(e->Carpeta);
    if (!IsInsideFolder(e->Carpeta, dirActLocal)) {
      Log("Error: la carpeta " + e->Carpeta + " est\xE1 fuera de la carpeta de actualizaci\xF3n");
      discard();
      return false;
    }
    // Checked again here, because plain downloads have no earlier check.
    if (!e->Sha256.empty() && FileSha256(e->Temporal) != e->Sha256) {
      Log("Error: el SHA-256 de " + e->Nombre + " no coincide; se conserva el archivo local");
      discard();
      return false;
    }
    staged.push_back({e, target, target + suffix + "-nuevo", target + suffix + "-previo"});
    const std::string why = Stage(*e, staged.back().New);
    if (!why.empty()) {
      Log("Error copiando " + target + ": " + why);
      discard();
      return false;
    }
  }
  auto failed = [&](const TStaged& s, int err) {
    Log("Error instalando " + s.Target + ": " + rtl::SysErrorMessage(err));
    discard();
    return false;
  };
  // Second pass, begun only after every file in the group has been staged.
  for (TStaged& s : staged) {
    const std::string target = rtl::Cp1252ToUtf8(s.Target);
    const std::string old = rtl::Cp1252ToUtf8(s.Old);
    struct stat st;
    // The local file is kept aside under a second name until every file is in.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::unlink(old.c_str());
      if (::link(target.c_str(), old.c_str()) != 0) return failed(s, errno);
      s.HadOld = true;
    }
    // rename replaces the target in one step, so the target never goes missing.
    if (::rename(rtl::Cp1252ToUtf8(s.New).c_str(), target.c_str()) != 0) return failed(s, errno);
    s.Moved = true;
  }
  // Third pass: all are in, so the kept local files can go. Each "Fin Copia" is logged with
  // FArchivoActual set to its entry.
  for (TStaged& s : staged) {
    std::error_code ec;
    if (s.HadOld) fs::remove(rtl::Cp1252ToUtf8(s.Old), ec);
    FArchivoActual = s.Entry;
    Log("Fin Copia");
  }
  return true;
}

// Returns true when termination was requested; the run then stops, and the temporary folder is
// removed.
bool TActualizadorArchivos::Terminado() {
  if (FTerminar.load() != 0) {
    Log("Proceso interrumpido");
    FExito = false;
    CleanUp();
    SetState(0);
    return true;
  }
  // A cancel ends the step it came in; the later steps still install what
  // arrived whole.
  if (FCancel.exchange(0) != 0) {
    FCancelado = true;
    FExito = false;
  }
  return false;
}

// Clearing the name makes later calls, and the destructor, do nothing.
void TActualizadorArchivos::CleanUp() {
  if (FTempFolder.empty()) return;
  std::error_code ec;
  fs::remove_all(rtl::Cp1252ToUtf8(FTempFolder), ec);
  FTempFolder.clear();
}

void TActualizadorArchivos::ReadSettings(const std::string& iniFile, const std::string& section) {
  os::TIniFile ini(iniFile);
  // UTF-8 when the whole file is, else Windows-1252.
  bool utf8 = false;
  try {
    // The encoding is judged from the file's raw bytes, up to kMaxIniBytes.
    utf8 = rtl::IsUtf8(os::ReadFileBytes(iniFile, kMaxIniBytes));
  } catch (const std::exception&) {
    // Unreadable: the ini reads no keys either, so its encoding does not matter.
  }
  // A key that is absent keeps the current value. A key that is present but empty replaces it with
  // an empty text.
  auto read = [&](const char* key, const std::string& current) {
    if (!ini.ValueExists(section, key)) return current;
    std::string value;
    FileTextToCp1252(ini.ReadString(section, key, ""), utf8, value);
    return value;
  };
  ArchivoConfiguracion = read("ArchivoConfiguracion", ArchivoConfiguracion);
  const std::string local = read("dirActLocal", dirActLocal);
  // An empty folder stays empty, so Run refuses to start instead of using a default.
  dirActLocal = local.empty() ? std::string() : WithSlash(common::ExpandDirectory(local));
  dirRemoto = read("dirRemoto", dirRemoto);
  // Ends with a separator, so Download can add names directly.
  if (dirRemoto.empty() || (dirRemoto.back() != '\\' && dirRemoto.back() != '/')) dirRemoto += '\\';
  HostFTP = read("Host FTP", HostFTP);
  PuertoFTP = ini.ReadInteger(section, "Puerto FTP", PuertoFTP);
  UsuarioFTP = read("Usuario FTP", UsuarioFTP);
  // Only "Si", in any case, turns the option on; any other present value turns it off.
  FtpActivo = rtl::AnsiCompareText(read("FTP Activo", FtpActivo ? "Si" : "No"), "Si") == 0;
  ExigirSha256 = rtl::AnsiCompareText(read("Exigir SHA256", ExigirSha256 ? "Si" : "No"), "Si") == 0;
}

// Returns false, after logging, when reading or writing the file throws. The password and the two
// Si/No options are not written.
bool TActualizadorArchivos::WriteSettings(const std::string& iniFile, const std::string& section) {
  if (dirRemoto.empty() || (dirRemoto.front() != '\\' && dirRemoto.front() != '/')) dirRemoto.insert(0, "\\");
  auto withoutSlash = [](std::string folder) {
    // Only one trailing separator is removed, and a lone "\\" or "/" is kept.
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
  };
  try {
    // Written in the file's encoding: UTF-8 unless its bytes are not.
    bool utf8 = true;
    // A new file is written as UTF-8.
    if (common::FileOrDirExists(iniFile)) utf8 = rtl::IsUtf8(os::ReadFileBytes(iniFile, kMaxIniBytes));
    auto text = [utf8](const std::string& value) { return utf8 ? rtl::Cp1252ToUtf8(value) : value; };
    os::TIniFile ini(iniFile);
    ini.WriteString(section, "ArchivoConfiguracion", text(ArchivoConfiguracion));
    ini.WriteString(section, "dirActLocal", text(withoutSlash(dirActLocal)));
    ini.WriteString(section, "dirRemoto", text(withoutSlash(dirRemoto)));
    ini.WriteString(section, "Host FTP", text(HostFTP));
    ini.WriteInteger(section, "Puerto FTP", PuertoFTP);
    ini.WriteString(section, "Usuario FTP", text(UsuarioFTP));
  } catch (const std::exception& e) {
    Log(std::string("Error: ") + e.what());
    return false;
  }
  return true;
}

void TActualizadorArchivos::Run() {
  // Clears everything left over from a previous run, so Run can be called again on the same
  // object.
  FCancel.store(0);
  FTerminar.store(0);
  FCancelado = false;
  FExito = true;
  FHayActualizaciones = false;
  FArchivos.clear();
  FCompactados.clear();
  FOk = true;
  FListaUtf8 = false;
  if (dirActLocal.empty()) {
    // Never the current folder by default.
    Log("Error: falta la carpeta de actualizaci\xF3n local (dirActLocal) en la configuraci\xF3n");
    FExito = false;
    return;
  }
  dirActLocal = WithSlash(common::ExpandDirectory(dirActLocal));
  if (dirRemoto.empty() || (dirRemoto.back() != '\\' && dirRemoto.back() != '/')) dirRemoto += '\\';
  if (dirRemoto.front() != '\\' && dirRemoto.front() != '/') dirRemoto.insert(0, "\\");

  // Connect has already reported step 1 as failed.
  if (!Connect()) return;

  // Removes any folder left over before making a fresh private one; the check below treats an
  // empty name as failure.
  CleanUp();
  Log("Creando carpeta temporal");
  FTempFolder = MakePrivateFolder(GetTempFolder(), "Ostrand.");
  FDescargas = FTempFolder + "descargas/";
  if (FTempFolder.empty() || common::ForceDirs(FDescargas) != common::ERROR_SUCCESS) {
    Log("Error creando directorio temporal");
    Disconnect();
    // Step 2 is opened only so that it can be reported as failed.
    Progress(pkStepBegin, 2);
    Progress(pkStepFailed, 2);
    return;
  }

  Progress(pkStepBegin, 2);
  if (!ReadList()) {
    Disconnect();
    Progress(pkStepFailed, 2);
    CleanUp();
    return;
  }
  Compare();
  if (!FHayActualizaciones) {
    Disconnect();
    // The list may not have been read or compared whole.
    if (FCancel.load() != 0) FExito = false;  // the list was not read or compared whole
    Log("No hay archivos para actualizar");
    Progress(pkStepDone, 2);
    CleanUp();
    return;
  }
  Progress(pkStepDone, 2);

  Progress(pkStepBegin, 3);
  bool ok = Transfer();
  Progress(ok ? pkStepDone : pkStepFailed, 3);
  // Closed before unpacking, which needs no server.
  Disconnect();
  if (Terminado()) return;

  Progress(pkStepBegin, 4);
  // The unpack passes run only when some update comes from an archive.
  if (!FCompactados.empty()) {
    SetState(5);
    bool zipOk = Unpack(false);
    bool cabOk = Unpack(true);
    Log("Fin Descompactado");
    Progress(zipOk && cabOk ? pkStepDone : pkStepFailed, 4);
  }
  if (Terminado()) return;

  Progress(pkStepBegin, 5);
  ok = CopyFiles();
  Progress(ok ? pkStepDone : pkStepFailed, 5);

  Progress(pkStepBegin, 6);
  SetState(7);
  Log("Borrando: " + FTempFolder);
  CleanUp();
  // Finished, then Inactive: listeners see both changes.
  SetState(8);
  SetState(0);
  Progress(pkStepDone, 6);
  Log("Fin Proceso Actualizaci\xF3n");
}

}  // namespace ostrand
