// The parameter texts of the direct data queries (GET_DATA, DELETE_DATA,
// UPDATE_DATA, UPDATE_COMITEN_XML, UPDATE_COMITEN_VARIANT): items cut off
// the front at each ";" (the last one takes the rest, a missing one is
// empty), and the calls of the ADO module they make.
#pragma once

#include <string>

#include "corvane/datamodules/ModuloComunADO.h"
#include "platform/dataset/Params.h"
#include "platform/rtl/Variant.h"

namespace corvane {

struct TGetDataArgs {
  std::string Table, Fields, Condition, Order;
  int PageNumber = 0;   // 0 when not a whole number
  int RowsPerPage = 0;  // 0 when not a whole number
};
TGetDataArgs ParseGetData(const std::string& Params);

struct TDeleteDataArgs {
  std::string Table, Condition;
};
TDeleteDataArgs ParseDeleteData(const std::string& Params);

// Item 1 the table; the rest a one-record data packet whose required fields
// become Keys and the others Values (name, type, size and the record's value).
struct TUpdateDataArgs {
  std::string Table;
  ds::TParams Keys, Values;
};
TUpdateDataArgs ParseUpdateData(const std::string& Params);

// Characters 1 and 2 (a blank when missing), "1" at 3 and 4 for the flags,
// the rows' packet from 5 on.
struct TUpdateComitenArgs {
  char OriginRule = ' ';
  char KeyRule = ' ';
  bool ReportCuit = false;
  bool MixedPlacement = false;
  std::string Rows;
};
TUpdateComitenArgs ParseUpdateComiten(const std::string& Params);

// A text's bytes as a byte array from 0 (an empty text: Unassigned), and back.
rtl::Variant TextToBytes(const std::string& Text);
std::string BytesToText(const rtl::Variant& Bytes);

// The answers of the queries, as texts.
// The selected rows' data packet bytes.
std::string RunGetData(TdmComunADO& Module, const std::string& Params);
// The rows deleted / changed, in decimal.
std::string RunDeleteData(TdmComunADO& Module, const std::string& Params);
std::string RunUpdateData(TdmComunADO& Module, const std::string& Params);
// The result letters. The rows come as an XML packet or as a packet's bytes.
std::string RunUpdateComiten(TdmComunADO& Module, const std::string& Params);

}  // namespace corvane
