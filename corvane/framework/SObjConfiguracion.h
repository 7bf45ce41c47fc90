// TSObjConfiguracion: the server object of function code "CONFIGURACION". The
// request's field 0 is a key; the reply is one field, the value the OnGetValue
// handler gives (empty without a handler). A failure gives status 400 and one
// empty field.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "corvane/framework/RequestBroker.h"

namespace xar {

class TSObjConfiguracion;
using TObjConfiguracionGetValue =
    std::function<void(TSObjConfiguracion& Sender, const std::string& aKey, std::string& aValue)>;

class TSObjConfiguracion : public TServerObject {
 public:
  explicit TSObjConfiguracion(rtl::TComponent* AOwner = nullptr) : TServerObject(AOwner) {}

  std::string ClassName() const override { return "TSObjConfiguracion"; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TSObjConfiguracion>(); }
  void CopyFromReference(const TServerObject& Reference) override;
  void Execute() override;

  TObjConfiguracionGetValue OnGetValue;
  virtual void DoGetValue(const std::string& aKey, std::string& aValue);
};

}  // namespace xar
