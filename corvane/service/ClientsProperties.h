// ClientsProperties.dat: one line per cache dataset, "name=blocked,dirty"
// with "True" or "False" for each flag. Names are compared without regard to
// letter case; a missing or blank item reads as False. The file is rewritten
// whole (through a temporary file) after every change.
//
// Threads: one thread (the service thread) uses a list at a time.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace corvane {

inline constexpr int kPropBloqueado = 0;
inline constexpr int kPropSucio = 1;

class TClientProperties {
 public:
  // Reads FileName when it exists (a line without "=" is kept as a name
  // with no items); later changes are saved there.
  void Load(const std::string& FileName);
  // Every line whose dirty flag is True becomes blocked True, dirty False.
  // Nothing is written until the next change.
  void StartupPass();
  // The item as text ("True"/"False"/...), or Default when the line or the
  // item is missing or blank.
  std::string Get(const std::string& DataSet, int Index, const std::string& Default) const;
  // Sets the item to "True" or "False" and rewrites the file; answers true.
  // Raises rtl::EFCreateError when the file cannot be written.
  bool Set(const std::string& DataSet, int Index, bool Value);
  // The file's text as it would be written.
  std::string Text() const;

 private:
  struct TLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  // name (as first written) and items, by upper-cased name.
  std::map<std::string, std::pair<std::string, std::vector<std::string>>, TLess> lines_;
  std::string fileName_;
};

}  // namespace corvane
