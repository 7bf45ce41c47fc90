/*
 * Answers a configuration lookup: field 0 of the request is the key, the handler copied from the
 * registered instance fills the value, and the reply is that single field.
 */
#include "corvane/framework/SObjConfiguracion.h"

namespace xar {

void TSObjConfiguracion::CopyFromReference(const TServerObject& Reference) {
  TServerObject::CopyFromReference(Reference);
  // The cast throws std::bad_cast if Reference is of another class.
  OnGetValue = dynamic_cast<const TSObjConfiguracion&>(Reference).OnGetValue;
}

void TSObjConfiguracion::DoGetValue(const std::string& aKey, std::string& aValue) {
  if (OnGetValue) OnGetValue(*this, aKey, aValue);
}

void TSObjConfiguracion::Execute() {
  ResultStatus = 200;
  try {
    const std::string key = RequestBuffer.GetFields(0);
    std::string value;
    DoGetValue(key, value);
    ResponseBuffer.Rewrite();
    ResponseBuffer.AppendFields({value});
  } catch (const std::exception&) {
    ResultStatus = 400;
    ResponseBuffer.Rewrite();
    ResponseBuffer.AppendFields({std::string()});
  }
}

}  // namespace xar
