/*
 * Gives a record buffer typed access to the fields of its current record, and runs a server object
 * that hands that record to a handler. Execute loads the request bytes into Request, empties
 * Reply, calls OnRequest through DoRequest and copies Reply into the response buffer. Every typed
 * setter goes through SetFieldAsString, which escapes the text and puts it over the field's old
 * bytes.
 */
#include "corvane/framework/SObjProcedures.h"

#include "platform/rtl/SysUtils.h"

namespace xar {

std::string TXARMWBuffer::GetFieldAsString(int Index) const { return GetFields(Index); }

void TXARMWBuffer::SetFieldAsString(int Index, const std::string& Value) {
  if (Index < 0) throw EMWBufferException("Invalid field index");
  std::size_t begin = 0, end = 0;
  if (!FieldRange(Index, begin, end)) throw EMWBufferException("Invalid field index (non existant field)");
  std::string escaped;
  EscapeTo(escaped, Value);
  // The check uses the size after the swap: with 100 bytes held, a 10-byte field replaced by 25
  // escaped bytes gives 115, which must not pass MaxSize or the buffer is left unchanged.
  if (DataBufferCount() - (end - begin) + escaped.size() > MaxSize)
    throw EMWBufferException("Can't expand buffer to write data");
  MutableData().replace(begin, end - begin, escaped);
}

int TXARMWBuffer::GetFieldAsInteger(int Index) const { return rtl::StrToInt(GetFields(Index)); }
void TXARMWBuffer::SetFieldAsInteger(int Index, int Value) { SetFieldAsString(Index, std::to_string(Value)); }
double TXARMWBuffer::GetFieldAsFloat(int Index) const { return rtl::StrToFloat(GetFields(Index)); }
void TXARMWBuffer::SetFieldAsFloat(int Index, double Value) { SetFieldAsString(Index, rtl::FloatToStr(Value)); }

void TSObjProcedures::CopyFromReference(const TServerObject& Reference) {
  TServerObject::CopyFromReference(Reference);
  // A reference of another class makes dynamic_cast on a reference throw std::bad_cast.
  OnRequest = dynamic_cast<const TSObjProcedures&>(Reference).OnRequest;
}

void TSObjProcedures::DoRequest() {
  if (OnRequest) OnRequest(*this);
}

void TSObjProcedures::Execute() {
  ResultStatus = 200;
  Request.SetDataBuffer(RequestBuffer.DataBuffer());
  Reply.Rewrite();
  try {
    DoRequest();
    ResponseBuffer.SetDataBuffer(Reply.DataBuffer());
  } catch (const std::exception& E) {
    // Any std::exception from the handler drops whatever Reply held: the response is only the
    // message field, with status 400.
    ResultStatus = 400;
    ResponseBuffer.Rewrite();
    ResponseBuffer.AppendFields({std::string(E.what())});
  }
}

}  // namespace xar
