/*
 * Checks TXARClientQueue using a scripted refresh target. Add looks at the target's refresh mode
 * and at what is already queued, then returns the slot it keeps the message in, or -1.
 * ProcessQueue hands messages to ApplyRefresh from the front. A refused message stays at the head
 * and holds back everything behind it. A message that throws is dropped unless ConnectionWaiting
 * reports a waiting call. Each Target appends name:mode:data to a shared log, so the order and
 * payload of every hand-over can be compared.
 */
#include "corvane/framework/XARClientQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace xar {
namespace {

using rtl::Variant;

// A dataset that takes, refuses or fails on what it is given, and logs it.
class Target : public TXARRefreshTarget {
 public:
  Target(std::string name, TTipoAutoRefresh mode, std::vector<std::string>* log)
      : name_(name), mode_(mode), log_(log) {}
  TTipoAutoRefresh RefreshMode() const override { return mode_; }
  bool RefreshActive() const override { return active; }
  // Logs before throwing or returning, so every attempt appears in the log even when it fails or
  // is refused; an empty Data logs as a dash.
  bool ApplyRefresh(const Variant& Data, int Mode) override {
    log_->push_back(name_ + ":" + std::to_string(Mode) + ":" + (Data.IsEmpty() ? "-" : Data.AsString()));
    if (fail) throw std::runtime_error("apply failed");
    return accept;
  }
  // Public switches the tests flip between ProcessQueue runs: active is what RefreshActive
  // reports, accept is the return value of ApplyRefresh, and fail makes it throw after logging.
  bool active = true, accept = true, fail = false;

 private:
  std::string name_;
  TTipoAutoRefresh mode_;
  std::vector<std::string>* log_;
};

TEST(XARClientQueueTest, AddKeepsWhatTheDatasetWantsToHear) {
  enum Queued { kNone, kSame, kOther };
  struct Row {
    TTipoAutoRefresh mode;
    Queued queued;
    int expected;
  };
  // Each row gives the mode of target a, what was queued first, and the result expected from Add.
  // For example, taSiempre with b's message already queued gives 1, the slot after it, while
  // taSoloCambios keeps a second message for the same dataset.
  std::vector<Row> rows = {
      {taNunca, kNone, -1},
      {taSiempre, kNone, 0},
      {taSiempre, kSame, -1},  // one notice per dataset is enough
      {taSiempre, kOther, 1},
      {taSoloCambios, kSame, 1},
      {taSoloCambiosOnDemand, kNone, 0},
  };
  for (const auto& r : rows) {
    std::vector<std::string> log;
    // A new log, new targets and a new queue for each row, so nothing carries over; b is
    // taSoloCambios, so its setup message is kept.
    Target same("a", r.mode, &log), other("b", taSoloCambios, &log);
    TXARClientQueue q;
    if (r.queued == kSame) {
      ASSERT_EQ(q.Add(tmRefreshRecords, &same, false, Variant(1)), 0);
    }
    if (r.queued == kOther) {
      ASSERT_EQ(q.Add(tmRefreshRecords, &other, false, Variant(1)), 0);
    }
    EXPECT_EQ(q.Add(tmRefresh, &same, false, Variant()), r.expected) << int(r.mode) << " " << int(r.queued);
    // In no row does Add itself hand anything over.
    EXPECT_TRUE(log.empty());
  }
}

TEST(XARClientQueueTest, MessagesAreHandedOverInOrderAndWaitWhileRefused) {
  std::vector<std::string> log;
  Target a("a", taSoloCambios, &log), b("b", taSiempre, &log);
  TXARClientQueue q;
  a.accept = false;
  q.Add(tmRefreshRecords, &a, false, Variant("r1"));
  q.Add(tmRefresh, &b, false, Variant());
  // Returns true even though a's message was refused and nothing was delivered.
  EXPECT_TRUE(q.ProcessQueue());
  EXPECT_EQ(log, (std::vector<std::string>{"a:2:r1"}));
  EXPECT_EQ(q.Count(), 2);  // refused: it waits, and so does everything behind it
  EXPECT_FALSE(q.Busy());
  a.accept = true;
  log.clear();
  EXPECT_TRUE(q.ProcessQueue());
  EXPECT_EQ(log, (std::vector<std::string>{"a:2:r1", "b:1:-"}));
  EXPECT_EQ(q.Count(), 0);
  // False once the queue has been emptied.
  EXPECT_FALSE(q.ProcessQueue());
}

TEST(XARClientQueueTest, NoticeWaitsForAClosedDataset) {
  std::vector<std::string> log;
  Target a("a", taSiempre, &log);
  a.active = false;
  TXARClientQueue q;
  // Added while the dataset reports itself inactive: nothing is applied, and the notice waits in
  // the queue until a ProcessQueue run finds it active.
  q.Add(tmRefresh, &a, true, Variant());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(q.Count(), 1);
  a.active = true;
  q.ProcessQueue();
  EXPECT_EQ(log, (std::vector<std::string>{"a:1:-"}));
  EXPECT_EQ(q.Count(), 0);
}

TEST(XARClientQueueTest, FailedMessageIsDroppedAndTheQueueGoesOnUnlessACallWaits) {
  for (bool waiting : {false, true}) {
    std::vector<std::string> log;
    Target a("a", taSoloCambios, &log), b("b", taSoloCambios, &log);
    a.fail = true;
    TXARClientQueue q;
    // Decides what happens after a's ApplyRefresh throws: with a waiting call the run stops and
    // b's message stays queued; otherwise the run goes on to b.
    q.ConnectionWaiting = [&] { return waiting; };
    q.Add(tmRefreshRecords, &a, false, Variant("r1"));
    q.Add(tmRefreshRecords, &b, false, Variant("r2"));
    q.ProcessQueue();
    if (waiting) {
      EXPECT_EQ(log, (std::vector<std::string>{"a:2:r1"}));
      EXPECT_EQ(q.Count(), 1);
    } else {
      EXPECT_EQ(log, (std::vector<std::string>{"a:2:r1", "b:2:r2"}));
      EXPECT_EQ(q.Count(), 0);
    }
    EXPECT_FALSE(q.Busy());
  }
}

TEST(XARClientQueueTest, RemoveDropsTheMessagesOfOneDataset) {
  std::vector<std::string> log;
  Target a("a", taSoloCambios, &log), b("b", taSoloCambios, &log);
  TXARClientQueue q;
  q.Add(tmRefreshRecords, &a, false, Variant("r1"));
  q.Add(tmRefreshRecords, &b, false, Variant("r2"));
  q.Add(tmRefreshRecords, &a, false, Variant("r3"));
  // Drops both of a's messages, the head and the tail, and leaves b's as the only entry.
  q.Remove(&a);
  ASSERT_EQ(q.Count(), 1);
  EXPECT_EQ(q.MessageAt(0).DataSet, &b);
  q.ProcessQueue();
  EXPECT_EQ(log, (std::vector<std::string>{"b:2:r2"}));
}

}  // namespace
}  // namespace xar
