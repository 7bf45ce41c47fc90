/*
 * Turns the parameter texts of the direct data queries into typed arguments and runs them on the
 * ADO module, answering each result as text. Each Parse function only reads its text and fills a
 * struct; each Run function parses, calls one TdmComunADO method and converts its answer, data
 * packet bytes or a count in decimal.
 */
#include "corvane/service/StoredProceduresUtils.h"

#include "common/StrTools.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// Answers the first ';' item and cuts it off Rest.
std::string Next(std::string& Rest) { return common::GetParam(";", Rest, 0); }

int WholeNumber(const std::string& Text) { return rtl::StrToIntDef(Text, 0); }

}  // namespace

TGetDataArgs ParseGetData(const std::string& Params) {
  std::string rest = Params;
  TGetDataArgs a;
  a.Table = Next(rest);
  a.Fields = Next(rest);
  a.Condition = Next(rest);
  a.Order = Next(rest);
  a.PageNumber = WholeNumber(Next(rest));
  // Rows per page takes everything left: "T;a,b;x>1;a;2;50" gives page 2 and 50 rows, and "T;a"
  // leaves condition and order empty and both numbers 0.
  a.RowsPerPage = WholeNumber(rest);
  return a;
}

TDeleteDataArgs ParseDeleteData(const std::string& Params) {
  std::string rest = Params;
  TDeleteDataArgs a;
  a.Table = Next(rest);
  // The condition takes the whole rest, so a ';' inside it survives.
  a.Condition = rest;
  return a;
}

TUpdateDataArgs ParseUpdateData(const std::string& Params) {
  std::string rest = Params;
  TUpdateDataArgs a;
  a.Table = Next(rest);
  // The same text is read twice: once for the field definitions and once as a dataset for the
  // record's values.
  const ds::TDataPacket packet = ds::ReadDataPacket(rest);
  ds::TClientDataSet record;
  record.SetData(rest);
  record.First();
  for (const ds::TFieldDef& def : packet.fields) {
    ds::TField* f = record.FieldByName(def.Name);
    ds::TParams& list = def.Required ? a.Keys : a.Values;
    ds::TParam& p = list.CreateParam(def.DataType, def.Name, ds::ptInput);
    p.Size = def.Size;
    // An empty packet gives every parameter a Null value.
    p.Value = record.Eof() ? rtl::Variant::Null() : f->Value();
  }
  return a;
}

TUpdateComitenArgs ParseUpdateComiten(const std::string& Params) {
  TUpdateComitenArgs a;
  // Positional characters: "AB10<rows>" gives OriginRule 'A', KeyRule 'B', ReportCuit true,
  // MixedPlacement false and Rows "<rows>".
  if (Params.size() > 0) a.OriginRule = Params[0];
  if (Params.size() > 1) a.KeyRule = Params[1];
  a.ReportCuit = Params.size() > 2 && Params[2] == '1';
  a.MixedPlacement = Params.size() > 3 && Params[3] == '1';
  if (Params.size() > 4) a.Rows = Params.substr(4);
  return a;
}

rtl::Variant TextToBytes(const std::string& Text) {
  // An empty text gives an Unassigned Variant, not an empty byte array.
  if (Text.empty()) return rtl::Variant();
  return rtl::Variant::FromBytes(Text);
}

std::string BytesToText(const rtl::Variant& Bytes) { return ds::VariantToPacket(Bytes); }

std::string RunGetData(TdmComunADO& Module, const std::string& Params) {
  TGetDataArgs a = ParseGetData(Params);
  // The module takes rows per page before the page number, the reverse of the text's order.
  return BytesToText(Module.GetData(a.Table, a.Fields, a.RowsPerPage, a.PageNumber, a.Order, a.Condition));
}

std::string RunDeleteData(TdmComunADO& Module, const std::string& Params) {
  TDeleteDataArgs a = ParseDeleteData(Params);
  return std::to_string(Module.DeleteData(a.Table, a.Condition));
}

std::string RunUpdateData(TdmComunADO& Module, const std::string& Params) {
  TUpdateDataArgs a = ParseUpdateData(Params);
  return std::to_string(Module.UpdateData(a.Table, a.Keys, a.Values));
}

std::string RunUpdateComiten(TdmComunADO& Module, const std::string& Params) {
  TUpdateComitenArgs a = ParseUpdateComiten(Params);
  ds::TClientDataSet rows;
  rows.SetData(a.Rows);
  std::string result;
  return Module.UpdateComitentes(a.OriginRule, a.KeyRule, result, rows, a.MixedPlacement, a.ReportCuit);
}

}  // namespace corvane
