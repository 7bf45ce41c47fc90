// Lists of field names ("OrdenTipo;OrdenNro") read in place: the same names
// as ds::SplitFieldNames gives (each trimmed, empty ones left out) without a
// vector and a string per name, for the paths every key search takes.
#pragma once

#include <string_view>

namespace xar {

// Calls Each(name) for every name in turn while it answers true.
template <class F>
void ForEachFieldName(std::string_view names, F each) {
  std::size_t start = 0;
  while (start <= names.size()) {
    std::size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::size_t b = start, e = end;
    while (b < e && static_cast<unsigned char>(names[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(names[e - 1]) <= ' ') --e;
    if (b < e && !each(names.substr(b, e - b))) return;
    start = end + 1;
  }
}

inline int CountFieldNames(std::string_view names) {
  int n = 0;
  ForEachFieldName(names, [&n](std::string_view) { return ++n > 0; });
  return n;
}

}  // namespace xar
