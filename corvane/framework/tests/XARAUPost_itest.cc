// The deferred-apply thread against SQLite through ODBC: ordering, truncation
// before the rows, draining at stop, refused providers and rows, and the
// thread's own connection.
#include "corvane/framework/XARAUPost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "corvane/framework/XARADOQuery.h"
#include "corvane/framework/XAREventLogger.h"
#include "corvane/framework/XARProvider.h"
#include "platform/dataset/ClientDataSet.h"

namespace xar {
namespace {

namespace fs = std::filesystem;
using rtl::Variant;

// A client dataset owned by a component, as the service's caches are.
class TestCache : public rtl::TComponent, public ds::TClientDataSet, public IXARDeferredDataSet {
 public:
  // Implements the deferred-dataset hooks as a flag and a counter of queued deltas, so that tests
  // can read both.
  explicit TestCache(rtl::TComponent* owner) : rtl::TComponent(owner) {}
  bool TruncatePending() const override { return truncate_; }
  void SetTruncatePending(bool v) override { truncate_ = v; }
  void IncDeltaCount() override { ++deltaCount; }
  void DecDeltaCount() override {
    --deltaCount;
    // Notifying under the mutex means that a waiter in AwaitNoDeltas cannot miss a decrement
    // between checking its predicate and going to sleep.
    std::lock_guard<std::mutex> g(m);
    cv.notify_all();
  }
  std::atomic<int> deltaCount{0};
  std::mutex m;
  std::condition_variable cv;
  // Waits (bounded) until no delta of the dataset is queued.
  bool AwaitNoDeltas() {
    std::unique_lock<std::mutex> g(m);
    // Returns false if deltas remain after 30 seconds, which fails the calling ASSERT.
    return cv.wait_for(g, std::chrono::seconds(30), [this] { return deltaCount.load() == 0; });
  }

 private:
  bool truncate_ = false;
};

// Log lines of the framework's logger while a test runs.
class LogCapture {
 public:
  LogCapture() {
    // Lines are stored as "<severity> <text>", so Has("1 ...") matches a message logged with
    // severity 1. The mutex is there because the sink is called from the apply thread.
    TXARLogFactory::Logger().SetSink([this](const std::string& t, int sev) {
      std::lock_guard<std::mutex> g(m_);
      lines_.push_back(std::to_string(sev) + " " + t);
    });
  }
  // Removes the sink, so later tests do not write into a destroyed capture.
  ~LogCapture() { TXARLogFactory::Logger().SetSink(nullptr); }
  bool Has(const std::string& part) const {
    std::lock_guard<std::mutex> g(m_);
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

class DeferredApply : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "xar-aupost-XXXXXX").string();
    int fd = ::mkstemp(t.data());
    if (fd >= 0) ::close(fd);
    file_ = t;
    shared_.Open("Driver=SQLite3;Database=" + file_);
    // WAL lets shared_ keep a read transaction open while another connection writes, which
    // RunsOnItsOwnConnectionOutsideTheCallersTransaction relies on.
    shared_.Execute("pragma journal_mode=wal");
    shared_.Execute("create table agentes (mercado varchar(3) not null, agente integer not null, nombre varchar(40), "
                    "primary key (mercado, agente))");
    shared_.Execute("insert into agentes values ('A', 1, 'uno'); insert into agentes values ('B', 2, 'dos')");
    dm_ = std::make_unique<rtl::TComponent>(nullptr);
    q_ = new TXARADOQuery(dm_.get());
    q_->SetName("quAgentes");
    q_->Connection = &shared_;
    q_->SQL.SetText("select * from agentes order by mercado, agente");
    q_->KeyFields = "mercado;agente";
    pr_ = new TXARProvider(dm_.get());
    pr_->SetName("prAgentesSrc");
    pr_->DataSet = q_;
    pr_->UpdateMode = ds::upWhereKeyOnly;
    // The cache reaches its rows through srv_ under the provider name prAgentesSrc; dm_ owns the
    // query, the provider and the cache.
    srv_.AddProvider(pr_);
    cd_ = new TestCache(dm_.get());
    cd_->SetName("cdAgentes");
    cd_->ProviderName = "prAgentesSrc";
    cd_->AppServer = &srv_;
    cd_->Open();
  }
  void TearDown() override {
    // The thread goes first, so it never outlives the cache and provider it was given; the SQLite
    // WAL side files are removed along with the database.
    th_.reset();
    dm_.reset();
    shared_.Close();
    fs::remove(file_);
    fs::remove(file_ + "-wal");
    fs::remove(file_ + "-shm");
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    const db::TResultSet rs = shared_.Query("select mercado, agente, nombre from agentes order by mercado, agente");
    for (size_t r = 0; r < rs.Rows.Count(); ++r)
      out.push_back(rs.Rows.Get(r, 0).s + "|" + std::to_string(rs.Rows.Get(r, 1).i) + "|" + rs.Rows.Get(r, 2).s);
    return out;
  }
  void Insert(const std::string& m, int a, const std::string& n) {
    cd_->Append();
    cd_->FieldByName("mercado")->SetAsString(m);
    cd_->FieldByName("agente")->SetAsInteger(a);
    cd_->FieldByName("nombre")->SetAsString(n);
    cd_->Post();
  }
  void Rename(const std::string& m, int a, const std::string& n) {
    ASSERT_TRUE(cd_->Locate("mercado;agente", rtl::VarArrayOf({Variant(m), Variant(a)}), 0));
    cd_->Edit();
    cd_->FieldByName("nombre")->SetAsString(n);
    cd_->Post();
  }
  // Queues the dataset as a dataset set does: the change log is merged at once.
  bool Queue() {
    bool queued = th_->addDataset(cd_);
    if (queued) cd_->MergeChangeLog();
    return queued;
  }

  LogCapture log_;
  std::string file_;
  db::TConnection shared_;
  std::unique_ptr<rtl::TComponent> dm_;
  TXARADOQuery* q_ = nullptr;
  TXARProvider* pr_ = nullptr;
  TestCache* cd_ = nullptr;
  ds::TLocalAppServer srv_;
  // Created unstarted; several tests queue work before calling Start.
  std::unique_ptr<TXARApplyUThread> th_ = std::make_unique<TXARApplyUThread>();
};

TEST_F(DeferredApply, ThreeDeltasQueuedBeforeOneWakeAreAppliedInOrder) {
  th_->Start();
  Insert("C", 9, "a");
  ASSERT_TRUE(Queue());
  Rename("C", 9, "b");
  ASSERT_TRUE(Queue());
  Rename("C", 9, "c");
  ASSERT_TRUE(Queue());
  // After the merges the log is empty; the three deltas now exist only in the queue.
  EXPECT_EQ(cd_->ChangeCount(), 0);
  th_->Wake();
  ASSERT_TRUE(cd_->AwaitNoDeltas());
  // The final name "c" shows that the three deltas were applied in the order they were queued.
  const std::vector<std::string> expected = {"A|1|uno", "B|2|dos", "C|9|c"};
  EXPECT_EQ(Rows(), expected);
  EXPECT_TRUE(th_->Refused().empty());
  EXPECT_EQ(cd_->deltaCount.load(), 0);
}

TEST_F(DeferredApply, TruncationRunsBeforeTheRowsOfTheSameCall) {
  struct Case {
    bool truncate, insert, queued;
    std::vector<std::string> rows;
  };
  // Truncation alone still empties the table even though addDataset returns false. With a row,
  // truncation runs first, otherwise Z/1 would be deleted. With neither, nothing runs.
  const std::vector<Case> cases = {
      {true, false, false, {}},
      {true, true, true, {"Z|1|nuevo"}},
      {false, false, false, {"A|1|uno", "B|2|dos"}},
  };
  for (const auto& c : cases) {
    shared_.Execute("delete from agentes");
    shared_.Execute("insert into agentes values ('A', 1, 'uno'); insert into agentes values ('B', 2, 'dos')");
    auto th = std::make_unique<TXARApplyUThread>();
    // A fresh thread per case; the previous one, now held in th, is destroyed at the end of the
    // iteration.
    th_.swap(th);
    cd_->SetTruncatePending(c.truncate);
    if (c.insert) Insert("Z", 1, "nuevo");
    EXPECT_EQ(Queue(), c.queued);
    EXPECT_FALSE(cd_->TruncatePending());
    th_->Start();
    th_->Stop();
    th_->WaitFor();
    EXPECT_EQ(Rows(), c.rows) << c.truncate << c.insert;
  }
  EXPECT_TRUE(log_.Has(" Ejecutamos delete from [TABLENAME] en prAgentesSrc"));
}

// Stop without Wake must still apply all 20 deltas and then the update task; 20 'fin' rows show
// that the task ran after every insert.
TEST_F(DeferredApply, StopDrainsEverythingAndRefusesLaterWork) {
  th_->Start();
  for (int i = 1; i <= 20; ++i) {
    Insert("D", i, "n" + std::to_string(i));
    ASSERT_TRUE(Queue());
  }
  ASSERT_TRUE(th_->addTask("update agentes set nombre = 'fin' where mercado = 'D'", pr_));
  th_->Stop();  // no wake: the stop itself drains
  th_->WaitFor();
  EXPECT_EQ(th_->PendingCount(), 0u);
  EXPECT_EQ(cd_->deltaCount.load(), 0);
  EXPECT_EQ(shared_.Query("select count(*) from agentes where nombre = 'fin'").Rows.Get(0, 0).i, 20);
  // nothing is stranded after the stop: it is refused and stays in the dataset
  Insert("E", 1, "tarde");
  EXPECT_FALSE(th_->addDataset(cd_));
  EXPECT_FALSE(th_->addTask("delete from agentes", pr_));
  EXPECT_EQ(cd_->ChangeCount(), 1);
  EXPECT_EQ(cd_->deltaCount.load(), 0);
  EXPECT_TRUE(log_.Has("Terminando Execute del Thread de aplicaci\xF3n de updates"));
}

// The missing provider is refused at queue time: nothing is queued, and the change log, the
// truncation flag and the delta count are left as they were.
TEST_F(DeferredApply, AMissingProviderIsRefusedAtOnce) {
  cd_->ProviderName = "prNoExiste";
  cd_->SetTruncatePending(true);
  Insert("F", 1, "x");
  EXPECT_FALSE(th_->addDataset(cd_));
  EXPECT_EQ(th_->PendingCount(), 0u);
  EXPECT_EQ(cd_->ChangeCount(), 1);
  EXPECT_TRUE(cd_->TruncatePending());
  EXPECT_EQ(cd_->deltaCount.load(), 0);
  EXPECT_TRUE(log_.Has("1 Excepcion en addDataset con texto "));
}

TEST_F(DeferredApply, RowsTheDatabaseRefusesAreLoggedAndKept) {
  th_->Start();
  Insert("G", 1, "bien");
  // Duplicates A/1, so the database refuses this row while G/1 is still written; rows are not
  // rolled back together here.
  Insert("A", 1, "clave repetida");
  ASSERT_TRUE(Queue());
  th_->Wake();
  ASSERT_TRUE(cd_->AwaitNoDeltas());
  const std::vector<std::string> expected = {"A|1|uno", "B|2|dos", "G|1|bien"};
  EXPECT_EQ(Rows(), expected);
  auto refused = th_->Refused();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].ProviderName, "prAgentesSrc");
  EXPECT_EQ(refused[0].ErrorCount, 1);
  EXPECT_FALSE(refused[0].Message.empty());
  // the kept delta still holds both records
  ds::TClientDataSet kept;
  kept.SetData(ds::VariantToPacket(refused[0].Delta));
  EXPECT_EQ(kept.RecordCount(), 2);
  EXPECT_TRUE(log_.Has("1 LazyD Error: 1 registros rechazados por prAgentesSrc"));
}

// Refuses every delta with a result that is no packet.
class UnreadableResultProvider : public rtl::TComponent, public ds::TCustomProvider {
 public:
  explicit UnreadableResultProvider(rtl::TComponent* owner) : rtl::TComponent(owner) {}

 protected:
  Variant InternalApplyUpdates(const Variant&, int, int& ErrorCount) override {
    ErrorCount = 1;
    return Variant(std::string("no es un paquete"));
  }
  Variant InternalGetRecords(int, int&, int, const std::string&, Variant&) override { return Variant(); }
  Variant InternalRowRequest(const Variant&, int) override { return Variant(); }
  void InternalExecute(const std::string&, Variant&) override {}
};

TEST_F(DeferredApply, AnUnreadableResultOfARefusedDeltaIsLogged) {
  auto* bad = new UnreadableResultProvider(dm_.get());
  bad->SetName("prIlegible");
  bad->ds::TCustomProvider::Name = "prIlegible";
  cd_->ProviderName = "prIlegible";
  th_->Start();
  Insert("H", 1, "rechazado");
  ASSERT_TRUE(Queue());
  th_->Wake();
  ASSERT_TRUE(cd_->AwaitNoDeltas());
  ASSERT_EQ(th_->Refused().size(), 1u);
  EXPECT_TRUE(log_.Has("1 LazyD Error: resultado ilegible: "));
}

TEST_F(DeferredApply, EmptyCommandsAreNotQueued) {
  // An empty text is not queued; text with the [TABLENAME] placeholder is. A null provider is
  // refused, which leaves one pending task, and running it empties agentes.
  const std::vector<std::pair<std::string, bool>> cases = {{"", false}, {"delete from [TABLENAME]", true}};
  for (const auto& [text, queued] : cases) EXPECT_EQ(th_->addTask(text, pr_), queued) << text;
  EXPECT_FALSE(th_->addTask("delete from agentes", nullptr));
  EXPECT_EQ(th_->PendingCount(), 1u);
  th_->Start();
  th_->Stop();
  th_->WaitFor();
  EXPECT_TRUE(Rows().empty());
}

TEST_F(DeferredApply, RunsOnItsOwnConnectionOutsideTheCallersTransaction) {
  th_->Start();
  // The caller's transaction has already read the table, and the thread's write still commits on
  // the thread's own connection.
  shared_.BeginTrans();
  EXPECT_EQ(shared_.Query("select count(*) from agentes").Rows.Get(0, 0).i, 2);
  Insert("H", 1, "propia");
  ASSERT_TRUE(Queue());
  th_->Wake();
  ASSERT_TRUE(cd_->AwaitNoDeltas());
  shared_.RollbackTrans();  // the caller's transaction does not take the applied row with it
  const std::vector<std::string> expected = {"A|1|uno", "B|2|dos", "H|1|propia"};
  EXPECT_EQ(Rows(), expected);
  EXPECT_TRUE(th_->Refused().empty());
}

// Three threads wake the apply thread without pause while 30 deltas are queued; all 30 rows must
// arrive. The wakers stop only after the deltas are drained and are joined before teardown.
TEST_F(DeferredApply, WakesFromManyThreadsLoseNothing) {
  th_->Start();
  std::atomic<bool> done{false};
  std::vector<std::thread> wakers;
  for (int w = 0; w < 3; ++w)
    wakers.emplace_back([&] {
      while (!done.load()) th_->Wake();
    });
  for (int i = 1; i <= 30; ++i) {
    Insert("W", i, "x");
    ASSERT_TRUE(Queue());
    th_->Wake();
  }
  ASSERT_TRUE(cd_->AwaitNoDeltas());
  done = true;
  for (auto& t : wakers) t.join();
  EXPECT_EQ(shared_.Query("select count(*) from agentes where mercado = 'W'").Rows.Get(0, 0).i, 30);
}

}  // namespace
}  // namespace xar
