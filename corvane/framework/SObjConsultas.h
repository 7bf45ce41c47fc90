// TSObjConsultas: the server object of function code "CONSULTAS". The
// request's field 0 names a query and field 1 holds its parameter text; the
// reply is one field, the answer of the OnGetValue handler. A failure gives
// status 400 and one empty field.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "corvane/framework/RequestBroker.h"

namespace xar {

class TSObjConsultas;
using TObjConsultasGetValue =
    std::function<void(TSObjConsultas& Sender, const TClientWSocketPtr& aCliente, const std::string& aConsulta,
                       const std::string& aParametros, std::string& aRespuesta)>;

class TSObjConsultas : public TServerObject {
 public:
  explicit TSObjConsultas(rtl::TComponent* AOwner = nullptr) : TServerObject(AOwner) {}

  std::string ClassName() const override { return "TSObjConsultas"; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TSObjConsultas>(); }
  void CopyFromReference(const TServerObject& Reference) override;
  void Execute() override;

  TObjConsultasGetValue OnGetValue;
  virtual void DoGetValue(const TClientWSocketPtr& aCliente, const std::string& aConsulta,
                          const std::string& aParametros, std::string& aRespuesta);
};

}  // namespace xar
