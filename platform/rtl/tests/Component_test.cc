/*
 * Tests TComponent ownership and naming. An owner keeps its components in insertion order, frees
 * them when destroyed and finds them by name in any case. Deleting or removing a component takes
 * it off its owner's list, and names must be identifiers unique within one owner regardless of
 * case. Owners and free-notification watchers receive Notification calls, and Probe logs those
 * calls and its own destruction so their order can be checked.
 */
#include "platform/rtl/Component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rtl {
namespace {

// Records notifications and its own destruction.
class Probe : public TComponent {
 public:
  // The name is set only after the base constructor has inserted the component, so the owner's
  // insert notification sees an empty name.
  Probe(TComponent* owner, std::vector<std::string>* log, const std::string& name = "")
      : TComponent(owner), Log(log) {
    SetName(name);
  }
  ~Probe() override { Log->push_back("free " + Name()); }
  std::vector<std::string>* Log;

 protected:
  // The base handler runs first; the log line is the receiver's name, + or - and the other
  // component's name.
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    Log->push_back(Name() + (op == opInsert ? " +" : " -") + c->Name());
  }
};

TEST(Component, OwnerFreesItsComponentsLastFirst) {
  std::vector<std::string> log;
  {
    auto form = std::make_unique<Probe>(nullptr, &log, "frmMain");
    new Probe(form.get(), &log, "cdClientes");
    new Probe(form.get(), &log, "cdOrdenes");
    EXPECT_EQ(form->ComponentCount(), 2);
    EXPECT_EQ(form->Components(1)->Name(), "cdOrdenes");
    // Lookup ignores case.
    EXPECT_EQ(form->FindComponent("CDCLIENTES"), form->Components(0));
    EXPECT_EQ(form->FindComponent("nada"), nullptr);
    EXPECT_EQ(form->Components(1)->ComponentIndex(), 1);
    EXPECT_EQ(form->Components(0)->Owner(), form.get());
    log.clear();
  }
  // The owner's own destructor body runs first, then its components go.
  EXPECT_EQ(log, (std::vector<std::string>{"free frmMain", "free cdOrdenes", "free cdClientes"}));
}

TEST(Component, DeletingAnOwnedComponentLeavesItsOwner) {
  std::vector<std::string> log;
  TComponent owner(nullptr);
  auto* p = new Probe(&owner, &log, "a");
  // Deleting an owned component takes it off the owner's list, so the owner will not free it a
  // second time.
  delete p;
  EXPECT_EQ(owner.ComponentCount(), 0);
  auto* q = new Probe(&owner, &log, "b");
  // RemoveComponent detaches q without freeing it, leaving the caller responsible; InsertComponent
  // then makes other its owner and the one that frees it.
  owner.RemoveComponent(q);
  std::unique_ptr<Probe> held(q);
  EXPECT_EQ(q->Owner(), nullptr);
  EXPECT_EQ(owner.ComponentCount(), 0);
  TComponent other(nullptr);
  other.InsertComponent(held.release());
  EXPECT_EQ(other.FindComponent("b"), q);
}

TEST(Component, NamesAreValidatedAndUnique) {
  TComponent owner(nullptr);
  TComponent a(nullptr);
  const struct {
    const char* name;
    bool valid;
  } rows[] = {{"prClientes", true}, {"_x1", true}, {"", true}, {"1abc", false}, {"a-b", false}, {"a b", false}};
  for (const auto& r : rows) {
    if (r.valid) {
      EXPECT_NO_THROW(a.SetName(r.name)) << r.name;
    } else {
      try {
        a.SetName(r.name);
        FAIL() << r.name;
      } catch (const EComponentError& e) {
        EXPECT_EQ(e.Message(), std::string("'") + r.name + "' is not a valid component name");
      }
    }
  }
  auto* x = new TComponent(&owner);
  x->SetName("quClientes");
  auto* y = new TComponent(&owner);
  try {
    // Uniqueness ignores case, and the message quotes the rejected name as given.
    y->SetName("QUCLIENTES");
    FAIL();
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message(), "A component named QUCLIENTES already exists");
  }
  x->SetName("QUClientes");  // a change of case of its own name is allowed
  EXPECT_EQ(owner.FindComponent("quclientes"), x);
}

TEST(Component, FreeNotificationTellsTheWatcher) {
  std::vector<std::string> log;
  Probe watcher(nullptr, &log, "watcher");
  {
    Probe watched(nullptr, &log, "watched");
    // When watched is freed its destructor body logs first, then the watcher gets a remove
    // notification.
    watched.FreeNotification(&watcher);
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"free watched", "watcher -watched"}));
}

TEST(Component, OwnerHearsInsertAndRemove) {
  std::vector<std::string> log;
  Probe owner(nullptr, &log, "owner");
  auto* c = new Probe(&owner, &log, "");
  c->SetName("child");
  delete c;
  // The insert arrives with an empty name because SetName comes after construction; the remove
  // arrives after the child's destructor body has run.
  EXPECT_EQ(log, (std::vector<std::string>{"owner +", "free child", "owner -child"}));
}

// An owner of many components (a service form holds hundreds) finds each by
// name in any case however it came, was renamed or went.
TEST(Component, ManyComponentsAreFoundThroughEveryChange) {
  TComponent form(nullptr);
  std::vector<TComponent*> made;
  for (int i = 0; i < 40; ++i) {
    auto* c = new TComponent(&form);
    c->SetName("prTabla" + std::to_string(i));
    made.push_back(c);
  }
  auto* unnamed = new TComponent(&form);
  TComponent outside(nullptr);
  auto* moved = new TComponent(&outside);
  moved->SetName("cdMovido");
  // Inserting moved into form takes it away from outside, whose lookup then fails.
  form.InsertComponent(moved);

  made[3]->SetName("prRenombrado");
  made[4]->SetName("PRTABLA4");  // only its case
  delete made[5];
  std::unique_ptr<TComponent> given(made[6]);
  // Afterwards made[3] is renamed, made[4] has only its case changed, made[5] is freed and made[6]
  // is detached but still alive.
  form.RemoveComponent(made[6]);

  const struct {
    const char* name;
    TComponent* found;
  } rows[] = {{"prtabla0", made[0]},        {"PRTABLA39", made[39]},   {"prTabla3", nullptr},
              {"PRRENOMBRADO", made[3]},    {"prtabla4", made[4]},     {"prTabla5", nullptr},
              {"prTabla6", nullptr},        {"cdmovido", moved},       {"prTabla40", nullptr},
              {"", nullptr},                {"prTabla1 ", nullptr},    {"prTabla", nullptr}};
  for (const auto& r : rows) EXPECT_EQ(form.FindComponent(r.name), r.found) << r.name;
  EXPECT_EQ(outside.FindComponent("cdMovido"), nullptr);
  // 40 named + unnamed + moved = 42, less the freed made[5] and the detached made[6], gives 40.
  EXPECT_EQ(form.ComponentCount(), 40);

  // A freed name can be taken again; a taken one, in any case, cannot.
  auto* again = new TComponent(&form);
  again->SetName("PRTABLA3");
  EXPECT_EQ(form.FindComponent("prTabla3"), again);
  // Taking a name already used by another component raises, even in a different case.
  EXPECT_THROW(unnamed->SetName("prrenombrado"), EComponentError);
  form.InsertComponent(given.release());
  EXPECT_EQ(form.FindComponent("PRTABLA6"), made[6]);
  TComponent twin(nullptr);
  twin.SetName("prtabla6");
  // Inserting a component whose name clashes, ignoring case, with one already owned raises.
  EXPECT_THROW(form.InsertComponent(&twin), EComponentError);
}

}  // namespace
}  // namespace rtl
