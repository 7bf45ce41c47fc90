// A throw-away PostgreSQL cluster on loopback for tests: initdb into a
// temporary folder, started on a free port, stopped and removed at the end.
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

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int FreeLoopbackPort();

}  // namespace db::testing
