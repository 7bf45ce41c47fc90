// Lookup of components by a path of owner name and component name, the
// process's global components, and unique component names.
//
// Thread safety: the global list has its own lock; components themselves
// belong to one thread (see rtl::TComponent).
#pragma once

#include <functional>
#include <string>

#include "platform/rtl/Component.h"

namespace xar {

// Global components (the program's forms and data modules), found by name in
// any letter case. A component is listed until it is removed again; remove it
// before it is destroyed.
void RegisterGlobalComponent(rtl::TComponent* Component);
void UnregisterGlobalComponent(rtl::TComponent* Component);
rtl::TComponent* FindGlobalComponent(const std::string& Name);

// Where a program with a main window looks for its child windows by name;
// none by default.
using TChildWindowFinder = std::function<rtl::TComponent*(const std::string& Name)>;
void SetChildWindowFinder(TChildWindowFinder Finder);

// Without ".": the global component of that name. With one: the part before
// the first "." names the owner (a global component, else a child window of
// the main window) and the rest a component it owns. Nil when there is none.
rtl::TComponent* FindComponentByPath(const std::string& Path);

// The client id of a dataset: "<owner name>.<name>", or its name when it has
// no owner.
std::string ClientIdOf(const rtl::TComponent& DataSet);

// Base followed by 1, 2, 3, ...: the first name that no component of Owner
// has (names are unique regardless of letter case).
std::string UniqueComponentName(const rtl::TComponent* Owner, const std::string& Base);

}  // namespace xar
