// Failed applies kept as delta files in a temporary home, their replay
// through real providers over in-memory tables, and the reactions by the
// configured recovery rule (posted work run here as the service thread).
#include "corvane/service/Recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "corvane/framework/XARProvider.h"
#include "corvane/service/ServiceHome.h"
#include "corvane/service/tests/KeyValueTable.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/tests/TempFolder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using rtl::Variant;

// The fixed moment of the failures. Now returns now_, which starts here, so stamps and names read
// "20240305" and "20240305_101112" until a test moves now_.
const rtl::TDateTime kFailure = rtl::EncodeDateTime(2024, 3, 5, 10, 11, 12, 0);

using testsupport::NewKeyValueTable;

// A cache's changes as a delta packet.
class TChanges {
 public:
  // A key/value cache with fields Clave and Valor. Each call changes one row and returns a packet
  // holding only that change.
  TChanges() : cache_(NewKeyValueTable("cdOrdenes")) {}
  std::string Insert(const std::string& Key, const std::string& Value) {
    cache_->Append();
    cache_->FieldByName("Clave")->SetAsString(Key);
    cache_->FieldByName("Valor")->SetAsString(Value);
    cache_->Post();
    return Take();
  }
  // A modify delta holds the row as it stood after the last merge. Replaying it needs the table to
  // have that row already. A key that is not in the cache fails the Locate check.
  std::string Modify(const std::string& Key, const std::string& Value) {
    EXPECT_TRUE(cache_->Locate("Clave", Variant(Key), 0));
    cache_->Edit();
    cache_->FieldByName("Valor")->SetAsString(Value);
    cache_->Post();
    return Take();
  }

 private:
  // The delta is read before the change log is merged, so each packet carries only the changes
  // since the previous call.
  std::string Take() {
    std::string d = cache_->Delta();
    cache_->MergeChangeLog();
    return d;
  }
  std::unique_ptr<ds::TClientDataSet> cache_;
};

// Walks the table from First to Eof and joins "key=value;". Rows 1=a and 2=b give "1=a;2=b;"; an
// empty table gives "".
std::string Values(ds::TDataSet& t) {
  std::string out;
  for (t.First(); !t.Eof(); t.Next())
    out += t.FieldByName("Clave")->AsString() + "=" + t.FieldByName("Valor")->AsString() + ";";
  return out;
}

// One OnLog call as TRecovery made it: the text, the kind and the channels.
struct TLine {
  std::string Text;
  int Kind, Channels;
};

class RecoveryTest : public testing::Test {
 protected:
  // Points the home at the temporary folder, so corvane.xml and the default deltas folder live
  // there. Each provider gets its own in-memory table named "qu" plus the provider name.
  // ResolveToDataSet makes a replayed delta write into that table. Rows are found by key only.
  RecoveryTest() {
    SetHomeFolder(dir_.Path());
    for (const char* name : {"prOrdenesSrc", "prNombresSrc"}) {
      tables_[name] = NewKeyValueTable(std::string("qu") + name);
      auto p = std::make_unique<xar::TXARProvider>(nullptr);
      p->SetName(name);
      p->Exported = false;
      p->DataSet = tables_[name].get();
      p->ResolveToDataSet = true;
      p->UpdateMode = ds::upWhereKeyOnly;
      providers_[name] = std::move(p);
    }
  }
  // Clears the home, so the next test does not use a removed folder.
  ~RecoveryTest() override { SetHomeFolder(""); }

  // Loads a configuration; Recuperacion is the accesoDatos/recuperacion key.
  void Configure(const std::string& Recuperacion = "<recuperacion><dir>default</dir></recuperacion>",
                 const std::string& Tipo = "ADO", const std::string& AnteError = "none",
                 const std::string& AnteNoMutex = "none") {
    // The recovery element goes inside accesoDatos, with the access type as its tipo attribute.
    // The two rules go under aplicacion. An empty Recuperacion leaves no recuperacion key at all.
    dir_.Write("corvane.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<configuracion>"
                              "<accesoDatos tipo=\"" + Tipo + "\" encripta=\"no\"><connString>x</connString>" +
                                  Recuperacion + "</accesoDatos><aplicacion><recuperacionAnteError>" + AnteError +
                                  "</recuperacionAnteError><recuperacionAnteNoMutex>" + AnteNoMutex +
                                  "</recuperacionAnteNoMutex></aplicacion></configuracion>\n");
    config_ = std::make_unique<TServiceConfig>();
    ASSERT_TRUE(config_->LoadConfiguration());
    Restart();
  }
  // A new process: a new recovery object over a fresh read of the file.
  void Restart() {
    // A fresh read from disk, so a stamp saved by the previous recovery object is seen.
    config_ = std::make_unique<TServiceConfig>();
    ASSERT_TRUE(config_->LoadConfiguration());
    // Every hook is wired into the fixture, so reactions are recorded instead of acting on a
    // service.
    rec_ = std::make_unique<TRecovery>(*config_);
    // Now is read on each call, so moving now_ in the middle of a test changes every later stamp
    // and file name.
    rec_->Now = [this] { return now_; };
    rec_->HomeFolder = [] { return HomeFolder(); };
    // OnLog and Post take the lock because the many-threads test reports failures from four
    // threads at once.
    rec_->OnLog = [this](const std::string& t, int k, int c) {
      std::lock_guard<std::mutex> g(m_);
      log_.push_back({t, k, c});
    };
    // Post only queues the work. Nothing runs until RunPosted, which lets a test check that the
    // failing thread itself calls no reaction.
    rec_->Post = [this](std::function<void()> w) {
      std::lock_guard<std::mutex> g(m_);
      posted_.push_back(std::move(w));
    };
    // An unknown name gives nullptr, the case of a delta file that names a provider absent from
    // providers_.
    rec_->FindProvider = [this](const std::string& n) -> xar::TXARProvider* {
      auto it = providers_.find(n);
      return it == providers_.end() ? nullptr : it->second.get();
    };
    // The console and service hooks append texts such as "close 100", so a test compares the order
    // of the reactions as plain strings.
    rec_->ConsoleStatus = [this](const std::string& t, int k) { calls_.push_back("status " + std::to_string(k) + " " + t); };
    rec_->ConsoleRecoveryState = [this](bool b) { calls_.push_back(std::string("G,E=") + (b ? "-1" : "0")); };
    rec_->PublishUnrecoverable = [this](const std::string& t) { calls_.push_back("publish " + t); };
    rec_->ArmResetOnIdle = [this] { calls_.push_back("resetonidle"); };
    rec_->CloseService = [this](int code) { calls_.push_back("close " + std::to_string(code)); };
    rec_->SaveAndCloseCaches = [this] { calls_.push_back("savecaches"); };
    // Formatted to the second: a restart one minute after 10:11:12 shows as "2024-03-05 10:12:12".
    rec_->LaunchRestartAt = [this](rtl::TDateTime at) {
      calls_.push_back("launch " + rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", at));
    };
    rec_->RequestStop = [this] { calls_.push_back("stop"); };
  }
  // Runs the posted work as the service thread would.
  int RunPosted() {
    // The queue is swapped out under the lock and run outside it. Work that posts again lands in
    // posted_ for a later call and does not disturb this loop. The answer is how many items ran.
    std::vector<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> g(m_);
      work.swap(posted_);
    }
    for (auto& w : work) w();
    return static_cast<int>(work.size());
  }
  std::vector<std::string> Files(const std::string& Folder) {
    std::vector<std::string> out;
    // A missing folder gives an empty list and no error.
    if (!fs::exists(Folder)) return out;
    for (const auto& e : fs::directory_iterator(Folder))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    // Sorting puts the files in name order: stamp, then provider, then sequence.
    std::sort(out.begin(), out.end());
    return out;
  }
  // A negative Kind or Channels matches any value.
  bool Logged(const std::string& Text, int Kind = -1, int Channels = -1) {
    for (const TLine& l : log_)
      if (l.Text == Text && (Kind < 0 || l.Kind == Kind) && (Channels < 0 || l.Channels == Channels)) return true;
    return false;
  }
  int CountLogged(const std::string& Prefix) {
    // rfind(Prefix, 0) == 0 holds only when the text starts with Prefix.
    return static_cast<int>(std::count_if(log_.begin(), log_.end(),
                                          [&](const TLine& l) { return l.Text.rfind(Prefix, 0) == 0; }));
  }
  std::string StampOnDisk() {
    TServiceConfig c;
    EXPECT_TRUE(c.LoadConfiguration());
    std::string stamp = "<none>";
    c.WithRoot([&](xml::IXMLNode root) {
      xml::IXMLNode rec = common::FindKeyPath(root, "accesoDatos/recuperacion", false);
      if (rec) stamp = common::GetSubKeyValue(rec, "timestamp", false);
    });
    return stamp;
  }
  void Fail(const std::string& Provider, const std::string& Delta, const char* Message = "boom") {
    // The message defaults to "boom", which is why the logged line reads "Error aplicando updates:
    // boom".
    rec_->SaveFailedDelta(providers_.at(Provider).get(), ds::PacketToVariant(Delta), rtl::Exception(Message));
  }
  // The folder that "<dir>default</dir>" stands for, as these tests use it.
  std::string Deltas() const { return dir_.Path() + "/deltas"; }

  os::test::TTempFolder dir_;
  std::map<std::string, std::unique_ptr<ds::TClientDataSet>> tables_;
  std::map<std::string, std::unique_ptr<xar::TXARProvider>> providers_;
  std::unique_ptr<TServiceConfig> config_;
  std::unique_ptr<TRecovery> rec_;
  rtl::TDateTime now_ = kFailure;
  std::mutex m_;
  std::vector<TLine> log_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::string> calls_;
};

// A made name starts with the yyyymmdd_hhnnss stamp followed by the provider, and ends with the
// extension.
TEST(DeltaFileNames, MadeAndParsedBack) {
  const std::string name = MakeDeltaFileName(kFailure, "prOrdenesSrc", 7, ".del");
  EXPECT_EQ(name.rfind("20240305_101112prOrdenesSrc", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".del");
  // The stamp must be eight digits, an underscore and six digits. The provider may be empty. A
  // name without a sequence part parses with Sequence 0. The extension keeps its case, as ".EJE"
  // shows.
  struct {
    std::string Name;
    bool Ok;
    std::string Stamp, Provider, Ext;
    std::uint64_t Sequence;
  } cases[] = {
      {name, true, "20240305_101112", "prOrdenesSrc", ".del", 7},
      {"20240305_101112prOrdenesSrc.del", true, "20240305_101112", "prOrdenesSrc", ".del", 0},
      {"20240305_101112prOrdenesSrc.000012.EJE", true, "20240305_101112", "prOrdenesSrc", ".EJE", 12},
      {"20240305_101112.del", true, "20240305_101112", "", ".del", 0},
      {"20240305_101112prX.txt", true, "20240305_101112", "prX", ".txt", 0},
      {"20240305-101112prOrdenesSrc.del", false, "", "", "", 0},
      {"2024030_1011122prOrdenesSrc.del", false, "", "", "", 0},
      {"notas.del", false, "", "", "", 0},
      {"20240305_1011", false, "", "", "", 0},
  };
  for (const auto& c : cases) {
    TDeltaFileName p;
    ASSERT_EQ(ParseDeltaFileName(c.Name, p), c.Ok) << c.Name;
    // Names that do not parse are only checked for the false answer.
    if (!c.Ok) continue;
    EXPECT_EQ(p.Stamp, c.Stamp) << c.Name;
    EXPECT_EQ(p.Provider, c.Provider) << c.Name;
    EXPECT_EQ(p.Ext, c.Ext) << c.Name;
    EXPECT_EQ(p.Sequence, c.Sequence) << c.Name;
  }
}

TEST_F(RecoveryTest, EveryFailureIsKeptUnderItsOwnNameWithOneStampAndOneReaction) {
  Configure();
  // There is no stamp yet, so no recovery is pending.
  EXPECT_FALSE(rec_->ReadRecoverySettings());
  TChanges changes;
  const std::string first = changes.Insert("1", "a"), second = changes.Modify("1", "b");
  Fail("prOrdenesSrc", first);
  // Both failures fall in the same second, so only the sequence keeps the two names apart.
  Fail("prOrdenesSrc", second);  // the same second

  const std::vector<std::string> files = Files(Deltas());
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) {
    EXPECT_EQ(f.rfind("20240305_101112prOrdenesSrc", 0), 0u) << f;
    EXPECT_EQ(f.substr(f.size() - 4), ".del") << f;
  }
  // Sorted names keep the save order, so the sequence grows with each failure.
  EXPECT_EQ(dir_.Read("deltas/" + files[0]), first);
  EXPECT_EQ(dir_.Read("deltas/" + files[1]), second);
  // The stamp keeps only the day of the first failure.
  EXPECT_EQ(StampOnDisk(), "20240305");
  EXPECT_EQ(rec_->Timestamp(), "20240305");
  EXPECT_EQ(CountLogged("Error aplicando updates: boom"), 2);
  EXPECT_TRUE(Logged("Archivo Delta " + Deltas() + "/" + files[0], 0, 27));
  EXPECT_TRUE(Logged("Error aplicando updates: boom", 1, 27));
  // Two failures, but only one reaction was posted.
  EXPECT_EQ(RunPosted(), 1);  // one reaction
  EXPECT_TRUE(rec_->InRecoveryMode());
}

TEST_F(RecoveryTest, NextStartReplaysEveryKeptFileInOrderAndEmptiesTheStamp) {
  Configure();
  TChanges changes;
  // Two failures of one second, then one of another day: the names order them.
  Fail("prOrdenesSrc", changes.Insert("1", "a"));
  Fail("prNombresSrc", changes.Insert("2", "x"));
  Fail("prOrdenesSrc", changes.Modify("1", "b"));
  // A later day: this file's name carries 20240306_090000, yet the stamp stays on the first
  // failure's day.
  now_ = rtl::EncodeDateTime(2024, 3, 6, 9, 0, 0, 0);
  Fail("prOrdenesSrc", changes.Modify("1", "c"));
  // A failed command is kept as its SQL text in a ".eje" file.
  rec_->SaveFailedCommand(providers_.at("prNombresSrc").get(), "DELETE FROM Nombres", rtl::Exception("caida"));
  EXPECT_TRUE(Logged("Error [caida] ejecutando DELETE FROM Nombres en provider prNombresSrc", 1, 27));
  ASSERT_EQ(Files(Deltas()).size(), 5u);
  std::string eje;
  for (const std::string& f : Files(Deltas()))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".eje") eje = f;
  EXPECT_EQ(eje.rfind("20240306_090000prNombresSrc", 0), 0u) << eje;
  EXPECT_EQ(dir_.Read("deltas/" + eje), "DELETE FROM Nombres");
  EXPECT_EQ(StampOnDisk(), "20240305");  // the first failure's day

  Restart();
  // The log is cleared so only the lines of this start and its replay are counted.
  log_.clear();
  ASSERT_TRUE(rec_->ReadRecoverySettings());
  EXPECT_TRUE(Logged("Se intentar recuperaci\xF3n del 20240305 con los  archivos delta en " + Deltas() + " ", 4, 29));
  // The command is run on a provider that resolves to SQL only: it fails
  // again and is kept.
  rec_->ReplayDeltaFiles();
  // Replay in name order: insert 1=a, modify to b, then to c, which leaves 1=c.
  EXPECT_EQ(Values(*tables_["prOrdenesSrc"]), "1=c;");
  EXPECT_EQ(Values(*tables_["prNombresSrc"]), "2=x;");
  EXPECT_EQ(Files(Deltas()), std::vector<std::string>{});
  // Files that fail on replay are moved to KeptFolder, the fallidos subfolder of the deltas
  // folder.
  EXPECT_EQ(Files(rec_->KeptFolder()), std::vector<std::string>{eje});
  // The stamp is emptied after the replay, so the next start finds no pending recovery.
  EXPECT_EQ(StampOnDisk(), "");
  EXPECT_EQ(rec_->Timestamp(), "");
  EXPECT_TRUE(Logged("recuperaci\xF3n del 20240305 con los  archivos delta en " + Deltas() + " terminada ", 4, 29));
  Restart();
  EXPECT_FALSE(rec_->ReadRecoverySettings());
}

TEST_F(RecoveryTest, FilesThatFailAgainOrNameNoProviderAreKeptAndOthersLeftAlone) {
  Configure();
  TChanges changes;
  fs::create_directories(Deltas());
  // The insert packet is thrown away, so the cache has key 9 but the table never gets it.
  changes.Insert("9", "z");  // the cache has the record, the table does not
  // A change of a record the table does not have fails again.
  const std::string orphan = changes.Modify("9", "zz");
  dir_.Write("deltas/20240301_080000prOrdenesSrc.000001.del", orphan);
  dir_.Write("deltas/20240301_080001prNoExisteSrc.000002.del", changes.Insert("5", "q"));
  // prOrdenes has no entry in providers_, so FindProvider answers nullptr.
  dir_.Write("deltas/20240301_080002prOrdenes.000003.del", changes.Insert("6", "q"));  // not a source provider
  // This name parses but is not a ".del" file. After the replay it is neither in the deltas folder
  // nor in the kept folder.
  dir_.Write("deltas/20240301_080003prOrdenesSrc.txt", "otra cosa");
  dir_.Write("deltas/20240301_080004prOrdenesSrc.000004.del", "no es un paquete");
  // A name that does not parse is left where it is.
  dir_.Write("deltas/leame.txt", "notas del operador");
  // A timestamp is put before <dir>, so the next start sees a pending recovery.
  dir_.Write("corvane.xml", dir_.Read("corvane.xml").replace(dir_.Read("corvane.xml").find("<dir>"), 5,
                                                             "<timestamp>20240301</timestamp><dir>"));
  Restart();
  ASSERT_TRUE(rec_->ReadRecoverySettings());
  rec_->ReplayDeltaFiles();
  EXPECT_EQ(Files(Deltas()), std::vector<std::string>{"leame.txt"});
  EXPECT_EQ(Files(rec_->KeptFolder()),
            (std::vector<std::string>{"20240301_080000prOrdenesSrc.000001.del", "20240301_080001prNoExisteSrc.000002.del",
                                      "20240301_080002prOrdenes.000003.del",
                                      "20240301_080004prOrdenesSrc.000004.del"}));
  EXPECT_EQ(dir_.Read("deltas/fallidos/20240301_080000prOrdenesSrc.000001.del"), orphan);
  // One "Archivo Delta " line for each of the four kept files.
  EXPECT_EQ(CountLogged("Archivo Delta "), 4);
  // The orphan modify fails again, so the table stays empty.
  EXPECT_EQ(Values(*tables_["prOrdenesSrc"]), "");
  EXPECT_EQ(StampOnDisk(), "");
}

TEST_F(RecoveryTest, AFailureWithoutTheRecoveryKeyCreatesItAndKeepsTheFile) {
  // With no recuperacion key there is no folder until a failure; the failure creates the key with
  // its stamp and uses the default folder.
  Configure("");
  EXPECT_FALSE(rec_->ReadRecoverySettings());
  EXPECT_EQ(rec_->DeltaFolder(), "");
  TChanges changes;
  const std::string delta = changes.Insert("1", "a");
  Fail("prOrdenesSrc", delta);
  EXPECT_EQ(StampOnDisk(), "20240305");
  ASSERT_EQ(Files(Deltas()).size(), 1u);
  EXPECT_EQ(dir_.Read("deltas/" + Files(Deltas())[0]), delta);
  Restart();
  ASSERT_TRUE(rec_->ReadRecoverySettings());
  rec_->ReplayDeltaFiles();
  EXPECT_EQ(Values(*tables_["prOrdenesSrc"]), "1=a;");
}

TEST_F(RecoveryTest, AMissingFolderReplaysNothingAndEmptiesTheStamp) {
  // A stamp that points at a folder that has been removed: the replay finds nothing, raises
  // nothing and still empties the stamp.
  Configure("<recuperacion><timestamp>20240305</timestamp><dir>default</dir></recuperacion>");
  ASSERT_TRUE(rec_->ReadRecoverySettings());
  fs::remove_all(Deltas());
  EXPECT_NO_THROW(rec_->ReplayDeltaFiles());
  EXPECT_EQ(StampOnDisk(), "");
}

TEST_F(RecoveryTest, AConfiguredFolderHoldsTheFiles) {
  // An absolute dir is used as given, and the default deltas folder is never created.
  Configure("<recuperacion><dir>" + dir_.Path() + "/otros</dir></recuperacion>");
  rec_->ReadRecoverySettings();
  TChanges changes;
  Fail("prOrdenesSrc", changes.Insert("1", "a"));
  EXPECT_EQ(Files(dir_.Path() + "/otros").size(), 1u);
  EXPECT_FALSE(fs::exists(Deltas()));
}

// Forty saves from four threads give forty distinct files and a single posted reaction.
TEST_F(RecoveryTest, FailuresFromManyThreadsKeepEveryFileWithOneReaction) {
  Configure();
  rec_->ReadRecoverySettings();
  TChanges changes;
  const std::string delta = changes.Insert("1", "a");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) Fail("prOrdenesSrc", delta);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Files(Deltas()).size(), 40u);
  EXPECT_EQ(RunPosted(), 1);
  EXPECT_EQ(StampOnDisk(), "20240305");
}

// ADO with "none" enters recovery mode. "cerrar" closes with code 100. "CerrarYReintentar", in
// mixed case, launches a restart one minute after the failure and then closes. SDAC reacts to
// neither rule.
TEST_F(RecoveryTest, UnrecoverableErrorReactsByTheRule) {
  const std::string text = "Error aplicando updates: boom";
  struct {
    std::string Tipo, Rule;
    std::vector<std::string> Calls;
    bool Mode;
  } cases[] = {
      {"ADO", "none",
       {"status 5 " + std::string(kRecoveryText), "G,E=-1", "publish " + std::string(kRecoveryText) + " Error: " + text,
        "resetonidle"},
       true},
      {"ADO", "cerrar", {"close 100"}, false},
      {"ADO", "CerrarYReintentar", {"launch 2024-03-05 10:12:12", "close 100"}, false},
      {"SDAC", "cerrar", {}, false},
      {"SDAC", "none", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tipo + " " + c.Rule);
    // Each case rewrites the file and builds a new recovery object. The deltas folder is removed
    // at the end of the loop, so each case starts empty.
    Configure("<recuperacion/>", c.Tipo, c.Rule);
    log_.clear();
    calls_.clear();
    TChanges changes;
    Fail("prOrdenesSrc", changes.Insert("1", "a"));
    EXPECT_TRUE(calls_.empty());  // nothing runs on the failing thread
    RunPosted();
    EXPECT_EQ(calls_, c.Calls);
    EXPECT_EQ(rec_->InRecoveryMode(), c.Mode);
    EXPECT_EQ(Logged("El servicio ha entrado en modo recuperaci\xF3n", 1, 25), c.Mode);
    EXPECT_EQ(Logged("Reinicie el servicio en cuanto pueda", 1, 25), c.Mode);
    EXPECT_EQ(Logged("Cerrando el Corvane por error.", 1, 27), c.Tipo == "ADO" && c.Rule != "none");
    fs::remove_all(Deltas());
  }
}

// "none" only logs, on channels 31. "cerrar" closes. "cerrarYreintentar" saves the caches and
// launches a restart, without a close call.
TEST_F(RecoveryTest, RefusedLockReactsByTheRule) {
  struct {
    std::string Rule;
    std::string Line;
    int Channels;
    std::vector<std::string> Calls;
  } cases[] = {
      {"none", "No se pudo obtener el Mutex. ", 31, {}},
      {"cerrar", "No se pudo obtener el Mutex. Cerrando el Corvane por error.", 27, {"close 100"}},
      {"cerrarYreintentar", "No se pudo obtener el Mutex. Reiniciando el Corvane por error.", 27,
       {"savecaches", "launch 2024-03-05 10:12:12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rule);
    // The access type is SDAC, yet the lock rule applies, unlike the error rule above.
    Configure("", "SDAC", "none", c.Rule);  // any module
    log_.clear();
    calls_.clear();
    rec_->HandleNoMutex();
    RunPosted();
    EXPECT_TRUE(Logged(c.Line, 1, c.Channels));
    EXPECT_EQ(calls_, c.Calls);
  }
}

TEST_F(RecoveryTest, RecoveryModeIsShownOnceAndStays) {
  Configure();
  // Called twice: the status text and the publish are shown only once, but the console state is
  // set on each call.
  rec_->SetRecoveryMode(true);
  rec_->SetRecoveryMode(true);
  EXPECT_EQ(calls_, (std::vector<std::string>{"status 5 " + std::string(kRecoveryText), "G,E=-1", "G,E=-1"}));
  EXPECT_TRUE(rec_->InRecoveryMode());
  EXPECT_EQ(std::string(kRecoveryText),
            "El servicio ha entrado en modo recuperaci\xF3n Reinicie el servicio en cuanto pueda");
}

}  // namespace
}  // namespace corvane
