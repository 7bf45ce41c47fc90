#include "corvane/deploy/CarriedSchema.h"

#include <strings.h>

namespace deploy {

const TCarriedTable* TCarriedSchema::FindTable(const std::string& name) const {
  for (const auto& t : Tablas)
    if (::strcasecmp(t.Nombre.c_str(), name.c_str()) == 0) return &t;
  return nullptr;
}

const TCarriedSchema& CarriedSchema() {
  static const TCarriedSchema schema;
  return schema;
}

}  // namespace deploy
