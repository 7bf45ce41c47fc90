// A registry of keys and string values, kept in INI-style files.
//
// Each root key is one file in a folder: HKEY_CURRENT_USER in the user's
// folder ($XDG_CONFIG_HOME/<program>, else ~/.config/<program>), the other
// roots in the machine folder (/etc/<program>); <program> is the name the
// process was started with. SetRegistryFolder moves a root elsewhere.
//
//   ; comments and blank lines are kept
//   [SYSTEM\CurrentControlSet\Services\EventLog\Application\srvComun0]
//   EventMessageFile=/opt/corvane/corvane
//
// Key paths use "\" between names; key and value names ignore letter case.
// A key exists when its section or a section of a sub-key exists. Files are
// UTF-8; texts crossing this interface are Windows-1252. A value with blanks
// at either end, or that starts with a double quote, is written in double
// quotes. Every change rewrites the file as a whole under a lock, so several
// processes and threads may share a store.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace os {

using HKEY = uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

class ERegistryException : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// The folder that holds the root key's file. Raises ERegistryException for
// an unknown root key.
std::string RegistryFolder(HKEY rootKey);
// Keeps the root key's file in `folder` from now on; an empty folder brings
// the default back. Safe to call from any thread.
void SetRegistryFolder(HKEY rootKey, const std::string& folder);

// Access to one root key with at most one open key at a time. An object is
// used by one thread at a time; several objects may work on the same store.
class TRegistry {
 public:
  explicit TRegistry(HKEY rootKey = HKEY_CURRENT_USER) : RootKey(rootKey) {}

  HKEY RootKey;

  // Opens `key` (relative to the open key; from the root when it starts
  // with "\" or no key is open). With `canCreate` a missing key is created
  // (and its folder and file when needed). False when the key is missing
  // and may not be created, or the store cannot be written.
  bool OpenKey(const std::string& key, bool canCreate);
  bool OpenKeyReadOnly(const std::string& key) { return OpenKey(key, false); }
  void CloseKey() { currentPath_.clear(); }
  // The open key's path from the root ("" when none is open).
  std::string CurrentPath() const { return currentPath_; }

  bool KeyExists(const std::string& key) const;
  // Removes the key, its values and its sub-keys; false when it did not exist.
  bool DeleteKey(const std::string& key);

  // Values of the open key (of the root when none is open).
  bool ValueExists(const std::string& name) const;
  // The value's text; empty when the value does not exist.
  std::string ReadString(const std::string& name) const;
  // Raises ERegistryException "Failed to set data for '<name>'" when the
  // store cannot be written or a text holds a line break or a NUL.
  void WriteString(const std::string& name, const std::string& value);
  bool DeleteValue(const std::string& name);

 private:
  std::string Resolve(const std::string& key) const;
  std::string currentPath_;
};

}  // namespace os
