// Test support: the scripted catalog connection (see CatalogFake.h).
#include "corvane/deploy/tests/CatalogFake.h"

#include <cstdio>

#include "corvane/deploy/BatchSplitter.h"
#include "platform/rtl/DateTime.h"

namespace deploy::testing {

namespace {
// "yyyy-mm-dd hh:nn:ss"
rtl::TDateTime FixtureDate(const std::string& t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se);
  return rtl::EncodeDateTime(y, mo, d, h, mi, se, 0);
}
}  // namespace

class TFakeConnection : public TDBConnection {
 public:
  explicit TFakeConnection(TFakeCatalog* catalog) : catalog_(catalog), id_(++catalog->connections_) {}

  bool GetConnected() override { return connected_; }
  void SetConnected(bool value) override {
    if (value == connected_) return;
    if (value)
      Open();
    else
      Close();
  }
  void ConnectServer(const std::string& provider, const std::string& server, const std::string& password,
                     const std::string& user) override {
    Close();
    ServerName = server;
    UserName = user;
    Password = password;
    provider_ = provider;
    DatabaseName.clear();
    Open();
  }
  void ConnectDatabase(const std::string& provider, const std::string& server, const std::string& password,
                       const std::string& user, const std::string& database) override {
    Close();
    ServerName = server;
    UserName = user;
    Password = password;
    provider_ = provider;
    DatabaseName = database;
    Open();
  }
  void OpenConnectionString(const std::string&) override { Open(); }
  void Close() override {
    if (!connected_) return;
    connected_ = false;
    Record("close", "");
    if (OnAfterDisconnect) OnAfterDisconnect(this);
  }
  void SetDatabase(const std::string& database) override {
    if (database != DatabaseName) ConnectDatabase(provider_, ServerName, Password, UserName, database);
  }
  // One batch recorded; false when it fails (reported).
  bool RunBatch(const std::string& batch) {
    if (OnExecuteScript) OnExecuteScript(this, batch);
    Record("batch", batch);
    std::string error;
    if (!connected_) error = "No hay conexi\xF3n abierta";
    for (const auto& [text, message] : catalog_->failBatches_)
      if (batch.find(text) != std::string::npos) error = message;
    const TFixtureAnswer* a = catalog_->fixture_.Find(batch);
    if (!a) a = catalog_->fixture_.Find(rtl::TrimRight(batch));
    if (a && a->Failed()) error = *a->Error();
    if (error.empty()) return true;
    if (OnExecuteScriptError) OnExecuteScriptError(this, batch, error);
    return false;
  }
  int ExecuteScript(const std::string& script) override {
    int failed = 0;
    for (const std::string& batch : SplitBatches(script)) failed += RunBatch(batch) ? 0 : 1;
    return failed;
  }
  bool RunBatches(std::string_view script, std::string* failedBatch, const TBatchCuts* known) override {
    return RunEachBatch(script, failedBatch, [this](const std::string& batch) { return RunBatch(batch); }, known);
  }
  void QueryInto(const std::string& sql, TDBQueryResults& results) override {
    results.Reset();
    Record("query", sql);
    if (!connected_) throw rtl::EDatabaseError("No hay conexi\xF3n abierta");
    for (const auto& [text, message] : catalog_->failQueries_)
      if (text == sql) throw rtl::EDatabaseError(message);
    const TFixtureAnswer* a = catalog_->fixture_.Find(sql);
    if (!a) {
      catalog_->Unanswered.push_back(sql);
      throw rtl::EDatabaseError("Consulta no prevista: " + sql);
    }
    if (const std::string* e = a->Error()) throw rtl::EDatabaseError(*e);
    const TFixtureResult& r = a->Results.front();
    const int cols = r.Columns();
    results.SetSize(static_cast<int>(r.Rows.size()), cols);
    for (int c = 0; c < cols; ++c)
      results.SetColumnName(c, c < static_cast<int>(r.Names.size()) ? r.Names[c] : std::string());
    for (int i = 0; i < static_cast<int>(r.Rows.size()); ++i)
      for (int c = 0; c < cols; ++c) {
        const TFixtureCell& cell = r.Rows[i][c];
        Variant v;
        switch (cell.Type) {
          case 'i': v = Variant(static_cast<int>(cell.Int)); break;
          case 'b': v = Variant(cell.Int != 0); break;
          case 's': v = Variant(cell.Text); break;
          case 'd': v = Variant(FixtureDate(cell.Text)); break;
          default: v = Variant::Null();
        }
        results.SetValue(i, c, std::move(v));
      }
  }
  void BeginTrans() override { Record("begin", ""); }
  void CommitTrans() override { Record("commit", ""); }
  void RollbackTrans() override { Record("rollback", ""); }

 private:
  void Open() {
    for (const auto& a : catalog_->refused_)
      if (a == UserName) throw rtl::EDatabaseError("Login failed for user '" + UserName + "'.");
    connected_ = true;
    Record("connect", "");
    if (OnAfterConnect) OnAfterConnect(this);
  }
  void Record(const std::string& kind, const std::string& text) {
    catalog_->Log.push_back({kind, UserName, DatabaseName, text, id_});
  }
  TFakeCatalog* catalog_;
  int id_;
  bool connected_ = false;
  std::string provider_;
};

TFakeCatalog::TFakeCatalog(TCatalogFixture fixture) : fixture_(std::move(fixture)) {}

std::unique_ptr<TDBConnection> TFakeCatalog::NewConnection() { return std::make_unique<TFakeConnection>(this); }

TConnectionFactory TFakeCatalog::Factory() {
  return [this](int) { return NewConnection(); };
}

void TFakeCatalog::FailQuery(const std::string& sql, const std::string& message) {
  failQueries_.emplace_back(sql, message);
}
void TFakeCatalog::FailBatch(const std::string& contains, const std::string& message) {
  failBatches_.emplace_back(contains, message);
}
void TFakeCatalog::RefuseConnect(const std::string& account) { refused_.push_back(account); }

std::vector<std::string> TFakeCatalog::Batches(const std::string& account) const {
  std::vector<std::string> out;
  for (const auto& e : Log)
    if (e.Kind == "batch" && (account.empty() || e.Account == account)) out.push_back(e.Text);
  return out;
}

std::vector<std::string> TFakeCatalog::Kinds() const {
  std::vector<std::string> out;
  for (const auto& e : Log) out.push_back(e.Kind);
  return out;
}

std::vector<std::string> TFakeCatalog::Queries() const {
  std::vector<std::string> out;
  for (const auto& e : Log)
    if (e.Kind == "query") out.push_back(e.Text);
  return out;
}

}  // namespace deploy::testing
