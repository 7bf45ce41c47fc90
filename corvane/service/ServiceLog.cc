/*
 * Fans each log text out to the text file, the event log, the debug output, the memory table
 * cdLogServicio, subscribed error clients and the console. The file, event log and debug output
 * are written on the calling thread. The memory table, clients and console are written only on the
 * service thread: from any other thread they are queued as a TMsgItem, and control code
 * SC_PROCESAR_MENSAJES is posted so that ProcessQueuedMessage delivers them there. Settings are
 * swapped as an immutable shared snapshot. The file descriptor, the queue, the post function and
 * the settings pointer each have their own mutex.
 */
#include "corvane/service/ServiceLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "common/SysTools.h"
#include "corvane/framework/NewMidasConst.h"
#include "corvane/framework/NewMidasUtils.h"
#include "corvane/service/ControlCodes.h"
#include "corvane/service/ServiceHome.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// The bits 2, 4 and 16 (sum 22), which only the service thread may write.
constexpr int kCanalesPropios = kCanalClientes | kCanalMemoria | kCanalConsola;
// The bits 1, 4, 8 and 16, which sum to 29. They are used for the queue's own messages.
constexpr int kCanales29 = kCanalArchivo | kCanalMemoria | kCanalEventos | kCanalConsola;

// The entries of a filter (see FilterNames).
std::vector<std::string> FilterEntries(const std::string& filter) {
  std::vector<std::string> r;
  // Without a comma the whole trimmed filter is the only entry, so "" gives one empty entry. With
  // a comma, TStringList's comma-text rules split it.
  if (filter.find(',') == std::string::npos) {
    r.push_back(rtl::Trim(filter));
    return r;
  }
  rtl::TStringList l;
  l.SetCommaText(filter);
  for (int i = 0; i < l.Count(); ++i) r.push_back(rtl::Trim(l[i]));
  return r;
}

// Appends s in UTF-8; plain ASCII, the common case, as it stands.
void AppendUtf8(std::string& out, std::string_view s) {
  // A single byte of 0x80 or above converts the whole view from code page 1252. Pure ASCII is the
  // same in both encodings and is copied unchanged.
  for (unsigned char c : s)
    if (c >= 0x80) {
      out += rtl::Cp1252ToUtf8(s);
      return;
    }
  out.append(s);
}

bool IsWord(const std::string& filter, const char* word) { return rtl::SameText(rtl::Trim(filter), word); }

// Either filter set to "none", in any case and with blanks, turns every provider line off.
bool ProviderLinesOff(const TLogSettings& s) { return IsWord(s.FiltrarProvider, "none") || IsWord(s.FiltrarMensaje, "none"); }

}  // namespace

std::string DescrTipo(int Kind) {
  switch (Kind) {
    case kTipoDebug:
      return "Debug";
    case kTipoError:
      return "Error";
    case kTipoAdvertencia:
      return "Advertencia";
    case kTipoInformacion:
      return "Informaci\xF3n";
    default:
      return std::string();
  }
}

bool FilterNames(const std::string& Filter, const std::string& Item, bool IgnoreCase) {
  for (const std::string& e : FilterEntries(Filter))
    if (IgnoreCase ? rtl::SameText(e, Item) : e == Item) return true;
  return false;
}

TServiceLog::TServiceLog(std::string Name, rtl::TComponent* Owner)
    : name_(std::move(Name)), eventLog_(name_), settings_(std::make_shared<const TLogSettings>()) {
  providerLinesOff_.store(ProviderLinesOff(*settings_));
  if (!Owner) {
    // Without an owner, the log keeps a holder component of its own, so cdLog_ and prLog_ have a
    // parent that lives as long as the log.
    ownHolder_ = std::make_unique<rtl::TComponent>(nullptr);
    Owner = ownHolder_.get();
  }
  exeBase_ = common::ExeBaseName();
  cdLog_ = new xar::TXARClientDataSet(Owner);
  cdLog_->SetName("cdLogServicio");
  cdLog_->AutoIncField = "Id";
  cdLog_->SetXAROptions(xar::XarOpt(xar::mcoCommitTransactionInTimeOut) | xar::XarOpt(xar::mcoRefreshOnExecuteCommand));
  cdLog_->SetAutoRefresh(xar::taNunca);
  cdLog_->FieldDefs.Add("Id", ds::ftAutoInc);
  cdLog_->FieldDefs.Add("Fecha", ds::ftDate);
  cdLog_->FieldDefs.Add("Hora", ds::ftTime);
  cdLog_->FieldDefs.Add("Tipo", ds::ftInteger);
  cdLog_->FieldDefs.Add("DescrTipo", ds::ftString, 30);
  cdLog_->FieldDefs.Add("Texto", ds::ftMemo);
  prLog_ = new xar::TXARProvider(Owner);
  prLog_->SetName("prLogServicio");
  prLog_->DataSet = cdLog_;
  prLog_->ResolveToDataSet = true;
  // The provider stays hidden from clients until SetSettings turns LogMemoria on.
  prLog_->Exported = false;
  // Clients read the log; they never write it.
  prLog_->BeforeUpdateRecord = [](ds::TCustomProvider*, ds::TDataSet*, ds::TDataSet*, ds::TUpdateKind Kind, bool&) {
    // Deletes are let through, so clients can still remove rows.
    if (Kind == ds::ukInsert || Kind == ds::ukModify)
      throw rtl::EDatabaseError("El log del servicio no admite altas ni modificaciones");
  };
  now_ = [] { return rtl::Now(); };
  ticks_ = [] { return rtl::GetTickCount64(); };
}

TServiceLog::~TServiceLog() {
  // The file is closed before the queue is dropped. Entries still queued are never delivered.
  CloseLogFile();
  rtl::TMutexLock g(queueLock_);
  queue_.clear();
}

// ---- Wiring ----------------------------------------------------------------

void TServiceLog::SetSettings(const TLogSettings& Settings) {
  {
    rtl::TMutexLock g(settingsLock_);
    // Readers hold their own shared_ptr, so a reader keeps the old snapshot intact while a new one
    // replaces it.
    settings_ = std::make_shared<const TLogSettings>(Settings);
    providerLinesOff_.store(ProviderLinesOff(Settings));
  }
  // Runs outside settingsLock_.
  prLog_->Exported = Settings.LogMemoria;
}

TLogSettings TServiceLog::Settings() const { return *CurrentSettings(); }

std::shared_ptr<const TLogSettings> TServiceLog::CurrentSettings() const {
  rtl::TMutexLock g(settingsLock_);
  return settings_;
}

void TServiceLog::SetLogFileName(const std::string& FileName) {
  CloseLogFile();
  rtl::TMutexLock g(fileLock_);
  fileName_ = FileName;
}

std::string TServiceLog::LogFileName() const {
  rtl::TMutexLock g(fileLock_);
  return fileName_.empty() ? DefaultLogFileName() : fileName_;
}

void TServiceLog::SetServiceThread(std::function<void(int)> PostCode) {
  rtl::TMutexLock g(threadLock_);
  post_ = std::move(PostCode);
  owner_.store(std::this_thread::get_id());
  // An empty function clears hasPost_, which makes OnServiceThread true for every caller again.
  hasPost_.store(static_cast<bool>(post_));
}

void TServiceLog::SetClock(std::function<rtl::TDateTime()> Now, std::function<std::uint64_t()> Ticks) {
  now_ = std::move(Now);
  ticks_ = std::move(Ticks);
}

bool TServiceLog::OnServiceThread() const {
  return !hasPost_.load() || owner_.load() == std::this_thread::get_id();
}

void TServiceLog::Post(int Code) {
  std::function<void(int)> post;
  {
    rtl::TMutexLock g(threadLock_);
    // The function is copied under the lock and called outside it, so a post that blocks or
    // reenters the log cannot deadlock on threadLock_.
    post = post_;
  }
  if (post)
    post(Code);
  else if (Code == SC_PROCESAR_MENSAJES)
    ProcessQueuedMessage();
}

std::string TServiceLog::Stamp(const std::string& Format, rtl::TDateTime When) const {
  // The format "tt" stamps the tick counter instead of a date, for example "123456789".
  if (Format == "tt") return std::to_string(ticks_());
  return rtl::FormatDateTime(Format, When);
}

// ---- LogEvent ----------------------------------------------------------------

void TServiceLog::LogEvent(const std::string& Text, int Kind, int Channels) {
  if (common::DebugMessageEnabled.load(std::memory_order_relaxed)) common::DebugMessage(exeBase_ + "->" + Text);
  const std::shared_ptr<const TLogSettings> s = CurrentSettings();
  // Debug texts are dropped before any channel unless LogDebug is set. The debug output above
  // still receives them.
  if (Kind == kTipoDebug && !s->LogDebug) return;
  const std::string d = DescrTipo(Kind);
  const rtl::TDateTime now = now_();
  // The event log never receives debug-kind texts, even when they pass the LogDebug check.
  if ((Channels & kCanalEventos) && Kind != kTipoDebug) eventLog_.Write(Text, Kind);
  if ((Channels & kCanalArchivo) && s->GrabarArchivo) WriteFile(Text, d, now, Channels, *s);
  const int owned = Channels & kCanalesPropios;
  if (owned == 0) return;
  std::string consoleLine;
  // The console line is stamped now, so a queued entry shows the time it was logged, not the time
  // it was delivered.
  if (owned & kCanalConsola) consoleLine = Stamp(s->FormatoHoraVentana, now) + ": " + d + ": " + Text + " ";
  if (OnServiceThread()) {
    DeliverOwned(Text, Kind, owned, consoleLine, now);
    return;
  }
  {
    // Only the owned bits are queued. The file and event log were already written on this thread.
    rtl::TMutexLock g(queueLock_);
    TMsgItem item;
    item.Text = Text;
    item.Kind = Kind;
    item.Channels = owned;
    item.ConsoleLine = std::move(consoleLine);
    item.When = now;
    queue_.push_back(std::move(item));
  }
  Post(SC_PROCESAR_MENSAJES);
}

void TServiceLog::DataModuleLog(void*, const std::string& Text, int Kind) {
  // All five channel bits, whose sum is 31.
  LogEvent(Text, Kind, kCanalArchivo | kCanalClientes | kCanalMemoria | kCanalEventos | kCanalConsola);
}

bool TServiceLog::WriteFileLine(const std::string& Line, bool Reset, std::string& Error) {
  // The file is opened lazily on the first line after construction, a failure or CloseLogFile.
  // Reset truncates at each such open, not once per run.
  if (file_ < 0) {
    const std::string name = fileName_.empty() ? DefaultLogFileName() : fileName_;
    file_ = ::open(rtl::Cp1252ToUtf8(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (Reset ? O_TRUNC : O_APPEND),
                   0644);
    if (file_ < 0) {
      Error = "No se pudo abrir " + name + ": " + std::strerror(errno);
      return false;
    }
  }
  // One write per line: nothing is held back in a buffer, so a crash loses nothing.
  std::size_t done = 0;
  while (done < Line.size()) {
    // Partial writes advance done and loop. EINTR retries the same piece.
    ssize_t n = ::write(file_, Line.data() + done, Line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error = n < 0 ? std::strerror(errno) : "no se pudo escribir";
      ::close(file_);
      file_ = -1;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void TServiceLog::WriteFile(const std::string& Text, const std::string& D, rtl::TDateTime When, int Channels,
                            const TLogSettings& S) {
  // The line in UTF-8, each piece converted only when it needs it.
  std::string line;
  // The 24 extra bytes leave room for the separators and for a stamp longer than its format.
  line.reserve(S.FormatoHoraArchivo.size() + D.size() + Text.size() + 24);
  AppendUtf8(line, Stamp(S.FormatoHoraArchivo, When));
  line += ": ";
  AppendUtf8(line, D);
  line += ": ";
  AppendUtf8(line, Text);
  line += " \n";
  std::string error;
  bool ok;
  {
    rtl::TMutexLock g(fileLock_);
    ok = WriteFileLine(line, S.Reset, error);
  }
  // The failure goes to the other channels, never to the caller.
  if (!ok) LogEvent("Error al grabar el archivo de log: " + error, kTipoError, Channels & ~kCanalArchivo);
}

void TServiceLog::CloseLogFile() {
  rtl::TMutexLock g(fileLock_);
  if (file_ >= 0) ::close(file_);
  file_ = -1;
}

// ---- Channels of the service thread -----------------------------------------

void TServiceLog::DeliverOwned(const std::string& Text, int Kind, int Channels, const std::string& ConsoleLine,
                               rtl::TDateTime When) {
  if ((Channels & kCanalConsola) && console_) console_->AddLogLine(ConsoleLine);
  // Only error-kind texts reach clients, whatever the channel bits say.
  if ((Channels & kCanalClientes) && Kind == kTipoError && !errorClients_.empty()) SendToErrorClients(Text);
  // LogMemoria is read at delivery time, so a queued row follows the settings in force when it is
  // delivered.
  if ((Channels & kCanalMemoria) && CurrentSettings()->LogMemoria) AddMemoryRow(Text, Kind, When);
}

void TServiceLog::AddMemoryRow(const std::string& Text, int Kind, rtl::TDateTime When) {
  xar::TXARClientDataSet& cd = *cdLog_;
  try {
    // The first row activates the dataset from an empty packet built with the same field
    // definitions. LogChanges off keeps no change log for the rows added.
    if (!cd.Active()) {
      // Empty data in memory: the packet of an engine dataset with the same
      // fields (opening the framework's dataset would ask its provider).
      ds::TClientDataSet empty;
      empty.FieldDefs = cd.FieldDefs;
      empty.CreateDataSet();
      cd.SetData(empty.Data());
      cd.LogChanges = false;
    }
    // The fields, looked up again whenever the dataset made new ones.
    if (cd.FieldCount() == 0 || cd.Fields(0) != fields_[0]) {
      const char* names[] = {"Id", "Fecha", "Hora", "Tipo", "DescrTipo", "Texto"};
      for (int i = 0; i < 6; ++i) fields_[i] = cd.FieldByName(names[i]);
    }
    // The oldest row is removed before the append, so the table holds at most kMaxFilasLog rows.
    // At 1000 rows, one is deleted and one is added.
    if (cd.RecordCount() >= kMaxFilasLog) {
      cd.First();
      cd.Delete();
    }
    // The integer part is the date and the fraction is the time: 45000.75 gives day 45000 and time
    // 0.75, which is 18:00. Id is left to AutoIncField.
    const double day = std::floor(When);
    cd.Append();
    fields_[1]->SetAsDateTime(day);
    fields_[2]->SetAsDateTime(When - day);
    fields_[3]->SetValue(rtl::Variant(Kind));
    fields_[4]->SetAsString(DescrTipo(Kind));
    fields_[5]->SetAsString(Text);
    cd.Post();
  } catch (const std::exception& e) {
    try {
      // Cancels the pending append. The report then leaves out the memory bit and the file bit, so
      // it cannot recurse here.
      cd.Cancel();
    } catch (const std::exception&) {
      // the row is gone either way
    }
    LogEvent(rtl::Format("Error al guardar el log: %s.", e.what()), kTipoError, kCanalClientes | kCanalEventos | kCanalConsola);
  }
}

void TServiceLog::SendToErrorClients(const std::string& Text) {
  // A copy: a failing client leaves the list during the walk.
  const std::vector<xar::TClientWSocketPtr> clients = errorClients_;
  for (const xar::TClientWSocketPtr& c : clients) {
    try {
      if (!appServer_) throw rtl::ESocketError("No hay servidor de aplicaciones");
      appServer_->SendDatagramToClient(*c, kTipoDatagramaError, Text);
    } catch (const std::exception& e) {
      // The report leaves out the clients bit, so it cannot reenter this send.
      LogEvent(rtl::Format("Error al enviar errores a los clientes: %s", e.what()), kTipoError,
               kCanalArchivo | kCanalMemoria | kCanalEventos);
      RemoveErrorClient(c.get());
      return;
    }
  }
}

std::string TServiceLog::SubscribeErrorClient(const xar::TClientWSocketPtr& Client, const std::string& Params) {
  rtl::TStringList lines;
  lines.SetText(Params);
  std::string reply = "no";
  if (common::StrToBoolean(lines.Values("CONECTAR"), false)) {
    bool listed = false;
    for (const auto& c : errorClients_) listed = listed || c.get() == Client.get();
    // Only one subscriber is kept. A second CONECTAR gets "no" and a debug note, and the same
    // client asking again also gets "no".
    if (errorClients_.empty() && !listed) {
      errorClients_.push_back(Client);
      reply = "si";
    } else if (!errorClients_.empty()) {
      common::DebugMessage(rtl::Format("Salimos por count %d > 0", static_cast<int>(errorClients_.size())));
    }
  } else if (RemoveErrorClient(Client.get())) {
    reply = "si";
  }
  return reply;
}

bool TServiceLog::RemoveErrorClient(const xar::TClientWSocket* Client) {
  try {
    if (errorClients_.empty()) return true;
    for (auto it = errorClients_.begin(); it != errorClients_.end(); ++it)
      if (it->get() == Client) {
        errorClients_.erase(it);
        return true;
      }
    return false;
  } catch (const std::exception& e) {
    LogEvent(rtl::Format("Error al eliminar un cliente de la lista de env\xEDos de error: %s", e.what()), kTipoError,
             kCanalArchivo | kCanalMemoria | kCanalEventos);
    return false;
  }
}

void TServiceLog::PurgeMemoryLog() {
  xar::TXARClientDataSet& cd = *cdLog_;
  if (!cd.Active()) return;
  const int dias = CurrentSettings()->DiasLogServicio;
  try {
    const std::string today = rtl::FormatDateTime("c", std::floor(now_()), cd.FormatSettings);
    // The filter keeps rows whose date is more than dias days before today, using the dataset's
    // own format settings. With DiasLogServicio 2 on the 10th, a row from the 7th is deleted and
    // one from the 8th stays.
    cd.SetFilter(rtl::Format("'%s' - Fecha > %d", today, dias));
    cd.SetFiltered(true);
    // Deleting the first filtered row until none remains avoids walking a cursor over rows that
    // vanish.
    while (!cd.IsEmpty()) {
      cd.First();
      cd.Delete();
    }
  } catch (const std::exception& e) {
    LogEvent(rtl::Format("Error al depurar el log del servicio: %s", e.what()), kTipoError,
             kCanalArchivo | kCanalClientes | kCanalEventos | kCanalConsola);
  }
  // The filter is cleared after both success and failure, so later rows are appended unfiltered.
  cd.SetFiltered(false);
  cd.SetFilter("");
}

// ---- Hooks and the cross-thread queue ------------------------------------------

void TServiceLog::InstallFrameworkHooks() {
  // The hooks capture this, and RemoveFrameworkHooks clears them.
  xar::SetLogHook1([this](const std::string& a, const std::string& b) { LogUpdateTiming(a, b); });
  xar::SetLogHook2([this](const std::string& t) { LogConsoleLine(t); });
}

void TServiceLog::RemoveFrameworkHooks() {
  xar::SetLogHook1(nullptr);
  xar::SetLogHook2(nullptr);
}

void TServiceLog::LogUpdateTiming(const std::string& A, const std::string& B) {
  if (CurrentSettings()->LogTiempoUpdates)
    LogEvent("DS: " + A + " - " + B, kTipoInformacion, kCanalArchivo | kCanalConsola);
}

void TServiceLog::LogConsoleLine(const std::string& Text) {
  // The stamp is taken on the calling thread. A queued line keeps it, but its When and Kind stay
  // at their defaults.
  const std::string line = Stamp(CurrentSettings()->FormatoHoraVentana, now_()) + ": " + Text;
  if (OnServiceThread()) {
    if (console_) console_->AddLogLine(line);
    return;
  }
  {
    rtl::TMutexLock g(queueLock_);
    TMsgItem item;
    item.Channels = kCanalConsola;
    item.ConsoleLine = line;
    queue_.push_back(std::move(item));
  }
  Post(SC_PROCESAR_MENSAJES);
}

void TServiceLog::QueueMessage(const std::string& Text, int Kind, int Param1, int Param2) {
  {
    rtl::TMutexLock g(queueLock_);
    // Channels stays 0, which ProcessQueuedMessage reads as a hook message to log as "NM <text>".
    TMsgItem item;
    item.Text = Text;
    item.Kind = Kind;
    item.Param1 = Param1;
    item.Param2 = Param2;
    queue_.push_back(std::move(item));
  }
  Post(SC_PROCESAR_MENSAJES);
}

void TServiceLog::ProcessQueuedMessage() {
  TMsgItem item;
  {
    rtl::TMutexLock g(queueLock_);
    if (queue_.empty()) {
      // Kind -1 marks an empty queue, which is reported as the debug text "Lista vacia".
      item.Kind = -1;
    } else {
      item = std::move(queue_.front());
      queue_.pop_front();
    }
  }
  if (item.Kind == -1)
    LogEvent("Lista vacia", kTipoDebug, kCanales29);
  else if (item.Channels == 0)
    LogEvent(rtl::Format("NM %s", item.Text), item.Kind, kCanales29);
  else
    DeliverOwned(item.Text, item.Kind, item.Channels, item.ConsoleLine, item.When);
}

void TServiceLog::ClearQueue() {
  rtl::TMutexLock g(queueLock_);
  queue_.clear();
}

std::size_t TServiceLog::QueuedCount() const {
  rtl::TMutexLock g(queueLock_);
  return queue_.size();
}

// ---- Filters -------------------------------------------------------------------

bool TServiceLog::ProviderLinePasses(const std::string& Provider, int MessageKind) const {
  // The atomic flag answers without taking settingsLock_ when the filters are off.
  if (providerLinesOff_.load()) return false;
  const std::shared_ptr<const TLogSettings> s = CurrentSettings();
  // The snapshot is checked again, because SetSettings may have changed it after the flag was
  // read.
  if (ProviderLinesOff(*s)) return false;
  // An empty Provider skips the provider filter, and only the message filter decides.
  if (!Provider.empty() && !IsWord(s->FiltrarProvider, "all") && !FilterNames(s->FiltrarProvider, Provider, true))
    return false;
  if (IsWord(s->FiltrarMensaje, "all")) return true;
  for (const std::string& e : FilterEntries(s->FiltrarMensaje))
    if (xar::StrToMensaje(e) == MessageKind) return true;
  return false;
}

bool TServiceLog::CacheSaveLinePasses(const std::string& DataSet) const {
  const std::shared_ptr<const TLogSettings> s = CurrentSettings();
  // MostrarGrabacion must be on and the filter not "none". "all" passes any dataset, and otherwise
  // the name is matched ignoring case.
  if (!s->MostrarGrabacion || IsWord(s->FiltrarClientCache, "none")) return false;
  return IsWord(s->FiltrarClientCache, "all") || FilterNames(s->FiltrarClientCache, DataSet, true);
}

}  // namespace corvane
