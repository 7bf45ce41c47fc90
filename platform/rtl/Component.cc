#include "platform/rtl/Component.h"

#include <algorithm>
#include <cstdint>

#include "platform/rtl/SysUtils.h"

namespace rtl {

namespace {
// Below this many components a scan of the names is as quick as the hash.
constexpr std::size_t kIndexFrom = 16;

unsigned char Upper(char c) {
  return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
}
}  // namespace

std::size_t TComponent::NameHash::operator()(std::string_view s) const {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : s) h = (h ^ Upper(c)) * 1099511628211ull;
  return static_cast<std::size_t>(h);
}

bool TComponent::NameEqual::operator()(std::string_view a, std::string_view b) const { return SameText(a, b); }

bool IsValidIdent(std::string_view ident) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (ident.empty() || !alpha(ident[0])) return false;
  for (char c : ident)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  // Tell the components that asked; each removes itself from our list.
  while (!FFreeNotifies.empty()) {
    TComponent* c = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    c->FFreeNotifies.erase(std::remove(c->FFreeNotifies.begin(), c->FFreeNotifies.end(), this),
                           c->FFreeNotifies.end());
    c->Notification(this, opRemove);
  }
  // Free the owned components, last first.
  while (!FComponents.empty()) {
    std::unique_ptr<TComponent> c = Remove(FComponents.back().get());
    c.reset();
  }
  if (FOwner) {
    std::unique_ptr<TComponent> self = FOwner->Remove(this);
    (void)self.release();  // this object is already being destroyed
  }
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) ListIndexError(index);
  return FComponents[index].get();
}

int TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  for (int i = 0; i < FOwner->ComponentCount(); ++i)
    if (FOwner->FComponents[i].get() == this) return i;
  return -1;
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  if (FIndex) {
    auto it = FIndex->find(name);
    return it == FIndex->end() ? nullptr : it->second;
  }
  for (const auto& c : FComponents)
    if (SameText(c->FName, name)) return c.get();
  return nullptr;
}

void TComponent::ValidateRename(TComponent* c, const std::string& curName, const std::string& newName) const {
  if (c && !SameText(curName, newName) && FindComponent(newName))
    throw EComponentError("A component named " + newName + " already exists");
}

void TComponent::SetName(const std::string& newName) {
  if (FName == newName) return;
  if (!newName.empty() && !IsValidIdent(newName))
    throw EComponentError("'" + newName + "' is not a valid component name");
  if (FOwner) FOwner->ValidateRename(this, FName, newName);
  if (FOwner) FOwner->ForgetComponentName(this);
  FName = newName;
  if (FOwner) FOwner->NoteComponentName(this);
}

void TComponent::InsertComponent(TComponent* c) {
  if (!c || c->FOwner == this) return;
  if (!c->FName.empty()) ValidateRename(c, std::string(), c->FName);
  std::unique_ptr<TComponent> held;
  if (c->FOwner) held = c->FOwner->Remove(c);
  Insert(c);
  (void)held.release();  // now held by this owner's list
  Notification(c, opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
  if (!c || c->FOwner != this) return;
  std::unique_ptr<TComponent> held = Remove(c);
  (void)held.release();  // the caller holds it now
}

void TComponent::Insert(TComponent* c) {
  FComponents.emplace_back(c);
  c->FOwner = this;
  if (FIndex) {
    NoteComponentName(c);
  } else if (FComponents.size() >= kIndexFrom) {
    FIndex = std::make_unique<NameIndex>();
    for (const auto& k : FComponents) NoteComponentName(k.get());
  }
}

void TComponent::NoteComponentName(TComponent* c) {
  if (FIndex && !c->FName.empty()) FIndex->emplace(c->FName, c);
}

void TComponent::ForgetComponentName(TComponent* c) {
  if (!FIndex || c->FName.empty()) return;
  auto it = FIndex->find(std::string_view(c->FName));
  if (it != FIndex->end() && it->second == c) FIndex->erase(it);
}

std::unique_ptr<TComponent> TComponent::Remove(TComponent* c) {
  for (auto it = FComponents.begin(); it != FComponents.end(); ++it) {
    if (it->get() == c) {
      std::unique_ptr<TComponent> out = std::move(*it);
      ForgetComponentName(c);
      FComponents.erase(it);
      c->FOwner = nullptr;
      if (!FDestroying) Notification(c, opRemove);
      return out;
    }
  }
  return nullptr;
}

void TComponent::FreeNotification(TComponent* c) {
  if (!c || c == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), c) == FFreeNotifies.end()) FFreeNotifies.push_back(c);
  if (std::find(c->FFreeNotifies.begin(), c->FFreeNotifies.end(), this) == c->FFreeNotifies.end())
    c->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* c) {
  if (!c) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), c), FFreeNotifies.end());
  c->FFreeNotifies.erase(std::remove(c->FFreeNotifies.begin(), c->FFreeNotifies.end(), this),
                         c->FFreeNotifies.end());
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // Pass the news down to the owned components, as the class library does.
  for (const auto& c : FComponents)
    if (c.get() != AComponent) c->Notification(AComponent, Operation);
}

}  // namespace rtl
