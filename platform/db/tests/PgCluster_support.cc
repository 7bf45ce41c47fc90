/*
 * Starts a private PostgreSQL server for a test and holds a loopback port that refuses
 * connections. The cluster constructor finds the server programs, makes a temporary folder, hands
 * it to the "postgres" user when running as root, then runs initdb and pg_ctl start through Run.
 * Run sends each command's output to cmd.log in that folder and throws on a nonzero exit. The
 * destructor stops the server only once start has succeeded, and removes the folder either way.
 */
#include "platform/db/tests/PgCluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace db::testing {

namespace fs = std::filesystem;

TClosedLoopbackPort::TClosedLoopbackPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into the same
  // struct.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  // The socket is bound but never listened on, so connections to the port are refused rather than
  // left hanging.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("bind");
  }
  port_ = ntohs(a.sin_port);
}

TClosedLoopbackPort::~TClosedLoopbackPort() { ::close(fd_); }

namespace {
std::string FindPgBin() {
  std::error_code ec;
  std::string best;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    fs::path b = e.path() / "bin";
    // Of the version folders that hold an initdb, the one whose bin path sorts last as a string is
    // kept.
    if (fs::exists(b / "initdb", ec) && (best.empty() || b.string() > best)) best = b.string();
  }
  if (best.empty()) throw std::runtime_error("PostgreSQL server programs not found under /usr/lib/postgresql");
  return best;
}
}  // namespace

void PgCluster::Run(const std::string& command) const {
  // Under root, commands go through runuser, since initdb and the server refuse to run as root.
  std::string full = asPostgres_ ? "runuser -u postgres -- " + command : command;
  // Each command overwrites cmd.log, so after a failure it holds only the failing command's
  // output.
  full += " >" + dir_ + "/cmd.log 2>&1";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("failed: " + full);
}

PgCluster::PgCluster() {
  bin_ = FindPgBin();
  std::string tmpl = (fs::temp_directory_path() / "xar-pg-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  asPostgres_ = ::geteuid() == 0;
  if (asPostgres_) {
    passwd* pw = ::getpwnam("postgres");
    if (!pw) throw std::runtime_error("no user postgres to run the server as");
    // The postgres user must own the folder, because initdb creates the data folder and the server
    // its socket inside it.
    if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown");
  }
  // With trust authentication, any password in the connection string is accepted.
  Run(bin_ + "/initdb -D " + dir_ + "/data -U xar --auth=trust -E UTF8 --no-sync");
  // listen_addresses='' leaves TCP off: the socket in the private folder is the only way in
  Run(bin_ + "/pg_ctl -D " + dir_ + "/data -w -t 60 -l " + dir_ + "/server.log -o \"-p " +
      std::to_string(kPort) + " -k " + dir_ + " -c listen_addresses='' -c fsync=off\" start");
  started_ = true;
}

PgCluster::~PgCluster() {
  try {
    // Immediate mode stops without waiting for clients. Any failure is swallowed so the destructor
    // never throws and the folder is still removed.
    if (started_) Run(bin_ + "/pg_ctl -D " + dir_ + "/data -w -m immediate stop");
  } catch (...) {
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string PgCluster::ConnectionString() const {
  return "Driver=PostgreSQL Unicode;Server=" + dir_ + ";Port=" + std::to_string(kPort) +
         ";Database=postgres;UID=xar;PWD=unused";
}

}  // namespace db::testing
