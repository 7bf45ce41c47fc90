// Parameter lists of commands and providers, and their packed form inside a
// variant (docs/formats/packed-params.md).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"

namespace ds {

enum TParamType : std::uint8_t { ptUnknown = 0, ptInput = 1, ptOutput = 2, ptInputOutput = 3, ptResult = 4 };

struct TParam {
  std::string Name;
  Variant Value;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptInput;
  int Size = 0;
  bool IsNull() const { return Value.IsEmpty() || Value.IsNull(); }
  std::string AsString() const { return rtl::VarToStr(Value); }
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams& o);
  TParams& operator=(const TParams& o);

  TParam& CreateParam(TFieldType type, const std::string& name, TParamType paramType);
  // Sets the value of a parameter, creating it (input, type unknown) when missing.
  TParam& Add(const std::string& name, const Variant& value);
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises rtl::EListError outside 0..Count-1.
  TParam& operator[](int i) const;
  TParam* FindParam(const std::string& name) const;
  // Raises EDatabaseError "Parameter '<name>' not found".
  TParam& ParamByName(const std::string& name) const;
  void Clear() { items_.clear(); }
  void Assign(const TParams& o) { *this = o; }
  bool IsEqual(const TParams& o) const;

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

constexpr int kMaxPackedParams = 65536;

// An empty list packs to Unassigned.
Variant PackageParams(const TParams& params);
// Replaces the list's parameters by the packed ones; raises EDatabaseError
// "Invalid packed parameters" for anything of another shape.
void UnpackParams(const Variant& packed, TParams& params);

}  // namespace ds
