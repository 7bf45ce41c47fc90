// Test support: a scripted TDS 7.4 peer on a free loopback port, so that the
// ODBC layer can talk to "SQL Server" through unixODBC and FreeTDS.
//
// It answers PRELOGIN without encryption, accepts any LOGIN7, answers the
// transaction manager requests FreeTDS sends (begin, commit, rollback) and
// answers SQL batches from a catalog fixture (CatalogFixture.h): each result
// as column metadata (int, bit, nvarchar or datetime, all nullable), rows and
// a done token, a "fail" result as an error token and an error done. Texts go
// out as UTF-16 from the fixture's UTF-8. A batch the fixture does not know
// gets an empty done. Every request is recorded.
//
// Not a server: one client connection at a time, on its own thread; the
// destructor stops it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/deploy/tests/CatalogFixture.h"

namespace deploy::testing {

class TTdsPeer {
 public:
  explicit TTdsPeer(TCatalogFixture fixture);
  ~TTdsPeer();
  TTdsPeer(const TTdsPeer&) = delete;
  TTdsPeer& operator=(const TTdsPeer&) = delete;

  int Port() const { return port_; }
  // An OLE DB connection string for the peer ("Data Source=127.0.0.1,<port>").
  std::string OleDbString(const std::string& user, const std::string& password,
                          const std::string& database = "") const;

  // "prelogin", "login <user> <database>", "batch <sql>", "begin", "commit", "rollback".
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void Session(int fd);
  TCatalogFixture fixture_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;  // guarded by mu_
};

}  // namespace deploy::testing
