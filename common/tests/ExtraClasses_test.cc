/*
 * Checks the extra container classes: a sorted string list that can put duplicates before or after
 * their equals, a string-object list that may own and delete its objects, a method list that calls
 * its handlers in order while they add, remove or throw, and a thread-safe object list with a lock
 * guard, duplicate modes and ownership. Tagged counts its own destruction through an optional
 * counter so ownership can be observed, and Subscriber records the order in which handlers run.
 */
#include "common/ExtraClasses.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/SysTools.h"
#include "platform/rtl/AppHooks.h"

namespace common {
namespace {

// Copies the strings of a list in index order, for comparing against a vector.
std::vector<std::string> Items(const rtl::TStrings& l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l.Get(i));
  return v;
}

struct Tagged : rtl::TObject {
  // Freed is optional; when set, the destructor adds one to it so a test can count deletions.
  Tagged(int tag, int* freed = nullptr) : Tag(tag), Freed(freed) {}
  ~Tagged() override {
    if (Freed) ++*Freed;
  }
  int Tag;
  int* Freed;
};

TEST(StringListEx, DuplicatesGoBeforeOrAfterTheirEquals) {
  const struct {
    bool insertLast;
    int index;
  } rows[] = {{true, 3}, {false, 1}};
  for (const auto& r : rows) {
    TStringListEx l;
    l.SetSorted(true);
    l.SetDuplicates(rtl::dupAccept);
    l.SetDuplicatesInsertLast(r.insertLast);
    Tagged first(1), second(2), added(3);
    l.AddObject("A", nullptr);
    l.AddObject("B", &first);
    l.AddObject("B", &second);
    l.AddObject("C", nullptr);
    EXPECT_EQ(l.AddObject("B", &added), r.index);
    EXPECT_EQ(l.GetObject(r.index), &added);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"A", "B", "B", "B", "C"}));
  }
}

TEST(StringListEx, IgnoreErrorAndUnsorted) {
  TStringListEx l;
  l.SetSorted(true);
  l.Add("x");
  l.Add("y");
  // By default a sorted list ignores a duplicate, compared without case, and Add returns the index
  // 1 of the existing "y".
  EXPECT_EQ(l.Add("Y"), 1);  // duplicates ignored by default, case aside
  EXPECT_EQ(l.Count(), 2);
  l.SetDuplicates(rtl::dupError);
  try {
    l.Add("x");
    FAIL();
  } catch (const rtl::EStringListError& e) {
    EXPECT_EQ(e.Message(), "String list does not allow duplicates");
  }
  TStringListEx u;
  u.Add("b");
  u.Add("a");
  // The list is unsorted, so "b" is appended again at the end, index 2.
  EXPECT_EQ(u.Add("b"), 2);  // an unsorted list appends
}

TEST(StringObjectList, OwnsOrNotAsCreated) {
  int freed = 0;
  {
    TStringObjectList owning(true);
    owning.AddObject("a", new Tagged(1, &freed));
    owning.AddObject("b", new Tagged(2, &freed));
    owning.AddObject("c", new Tagged(3, &freed));
    // An owning list frees the object as soon as it is deleted, so freed goes from 0 to 1; Clear
    // frees the other two and the destructor frees "d".
    owning.Delete(1);
    EXPECT_EQ(freed, 1);
    owning.Clear();
    EXPECT_EQ(freed, 3);
    owning.AddObject("d", new Tagged(4, &freed));
  }
  EXPECT_EQ(freed, 4);
  Tagged kept(5, &freed);
  {
    // A non-owning list never deletes, so the stack object kept can be added, cleared and added
    // again without a free.
    TStringObjectList plain(false);
    plain.AddObject("k", &kept);
    plain.Clear();
    plain.AddObject("k", &kept);
  }
  EXPECT_EQ(freed, 4);
}

// A subscriber whose handlers log their calls and may change the list.
struct Subscriber {
  std::string Name;
  std::vector<std::string>* Log;
  TMethodList* List;
  std::function<void()> Extra;
  // Logs the name, then runs Extra, which may change the list in the middle of a run.
  void OnEvent(rtl::TObject*) {
    Log->push_back(Name);
    if (Extra) Extra();
  }
  void Plain() { Log->push_back(Name + "()"); }
  // Handlers from the same method on different subscribers differ only by their data pointer,
  // which is how IndexOf tells them apart.
  TMethod Handler() { return MakeMethod(this, &Subscriber::OnEvent); }
};

TEST(MethodList, HandlerRemovingItselfIsBlankedThenDropped) {
  TMethodList list;
  std::vector<std::string> log;
  Subscriber a{"a", &log, &list, {}}, b{"b", &log, &list, {}}, c{"c", &log, &list, {}};
  // b removes itself while running: Remove returns its index 1, but the slot is only blanked, so
  // Count stays 3 until the run ends.
  b.Extra = [&] {
    EXPECT_EQ(list.Remove(b.Handler()), 1);
    EXPECT_EQ(list.Count(), 3);  // only blanked while running
  };
  list.Add(a.Handler());
  list.Add(b.Handler());
  list.Add(c.Handler());
  list.ExecuteNotifyEvent(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  // After the run the blank slot is dropped and c moves from index 2 to 1.
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf(c.Handler()), 1);
}

TEST(MethodList, HandlerRemovingALaterOneSkipsIt) {
  TMethodList list;
  std::vector<std::string> log;
  Subscriber a{"a", &log, &list, {}}, b{"b", &log, &list, {}}, c{"c", &log, &list, {}};
  // a removes b before b's turn, so b is never called and the run goes on to c.
  a.Extra = [&] { list.Remove(b.Handler()); };
  list.Add(a.Handler());
  list.Add(b.Handler());
  list.Add(c.Handler());
  list.ExecuteNotifyEvent(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(list.Count(), 2);
}

TEST(MethodList, HandlerAddedDuringARunIsCalledInIt) {
  TMethodList list;
  std::vector<std::string> log;
  Subscriber a{"a", &log, &list, {}}, b{"b", &log, &list, {}};
  // a adds b once; a handler appended during a run is reached in that same run.
  a.Extra = [&] {
    if (list.IndexOf(b.Handler()) < 0) list.Add(b.Handler());
  };
  list.Add(a.Handler());
  list.Execute();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST(MethodList, RaisingHandlerDoesNotStopTheRun) {
  TMethodList list;
  std::vector<std::string> log;
  // The first handler throws; the second must still run.
  list.Add(MakeMethod(&log, "boom", [](rtl::TObject*) { throw std::runtime_error("fallo"); }));
  list.Add(MakeMethod(&log, "next", [&](rtl::TObject*) { log.push_back("next"); }));
  // Without a handler installed the failure becomes a trace line.
  std::vector<std::string> traces;
  // Trace lines go to the lambda; the throw must show up as exactly one line containing its
  // message.
  SetDebugOutput([&](const std::string& line) { traces.push_back(line); });
  list.Execute();
  SetDebugOutput(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"next"}));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find("fallo"), std::string::npos);
  // With one installed it gets the exception.
  std::string seen;
  // Once an application handler is set it receives the exception, with the list as sender.
  rtl::SetApplicationExceptionHandler([&](rtl::TObject* sender, const std::exception& e) {
    EXPECT_EQ(sender, &list);
    seen = e.what();
  });
  list.Execute();
  rtl::SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(seen, "fallo");
  EXPECT_EQ(log, (std::vector<std::string>{"next", "next"}));
}

TEST(MethodList, IdentityChangeEventsAndPlainMethods) {
  TMethodList list;
  int changes = 0;
  list.OnChange = [&](rtl::TObject* sender) {
    EXPECT_EQ(sender, &list);
    ++changes;
  };
  std::vector<std::string> log;
  Subscriber a{"a", &log, &list, {}}, b{"b", &log, &list, {}};
  EXPECT_EQ(list.Add(a.Handler()), 0);
  EXPECT_EQ(list.Add(MakeMethod(&a, &Subscriber::Plain)), 1);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(list.IndexOf(b.Handler()), -1);             // same code, other data
  EXPECT_EQ(list.IndexOf(MakeMethod(&a, &Subscriber::Plain)), 1);
  EXPECT_EQ(list.Remove(b.Handler()), -1);
  EXPECT_EQ(changes, 2);                                // no change on a miss
  // SetItems replaces handler 0 and counts as a change; the run then calls b's OnEvent and a's
  // Plain, which logs "a()".
  list.SetItems(0, b.Handler());
  EXPECT_EQ(changes, 3);
  list.Execute();
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a()"}));
  // Index 5 is past the two items, so Items raises EListError.
  EXPECT_THROW(list.Items(5), rtl::EListError);
}

TEST(ThreadObjectList, DuplicatesModes) {
  Tagged obj(1);
  {
    // With no mode assigned, duplicates are ignored: adding the same pointer twice keeps one item.
    TThreadObjectList l(false);
    l.Add(&obj);
    l.Add(&obj);
    // Locked holds the lock for its scope and gives access to the inner list; LockList below needs
    // a matching UnlockList.
    TThreadObjectList::Locked locked(l);
    EXPECT_EQ(locked->Count(), 1);
  }
  {
    TThreadObjectList l(false);
    l.Duplicates = rtl::dupAccept;
    l.Add(&obj);
    l.Add(&obj);
    EXPECT_EQ(l.LockList()->Count(), 2);
    l.UnlockList();
  }
  {
    TThreadObjectList l(false);
    l.Duplicates = rtl::dupError;
    l.Add(&obj);
    char expected[64];
    // The message shows the pointer in hex after "$0"; the expected text is built from the same
    // address.
    std::snprintf(expected, sizeof expected, "List does not allow duplicates ($0%lX)",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&obj)));
    try {
      l.Add(&obj);
      FAIL();
    } catch (const rtl::EListError& e) {
      EXPECT_EQ(e.Message(), expected);
    }
  }
}

TEST(ThreadObjectList, OwningListFreesItsItems) {
  int freed = 0;
  {
    TThreadObjectList l(true);
    l.Add(new Tagged(1, &freed));
    l.Add(new Tagged(2, &freed));
    {
      TThreadObjectList::Locked locked(l);
      // Deleting through the locked inner list frees the item too, because the list owns it.
      locked->Delete(0);
    }
    EXPECT_EQ(freed, 1);
  }
  EXPECT_EQ(freed, 2);
}

TEST(ThreadObjectList, ProducersAndAConsumer) {
  TThreadObjectList queue(true);
  constexpr int kPerThread = 300;
  std::vector<std::thread> producers;
  for (int t = 0; t < 3; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) queue.Add(new Tagged(t * kPerThread + i));
    });
  int taken = 0;
  std::vector<bool> seen(3 * kPerThread, false);
  std::thread consumer([&] {
    // taken is only touched by the consumer thread; the consumer keeps relocking until all 900
    // items are taken.
    while (taken < 3 * kPerThread) {
      TThreadObjectList::Locked locked(queue);
      while (locked->Count() > 0) {
        // Each item is read at index 0 and deleted, which frees the Tagged because the queue owns
        // it.
        auto* item = static_cast<Tagged*>(locked->Items(0));
        seen[item->Tag] = true;
        locked->Delete(0);
        ++taken;
      }
    }
  });
  for (auto& p : producers) p.join();
  consumer.join();
  EXPECT_EQ(taken, 3 * kPerThread);
  for (bool s : seen) EXPECT_TRUE(s);
  // Re-entrant: the holder may lock again.
  TThreadObjectList::Locked outer(queue);
  queue.Add(new Tagged(0));
  EXPECT_EQ(outer->Count(), 1);
}

}  // namespace
}  // namespace common
