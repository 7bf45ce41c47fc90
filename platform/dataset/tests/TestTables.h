// Small tables shared by the dataset tests.
#pragma once

#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"

namespace ds::testing {

// ID integer (in key), NOMBRE string(20), IMPORTE float, FECHA date.
inline void DefinePeople(TDataSet& d) {
  d.FieldDefs.Clear();
  d.FieldDefs.Add("ID", ftInteger, 0, true);
  d.FieldDefs.Add("NOMBRE", ftString, 20);
  d.FieldDefs.Add("IMPORTE", ftFloat);
  d.FieldDefs.Add("FECHA", ftDate);
}

struct Person {
  int id;
  std::string nombre;
  double importe;
};

inline void FillPeople(TDataSet& d, const std::vector<Person>& rows) {
  for (const auto& p : rows) d.AppendRecord({p.id, p.nombre, p.importe});
}

// The values of one field over the visible records, in cursor order.
inline std::vector<std::string> Column(TDataSet& d, const std::string& field) {
  std::vector<std::string> out;
  auto keep = d.GetBookmark();
  for (d.First(); !d.Eof(); d.Next()) out.push_back(d.FieldByName(field)->AsString());
  if (d.BookmarkValid(keep)) d.GotoBookmark(keep);
  return out;
}

}  // namespace ds::testing
