// A module with the abstract operations recorded or answered from fields,
// for the tests of what the base class does itself.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "corvane/datamodules/ModuloComunBase.h"
#include "platform/rtl/SysUtils.h"

namespace corvane::testing {

struct TInsertCall {
  std::string Table, Fields, Values;
};

class TFakeModule : public TdmComunBase {
 public:
  using TdmComunBase::TdmComunBase;

  void CloseTables() override {}
  void InitMutex(xml::IXMLNode) override {}
  bool RebuildDatabase() override { return true; }
  bool CreatePurgeFile() override { return false; }
  bool HacerDepuracion(ds::TDataSet&, const std::string&) override { return true; }
  bool TableExists(const std::string&, const std::string&) override { return true; }
  bool BackupRows(ds::TDataSet&, const std::string&) override { return true; }
  std::string AdaptExpression(const std::string& e) override { return e; }
  bool IsTableEmpty(const std::string& Table) override {
    Asked.push_back(Table);
    return !NotEmpty.count(rtl::LowerCase(Table));
  }
  void InsertRecord(const std::string& Table, const std::string& Fields, const std::string& Values) override {
    Inserts.push_back({Table, Fields, Values});
  }
  bool AcquireMutex() override { return true; }
  void ReleaseMutex() override {}
  int RowCount(const std::string&) override { return 0; }
  void TestConnection(bool& GiveUp) override { GiveUp = false; }
  void AfterRebuild() override {}

  std::set<std::string> NotEmpty;  // lower case
  std::vector<std::string> Asked;
  std::vector<TInsertCall> Inserts;
};

}  // namespace corvane::testing
