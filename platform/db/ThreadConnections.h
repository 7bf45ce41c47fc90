// Connections of a thread of its own. While a TThreadConnections lives on a
// thread, queries run on that thread use a connection it opens with the same
// connection string in place of the connection they share with other threads.
// A thread that applies changes in the background thereby never runs inside
// another thread's transaction, nor another thread inside its own.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/db/Odbc.h"

namespace db {

class TThreadConnections {
 public:
  // Installs on the calling thread (one at a time per thread).
  TThreadConnections();
  // Closes the thread's connections (rolling back an open transaction).
  ~TThreadConnections();
  TThreadConnections(const TThreadConnections&) = delete;
  TThreadConnections& operator=(const TThreadConnections&) = delete;

  // The calling thread's replacement for `shared` (opened like it on first
  // use), or `shared` itself when no TThreadConnections is installed.
  static TConnection& Use(TConnection& shared);
  // The same for a connection string; nullptr when none is installed.
  static TConnection* UseString(const std::string& connStr);
  static bool Installed();

  int Count() const { return static_cast<int>(conns_.size()); }

 private:
  TConnection& For(const std::string& connStr, int loginTimeout, int commandTimeout);
  std::map<std::string, std::unique_ptr<TConnection>> conns_;
};

}  // namespace db
