// A throw-away PostgreSQL cluster for tests: initdb into a temporary folder,
// served on a Unix socket in that folder only (no TCP port, so nothing
// another test holds can be in the way), stopped and removed at the end.
// Run as root, the server runs as the system user "postgres".
#pragma once

#include <string>

namespace db::testing {

class PgCluster {
 public:
  PgCluster();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // An OLE DB "Data Source" value: the folder of the server's socket (libpq,
  // and so psqlODBC, takes a server name starting with "/" for one) and the
  // number that names the socket file in it.
  std::string DataSource() const { return dir_ + "," + std::to_string(kPort); }
  // An ODBC connection string to the database "postgres" as user "xar".
  std::string ConnectionString() const;

 private:
  static constexpr int kPort = 5432;
  std::string dir_, bin_;
  bool asPostgres_ = false;
  bool started_ = false;
  void Run(const std::string& command) const;
};

// A TCP port on 127.0.0.1 bound and held without listening while the object
// lives: a connection to it is refused.
class TClosedLoopbackPort {
 public:
  TClosedLoopbackPort();  // raises std::runtime_error
  ~TClosedLoopbackPort();
  TClosedLoopbackPort(const TClosedLoopbackPort&) = delete;
  TClosedLoopbackPort& operator=(const TClosedLoopbackPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace db::testing
