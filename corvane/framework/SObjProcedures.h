// TSObjProcedures: the server object of function code "PROCEDURES". Its
// request and reply are TXARMWBuffer records; the OnRequest handler works on
// them (the program dispatches to the named procedures). A failure gives
// status 400 and one field with the exception's message.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "corvane/framework/MWBuffer.h"
#include "corvane/framework/RequestBroker.h"

namespace xar {

// A record buffer with typed access to the fields of the current record.
// Setting a field replaces its bytes in place. Errors: "Invalid field index"
// for a negative index, "Invalid field index (non existant field)" for a field
// the record does not have, "Can't expand buffer to write data" past MaxSize.
class TXARMWBuffer : public TMWBuffer {
 public:
  std::string GetFieldAsString(int Index) const;
  void SetFieldAsString(int Index, const std::string& Value);
  // Strict integer conversion.
  int GetFieldAsInteger(int Index) const;
  void SetFieldAsInteger(int Index, int Value);
  // The process's decimal separator.
  double GetFieldAsFloat(int Index) const;
  void SetFieldAsFloat(int Index, double Value);
};

class TSObjProcedures : public TServerObject {
 public:
  explicit TSObjProcedures(rtl::TComponent* AOwner = nullptr) : TServerObject(AOwner) {}

  std::string ClassName() const override { return "TSObjProcedures"; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TSObjProcedures>(); }
  void CopyFromReference(const TServerObject& Reference) override;
  void Execute() override;

  std::function<void(TSObjProcedures& Sender)> OnRequest;
  virtual void DoRequest();

  // The request record and the reply the handler writes.
  TXARMWBuffer Request;
  TXARMWBuffer Reply;
};

}  // namespace xar
