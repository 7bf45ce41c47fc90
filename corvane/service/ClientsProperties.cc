#include "corvane/service/ClientsProperties.h"

#include <strings.h>

#include <fstream>
#include <iterator>

#include "platform/os/FileIO.h"

namespace corvane {

namespace {

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

std::vector<std::string> SplitItems(const std::string& v) {
  std::vector<std::string> items;
  if (v.empty()) return items;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = v.find(',', start);
    items.push_back(Trim(v.substr(start, p == std::string::npos ? std::string::npos : p - start)));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return items;
}

}  // namespace

bool TClientProperties::TLess::operator()(const std::string& a, const std::string& b) const {
  return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

void TClientProperties::Load(const std::string& FileName) {
  fileName_ = FileName;
  lines_.clear();
  std::ifstream in(FileName, std::ios::binary);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty()) continue;
    const std::size_t eq = line.find('=');
    const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
    // A duplicate name is ignored: the first line holds.
    if (lines_.count(name)) continue;
    lines_[name] = {name, eq == std::string::npos ? std::vector<std::string>{} : SplitItems(line.substr(eq + 1))};
  }
}

void TClientProperties::StartupPass() {
  for (auto& [key, line] : lines_) {
    auto& items = line.second;
    if (items.size() > kPropSucio && ::strcasecmp(items[kPropSucio].c_str(), "True") == 0) {
      items[kPropBloqueado] = "True";
      items[kPropSucio] = "False";
    }
  }
}

std::string TClientProperties::Get(const std::string& DataSet, int Index, const std::string& Default) const {
  auto it = lines_.find(DataSet);
  if (it == lines_.end() || Index < 0) return Default;
  const auto& items = it->second.second;
  if (static_cast<std::size_t>(Index) >= items.size() || items[Index].empty()) return Default;
  return items[Index];
}

bool TClientProperties::Set(const std::string& DataSet, int Index, bool Value) {
  auto it = lines_.find(DataSet);
  if (it == lines_.end()) it = lines_.emplace(DataSet, std::make_pair(DataSet, std::vector<std::string>{})).first;
  auto& items = it->second.second;
  if (items.size() <= static_cast<std::size_t>(Index)) items.resize(Index + 1);
  items[Index] = Value ? "True" : "False";
  if (!fileName_.empty()) os::ReplaceFileBytes(fileName_, Text());
  return true;
}

std::string TClientProperties::Text() const {
  std::string out;
  for (const auto& [key, line] : lines_) {
    out += line.first + "=";
    for (std::size_t i = 0; i < line.second.size(); ++i) out += (i ? "," : "") + line.second[i];
    out += "\r\n";
  }
  return out;
}

}  // namespace corvane
