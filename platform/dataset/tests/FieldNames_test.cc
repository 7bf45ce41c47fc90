/*
 * Checks that ForEachFieldName, SplitFieldNames and CountFieldNames read the same names from one
 * semicolon-separated list. Names are trimmed, and empty entries are dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"

namespace ds {
namespace {

// Collects every name ForEachFieldName reports; returning true from the callback keeps the walk
// going.
std::vector<std::string> Names(std::string_view list) {
  std::vector<std::string> out;
  ForEachFieldName(list, [&out](std::string_view n) {
    out.emplace_back(n);
    return true;
  });
  return out;
}

// The names a key list stands for: trimmed, empty ones left out, as the
// dataset's own split reads them.
TEST(FieldNames, ReadsTheSameNamesAsTheDataSetsSplit) {
  struct Case {
    std::string list;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {";", {}},
      {"OrdenNro", {"OrdenNro"}},
      {"OrdenTipo;OrdenNro", {"OrdenTipo", "OrdenNro"}},
      {" OrdenTipo ;\tOrdenNro ", {"OrdenTipo", "OrdenNro"}},
      {"A;;B;", {"A", "B"}},
      {";A", {"A"}},
      {"Nombre Largo;B", {"Nombre Largo", "B"}},
  };
  // Spaces inside a name are kept; only leading and trailing blanks and tabs are removed.
  for (const Case& c : cases) {
    EXPECT_EQ(Names(c.list), c.names) << c.list;
    EXPECT_EQ(SplitFieldNames(c.list), c.names) << c.list;
    EXPECT_EQ(CountFieldNames(c.list), static_cast<int>(c.names.size())) << c.list;
  }
}

TEST(FieldNames, StopsWhenTheCallerDoes) {
  std::vector<std::string> seen;
  // After B the size reaches 2 and the callback returns false, so C is never visited.
  ForEachFieldName("A;B;C", [&seen](std::string_view n) {
    seen.emplace_back(n);
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace ds
