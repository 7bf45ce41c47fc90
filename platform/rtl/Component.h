// TComponent: objects composed by owner and name.
//
// A component created with an owner belongs to it from its constructor on
// (create it with `new TX(owner)`; the owner's list holds it in a
// std::unique_ptr); the owner frees its components, last first, when it is
// destroyed. A component without an owner is held by its creator, normally in
// a std::unique_ptr. Destroying a component removes it from its owner and
// tells every component that asked for it (FreeNotification) through
// Notification(component, opRemove). Not thread-safe: a component tree
// belongs to one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/rtl/Classes.h"

namespace rtl {

enum TOperation { opInsert, opRemove };

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // Empty, or a letter or "_" followed by letters, digits and "_"; unique
  // among the owner's components regardless of case. Raises EComponentError
  // "'<name>' is not a valid component name" or
  // "A component named <name> already exists".
  virtual void SetName(const std::string& newName);

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const;
  int ComponentIndex() const;
  // The owned component of that name (case-insensitive), or nullptr. An
  // owner of many components finds it through a hash of the names.
  TComponent* FindComponent(std::string_view name) const;

  // Takes ownership of `c` (removing it from its former owner).
  void InsertComponent(TComponent* c);
  // Gives up ownership of `c`; the caller now holds it.
  void RemoveComponent(TComponent* c);

  // Asks that `c` be told, through Notification(this, opRemove), when this
  // component is destroyed (and the other way round).
  void FreeNotification(TComponent* c);
  void RemoveFreeNotification(TComponent* c);

  // True while the destructor runs (the class library's csDestroying).
  bool Destroying() const { return FDestroying; }

  int Tag = 0;

 protected:
  // Called on the owner when a component is inserted or removed, and on
  // components that asked for free notification.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  void ValidateRename(TComponent* c, const std::string& curName, const std::string& newName) const;

 private:
  void Insert(TComponent* c);
  std::unique_ptr<TComponent> Remove(TComponent* c);
  void NoteComponentName(TComponent* c);
  void ForgetComponentName(TComponent* c);

  // Names in any letter case.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const;
  };
  struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using NameIndex = std::unordered_map<std::string, TComponent*, NameHash, NameEqual>;

  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<std::unique_ptr<TComponent>> FComponents;
  // The named components by name, kept from kIndexFrom components on.
  std::unique_ptr<NameIndex> FIndex;
  std::vector<TComponent*> FFreeNotifies;
  bool FDestroying = false;
};

bool IsValidIdent(std::string_view ident);

}  // namespace rtl
