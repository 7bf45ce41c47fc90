#include "platform/db/ThreadConnections.h"

namespace db {

namespace {
thread_local TThreadConnections* current = nullptr;
}

TThreadConnections::TThreadConnections() {
  if (current) throw EOdbcError("Ya hay conexiones propias en este hilo", "", 0);
  current = this;
}

TThreadConnections::~TThreadConnections() {
  current = nullptr;
  conns_.clear();  // each connection closes itself, rolling back what is open
}

bool TThreadConnections::Installed() { return current != nullptr; }

TConnection& TThreadConnections::For(const std::string& connStr, int loginTimeout, int commandTimeout) {
  auto& slot = conns_[connStr];
  if (!slot) {
    auto c = std::make_unique<TConnection>();
    c->LoginTimeout = loginTimeout;
    c->CommandTimeout = commandTimeout;
    c->Open(connStr);
    slot = std::move(c);
  }
  return *slot;
}

TConnection& TThreadConnections::Use(TConnection& shared) {
  if (!current) return shared;
  // Only what Open fixed is read: the owner's queries change the shared
  // connection's command time-out while they run, and each query sets its
  // own on the connection it runs on.
  return current->For(shared.connStr_, shared.LoginTimeout, 0);
}

TConnection* TThreadConnections::UseString(const std::string& connStr) {
  if (!current) return nullptr;
  return &current->For(connStr, 15, 0);
}

}  // namespace db
