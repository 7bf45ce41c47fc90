// The Paradox/dBase module on temporary alias folders: VORTEN, PUBLICA,
// BACKUP and REBUILD each a folder of its own, tables written by the test
// through the local table engine, a mutex name and private folders of the
// test's own.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/DBTools.h"
#include "common/XMLConfigTools.h"
#include "corvane/datamodules/ModuloComunBDE.h"
#include "corvane/datamodules/tests/FakeHost.h"
#include "platform/db/DbaseTable.h"
#include "platform/db/ParadoxTable.h"
#include "platform/db/tests/LocalTableFixture.h"
#include "platform/rtl/DateTime.h"
#include "platform/xml/XMLDoc.h"

namespace corvane::testing {

inline db::TLocalValue I(std::int64_t v) { return db::TLocalValue::Int(v); }
inline db::TLocalValue S(std::string v) { return db::TLocalValue::Str(std::move(v)); }
inline db::TLocalValue Day(int y, int m, int d) { return db::TLocalValue::Int(db::LocalDayNumber(y, m, d)); }

class TBdeFixture {
 public:
  TBdeFixture() {
    for (const char* f : {"vorten", "publica", "backup", "rebuild", "home", "priv"})
      std::filesystem::create_directories(dir.Path() / f);
    Host.Path = Folder("home") + "/";
    Host.Clock = rtl::EncodeDate(2026, 3, 10).Value + rtl::EncodeTime(10, 0, 0, 0).Value;
    MutexName = "xar-test-bde-" + std::to_string(::getpid());
    os::TNamedMutex::Unlink(MutexName);
  }
  ~TBdeFixture() {
    Module.reset();
    os::TNamedMutex::Unlink(MutexName);
    common::ClearAliasPaths();
  }

  std::string Folder(const std::string& name) const { return (dir.Path() / name).string(); }
  std::string File(const std::string& folder, const std::string& name) const {
    return (dir.Path() / folder / name).string();
  }
  std::string PrivateBase() const { return Folder("priv") + "/corvane"; }

  // The configuration: aplicacion/usarMutex and accesoDatos with the four
  // aliases and Extra.
  std::string Config(const std::string& UsarMutex, const std::string& Extra) const {
    std::string alias;
    for (const char* a : {"VORTEN", "PUBLICA", "BACKUP", "REBUILD"}) {
      std::string folder = a;
      for (char& c : folder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      alias += std::string("<alias name=\"") + a + "\" path=\"" + Folder(folder) + "\">T" + a + "</alias>";
    }
    return "<configuracion><aplicacion><usarMutex>" + UsarMutex + "</usarMutex></aplicacion><accesoDatos tipo=\"BDE\">" +
           alias + Extra + "</accesoDatos></configuracion>";
  }

  // Creates the module the way the service does, up to ConfigureConnection.
  TdmComunBDE& Start(const std::string& UsarMutex = "si", const std::string& Extra = "") {
    doc.LoadFromXML(Config(UsarMutex, Extra));
    Module = std::make_unique<TdmComunBDE>(nullptr, Host);
    Module->MutexName = MutexName;
    Module->MutexTries = MutexTries;
    Module->MutexWaitMs = MutexWaitMs;
    Module->PrivateDirBase = PrivateBase();
    Module->SetOnLog([this](TdmComunBase*, const std::string& t, int k) { Host.Log.push_back({t, k, 31}); });
    Module->OnNoMutex = [this](TdmComunBase*) { ++NoMutexCalls; };
    Module->InitMutex(doc.DocumentElement());
    Module->ConfigureConnection(AccesoDatos());
    return *Module;
  }
  xml::IXMLNode AccesoDatos() const { return common::FindSubKey(doc.DocumentElement(), "accesoDatos", true); }

  bool Logged(const std::string& Text) const {
    for (const auto& l : Host.Log)
      if (l.Text == Text) return true;
    return false;
  }
  int Count(const std::string& Text) const {
    int n = 0;
    for (const auto& l : Host.Log) n += l.Text == Text;
    return n;
  }

  db::testing::TempFolder dir;
  TFakeHost Host;
  std::string MutexName;
  int MutexTries = 20;
  int MutexWaitMs = 30000;
  int NoMutexCalls = 0;
  xml::TXMLDocument doc;
  std::unique_ptr<TdmComunBDE> Module;
};

// A keyed Paradox table.
inline void WritePdx(const std::string& Path, std::vector<db::TLocalField> Fields, std::vector<db::TLocalRow> Rows,
                     int KeyFields = 1) {
  db::TLocalTable t;
  t.Layout.TableType = db::lttParadox;
  t.Layout.Fields = std::move(Fields);
  if (KeyFields > 0) {
    db::TLocalIndex ix{"", db::lixPrimary | db::lixUnique, {}, ""};
    for (int k = 1; k <= KeyFields; ++k) ix.KeyFields.push_back(static_cast<std::uint16_t>(k));
    t.Layout.Indexes = {ix};
  }
  t.Rows = std::move(Rows);
  db::WriteParadoxTable(Path, t);
}

// A dBase table; Deleted marks rows deleted.
inline void WriteDbf(const std::string& Path, std::vector<db::TLocalField> Fields, std::vector<db::TLocalRow> Rows,
                     std::vector<bool> Deleted = {}) {
  db::TLocalTable t;
  t.Layout.TableType = db::lttDBase;
  t.Layout.Fields = std::move(Fields);
  t.Rows = std::move(Rows);
  t.Deleted = std::move(Deleted);
  db::WriteDbaseTable(Path, t);
}

}  // namespace corvane::testing
