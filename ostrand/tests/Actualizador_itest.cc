// The updater engine against a real FTP server on loopback.
#include "ostrand/Actualizador.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>

#include "ostrand/FileTools.h"
#include "ostrand/tests/FtpServer.h"
#include "platform/rtl/Cp1252.h"

namespace ostrand {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;
using test::ReadFile;
using test::RunProgram;
using test::TempDir;
using test::WriteFile;

// 2008-02-01 10:30:00 local time, the date of the list lines below.
std::time_t ListTime() {
  std::tm tm{};
  tm.tm_year = 108;
  tm.tm_mon = 1;
  tm.tm_mday = 1;
  tm.tm_hour = 10;
  tm.tm_min = 30;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void SetMTime(const std::string& path, std::time_t t) {
  struct utimbuf times {t, t};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

struct Recorder {
  std::vector<std::string> log;
  std::vector<std::pair<int, std::int64_t>> steps;  // (kind, step) of kinds 3, 4, 5
  std::vector<int> states;

  void Attach(TActualizadorArchivos& u) {
    u.OnLog = [this](const std::string& t) { log.push_back(rtl::Cp1252ToUtf8(t)); };
    u.OnProgress = [this](std::uint8_t kind, std::int64_t value) {
      if (kind >= pkStepBegin) steps.emplace_back(kind, value);
    };
    u.OnStateChange = [this](TActualizadorArchivos* s) { states.push_back(s->State()); };
  }
  bool Logged(const std::string& text) const { return std::find(log.begin(), log.end(), text) != log.end(); }
  bool LoggedStart(const std::string& text) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; });
  }
  bool Step(int kind, int step) const {
    return std::find(steps.begin(), steps.end(), std::make_pair(kind, static_cast<std::int64_t>(step))) != steps.end();
  }
};

int Count(const std::vector<std::string>& v, const std::string& s) { return static_cast<int>(std::count(v.begin(), v.end(), s)); }

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remote = root.path() + "act/bin/";
    fs::create_directories(remote);
  }

  void Configure(TActualizadorArchivos& u, int port, const std::string& password = "secreto") {
    u.HostFTP = "127.0.0.1";
    u.PuertoFTP = port;
    u.UsuarioFTP = "prueba";
    u.PasswordFTP = password;
    u.ArchivoConfiguracion = "lista.txt";
    u.dirRemoto = "\\act\\bin";
    u.dirActLocal = local.path();
  }

  void Zip(const std::string& archive, const std::vector<std::string>& members) {
    std::vector<std::string> argv{"bsdtar", "--format", "zip", "-cf", remote + archive};
    argv.insert(argv.end(), members.begin(), members.end());
    ASSERT_EQ(RunProgram(argv, files.path()), 0);
  }

  // One run against the loopback server under umask 022, as a plain
  // download's mode depends on it.
  void RunUnderUmask022() {
    FtpServer server(root.path(), "prueba", "secreto");
    ASSERT_GT(server.port, 0);
    TActualizadorArchivos u;
    Configure(u, server.port);
    const mode_t old = ::umask(022);
    u.Run();
    ::umask(old);
  }

  // One run against a fresh loopback server, `prepare` given the engine just
  // before; what the run reported.
  Recorder RunOnce(const std::function<void(TActualizadorArchivos&)>& prepare = {}) {
    FtpServer server(root.path(), "prueba", "secreto");
    TActualizadorArchivos u;
    Configure(u, server.port);
    Recorder r;
    r.Attach(u);
    if (prepare) prepare(u);
    u.Run();
    return r;
  }

  // The permission bits of a file in the local folder; -1 when it is missing.
  int InstalledMode(const std::string& name) const {
    struct stat st {};
    return ::stat((local.path() + name).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }

  TempDir root, local, files;
  std::string remote;
};

TEST_F(UpdaterTest, FetchesPlainAndZippedFilesThenFindsNothingNew) {
  WriteFile(remote + "lib.dll", "library bytes");
  WriteFile(files.path() + "a.exe", "program a");
  Zip("pack.zip", {"a.exe"});
  WriteFile(remote + "lista.txt",
            "lib.dll,01/02/2008,10:30:00,,\r\n"
            "a.exe,01/02/2008,10:30:00,pack.zip,bin\r\n"
            "a line without a separator\r\n");
  FtpServer server(root.path(), "prueba", "secreto");
  ASSERT_GT(server.port, 0);

  TActualizadorArchivos u;
  Configure(u, server.port);
  Recorder r;
  r.Attach(u);
  u.Run();

  EXPECT_EQ(ReadFile(local.path() + "lib.dll"), "library bytes");
  EXPECT_EQ(ReadFile(local.path() + "bin/a.exe"), "program a");
  EXPECT_TRUE(r.Logged("Cambiando directorio remoto \"/act/bin\"..."));
  EXPECT_TRUE(r.Logged("Fin Proceso Actualización"));
  EXPECT_TRUE(r.Logged("Total Archivos descompactados= 1"));
  for (int step = 1; step <= 6; ++step) EXPECT_TRUE(r.Step(pkStepDone, step)) << step;
  EXPECT_EQ(u.State(), 0);
  EXPECT_EQ(r.states.back(), 0);
  auto commands = server.Commands();
  EXPECT_EQ(Count(commands, "CWD /act/bin"), 1);
  EXPECT_EQ(Count(commands, "RETR lib.dll"), 1);
  EXPECT_EQ(Count(commands, "SIZE lib.dll"), 1);
  EXPECT_EQ(Count(commands, "RETR pack.zip"), 1);
  EXPECT_EQ(Count(commands, "PORT"), 0);
  // The private temporary folder is gone.
  EXPECT_FALSE(u.TempFolder().empty() && fs::exists(u.TempFolder()));

  server.ClearCommands();
  Recorder second;
  second.Attach(u);
  u.Run();
  EXPECT_TRUE(second.Logged("No hay archivos para actualizar"));
  commands = server.Commands();
  EXPECT_EQ(Count(commands, "RETR lista.txt"), 1);
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](auto& c) { return c.rfind("RETR", 0) == 0; }), 1);
}

TEST_F(UpdaterTest, DatesDecideWhatIsFetched) {
  WriteFile(remote + "same.dll", "new");
  WriteFile(remote + "newer.dll", "new");
  WriteFile(remote + "older.dll", "new");
  WriteFile(remote + "lista.txt",
            "same.dll,01/02/2008,10:30:00,,\n"
            "newer.dll,01/02/2008,10:30:00,,\n"
            "older.dll,01/02/2008,10:30:00,,\n");
  for (const char* name : {"same.dll", "newer.dll", "older.dll"}) WriteFile(local.path() + name, "old");
  SetMTime(local.path() + "same.dll", ListTime());
  SetMTime(local.path() + "newer.dll", ListTime() + 60);
  SetMTime(local.path() + "older.dll", ListTime() - 1);
  FtpServer server(root.path(), "prueba", "secreto");
  TActualizadorArchivos u;
  Configure(u, server.port);
  u.Run();
  EXPECT_EQ(ReadFile(local.path() + "same.dll"), "old");
  EXPECT_EQ(ReadFile(local.path() + "newer.dll"), "old");
  EXPECT_EQ(ReadFile(local.path() + "older.dll"), "new");
}

TEST_F(UpdaterTest, TwoMembersOfOneArchiveMakeOneDownload) {
  WriteFile(files.path() + "a.exe", "A");
  WriteFile(files.path() + "b.exe", "B");
  WriteFile(files.path() + "c.exe", "C");
  Zip("pack.zip", {"a.exe", "b.exe", "c.exe"});
  WriteFile(remote + "lista.txt",
            "a.exe,01/02/2008,10:30:00,pack.zip,\n"
            "b.exe,01/02/2008,10:30:00,pack.zip,\n");
  FtpServer server(root.path(), "prueba", "secreto");
  TActualizadorArchivos u;
  Configure(u, server.port);
  Recorder r;
  r.Attach(u);
  u.Run();
  EXPECT_EQ(Count(server.Commands(), "RETR pack.zip"), 1);
  EXPECT_TRUE(r.LoggedStart("Descompactará de: " + u.TempFolder()));
  EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
    return l.rfind("Descompactará de: ", 0) == 0 && l.size() > 24 && l.substr(l.size() - 24) == "pack.zip ==> a.exe,b.exe";
  }));
  EXPECT_EQ(ReadFile(local.path() + "a.exe"), "A");
  EXPECT_EQ(ReadFile(local.path() + "b.exe"), "B");
  EXPECT_FALSE(fs::exists(local.path() + "c.exe"));
}

TEST_F(UpdaterTest, CabinetMemberIsUnpacked) {
  WriteFile(files.path() + "tool.exe", "cabinet member");
  WriteFile(files.path() + "other.exe", "not wanted");
  ASSERT_EQ(RunProgram({"gcab", "-c", remote + "set.cab", "tool.exe", "other.exe"}, files.path()), 0);
  WriteFile(remote + "lista.txt", "tool.exe,01/02/2008,10:30:00,set.cab,\n");
  const Recorder r = RunOnce();
  EXPECT_EQ(ReadFile(local.path() + "tool.exe"), "cabinet member");
  EXPECT_FALSE(fs::exists(local.path() + "other.exe"));
  EXPECT_TRUE(r.Logged("Total Archivos descompactados= 1"));
}

// A block of the middle member fails its checksum: the reader's state is
// then unusable, so nothing is read after it and nothing of the cabinet is
// installed, not even the member that came out whole before it.
TEST_F(UpdaterTest, DamagedCabinetInstallsNothing) {
  WriteFile(files.path() + "a.exe", std::string(32768, 'a'));  // one whole data block each
  WriteFile(files.path() + "b.exe", std::string(32768, 'b'));
  WriteFile(files.path() + "c.exe", "c");
  ASSERT_EQ(RunProgram({"gcab", "-c", remote + "set.cab", "a.exe", "b.exe", "c.exe"}, files.path()), 0);
  std::string cab = ReadFile(remote + "set.cab");
  const std::size_t inB = cab.find(std::string(100, 'b'));
  ASSERT_NE(inB, std::string::npos);
  cab[inB] = 'x';
  WriteFile(remote + "set.cab", cab);
  WriteFile(remote + "lista.txt",
            "a.exe,01/02/2008,10:30:00,set.cab,\n"
            "b.exe,01/02/2008,10:30:00,set.cab,\n"
            "c.exe,01/02/2008,10:30:00,set.cab,\n");
  const Recorder r = RunOnce();
  for (const char* name : {"a.exe", "b.exe", "c.exe"}) EXPECT_FALSE(fs::exists(local.path() + name)) << name;
  EXPECT_TRUE(r.LoggedStart("Error: b.exe: Checksum error"));
  EXPECT_FALSE(r.LoggedStart("Descompactando:  c.exe"));
  EXPECT_TRUE(r.Step(pkStepFailed, 4));
  EXPECT_TRUE(r.Step(pkStepFailed, 5));
  EXPECT_TRUE(r.Logged("Fin Proceso Actualización"));
}

// Entries of the same name from a plain file and from several archives each
// land in their own folder with their own bytes.
TEST_F(UpdaterTest, SameNameEntriesLandWithTheirOwnBytes) {
  WriteFile(remote + "leame.txt", "plain leame");
  WriteFile(files.path() + "leame.txt", "docs leame");
  Zip("docs.zip", {"leame.txt"});
  for (const char* side : {"cliente", "servidor"}) {
    WriteFile(files.path() + "config.ini", std::string("config of ") + side);
    Zip(std::string(side) + ".zip", {"config.ini"});
  }
  for (const char* cab : {"a", "b", "c"}) {
    WriteFile(files.path() + "APP.INI", std::string("app of ") + cab);
    ASSERT_EQ(RunProgram({"gcab", "-c", remote + cab + ".cab", "APP.INI"}, files.path()), 0);
  }
  WriteFile(files.path() + "APP.INI", "app of z");
  Zip("z.zip", {"APP.INI"});
  WriteFile(remote + "lista.txt",
            "leame.txt,01/02/2008,10:30:00,,\n"
            "leame.txt,01/02/2008,10:30:00,docs.zip,docs\n"
            "config.ini,01/02/2008,10:30:00,cliente.zip,cliente\n"
            "config.ini,01/02/2008,10:30:00,servidor.zip,servidor\n"
            "APP.INI,01/02/2008,10:30:00,a.cab,a\n"
            "APP.INI,01/02/2008,10:30:00,b.cab,b\n"
            "APP.INI,01/02/2008,10:30:00,c.cab,c\n"
            "APP.INI,01/02/2008,10:30:00,z.zip,z\n");
  const Recorder r = RunOnce();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"leame.txt", "plain leame"},           {"docs/leame.txt", "docs leame"},
      {"cliente/config.ini", "config of cliente"}, {"servidor/config.ini", "config of servidor"},
      {"a/APP.INI", "app of a"},             {"b/APP.INI", "app of b"},
      {"c/APP.INI", "app of c"},             {"z/APP.INI", "app of z"},
  };
  for (const auto& [path, bytes] : expected) EXPECT_EQ(ReadFile(local.path() + path), bytes) << path;
  for (int step = 1; step <= 6; ++step) EXPECT_TRUE(r.Step(pkStepDone, step)) << step;
}

// One member of a zip fails its CRC: the archive is not installed at all,
// its entries keep their old local files.
TEST_F(UpdaterTest, ZipWithOneBadMemberInstallsNone) {
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c",
                        "import zipfile,sys\n"
                        "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED)\n"
                        "z.writestr('a.txt','A'*1000)\n"
                        "z.writestr('big.bin','B'*100000)\n"
                        "z.writestr('c.txt','C'*1000)\n"
                        "z.close()\n",
                        remote + "pack.zip"}),
            0);
  std::string zip = ReadFile(remote + "pack.zip");
  const std::size_t inB = zip.find(std::string(1000, 'B'));
  ASSERT_NE(inB, std::string::npos);
  zip[inB + 5000] = 'x';
  WriteFile(remote + "pack.zip", zip);
  std::string list;
  for (const char* name : {"a.txt", "big.bin", "c.txt"}) {
    WriteFile(local.path() + name, "old");
    SetMTime(local.path() + name, ListTime() - 3600);
    list += std::string(name) + ",01/02/2008,10:30:00,pack.zip,\n";
  }
  WriteFile(remote + "lista.txt", list);
  const Recorder r = RunOnce();
  for (const char* name : {"a.txt", "big.bin", "c.txt"}) EXPECT_EQ(ReadFile(local.path() + name), "old") << name;
  EXPECT_TRUE(r.LoggedStart("Error: big.bin: ")) << testing::PrintToString(r.log);
  EXPECT_TRUE(r.LoggedStart("Error: no se pudo leer pack.zip")) << testing::PrintToString(r.log);
  EXPECT_FALSE(r.LoggedStart("Total Archivos descompactados="));
  EXPECT_TRUE(r.Step(pkStepFailed, 4));
  EXPECT_TRUE(r.Step(pkStepFailed, 5));
}

// A member's permission bits, installed as a plain download's would be.
struct ModeCase {
  const char* archive;
  const char* name;
  int stored;     // the mode the member carries
  int installed;  // under umask 022
};

class ArchiveModeTest : public UpdaterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ArchiveModeTest, MembersKeepTheirPermissionBits) {
  const std::string kind = GetParam();
  const std::string archive = "set." + kind;
  const std::vector<ModeCase> cases = {
      {"", "plain.dll", 0, 0644},
      {"a", "data.txt", 0644, 0644},
      {"a", "run.sh", 0755, 0755},
  };
  std::string list;
  std::vector<std::string> members;
  for (const auto& c : cases) {
    std::string path = (*c.archive ? files.path() : remote) + c.name;
    WriteFile(path, c.name);
    if (c.stored) fs::permissions(path, static_cast<fs::perms>(c.stored));
    if (*c.archive) members.push_back(c.name);
    list += std::string(c.name) + ",01/02/2008,10:30:00," + (*c.archive ? archive : "") + ",\n";
  }
  if (kind == "zip") {
    Zip(archive, members);
  } else {
    std::vector<std::string> argv{"gcab", "-c", remote + archive};
    argv.insert(argv.end(), members.begin(), members.end());
    ASSERT_EQ(RunProgram(argv, files.path()), 0);
    // A cabinet tells an executable member by its attribute 0x40, which gcab
    // does not set: mark run.sh in its file record.
    ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c",
                          "import struct,sys\n"
                          "b=bytearray(open(sys.argv[1],'rb').read())\n"
                          "off,=struct.unpack_from('<I',b,16)\n"
                          "n,=struct.unpack_from('<H',b,28)\n"
                          "for _ in range(n):\n"
                          "  end=b.index(0,off+16)\n"
                          "  if b[off+16:end]==b'run.sh': b[off+14]|=0x40\n"
                          "  off=end+1\n"
                          "open(sys.argv[1],'wb').write(bytes(b))\n",
                          remote + archive}),
              0);
  }
  WriteFile(remote + "lista.txt", list);
  RunUnderUmask022();
  for (const auto& c : cases) {
    EXPECT_EQ(InstalledMode(c.name), c.installed) << kind << " " << c.name;
    EXPECT_EQ(ReadFile(local.path() + c.name), c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(ZipAndCabinet, ArchiveModeTest, ::testing::Values("zip", "cab"));

TEST_F(UpdaterTest, ZipMemberModesLoseSetIdBitsAndDefaultTo0644) {
  // Stored modes as the zip's file records carry them; 0 is none at all
  // (an archive from a system without permission bits).
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c",
                        "import zipfile,sys\n"
                        "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                        "for name,mode,system in [('suid.sh',0o104755,3),('sgid.sh',0o102750,3),"
                        "('dos.txt',0,0)]:\n"
                        "  i=zipfile.ZipInfo(name); i.create_system=system; i.external_attr=(mode<<16)|0x20\n"
                        "  z.writestr(i,name)\n"
                        "z.close()\n",
                        remote + "odd.zip"}),
            0);
  WriteFile(remote + "lista.txt",
            "suid.sh,01/02/2008,10:30:00,odd.zip,\n"
            "sgid.sh,01/02/2008,10:30:00,odd.zip,\n"
            "dos.txt,01/02/2008,10:30:00,odd.zip,\n");
  RunUnderUmask022();
  const std::vector<std::pair<std::string, int>> expected = {{"suid.sh", 0755}, {"sgid.sh", 0750}, {"dos.txt", 0644}};
  for (const auto& [name, mode] : expected) EXPECT_EQ(InstalledMode(name), mode) << name;
}

// The modification time of a file; -1 when it is missing.
std::time_t MTime(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// A zip of stored (uncompressed) members, each with its name as its bytes.
void StoredZip(const std::string& path, const std::vector<std::pair<std::string, int>>& members) {
  std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
  for (const auto& [name, mode] : members)
    script += "i=zipfile.ZipInfo('" + name + "'); i.create_system=3; i.external_attr=" + std::to_string(mode) +
              "<<16\nz.writestr(i,'" + name + "')\n";
  script += "z.close()\n";
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", script, path}), 0);
}

// Damage done to a whole archive: what an archive is left with when its
// table of members did not arrive whole.
struct DamageCase {
  const char* what;
  const char* archive;
  std::function<std::string(const std::string&)> damage;
};

// Where a zip's central directory starts: its first file header.
std::size_t CentralDirectory(const std::string& zip) { return zip.find("PK\x01\x02"); }
// Where a cabinet's file list starts (the header's field at offset 16).
std::size_t CabinetFiles(const std::string& cab) {
  return static_cast<unsigned char>(cab[16]) | static_cast<unsigned char>(cab[17]) << 8;
}

// Every member is whole in each damaged archive, so reading the members one
// by one would find them all; nothing may come of it.
TEST_F(UpdaterTest, ArchiveNotReadWholeInstallsNothing) {
  const std::vector<DamageCase> cases = {
      {"zip without its central directory", "roto.zip",
       [](const std::string& z) { return z.substr(0, CentralDirectory(z)); }},
      {"zip cut inside its central directory", "roto.zip",
       [](const std::string& z) { return z.substr(0, CentralDirectory(z) + 50); }},
      {"zip without its end record", "roto.zip", [](const std::string& z) { return z.substr(0, z.size() - 22); }},
      {"zip whose central directory is damaged", "roto.zip",
       [](const std::string& z) {
         std::string d = z;
         d[CentralDirectory(z) + 3] = '\x09';
         return d;
       }},
      {"cabinet cut inside its file list", "roto.cab",
       [](const std::string& c) { return c.substr(0, CabinetFiles(c) + 20); }},
      // The second file record ("a.txt\0" ends the first at 22 bytes) names
      // a folder the cabinet does not have.
      {"cabinet whose file list is damaged", "roto.cab",
       [](const std::string& c) {
         std::string d = c;
         d[CabinetFiles(c) + 22 + 8] = '\x07';
         return d;
       }},
  };
  WriteFile(files.path() + "a.txt", "a.txt");
  WriteFile(files.path() + "run.sh", "run.sh");
  StoredZip(files.path() + "whole.zip", {{"a.txt", 0644}, {"run.sh", 0755}});
  ASSERT_EQ(RunProgram({"gcab", "-c", files.path() + "whole.cab", "a.txt", "run.sh"}, files.path()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool zip = std::string(c.archive).ends_with(".zip");
    const std::string damaged = c.damage(ReadFile(files.path() + (zip ? "whole.zip" : "whole.cab")));
    // A zip's local header and its bytes both say "run.sh": that member is whole.
    if (zip) {
      ASSERT_NE(damaged.find("run.sh", damaged.find("run.sh") + 6), std::string::npos);
    }
    for (const auto& left : fs::directory_iterator(local.path())) fs::remove_all(left.path());
    WriteFile(remote + c.archive, damaged);
    WriteFile(remote + "lista.txt", std::string("a.txt,01/02/2008,10:30:00,") + c.archive + ",\n" +
                                        "run.sh,01/02/2008,10:30:00," + c.archive + ",\n");
    const Recorder r = RunOnce();
    EXPECT_TRUE(fs::is_empty(local.path()));
    EXPECT_TRUE(r.LoggedStart(std::string("Error: no se pudo leer ") + c.archive + ": "));
    EXPECT_FALSE(r.LoggedStart("Total Archivos descompactados="));
    EXPECT_TRUE(r.Step(pkStepFailed, 4));
    EXPECT_TRUE(r.Step(pkStepFailed, 5));
  }
  // The same archives whole install both members.
  for (const char* archive : {"whole.zip", "whole.cab"}) {
    fs::copy_file(files.path() + archive, remote + archive, fs::copy_options::overwrite_existing);
    WriteFile(remote + "lista.txt", std::string("a.txt,01/02/2008,10:30:00,") + archive + ",\n" +
                                        "run.sh,01/02/2008,10:30:00," + archive + ",\n");
    for (const auto& left : fs::directory_iterator(local.path())) fs::remove_all(left.path());
    const Recorder r = RunOnce();
    EXPECT_EQ(ReadFile(local.path() + "run.sh"), "run.sh") << archive;
    EXPECT_TRUE(r.Logged("Total Archivos descompactados= 2")) << archive;
  }
}

// An installed file is dated as its list line, whatever its way in, so the
// next run compares the list's date with the list's.
TEST_F(UpdaterTest, InstalledFilesTakeTheListDate) {
  WriteFile(remote + "plain.dll", "plain 1");
  WriteFile(files.path() + "zipped.exe", "zipped 1");
  WriteFile(files.path() + "cabbed.exe", "cabbed 1");
  Zip("pack.zip", {"zipped.exe"});
  ASSERT_EQ(RunProgram({"gcab", "-c", remote + "set.cab", "cabbed.exe"}, files.path()), 0);
  auto list = [](const std::string& time) {
    return "plain.dll,01/02/2008," + time + ",,\n" + "zipped.exe,01/02/2008," + time + ",pack.zip,bin\n" +
           "cabbed.exe,01/02/2008," + time + ",set.cab,\n";
  };
  const std::vector<std::string> installed = {"plain.dll", "bin/zipped.exe", "cabbed.exe"};
  WriteFile(remote + "lista.txt", list("10:30:00"));
  RunOnce();
  for (const auto& name : installed) EXPECT_EQ(MTime(local.path() + name), ListTime()) << name;

  // The same date again: nothing to do.
  const Recorder same = RunOnce();
  EXPECT_TRUE(same.Logged("No hay archivos para actualizar"));

  // A later date, still long before the first run's moment, installs.
  WriteFile(remote + "plain.dll", "plain 2");
  WriteFile(files.path() + "zipped.exe", "zipped 2");
  WriteFile(files.path() + "cabbed.exe", "cabbed 2");
  fs::remove(remote + "pack.zip");
  Zip("pack.zip", {"zipped.exe"});
  ASSERT_EQ(RunProgram({"gcab", "-c", remote + "set.cab", "cabbed.exe"}, files.path()), 0);
  WriteFile(remote + "lista.txt", list("10:31:00"));
  RunOnce();
  EXPECT_EQ(ReadFile(local.path() + "plain.dll"), "plain 2");
  EXPECT_EQ(ReadFile(local.path() + "bin/zipped.exe"), "zipped 2");
  EXPECT_EQ(ReadFile(local.path() + "cabbed.exe"), "cabbed 2");
  for (const auto& name : installed) EXPECT_EQ(MTime(local.path() + name), ListTime() + 60) << name;
}

// Members named with characters beyond ASCII match the list's names however
// the archive spells them: a zip's UTF-8 names, a zip's code page 437 names
// (which has no euro sign), a cabinet's. All are installed, and the next run
// finds nothing to fetch.
TEST_F(UpdaterTest, MembersWithAccentsAndEuroSignsAreInstalled) {
  struct Case {
    const char* archive;
    std::vector<std::string> members;
  };
  const std::vector<Case> cases = {
      {"utf8.zip", {"año.txt", "precio€.txt"}},
      {"dos.zip", {"año.txt"}},
      {"set.cab", {"año.txt", "precio€.txt"}},
  };
  // Each member's bytes name its archive and itself.
  auto bytes = [](const Case& c, const std::string& member) { return std::string(c.archive) + ":" + member; };
  // A zip whose names are written in code page 437 unless the UTF-8 flag is asked for.
  const std::string zipScript =
      "import zipfile,sys\n"
      "class Dos(zipfile.ZipInfo):\n"
      "  def _encodeFilenameFlags(self): return self.filename.encode('cp437'), self.flag_bits\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "for name,data in zip(sys.argv[3::2],sys.argv[4::2]):\n"
      "  z.writestr(Dos(name) if sys.argv[2]=='437' else zipfile.ZipInfo(name),data)\n"
      "z.close()\n";
  std::string list;
  for (const auto& c : cases) {
    const std::string archive = c.archive;
    if (archive.ends_with(".cab")) {
      std::vector<std::string> argv{"gcab", "-c", remote + archive};
      for (const auto& m : c.members) {
        WriteFile(files.path() + m, bytes(c, m));
        argv.push_back(m);
      }
      ASSERT_EQ(RunProgram(argv, files.path()), 0);
    } else {
      std::vector<std::string> argv{"/usr/bin/python3", "-c", zipScript, remote + archive,
                                    archive == "dos.zip" ? "437" : "utf8"};
      for (const auto& m : c.members) {
        argv.push_back(m);
        argv.push_back(bytes(c, m));
      }
      ASSERT_EQ(RunProgram(argv), 0);
    }
    for (const auto& m : c.members) list += m + ",01/02/2008,10:30:00," + archive + "," + archive + "\n";
  }
  // The code page 437 zip holds ñ as byte A4 and no UTF-8 flag (bit 11).
  const std::string dos = ReadFile(remote + "dos.zip");
  ASSERT_NE(dos.find("a\xA4o.txt"), std::string::npos);
  ASSERT_EQ(static_cast<unsigned char>(dos[7]) & 0x08, 0);
  WriteFile(remote + "lista.txt", list);

  const Recorder r = RunOnce();
  for (const auto& c : cases)
    for (const auto& m : c.members)
      EXPECT_EQ(ReadFile(local.path() + c.archive + "/" + m), bytes(c, m)) << testing::PrintToString(r.log);
  EXPECT_EQ(Count(r.log, "Total Archivos descompactados= 2"), 2);
  EXPECT_EQ(Count(r.log, "Total Archivos descompactados= 1"), 1);
  for (int step = 1; step <= 6; ++step) EXPECT_TRUE(r.Step(pkStepDone, step)) << step;

  // The installed files carry the list's dates: nothing more to fetch.
  const Recorder second = RunOnce();
  EXPECT_TRUE(second.Logged("No hay archivos para actualizar")) << testing::PrintToString(second.log);
  EXPECT_FALSE(second.Step(pkStepBegin, 3));
}

// An archive whose listed members cannot all be installed installs none of
// them: a member the archive lacks, one refused as a symbolic link, one whose
// place is taken by a folder (the first member is then moved back out). The
// local files stay as they were and the failure is named in words.
TEST_F(UpdaterTest, ArchiveIsInstalledWholeOrNotAtAll) {
  struct Case {
    const char* what;
    const char* members;  // python: (name, data, mode) of each member
    bool folderInTheWay;  // a folder stands where y.txt goes
    std::string line;     // the start of the line naming the failure
  };
  const std::string yTarget = local.path() + "y.txt";
  const std::vector<Case> cases = {
      {"a listed member is missing", "[('x.txt','new x',0o100644)]", false,
       "Error: falta y.txt en pack.zip; no se instala ninguno de sus archivos"},
      {"a member is a symbolic link", "[('x.txt','new x',0o100644),('y.txt','/etc/passwd',0o120777)]", false,
       "Error: no se pudo leer pack.zip: nombre o tipo de miembro no permitido"},
      {"a folder stands where a member goes", "[('x.txt','new x',0o100644),('y.txt','new y',0o100644)]", true,
       "Error instalando " + yTarget + ": " + std::strerror(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& left : fs::directory_iterator(local.path())) fs::remove_all(left.path());
    ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c",
                          std::string("import zipfile,sys\n"
                                      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                      "for name,data,mode in ") +
                              c.members +
                              ":\n"
                              "  i=zipfile.ZipInfo(name); i.create_system=3; i.external_attr=mode<<16\n"
                              "  z.writestr(i,data)\n"
                              "z.close()\n",
                          remote + "pack.zip"}),
              0);
    WriteFile(remote + "lista.txt", "x.txt,01/02/2008,10:30:00,pack.zip,\ny.txt,01/02/2008,10:30:00,pack.zip,\n");
    WriteFile(local.path() + "x.txt", "old x");
    SetMTime(local.path() + "x.txt", ListTime() - 3600);
    if (c.folderInTheWay) {
      fs::create_directory(yTarget);
      SetMTime(yTarget, ListTime() - 3600);
    }
    const Recorder r = RunOnce();
    EXPECT_EQ(ReadFile(local.path() + "x.txt"), "old x") << testing::PrintToString(r.log);
    EXPECT_EQ(MTime(local.path() + "x.txt"), ListTime() - 3600);
    EXPECT_EQ(fs::is_directory(yTarget), c.folderInTheWay);
    EXPECT_EQ(fs::exists(yTarget), c.folderInTheWay);
    EXPECT_TRUE(r.LoggedStart(c.line)) << testing::PrintToString(r.log);
    EXPECT_TRUE(r.Step(pkStepFailed, 5));
    // Nothing staged is left beside the targets.
    auto entries = fs::directory_iterator(local.path());
    EXPECT_EQ(std::distance(fs::begin(entries), fs::end(entries)), c.folderInTheWay ? 2 : 1);
  }
}

// A list saved with a UTF-8 byte order mark: the mark tells the encoding and
// the first line is read as any other.
TEST_F(UpdaterTest, ByteOrderMarkIsNotPartOfTheFirstLine) {
  struct Case {
    const char* what;
    std::string list;
  };
  const std::vector<Case> cases = {
      {"ASCII after the mark", "\xEF\xBB\xBFuno.dll,01/02/2008,10:30:00,,\r\ndos.dll,01/02/2008,10:30:00,,\r\n"},
      {"UTF-8 after the mark", "\xEF\xBB\xBFuno.dll,01/02/2008,10:30:00,,señal\r\ndos.dll,01/02/2008,10:30:00,,\r\n"},
  };
  WriteFile(remote + "uno.dll", "uno");
  WriteFile(remote + "dos.dll", "dos");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& left : fs::directory_iterator(local.path())) fs::remove_all(left.path());
    WriteFile(remote + "lista.txt", c.list);
    const Recorder r = RunOnce();
    const std::string folder = c.list.find("señal") != std::string::npos ? "señal/" : "";
    EXPECT_EQ(ReadFile(local.path() + folder + "uno.dll"), "uno") << testing::PrintToString(r.log);
    EXPECT_EQ(ReadFile(local.path() + "dos.dll"), "dos");
    EXPECT_FALSE(r.LoggedStart("Nombre no permitido")) << testing::PrintToString(r.log);
    for (int step : {1, 2, 3, 5, 6}) EXPECT_TRUE(r.Step(pkStepDone, step)) << step;
  }
}

// Names and lines from the server are logged with their control characters
// escaped, so none of them reaches a terminal or a window as it is.
TEST_F(UpdaterTest, ControlCharactersAreLoggedEscaped) {
  WriteFile(remote + "lista.txt", "ctl\x01name\x1b[2J.txt,01/02/2008,10:30:00,,\n");
  const Recorder r = RunOnce();
  EXPECT_TRUE(r.Logged("Nombre no permitido en la lista de archivos: ctl\\x01name\\x1b[2J.txt,01/02/2008,10:30:00,,"));
  for (const auto& line : r.log)
    EXPECT_FALSE(std::any_of(line.begin(), line.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
        << line;
}

// A line with characters Windows-1252 lacks is logged with them escaped,
// not as "?".
TEST_F(UpdaterTest, CharactersTheLogCannotShowAreEscaped) {
  WriteFile(remote + "lista.txt", "漢字.txt,01/02/2008,10:30:00,,\n");
  const Recorder r = RunOnce();
  EXPECT_TRUE(r.Logged("Nombre no permitido en la lista de archivos: \\u6f22\\u5b57.txt,01/02/2008,10:30:00,,"))
      << testing::PrintToString(r.log);
}

// What ended a transfer is named: Cancelar leaves an archive it kept from
// arriving unread (its members named as left out), a signal is no user's
// cancel.
TEST_F(UpdaterTest, LogNamesWhatEndedTheTransfer) {
  struct Case {
    const char* what;
    bool signal;
    const char* logged;
    const char* notLogged;
  };
  const std::vector<Case> cases = {
      {"Cancelar", false, "Error Transferencia cancelada por el usuario", "Error: no se pudo leer pack.zip"},
      {"signal", true, "Error Transferencia interrumpida por una señal de fin",
       "Error Transferencia cancelada por el usuario"},
  };
  const std::int64_t bigSize = 8 * 1024 * 1024;
  WriteFile(remote + "big.dll", std::string(bigSize, 'b'));
  WriteFile(files.path() + "m.txt", "member m");
  Zip("pack.zip", {"m.txt"});
  WriteFile(remote + "lista.txt", "big.dll,01/02/2008,10:30:00,,\nm.txt,01/02/2008,10:30:00,pack.zip,\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Recorder r = RunOnce([&](TActualizadorArchivos& u) {
      u.OnProgress = [&u, &c, total = std::int64_t{0}](std::uint8_t kind, std::int64_t value) mutable {
        if (kind == pkTransferBegin) total = value;
        if (kind != pkTransferPos || total != bigSize) return;
        if (c.signal) {
          u.Terminate();
        } else {
          u.Cancel();
        }
      };
    });
    EXPECT_TRUE(r.Logged(c.logged)) << testing::PrintToString(r.log);
    EXPECT_FALSE(r.LoggedStart(c.notLogged)) << testing::PrintToString(r.log);
    if (!c.signal) {
      EXPECT_TRUE(r.Logged("Cancelado: " + local.path() + "m.txt queda sin actualizar"));
    }
    EXPECT_FALSE(fs::exists(local.path() + "m.txt"));
  }
}

// A port bound on loopback but not listening: a connection to it is refused.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
      port = ntohs(addr.sin_port);
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port = 0;

 private:
  int fd_ = -1;
};

// The failures a run meets, in our own words with the detail after them.
TEST_F(UpdaterTest, TransferFailuresAreLoggedInSpanish) {
  struct Case {
    const char* what;
    const char* serverMode;
    const char* password;
    bool unreachable;
    bool cancel;  // Cancelar during the big file's transfer
    const char* line;  // the beginning of the logged line
  };
  const std::vector<Case> cases = {
      {"unreachable", "", "secreto", true, false, "No se pudo conectar con el servidor ("},
      {"login refused", "", "equivocada", false, false,
       "El servidor rechazó el usuario o la contraseña (530 "},
      {"transfer cut", "cut", "secreto", false, false, "Error Transferencia interrumpida ("},
      {"cancelled", "", "secreto", false, true, "Error Transferencia cancelada por el usuario"},
  };
  const std::int64_t bigSize = 8 * 1024 * 1024;
  WriteFile(remote + "cut.dll", std::string(bigSize, 'n'));
  WriteFile(remote + "lista.txt", "cut.dll,01/02/2008,10:30:00,,\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FtpServer server(root.path(), "prueba", "secreto", c.serverMode);
    ASSERT_GT(server.port, 0);
    ClosedPort closed;
    ASSERT_GT(closed.port, 0);
    TActualizadorArchivos u;
    Configure(u, c.unreachable ? closed.port : server.port, c.password);
    Recorder r;
    r.Attach(u);
    std::int64_t total = 0;
    u.OnProgress = [&](std::uint8_t kind, std::int64_t value) {
      if (kind == pkTransferBegin) total = value;
      if (c.cancel && kind == pkTransferPos && total == bigSize) u.Cancel();
    };
    u.Run();
    EXPECT_TRUE(r.LoggedStart(c.line)) << testing::PrintToString(r.log);
    EXPECT_FALSE(fs::exists(local.path() + "cut.dll"));
    if (c.unreachable) {
      EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [&](const std::string& l) {
        return l.rfind(c.line, 0) == 0 && l.find(std::to_string(closed.port)) != std::string::npos;
      }));
    }
  }
}

TEST_F(UpdaterTest, WrongPasswordFailsTheFirstStepAndTouchesNothing) {
  WriteFile(remote + "lista.txt", "lib.dll,01/02/2008,10:30:00,,\n");
  WriteFile(remote + "lib.dll", "x");
  FtpServer server(root.path(), "prueba", "secreto");
  TActualizadorArchivos u;
  Configure(u, server.port, "equivocada");
  Recorder r;
  r.Attach(u);
  u.Run();
  EXPECT_TRUE(r.Step(pkStepFailed, 1));
  EXPECT_FALSE(r.Step(pkStepBegin, 2));
  EXPECT_EQ(TActualizadorArchivos::StateText(u.State()), "Inactivo");
  EXPECT_TRUE(fs::is_empty(local.path()));
  for (const auto& line : r.log) EXPECT_EQ(line.find("equivocada"), std::string::npos) << line;
}

TEST_F(UpdaterTest, NamesThatLeaveTheirFoldersAreRefused) {
  WriteFile(remote + "x", "outside");
  WriteFile(remote + "ok.dll", "fine");
  // Members stored with ".." and an absolute path next to a wanted plain one.
  const std::string absolute = files.path() + "abs-evil.txt";
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c",
                        "import zipfile,sys\n"
                        "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                        "z.writestr(zipfile.ZipInfo('../evil.txt'),'evil')\n"
                        "z.writestr(zipfile.ZipInfo(sys.argv[2]),'evil')\n"
                        "z.writestr(zipfile.ZipInfo('ok.exe'),'fine')\n"
                        "z.close()\n",
                        remote + "bad.zip", absolute}),
            0);
  WriteFile(remote + "lista.txt",
            "../x,01/02/2008,10:30:00,,\n"
            "x,01/02/2008,10:30:00,,../..\n"
            "x,01/02/2008,10:30:00,,/etc\n"
            "x,01/02/2008,10:30:00,../bad.zip,\n"
            "evil.txt,01/02/2008,10:30:00,bad.zip,\n"
            "abs-evil.txt,01/02/2008,10:30:00,bad.zip,\n"
            "ok.exe,01/02/2008,10:30:00,bad.zip,\n"
            "ok.dll,01/02/2008,10:30:00,,\n");
  FtpServer server(root.path(), "prueba", "secreto");
  TActualizadorArchivos u;
  Configure(u, server.port);
  Recorder r;
  r.Attach(u);
  // Where "../x" and the "../.." folder would land; something of that name may
  // already stand there, so the run must only leave it as it was.
  const fs::path outside = fs::path(local.path()).parent_path().parent_path() / "x";
  const bool outsideExisted = fs::exists(outside);
  u.Run();
  EXPECT_EQ(ReadFile(local.path() + "ok.dll"), "fine");
  // The archive holds members it may not write: none of it is installed.
  EXPECT_FALSE(fs::exists(local.path() + "ok.exe"));
  EXPECT_FALSE(fs::exists(local.path() + "evil.txt"));
  EXPECT_TRUE(r.Logged("Error: no se pudo leer bad.zip: nombre o tipo de miembro no permitido; no se instala ninguno "
                       "de sus archivos"))
      << testing::PrintToString(r.log);
  EXPECT_EQ(fs::exists(outside), outsideExisted);
  if (fs::is_regular_file(outside)) {
    EXPECT_NE(ReadFile(outside.string()), "outside");
  }
  EXPECT_FALSE(fs::exists(absolute));
  EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(),
                          [](auto& l) { return l.rfind("Nombre no permitido en la lista de archivos: ", 0) == 0; }),
            4);
  auto files = fs::directory_iterator(local.path());
  EXPECT_EQ(std::distance(fs::begin(files), fs::end(files)), 1);  // ok.dll alone
}

// A zero byte cuts the folder where the system reads it: "sub\0x" would be
// created as "sub". The line is refused before anything touches the disk.
TEST_F(UpdaterTest, ControlCharactersInTheListAreRefused) {
  WriteFile(remote + "x", "x");
  WriteFile(remote + "lista.txt", std::string("x,01/02/2008,10:30:00,,sub\0x\n", 29) + "x,01/02/2008,10:30:00,,a\tb\n");
  const Recorder r = RunOnce();
  EXPECT_FALSE(fs::exists(local.path() + "sub"));
  EXPECT_FALSE(fs::exists(local.path() + "a\tb"));
  EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(),
                          [](auto& l) { return l.rfind("Nombre no permitido en la lista de archivos: ", 0) == 0; }),
            2);
}

TEST_F(UpdaterTest, DownloadCutShortKeepsTheLocalFile) {
  WriteFile(remote + "cut.dll", std::string(200000, 'n'));
  WriteFile(remote + "lista.txt", "cut.dll,01/02/2008,10:30:00,,\n");
  WriteFile(local.path() + "cut.dll", "old");
  SetMTime(local.path() + "cut.dll", ListTime() - 3600);
  FtpServer server(root.path(), "prueba", "secreto", "cut");
  TActualizadorArchivos u;
  Configure(u, server.port);
  Recorder r;
  r.Attach(u);
  u.Run();
  EXPECT_TRUE(ReadFile(local.path() + "cut.dll") == "old");
  // The line names what failed (half of the bytes came), not the server's
  // last reply, which announced the transfer.
  auto error = std::find_if(r.log.begin(), r.log.end(), [](auto& l) { return l.rfind("Error ", 0) == 0; });
  ASSERT_NE(error, r.log.end());
  EXPECT_NE(error->find("100000 bytes"), std::string::npos) << *error;
  EXPECT_EQ(error->find("Transfer starting"), std::string::npos) << *error;
  EXPECT_TRUE(r.Step(pkStepFailed, 3));
  EXPECT_TRUE(r.Step(pkStepFailed, 5));
  EXPECT_TRUE(r.Logged("Fin Proceso Actualización"));
}

// The server stops sending in the middle of a file: the transfer is given
// up as a silent server is, the local file kept, and the run goes on.
TEST_F(UpdaterTest, StalledTransferIsGivenUpAndTheRunGoesOn) {
  WriteFile(remote + "stall.dll", std::string(200000, 'n'));
  WriteFile(remote + "ok.dll", "fine");
  WriteFile(remote + "lista.txt", "stall.dll,01/02/2008,10:30:00,,\nok.dll,01/02/2008,10:30:00,,\n");
  WriteFile(local.path() + "stall.dll", "old");
  SetMTime(local.path() + "stall.dll", ListTime() - 3600);
  FtpServer server(root.path(), "prueba", "secreto", "stall");
  ASSERT_GT(server.port, 0);
  TActualizadorArchivos u;
  Configure(u, server.port);
  u.SegundosSinProgreso = 2;
  Recorder r;
  r.Attach(u);
  u.Run();
  EXPECT_EQ(ReadFile(local.path() + "stall.dll"), "old");
  EXPECT_EQ(ReadFile(local.path() + "ok.dll"), "fine") << testing::PrintToString(r.log);
  EXPECT_TRUE(r.LoggedStart("Error Tiempo de espera agotado")) << testing::PrintToString(r.log);
  EXPECT_TRUE(r.Step(pkStepFailed, 3));
  EXPECT_TRUE(r.Logged("Fin Proceso Actualización"));
  EXPECT_FALSE(u.Exito());
}

// A server that sends a byte now and then is slow, not silent: a transfer is
// given up only when no byte came for the whole limit.
TEST_F(UpdaterTest, TrickleIsProgress) {
  WriteFile(remote + "trickle.dll", "goteo");  // 5 bytes, one every 1.5 s
  WriteFile(remote + "lista.txt", "trickle.dll,01/02/2008,10:30:00,,\n");
  FtpServer server(root.path(), "prueba", "secreto", "trickle");
  ASSERT_GT(server.port, 0);
  TActualizadorArchivos u;
  Configure(u, server.port);
  u.SegundosSinProgreso = 4;  // well above the gap between two bytes, below their average pace
  Recorder r;
  r.Attach(u);
  u.Run();
  EXPECT_EQ(ReadFile(local.path() + "trickle.dll"), "goteo") << testing::PrintToString(r.log);
  EXPECT_TRUE(u.Exito());
}

// Settings and list in UTF-8 or Windows-1252 name the same folders and
// files; names reach the server in its encoding and the disk in UTF-8.
TEST_F(UpdaterTest, SettingsAndListInEitherEncodingReachTheRightNames) {
  struct Case {
    const char* what;
    bool iniUtf8;
    bool listUtf8;
    const char* serverMode;  // "latin": no UTF8 in FEAT, Windows-1252 names
  };
  const std::vector<Case> cases = {
      {"UTF-8 settings and list", true, true, ""},
      {"Windows-1252 settings and list", false, false, ""},
      {"Windows-1252 to a server without UTF8", false, false, "latin"},
      {"UTF-8 settings, Windows-1252 list, server without UTF8", true, false, "latin"},
  };
  auto encode = [](const std::string& utf8, bool toUtf8) { return toUtf8 ? utf8 : rtl::Utf8ToCp1252(utf8); };
  const std::string folder = root.path() + "act/versión/";
  WriteFile(folder + "año.txt", "año");
  WriteFile(folder + "mañana.txt", "mañana");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& left : fs::directory_iterator(local.path())) fs::remove_all(left.path());
    WriteFile(folder + "lista.txt", encode("año.txt,01/02/2008,10:30:00,,señal\nmañana.txt,01/02/2008,10:30:00,,\n",
                                           c.listUtf8));
    FtpServer server(root.path(), "prueba", "secreto", c.serverMode);
    ASSERT_GT(server.port, 0);
    const std::string ini = files.path() + "ostrand.ini";
    WriteFile(ini, encode("[Archivos]\r\nArchivoConfiguracion=lista.txt\r\ndirActLocal=" + local.path() +
                              "Actualización\r\ndirRemoto=\\act\\versión\r\nHost FTP=127.0.0.1\r\n"
                              "Puerto FTP=" + std::to_string(server.port) + "\r\nUsuario FTP=prueba\r\n",
                          c.iniUtf8));
    TActualizadorArchivos u;
    u.ReadSettings(rtl::Utf8ToCp1252(ini), "Archivos");
    u.PasswordFTP = "secreto";
    Recorder r;
    r.Attach(u);
    u.Run();
    EXPECT_EQ(ReadFile(local.path() + "Actualización/señal/año.txt"), "año") << testing::PrintToString(r.log);
    EXPECT_EQ(ReadFile(local.path() + "Actualización/mañana.txt"), "mañana");
    EXPECT_TRUE(u.Exito());
    auto entries = fs::directory_iterator(local.path());
    EXPECT_EQ(std::distance(fs::begin(entries), fs::end(entries)), 1);  // Actualización alone
    // Saved settings keep the file's encoding.
    u.HostFTP = "localhost";
    ASSERT_TRUE(u.WriteSettings(rtl::Utf8ToCp1252(ini), "Archivos"));
    EXPECT_NE(ReadFile(ini).find(encode("dirActLocal=" + local.path() + "Actualización\r\n", c.iniUtf8)),
              std::string::npos);
  }
}

// Cancelar during a transfer: what arrived whole before it is still
// unpacked and installed, what was left out is logged, the run fails.
TEST_F(UpdaterTest, CancelInstallsWhatArrivedWholeAndLogsTheRest) {
  WriteFile(remote + "a.dll", "plain a");
  WriteFile(files.path() + "m.txt", "member m");
  Zip("pack.zip", {"m.txt"});
  const std::int64_t bigSize = 8 * 1024 * 1024;
  WriteFile(files.path() + "big.bin", std::string(bigSize, 'b'));
  ASSERT_EQ(RunProgram({"bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", remote + "big.zip",
                        "big.bin"},
                       files.path()),
            0);
  WriteFile(remote + "lista.txt",
            "a.dll,01/02/2008,10:30:00,,\n"
            "m.txt,01/02/2008,10:30:00,pack.zip,\n"
            "big.bin,01/02/2008,10:30:00,big.zip,\n");
  FtpServer server(root.path(), "prueba", "secreto");
  TActualizadorArchivos u;
  Configure(u, server.port);
  Recorder r;
  r.Attach(u);
  auto record = u.OnProgress;
  std::int64_t total = 0;
  u.OnProgress = [&](std::uint8_t kind, std::int64_t value) {
    record(kind, value);
    if (kind == pkTransferBegin) total = value;
    if (kind == pkTransferPos && total > bigSize && u.State() == 3) u.Cancel();
  };
  u.Run();
  EXPECT_EQ(ReadFile(local.path() + "a.dll"), "plain a");
  EXPECT_EQ(ReadFile(local.path() + "m.txt"), "member m");
  EXPECT_FALSE(fs::exists(local.path() + "big.bin"));
  EXPECT_TRUE(r.Logged("Cancelado: " + local.path() + "big.bin queda sin actualizar")) << testing::PrintToString(r.log);
  EXPECT_TRUE(r.Logged("Fin Proceso Actualización"));
  EXPECT_FALSE(u.Exito());
  EXPECT_FALSE(fs::exists(u.TempFolder()));
}

// Without a local folder in the settings nothing is fetched nor installed.
TEST_F(UpdaterTest, MissingLocalFolderIsAnErrorNamingTheSetting) {
  WriteFile(remote + "lib.dll", "x");
  WriteFile(remote + "lista.txt", "lib.dll,01/02/2008,10:30:00,,\n");
  FtpServer server(root.path(), "prueba", "secreto");
  const std::string ini = files.path() + "ostrand.ini";
  WriteFile(ini, "[Archivos]\r\nArchivoConfiguracion=lista.txt\r\ndirRemoto=\\act\\bin\r\n");
  TActualizadorArchivos u;
  Configure(u, server.port);
  u.dirActLocal.clear();
  u.ReadSettings(ini, "Archivos");
  Recorder r;
  r.Attach(u);
  u.Run();
  EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
    return l.rfind("Error", 0) == 0 && l.find("dirActLocal") != std::string::npos;
  })) << testing::PrintToString(r.log);
  EXPECT_TRUE(server.Commands().empty());
  EXPECT_FALSE(u.Exito());
}

// A line the list cannot give an entry is logged whole.
TEST_F(UpdaterTest, LineWithABadDateIsLoggedWhole) {
  WriteFile(remote + "lista.txt", "lib.dll,31/02/2008,10:30:00,,\r\nlib.dll,01/02/2008,25:61:00,,\r\n");
  const Recorder r = RunOnce();
  EXPECT_TRUE(r.Logged("Error creando lista de archivos: lib.dll,31/02/2008,10:30:00,,"));
  EXPECT_TRUE(r.Logged("Error creando lista de archivos: lib.dll,01/02/2008,25:61:00,,"));
}

// The run's result: 0 steps failed and not cancelled.
TEST_F(UpdaterTest, ExitoSaysWhetherTheRunSucceeded) {
  WriteFile(remote + "lib.dll", "x");
  WriteFile(remote + "lista.txt", "lib.dll,01/02/2008,10:30:00,,\n");
  FtpServer server(root.path(), "prueba", "secreto");
  TActualizadorArchivos u;
  Configure(u, server.port, "equivocada");
  u.Run();
  EXPECT_FALSE(u.Exito());
  Configure(u, server.port);
  u.Run();
  EXPECT_TRUE(u.Exito());
  u.Run();  // nothing new
  EXPECT_TRUE(u.Exito());
  WriteFile(remote + "lista.txt", "missing.dll,01/02/2008,10:30:00,,\n");
  u.Run();
  EXPECT_FALSE(u.Exito());
}

TEST_F(UpdaterTest, Sha256IsCheckedBeforeTheCopy) {
  WriteFile(remote + "good.dll", "abc");
  WriteFile(remote + "bad.dll", "abc");
  WriteFile(remote + "lista.txt",
            // SHA-256 of "abc".
            "good.dll,01/02/2008,10:30:00,,,BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n"
            "bad.dll,01/02/2008,10:30:00,,,0000000000000000000000000000000000000000000000000000000000000000\n");
  FtpServer server(root.path(), "prueba", "secreto");
  TActualizadorArchivos u;
  Configure(u, server.port);
  Recorder r;
  r.Attach(u);
  u.Run();
  EXPECT_EQ(ReadFile(local.path() + "good.dll"), "abc");
  EXPECT_FALSE(fs::exists(local.path() + "bad.dll"));
  EXPECT_TRUE(r.Step(pkStepFailed, 5));

  // Required: a line without its hash is refused.
  WriteFile(remote + "lista.txt", "plain.dll,01/02/2008,10:30:00,,\n");
  WriteFile(remote + "plain.dll", "p");
  u.ExigirSha256 = true;
  u.Run();
  EXPECT_FALSE(fs::exists(local.path() + "plain.dll"));
}

TEST_F(UpdaterTest, ActiveModeWhenAsked) {
  WriteFile(remote + "lib.dll", "active");
  WriteFile(remote + "lista.txt", "lib.dll,01/02/2008,10:30:00,,\n");
  FtpServer server(root.path(), "prueba", "secreto");
  TActualizadorArchivos u;
  Configure(u, server.port);
  u.FtpActivo = true;
  u.Run();
  EXPECT_EQ(ReadFile(local.path() + "lib.dll"), "active");
  auto commands = server.Commands();
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                          [](auto& c) { return c.rfind("PORT", 0) == 0 || c.rfind("EPRT", 0) == 0; }));
}

TEST_F(UpdaterTest, MissingListFailsTheSecondStep) {
  FtpServer server(root.path(), "prueba", "secreto");
  TActualizadorArchivos u;
  Configure(u, server.port);
  Recorder r;
  r.Attach(u);
  u.Run();
  EXPECT_TRUE(r.Step(pkStepFailed, 2));
  EXPECT_TRUE(r.LoggedStart("Error 550"));
  EXPECT_EQ(u.State(), 0);
}

}  // namespace
}  // namespace ostrand
