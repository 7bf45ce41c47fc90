// A database table of the unit tests: Clave (the key) and Valor.
#pragma once

#include <memory>
#include <string>

#include "platform/dataset/ClientDataSet.h"

namespace corvane::testsupport {

inline std::unique_ptr<ds::TClientDataSet> NewKeyValueTable(const std::string& Name) {
  auto t = std::make_unique<ds::TClientDataSet>();
  t->Name = Name;
  t->FieldDefs.Add("Clave", ds::ftString, 20).ProviderFlags = ds::pfInKey | ds::pfInWhere | ds::pfInUpdate;
  t->FieldDefs.Add("Valor", ds::ftString, 40);
  t->CreateDataSet();
  return t;
}

}  // namespace corvane::testsupport
