// Test support: a scripted SQL Server catalog behind TDBConnection.
//
// A TFakeCatalog answers the exact SQL texts of the catalog object model from
// a fixture (CatalogFixture.h) and records, across every connection it hands
// out, each connect with its account and database, each query, each batch
// with the account that ran it, and each begin, commit and rollback. On
// request it fails a query or batch or refuses an account's connection. A
// query the fixture does not know raises and is listed in Unanswered; a batch
// is looked up as sent, then without its trailing blanks, and one the fixture
// does not know succeeds.
//
// Hand Factory() to TDMOServer::CreateServer (or to
// TDMOServer::SetDefaultConnectionFactory) so that the catalog layer uses it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corvane/deploy/DB_Connection.h"
#include "corvane/deploy/SQLDMO_XAR.h"
#include "corvane/deploy/tests/CatalogFixture.h"

namespace deploy::testing {

class TFakeCatalog {
 public:
  explicit TFakeCatalog(TCatalogFixture fixture = {});

  struct Event {
    std::string Kind;      // connect, query, batch, begin, commit, rollback, close
    std::string Account;   // the user of the connection
    std::string Database;  // its current database
    std::string Text;      // the SQL of a query or batch
    int Connection = 0;    // which connection, numbered from 1 in the order they were made
    bool operator==(const Event&) const = default;
  };

  std::unique_ptr<TDBConnection> NewConnection();
  TConnectionFactory Factory();

  // The query (exact text) raises with the message.
  void FailQuery(const std::string& sql, const std::string& message);
  // Every batch containing the text fails with the message.
  void FailBatch(const std::string& contains, const std::string& message);
  // Connecting with the account raises.
  void RefuseConnect(const std::string& account);

  TCatalogFixture& Fixture() { return fixture_; }
  std::vector<Event> Log;
  std::vector<std::string> Unanswered;
  // The batches of the log, in order (of one account when one is given).
  std::vector<std::string> Batches(const std::string& account = "") const;
  // The kinds of the log, in order.
  std::vector<std::string> Kinds() const;
  std::vector<std::string> Queries() const;

 private:
  friend class TFakeConnection;
  TCatalogFixture fixture_;
  std::vector<std::pair<std::string, std::string>> failQueries_, failBatches_;
  std::vector<std::string> refused_;
  int connections_ = 0;
};

}  // namespace deploy::testing
