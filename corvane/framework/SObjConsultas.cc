/*
 * Runs a named query: fields 0 and 1 give the query and its parameter text, the handler copied
 * from the registered instance writes the answer, and the reply is that single field.
 */
#include "corvane/framework/SObjConsultas.h"

namespace xar {

void TSObjConsultas::CopyFromReference(const TServerObject& Reference) {
  TServerObject::CopyFromReference(Reference);
  OnGetValue = dynamic_cast<const TSObjConsultas&>(Reference).OnGetValue;
}

void TSObjConsultas::DoGetValue(const TClientWSocketPtr& aCliente, const std::string& aConsulta,
                                const std::string& aParametros, std::string& aRespuesta) {
  // The handler also gets the requesting client, which the broker sets before Execute.
  if (OnGetValue) OnGetValue(*this, aCliente, aConsulta, aParametros, aRespuesta);
}

void TSObjConsultas::Execute() {
  ResultStatus = 200;
  try {
    const std::string query = RequestBuffer.GetFields(0);
    const std::string parameters = RequestBuffer.GetFields(1);
    std::string answer;
    DoGetValue(Client, query, parameters, answer);
    ResponseBuffer.Rewrite();
    ResponseBuffer.AppendFields({answer});
  } catch (const std::exception&) {
    ResultStatus = 400;
    ResponseBuffer.Rewrite();
    ResponseBuffer.AppendFields({std::string()});
  }
}

}  // namespace xar
