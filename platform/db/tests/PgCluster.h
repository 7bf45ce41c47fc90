// A throw-away PostgreSQL cluster on loopback for tests: initdb into a
// temporary folder, started on a port free a moment before, stopped and
// removed at the end. Run as root, the server runs as the system user
// "postgres".
#pragma once

#include <string>

namespace db::testing {

class PgCluster {
 public:
  PgCluster();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  int Port() const { return port_; }
  // An ODBC connection string to the database "postgres" as user "xar".
  std::string ConnectionString() const;

 private:
  std::string dir_, bin_;
  bool asPostgres_ = false;
  int port_ = 0;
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
