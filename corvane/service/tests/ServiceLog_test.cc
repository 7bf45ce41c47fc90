#include "corvane/service/ServiceLog.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <regex>
#include <sstream>
#include <vector>

#include "common/SysTools.h"
#include "corvane/framework/NewMidasConst.h"
#include "corvane/framework/NewMidasUtils.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Provider.h"
#include "platform/os/tests/TempFolder.h"

namespace corvane {
namespace {

// Records what reaches the console.
class RecordingConsole : public IConsoleLog {
 public:
  void AddLogLine(const std::string& Line) override { lines.push_back(Line); }
  std::vector<std::string> lines;
};

struct Event {
  std::string ident;
  int priority;
  std::string text;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> r;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

// A log with every sink recorded and the clock fixed at 2026-12-13 10:20:30.456.
class LogTest : public testing::Test {
 protected:
  LogTest() : log_("srvComun2") {
    common::SetDebugOutput([this](const std::string& l) { debug_.push_back(l); });
    log_.EventLog().SetSink([this](const std::string& i, int p, const std::string& t) {
      events_.push_back({i, p, t});
    });
    log_.SetLogFileName(dir_.File("corvane.log"));
    log_.SetClock([this] { return now_; }, [] { return std::uint64_t{123456}; });
    Settings([](TLogSettings&) {});
  }
  ~LogTest() override { common::SetDebugOutput(nullptr); }

  // Every switch on, then Change.
  template <class F>
  void Settings(F change) {
    TLogSettings s;
    s.LogDebug = s.GrabarArchivo = s.LogMemoria = true;
    s.Reset = true;
    s.DiasLogServicio = 2;
    change(s);
    log_.SetSettings(s);
  }
  std::vector<std::string> FileLines() { return Lines(dir_.Read("corvane.log")); }
  int MemoryRows() { return log_.cdLogServicio().Active() ? log_.cdLogServicio().RecordCount() : 0; }

  os::test::TTempFolder dir_;
  TServiceLog log_;
  RecordingConsole console_;
  std::vector<Event> events_;
  std::vector<std::string> debug_;
  rtl::TDateTime now_ = rtl::EncodeDateTime(2026, 12, 13, 10, 20, 30, 456);
};

TEST_F(LogTest, ChannelMatrix) {
  struct Row {
    int kind, channels;
    bool logDebug, file, memory, console;
    // expected
    int fileLines, memoryRows, eventPriority /* -1 none */, consoleLines;
  };
  const Row rows[] = {
      // kind 0 with logDebug off reaches only the debug output
      {0, 31, false, true, true, true, 0, 0, -1, 0},
      // kind 0 with logDebug on: no event log
      {0, 31, true, true, true, true, 1, 1, -1, 1},
      // kind 2 on 29 with every switch on
      {2, 29, true, true, true, true, 1, 1, LOG_WARNING, 1},
      {1, 31, true, true, true, true, 1, 1, LOG_ERR, 1},
      {4, 8, true, true, true, true, 0, 0, LOG_INFO, 0},
      {3, 8, true, true, true, true, 0, 0, LOG_NOTICE, 0},
      {4, 1, true, true, true, true, 1, 0, -1, 0},
      {4, 4, true, true, true, true, 0, 1, -1, 0},
      {4, 16, true, true, true, true, 0, 0, -1, 1},
      // switches off
      {4, 31, true, false, true, true, 0, 1, LOG_INFO, 1},
      {4, 31, true, true, false, true, 1, 0, LOG_INFO, 1},
      {4, 31, true, true, true, false, 1, 1, LOG_INFO, 0},
      {1, 2, true, true, true, true, 0, 0, -1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "kind " << r.kind << " channels " << r.channels << " debug " << r.logDebug
                                    << " file " << r.file << " memory " << r.memory << " console " << r.console);
    TServiceLog log("srvComun2");
    std::vector<Event> events;
    log.EventLog().SetSink([&](const std::string& i, int p, const std::string& t) { events.push_back({i, p, t}); });
    log.SetLogFileName(dir_.File("m.log"));
    log.SetClock([this] { return now_; }, [] { return std::uint64_t{1}; });
    TLogSettings s;
    s.LogDebug = r.logDebug;
    s.GrabarArchivo = r.file;
    s.LogMemoria = r.memory;
    s.Reset = true;
    log.SetSettings(s);
    RecordingConsole console;
    if (r.console) log.SetConsole(&console);
    debug_.clear();
    log.LogEvent("hola", r.kind, r.channels);
    log.CloseLogFile();
    EXPECT_EQ(debug_.size(), 1u);
    EXPECT_EQ(static_cast<int>(Lines(r.fileLines ? dir_.Read("m.log") : "").size()), r.fileLines);
    EXPECT_EQ(log.cdLogServicio().Active() ? log.cdLogServicio().RecordCount() : 0, r.memoryRows);
    ASSERT_EQ(events.size(), r.eventPriority < 0 ? 0u : 1u);
    if (r.eventPriority >= 0) {
      EXPECT_EQ(events[0].ident, "srvComun2");
      EXPECT_EQ(events[0].priority, r.eventPriority);
      EXPECT_EQ(events[0].text, "hola");
    }
    EXPECT_EQ(static_cast<int>(console.lines.size()), r.consoleLines);
    std::remove(dir_.File("m.log").c_str());
  }
}

TEST_F(LogTest, LineFormats) {
  log_.SetConsole(&console_);
  log_.LogEvent("x", 2, 31);
  log_.LogEvent("y", 4, 31);
  log_.LogEvent("z", 7, 1);
  EXPECT_EQ(FileLines(), (std::vector<std::string>{"2026-12-13 10:20:30 456: Advertencia: x ",
                                                   "2026-12-13 10:20:30 456: Informaci\xC3\xB3n: y ",
                                                   "2026-12-13 10:20:30 456: : z "}));
  EXPECT_EQ(console_.lines,
            (std::vector<std::string>{"10:20:30: Advertencia: x ", "10:20:30: Informaci\xF3n: y "}));
  ASSERT_FALSE(debug_.empty());
  EXPECT_NE(debug_[0].find("->x"), std::string::npos) << debug_[0];
  // The memory row.
  ds::TDataSet& cd = log_.cdLogServicio();
  cd.First();
  EXPECT_EQ(cd.FieldByName("Fecha")->AsDateTime(), rtl::EncodeDate(2026, 12, 13));
  EXPECT_NEAR(cd.FieldByName("Hora")->AsDateTime(), rtl::EncodeTime(10, 20, 30, 456), 1e-8);
  EXPECT_EQ(cd.FieldByName("Tipo")->AsInteger(), 2);
  EXPECT_EQ(cd.FieldByName("DescrTipo")->AsString(), "Advertencia");
  EXPECT_EQ(cd.FieldByName("Texto")->AsString(), "x");
}

TEST_F(LogTest, TickStampsAndReset) {
  Settings([](TLogSettings& s) { s.FormatoHoraArchivo = "tt"; });
  log_.SetClock([this] { return now_; }, nullptr);
  log_.SetClock([this] { return now_; }, [] { return rtl::GetTickCount64(); });
  log_.LogEvent("x", 1, 1);
  std::vector<std::string> lines = FileLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-9]+: Error: x "))) << lines[0];
  // Reopened with reset: emptied; without reset: appended.
  log_.CloseLogFile();
  log_.LogEvent("y", 1, 1);
  EXPECT_EQ(FileLines().size(), 1u);
  Settings([](TLogSettings& s) { s.Reset = false; });
  log_.CloseLogFile();
  log_.LogEvent("z", 1, 1);
  EXPECT_EQ(FileLines().size(), 2u);
}

TEST_F(LogTest, MemoryTableKeepsTheNewestThousand) {
  for (int i = 1; i <= 1001; ++i) log_.LogEvent("linea " + std::to_string(i), 4, 4);
  ds::TDataSet& cd = log_.cdLogServicio();
  EXPECT_EQ(cd.RecordCount(), 1000);
  cd.First();
  EXPECT_EQ(cd.FieldByName("Texto")->AsString(), "linea 2");
  cd.Last();
  EXPECT_EQ(cd.FieldByName("Texto")->AsString(), "linea 1001");
}

TEST_F(LogTest, AFailedFileWriteNeverReachesTheCaller) {
  struct Row {
    std::string file;
    bool reset;
  };
  const Row rows[] = {{dir_.File("no-folder/corvane.log"), true}, {"/dev/full", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    events_.clear();
    log_.SetLogFileName(r.file);
    Settings([&](TLogSettings& s) { s.Reset = r.reset; });
    log_.SetConsole(&console_);
    console_.lines.clear();
    EXPECT_NO_THROW(log_.LogEvent("x", 1, 31));
    // The entry itself, then the failure report on the other channels.
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1].text.rfind("Error al grabar el archivo de log: ", 0), 0u) << events_[1].text;
    EXPECT_EQ(events_[1].priority, LOG_ERR);
    ASSERT_EQ(console_.lines.size(), 2u);
    EXPECT_NE(console_.lines[0].find("Error al grabar el archivo de log"), std::string::npos);
  }
}

TEST_F(LogTest, PurgeDropsRowsOlderThanTheKeptDays) {
  for (int back : {5, 3, 2, 1, 0}) {
    now_ = rtl::EncodeDateTime(2026, 12, 13 - back, 9, 0, 0, 0);
    log_.LogEvent("hace " + std::to_string(back), 4, 4);
  }
  now_ = rtl::EncodeDateTime(2026, 12, 13, 9, 0, 0, 0);
  log_.PurgeMemoryLog();
  ds::TDataSet& cd = log_.cdLogServicio();
  EXPECT_FALSE(cd.Filtered());
  std::vector<std::string> kept;
  for (cd.First(); !cd.Eof(); cd.Next()) kept.push_back(cd.FieldByName("Texto")->AsString());
  EXPECT_EQ(kept, (std::vector<std::string>{"hace 2", "hace 1", "hace 0"}));
}

TEST_F(LogTest, ClientsCannotWriteTheMemoryLog) {
  log_.LogEvent("uno", 4, 4);
  log_.LogEvent("dos", 4, 4);
  ds::TLocalAppServer local;
  local.AddProvider(&log_.prLogServicio());
  ds::TClientDataSet client;
  client.ProviderName = "prLogServicio";
  client.AppServer = &local;
  client.Open();
  ASSERT_EQ(client.RecordCount(), 2);
  client.Append();
  client.FieldByName("Texto")->SetAsString("falso");
  client.Post();
  EXPECT_EQ(client.ApplyUpdates(-1), 1);
  client.CancelUpdates();
  client.First();
  client.Edit();
  client.FieldByName("Texto")->SetAsString("cambiado");
  client.Post();
  EXPECT_EQ(client.ApplyUpdates(-1), 1);
  local.RemoveProvider(&log_.prLogServicio());
  ds::TDataSet& cd = log_.cdLogServicio();
  ASSERT_EQ(cd.RecordCount(), 2);
  cd.First();
  EXPECT_EQ(cd.FieldByName("Texto")->AsString(), "uno");
}

TEST_F(LogTest, ExportedExactlyWithTheMemoryLog) {
  Settings([](TLogSettings& s) { s.LogMemoria = false; });
  EXPECT_FALSE(log_.prLogServicio().Exported);
  Settings([](TLogSettings& s) { s.LogMemoria = true; });
  EXPECT_TRUE(log_.prLogServicio().Exported);
}

TEST_F(LogTest, Filters) {
  struct Row {
    std::string provider, mensaje;
    std::string item;
    int kind;
    bool passes;
  };
  const int refresh = xar::StrToMensaje("tmRefresh");
  ASSERT_GE(refresh, 0);
  const Row rows[] = {
      {"prOrdenes, prOfertas", "all", "prOrdenes", refresh, true},
      {"prOrdenes, prOfertas", "all", "PROFERTAS", refresh, true},
      {"prOrdenes, prOfertas", "all", "prPrecios", refresh, false},
      {"prOrdenes, prOfertas", "none", "prOrdenes", refresh, false},
      {"none", "all", "prOrdenes", refresh, false},
      {"all", "all", "prX", refresh, true},
      {"prOrdenes", "all", "", refresh, true},  // no provider passes
      {" prOrdenes ", "all", "prOrdenes", refresh, true},
      {"prOrdenes prOfertas", "all", "prOfertas", refresh, false},  // no comma: the whole text
      {"all", "tmRefresh,tmNone", "prX", refresh, true},
      {"all", "tmNone,tmAlgo", "prX", refresh, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.provider + " / " + r.mensaje + " / " + r.item);
    Settings([&](TLogSettings& s) {
      s.FiltrarProvider = r.provider;
      s.FiltrarMensaje = r.mensaje;
    });
    EXPECT_EQ(log_.ProviderLinePasses(r.item, r.kind), r.passes);
  }
  struct CacheRow {
    bool mostrar;
    std::string filter, dataset;
    bool passes;
  };
  const CacheRow cacheRows[] = {
      {true, "all", "cdX", true},         {false, "all", "cdX", false},
      {true, "none", "cdX", false},       {true, "cdA,\"cd B\"", "CD B", true},
      {true, "cdA, cdB", "cdC", false},
  };
  for (const CacheRow& r : cacheRows) {
    Settings([&](TLogSettings& s) {
      s.MostrarGrabacion = r.mostrar;
      s.FiltrarClientCache = r.filter;
    });
    EXPECT_EQ(log_.CacheSaveLinePasses(r.dataset), r.passes) << r.filter << " " << r.dataset;
  }
}

TEST_F(LogTest, FrameworkHooks) {
  log_.SetConsole(&console_);
  log_.InstallFrameworkHooks();
  xar::LogHook1("A", "B");  // logTiempoUpdates off
  EXPECT_TRUE(console_.lines.empty());
  Settings([](TLogSettings& s) { s.LogTiempoUpdates = true; });
  xar::LogHook1("A", "B");
  xar::LogHook2("linea de consola");
  log_.RemoveFrameworkHooks();
  xar::LogHook2("nada");
  EXPECT_EQ(console_.lines,
            (std::vector<std::string>{"10:20:30: Informaci\xF3n: DS: A - B ", "10:20:30: linea de consola"}));
  EXPECT_EQ(FileLines(), (std::vector<std::string>{"2026-12-13 10:20:30 456: Informaci\xC3\xB3n: DS: A - B "}));
  EXPECT_EQ(MemoryRows(), 0);  // channels 17
}

TEST_F(LogTest, QueuedMessagesOnTheServiceThread) {
  std::vector<int> posted;
  log_.SetServiceThread([&](int code) { posted.push_back(code); });
  log_.QueueMessage("desde otro hilo", 2, 7, 8);
  EXPECT_EQ(posted, (std::vector<int>{13}));
  EXPECT_EQ(log_.QueuedCount(), 1u);
  log_.ProcessQueuedMessage();
  log_.ProcessQueuedMessage();  // empty
  std::vector<std::string> lines = FileLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2026-12-13 10:20:30 456: Advertencia: NM desde otro hilo ");
  EXPECT_EQ(lines[1], "2026-12-13 10:20:30 456: Debug: Lista vacia ");
  log_.QueueMessage("queda", 4, 0, 0);
  log_.ClearQueue();
  EXPECT_EQ(log_.QueuedCount(), 0u);
}

}  // namespace
}  // namespace corvane
