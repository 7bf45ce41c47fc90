// The service in-process over its embedded SQLite database with a clock the
// test sets: RESET and RESETONIDLE hand the restart to a stub launcher, the
// schedule's closing does the same, a missing launcher switches the schedule
// off, and the update check and run start a stub updater only when its
// SHA-256 is the pinned one. The stubs are scripts in the test's home that
// write their arguments into a pipe the test reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <mutex>
#include <thread>

#include "common/CryptTools.h"
#include "common/XMLConfigTools.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "corvane/service/tests/ServiceConnection.h"
#include "corvane/service/ServiceComun.h"
#include "corvane/service/ServiceHome.h"
#include "corvane/service/ServiceInstall.h"
#include "corvane/service/tests/InProcessService.h"
#include "corvane/service/tests/ServiceTesting.h"
#include "platform/crypto/Hashes.h"
#include "platform/os/Units.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {
namespace {

using testsupport::FreePort;
using testsupport::ReadPipe;

class RestartTest : public testing::Test {
 protected:
  RestartTest() : home_(dir_.File("home")) {
    port_ = FreePort();
    controlPort_ = FreePort();
    TInitOptions o;
    o.Home = home_;
    o.Port = port_;
    o.ControlPort = controlPort_;
    EXPECT_EQ(InitHome(o), 0);
    home_ = HomeFolder();
    // A unit of this instance, so that the launcher is told its name.
    std::filesystem::create_directories(dir_.File("units"));
    dir_.Write("units/srvComun0.service", "[Unit]\nDescription=Corvane XAR0\n[Service]\nExecStart=/opt/corvane\n");
    os::SetUnitFolder(dir_.File("units"));
    std::filesystem::create_directories(dir_.File("upd"));
  }
  ~RestartTest() override {
    Stop();
    for (int fd : pipes_) ::close(fd);
    os::SetUnitFolder("");
    SetHomeFolder("");
  }

  // Puts Xml into the configuration before the end of Key ("aplicacion",
  // "log" or "configuracion").
  void AddConfig(const std::string& Key, const std::string& Xml) {
    std::string cfg = ReadText(home_ + "corvane.xml");
    const auto p = cfg.find("</" + Key + ">");
    ASSERT_NE(p, std::string::npos) << Key;
    cfg.insert(p, Xml);
    std::ofstream(home_ + "corvane.xml", std::ios::binary) << cfg;
  }
  static std::string ReadText(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A stub program at Path; answers the read end of its pipe.
  int Stub(const std::string& Path) {
    const int fd = testsupport::StubProgram(Path);
    pipes_.push_back(fd);
    return fd;
  }
  // The update folder offers bin/corvane.new, missing in the home folder.
  void OfferUpdate(const std::string& Updater, const std::string& Pin) {
    dir_.Write("upd/ACTUALIZADOR.INI",
               "[Corvane]\r\nFecha=05/03/2024 10:00:00\r\nfile1=corvane.new;%APPDIR%\\bin\r\n");
    dir_.Write("upd/corvane.new", "new");
    AddConfig("configuracion", "<actualizacion><pathNuevaVersion>" + dir_.File("upd") +
                                   "</pathNuevaVersion><actualizador>" + Updater +
                                   "</actualizador><actualizadorSha256>" + Pin +
                                   "</actualizadorSha256></actualizacion>");
  }
  std::string Sha256Of(const std::string& File) { return crypto::Sha256Hex(ReadText(File)); }

  // Answers whether the service serves (on fresh ports when another test
  // took its port meanwhile).
  bool Start() {
    return testsupport::StartOnFreshPorts(
        [&] { return StartOnce(); }, [&] { return ReadText(home_ + "corvane.log"); },
        [&] {
          Join();
          testsupport::MoveToFreshPorts(home_ + "corvane.xml", port_, controlPort_);
        });
  }
  bool StartOnce() {
    AddConfig("log", "<logDebug>si</logDebug>");
    service_ = std::make_unique<TsrvComun>(0);
    service_->Clock = [this] {
      std::lock_guard<std::mutex> g(clockLock_);
      return now_;
    };
    service_->Log->EventLog().SetSink([this](const std::string&, int, const std::string& text) {
      std::lock_guard<std::mutex> g(eventsLock_);
      events_ += text + "\n";
    });
    return testsupport::RunService(*service_, runner_, std::chrono::seconds(60));
  }
  int Stop() {
    if (!service_) return -1;
    service_->RequestStop();
    return Join();
  }
  // Waits for Run's end; answers its exit status (-2 when it did not end).
  int Join() {
    if (!service_) return -1;
    if (runner_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return -2;
    const int code = runner_.get();
    service_.reset();
    return code;
  }
  template <typename F>
  auto OnServiceThread(F Work) {
    std::packaged_task<decltype(Work())()> task(Work);
    auto f = task.get_future();
    service_->ServiceThread.Post([&] { task(); });
    return f.get();
  }
  void SetNow(rtl::TDateTime t) {
    std::lock_guard<std::mutex> g(clockLock_);
    now_ = t;
  }
  // The text log, in the service's own encoding.
  std::string LogText() { return rtl::Utf8ToCp1252(ReadText(home_ + "corvane.log")); }
  // Writes a file of the temporary folder, its folders too.
  void WriteFile(const std::string& Name, const std::string& Bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir_.File(Name)).parent_path());
    dir_.Write(Name, Bytes);
  }
  std::string Events() {
    std::lock_guard<std::mutex> g(eventsLock_);
    return events_;
  }
  // Waits until the text log holds Part.
  bool AwaitLog(const std::string& Part) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (LogText().find(Part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  std::string Pid() const { return std::to_string(::getpid()); }

  os::test::TTempFolder dir_;
  std::string home_;
  std::uint16_t port_ = 0, controlPort_ = 0;
  std::vector<int> pipes_;
  std::mutex clockLock_;
  rtl::TDateTime now_ = rtl::EncodeDateTime(2024, 3, 5, 10, 0, 0, 0);
  std::mutex eventsLock_;
  std::string events_;
  std::unique_ptr<TsrvComun> service_;
  std::future<int> runner_;
};

TEST_F(RestartTest, ResetStartsTheLauncherTwoMinutesAheadAndStops) {
  const int launcher = Stub(home_ + "launch2.exe");
  ASSERT_TRUE(Start());
  EXPECT_EQ(service_->ScheduleReset(), "La aplicaci\xF3n recomenzar\xE1 a las 5/3/2024 10:02:00");
  const std::vector<std::string> args = ReadPipe(launcher);
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1),
            (std::vector<std::string>{home_ + "launch2.exe", "/Service=srvComun0", "/processid=" + Pid(),
                                      "/at=5/3/2024 10:02:00", "/KILLTIMEOUT=600", "/SILENT"}));
  // In a session of its own: the service's stop does not reach it.
  EXPECT_NE(args.back(), "sid=" + std::to_string(::getsid(0)));
  EXPECT_EQ(Join(), 0);
  EXPECT_NE(LogText().find("Comando enviado " + home_ +
                           "launch2.exe /Service=srvComun0 /processid=" + Pid() +
                           " /at=\"5/3/2024 10:02:00\" /KILLTIMEOUT=600 /SILENT"),
            std::string::npos)
      << LogText();
}

TEST_F(RestartTest, ResetOnIdleWaitsForTheLastClient) {
  const int launcher = Stub(home_ + "launch2.exe");
  ASSERT_TRUE(Start());
  EXPECT_EQ(service_->ArmResetOnIdle(), "Al llegar a cero conexiones la aplicaci\xF3n sale ");
  auto first = std::make_unique<testsupport::ServiceConnection>(port_);
  auto second = std::make_unique<testsupport::ServiceConnection>(port_);
  ASSERT_TRUE(first->Connected() && second->Connected());
  const auto connected = [&](std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (service_->masComun->ClientCount() != n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // What the server did for the change has run too.
    OnServiceThread([] { return 0; });
    return service_->masComun->ClientCount() == n;
  };
  ASSERT_TRUE(connected(2));
  first->Close();
  ASSERT_TRUE(connected(1));
  EXPECT_FALSE(service_->Schedule().On);  // one client left: nothing yet
  second->Close();
  const std::vector<std::string> args = ReadPipe(launcher);
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[3], "/at=5/3/2024 10:02:00");
  EXPECT_EQ(Join(), 0);
}

TEST_F(RestartTest, ClosingTimeHandsTheRestartToTheLauncher) {
  const int launcher = Stub(home_ + "launch2.exe");
  AddConfig("aplicacion", "<horarios><funcionamiento apertura=\"08:00\" cierre=\"20:00\"/></horarios>");
  SetNow(rtl::EncodeDateTime(2024, 3, 5, 21, 0, 0, 0));
  ASSERT_TRUE(Start());
  EXPECT_NE(LogText().find("Horario  Apertura: 08:00:00, Cierre: 20:00:00"), std::string::npos) << LogText();
  const std::vector<std::string> args = ReadPipe(launcher);
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[3], "/at=6/3/2024 08:00:00");  // tomorrow's opening
  EXPECT_EQ(Join(), 0);
}

TEST_F(RestartTest, MissingLauncherSwitchesTheScheduleOff) {
  AddConfig("aplicacion", "<horarios><funcionamiento apertura=\"08:00\" cierre=\"20:00\"/></horarios>");
  SetNow(rtl::EncodeDateTime(2024, 3, 5, 7, 0, 0, 0));
  ASSERT_TRUE(Start());
  EXPECT_TRUE(service_->Schedule().On);
  // The second line is written last: once it is there, both are.
  ASSERT_TRUE(AwaitLog("Copie el launch2.exe en el path donde se encuentra el ejecutable del servicio y cargue "
                       "la configuracin nuevamente"));
  EXPECT_NE(LogText().find("No existe el archivo launch2.exe, el sistema no puede bajarse el horario queda deshabilitado"),
            std::string::npos);
  const TScheduleState s = service_->Schedule();
  EXPECT_FALSE(s.On);
  EXPECT_EQ(s.Interval, 600000);
  // The service goes on serving.
  testsupport::ServiceConnection c(port_);
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(Stop(), 0);
}

TEST_F(RestartTest, UpdateCheckOffersAndRefusesAnUnpinnedUpdater) {
  const std::string updater = home_ + "ACTUALIZADOR.EXE";
  const int stub = Stub(updater);
  OfferUpdate("ACTUALIZADOR.EXE", "");
  // The start-up's check found the update but refused the updater.
  ASSERT_TRUE(Start());
  EXPECT_NE(LogText().find("Se encontraron versiones para actualizar..."), std::string::npos);
  EXPECT_NE(LogText().find("Error en la actualizaci\xF3n de versiones : el actualizador " + updater +
                           " no tiene SHA-256 fijado"),
            std::string::npos)
      << LogText();
  EXPECT_EQ(service_->UpdateState(), 1);
  // Without launching, the check offers it.
  EXPECT_TRUE(OnServiceThread([&] { return service_->CheckNewVersion(false); }));
  // A pin that is not the updater's: refused.
  std::string cfg = ReadText(home_ + "corvane.xml");
  const std::string other(64, 'a');
  cfg.replace(cfg.find("<actualizadorSha256>") + 20, 0, other);
  std::ofstream(home_ + "corvane.xml", std::ios::binary) << cfg;
  EXPECT_FALSE(OnServiceThread([&] {
    service_->Config.LoadConfiguration();
    return service_->CheckNewVersion(true);
  }));
  EXPECT_NE(LogText().find("el SHA-256 del actualizador " + updater + " no es el fijado"), std::string::npos);
  // The destination file in place: nothing offered.
  WriteFile("home/bin/corvane.new", "old");
  EXPECT_FALSE(OnServiceThread([&] { return service_->CheckNewVersion(false); }));
  EXPECT_EQ(Stop(), 0);
  // The stub never ran.
  pollfd p{stub, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
}

// A share's user name as the configuration keeps it.
std::string User() {
  return common::EncodeStr("operador", "Blowfish", common::ConfigCipherKey(), crypto::cmCTS, crypto::sfDefault, "",
                           nullptr);
}

TEST_F(RestartTest, ShareWithoutMountOrUserIsLogged) {
  std::filesystem::create_directories(dir_.File("mnt/nuevas"));
  dir_.Write("mnt/nuevas/ACTUALIZADOR.INI", "[Corvane]\r\nfile1=x;%APPDIR%\r\n");
  ASSERT_TRUE(Start());
  const struct {
    std::string actualizacion;
    bool offered;
    std::string event;
  } rows[] = {
      {"<pathNuevaVersion>\\\\srv\\nuevas</pathNuevaVersion>", false,
       "Error en la actualizaci\xF3n de versiones : verificar usuario y password ."},
      {"<pathNuevaVersion>\\\\srv\\nuevas</pathNuevaVersion><username>" + User() + "</username>", false,
       "Error en la actualizaci\xF3n de versiones : No se pudo conectar al Path configurado."},
      {"<pathNuevaVersion>\\\\SRV\\nuevas</pathNuevaVersion><username>" + User() + "</username><montaje prefijo=\"//srv\" "
       "carpeta=\"" + dir_.File("mnt") + "\"/>",
       true, ""},
  };
  const std::string base = ReadText(home_ + "corvane.xml");
  for (const auto& r : rows) {
    std::string cfg = base;
    cfg.insert(cfg.find("</configuracion>"), "<actualizacion>" + r.actualizacion + "</actualizacion>");
    std::ofstream(home_ + "corvane.xml", std::ios::binary) << cfg;
    {
      std::lock_guard<std::mutex> g(eventsLock_);
      events_.clear();
    }
    EXPECT_EQ(OnServiceThread([&] {
                service_->Config.LoadConfiguration();
                return service_->CheckNewVersion(false);
              }),
              r.offered)
        << r.actualizacion;
    if (!r.event.empty()) {
      EXPECT_NE(Events().find(r.event), std::string::npos) << r.actualizacion << "\n" << Events();
    }
  }
  EXPECT_EQ(Stop(), 0);
}

TEST_F(RestartTest, UpdateRunStartsThePinnedUpdaterAndStops) {
  const std::string updater = home_ + "ACTUALIZADOR.EXE";
  const int stub = Stub(updater);
  OfferUpdate("ACTUALIZADOR.EXE", Sha256Of(updater));
  // Nothing offered at the start: the file is in place.
  WriteFile("home/bin/corvane.new", "old");
  ASSERT_TRUE(Start());
  EXPECT_EQ(service_->UpdateState(), 1);
  std::filesystem::remove(home_ + "bin/corvane.new");
  service_->StartUpdateRun();
  const std::vector<std::string> args = ReadPipe(stub);
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1),
            (std::vector<std::string>{updater, "SERVICIO", "Corvane", Pid(), home_, "srvComun0"}));
  EXPECT_EQ(Join(), 0);
  const std::string log = LogText();
  for (const char* line : {"Se encontraron versiones para actualizar...",
                           "Se copiaron nuevas versiones. Se procede a detener el Corvane.", "Deteniendo el servicio",
                           "Fin de proceso de actualizaci\xF3n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(log.find("Se reinicia el servicio"), std::string::npos);
}

TEST_F(RestartTest, UpdateRunWithNothingOfferedServesAgain) {
  const std::string updater = home_ + "ACTUALIZADOR.EXE";
  Stub(updater);
  OfferUpdate("ACTUALIZADOR.EXE", Sha256Of(updater));
  WriteFile("home/bin/corvane.new", "old");
  ASSERT_TRUE(Start());
  service_->StartUpdateRun();
  ASSERT_TRUE(AwaitLog("Se reinicia el servicio"));
  EXPECT_NE(LogText().find("Fin de proceso de actualizaci\xF3n"), std::string::npos);
  // Listening again.
  OnServiceThread([] { return 0; });
  testsupport::ServiceConnection c(port_);
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(service_->UpdateState(), 1);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(RestartTest, DayChangeRunsTheUpdateCheck) {
  const std::string updater = home_ + "ACTUALIZADOR.EXE";
  const int stub = Stub(updater);
  OfferUpdate("ACTUALIZADOR.EXE", Sha256Of(updater));
  WriteFile("home/bin/corvane.new", "old");
  ASSERT_TRUE(Start());
  // Offered from now on, but looked at only when the day changes.
  std::filesystem::remove(home_ + "bin/corvane.new");
  SetNow(rtl::EncodeDateTime(2024, 3, 6, 0, 0, 1, 0));
  const std::vector<std::string> args = ReadPipe(stub);
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[1], "SERVICIO");
  EXPECT_EQ(Join(), 0);
}

}  // namespace
}  // namespace corvane
