/*
 * Tests cover TList's ordered editing and index checks, TObjectList's ownership of the objects it
 * holds, TThreadList's duplicate policy and locking under contention, and the application hooks.
 * Those hooks do nothing until a handler or pump is set and again after it is reset to nullptr.
 */
#include "platform/rtl/Classes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/rtl/AppHooks.h"

namespace rtl {
namespace {

// Bumps the shared counter when destroyed, so a test can count how many objects a list freed.
struct Tracked : TObject {
  explicit Tracked(int* counter) : Counter(counter) {}
  ~Tracked() override { ++*Counter; }
  int* Counter;
};

TEST(Classes, ListKeepsOrderAndChecksIndexes) {
  int a = 1, b = 2, c = 3;
  TList l;
  l.Add(&a);
  l.Add(&c);
  l.Insert(1, &b);
  EXPECT_EQ(l.IndexOf(&b), 1);
  // After the Insert the list is a, b, c; removing a returns its old index 0, and a second removal
  // finds nothing and gives -1.
  EXPECT_EQ(l.Remove(&a), 0);
  EXPECT_EQ(l.Remove(&a), -1);
  // Exchange turns [b, c] into [c, b]; Move(0, 1) then puts c back at index 1.
  l.Exchange(0, 1);
  EXPECT_EQ(l[0], &c);
  l.Move(0, 1);
  EXPECT_EQ(l[1], &c);
  // The comparer returns y - x, so the sort is descending and c (3) comes before b (2).
  l.Sort([](void* x, void* y) { return *static_cast<int*>(y) - *static_cast<int*>(x); });
  EXPECT_EQ(l.First(), &c);
  // The list now holds two items, so -1, 2 and 7 are all out of bounds; the message carries the
  // index as given.
  const int bad[] = {-1, 2, 7};
  for (int i : bad) {
    try {
      l.Get(i);
      FAIL();
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(i) + ")");
    }
  }
  EXPECT_THROW(l.Insert(3, &a), EListError);
}

TEST(Classes, ObjectListFreesWhatItOwns) {
  int freed = 0;
  {
    TObjectList l;
    auto* keep = new Tracked(&freed);
    l.Add(new Tracked(&freed));
    l.Add(keep);
    l.Add(new Tracked(&freed));
    // Deleting an owned item frees it. Extract hands keep over without freeing it; the unique_ptr
    // frees it at scope end and the list's destructor frees the last one, making 3.
    l.Delete(0);
    EXPECT_EQ(freed, 1);
    std::unique_ptr<TObject> extracted(l.Extract(keep));
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(l.Count(), 1);
  }
  EXPECT_EQ(freed, 3);
  Tracked stack(&freed);
  {
    // A list built with false does not own its items, so neither Clear nor its destructor touches
    // the stack object.
    TObjectList l(false);
    l.Add(&stack);
    l.Clear();
  }
  EXPECT_EQ(freed, 3);
}

TEST(Classes, ThreadListDuplicates) {
  int x = 0;
  const struct {
    TDuplicates dup;
    bool throws;
    int count;
  } rows[] = {{dupIgnore, false, 1}, {dupAccept, false, 2}, {dupError, true, 1}};
  for (const auto& r : rows) {
    TThreadList l;
    l.Duplicates = r.dup;
    l.Add(&x);
    if (r.throws) {
      EXPECT_THROW(l.Add(&x), EListError);
    } else {
      l.Add(&x);
    }
    TThreadList::Locked locked(l);
    EXPECT_EQ(locked->Count(), r.count);
  }
}

// Four threads add 500 distinct pointers each and lock the list between adds; a final count of
// 2000 shows no Add was lost.
TEST(Classes, ThreadListUnderContention) {
  TThreadList l;
  l.Duplicates = dupAccept;
  std::vector<int> values(4 * 500);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        l.Add(&values[t * 500 + i]);
        TThreadList::Locked locked(l);
        EXPECT_GE(locked->Count(), 1);
      }
    });
  for (auto& t : threads) t.join();
  TThreadList::Locked locked(l);
  EXPECT_EQ(locked->Count(), 2000);
}

TEST(AppHooks, NoOpsUntilInstalled) {
  std::runtime_error err("boom");
  EXPECT_FALSE(HasApplicationExceptionHandler());
  EXPECT_FALSE(HandleApplicationException(nullptr, err));
  ProcessMessages();  // nothing installed: nothing happens

  std::string seen;
  SetApplicationExceptionHandler([&](TObject*, const std::exception& e) { seen = e.what(); });
  EXPECT_TRUE(HandleApplicationException(nullptr, err));
  EXPECT_EQ(seen, "boom");
  // A handler that throws still counts as handled, and its exception does not reach the caller.
  SetApplicationExceptionHandler([](TObject*, const std::exception&) { throw std::logic_error("again"); });
  EXPECT_TRUE(HandleApplicationException(nullptr, err));  // the handler's own exception stays inside
  SetApplicationExceptionHandler(nullptr);
  EXPECT_FALSE(HasApplicationExceptionHandler());

  int pumped = 0;
  SetProcessMessagesHook([&] { ++pumped; });
  ProcessMessages();
  ProcessMessages();
  // With the pump reset, the third ProcessMessages does nothing, so pumped stays at 2.
  SetProcessMessagesHook(nullptr);
  ProcessMessages();
  EXPECT_EQ(pumped, 2);
}

}  // namespace
}  // namespace rtl
