// A small data server for tests and for people who want to drive the
// framework without the data service: one exported provider "pr<Table>" over
// an in-memory table for each file "<Table>.csv" of a folder, served by a
// TXARAppServer with the PROVIDER, CONFIGURACION, CONSULTAS and PROCEDURES
// server objects. Applied changes stay in memory.
//
// CSV files: the first line names the fields, a name ending in "*" is a key
// field (the "*" is not part of the name); every field is a string; fields are
// separated by "," and may be quoted with '"' (a quote inside doubled).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane/framework/ModuloProcedures.h"
#include "corvane/framework/RequestBroker.h"
#include "corvane/framework/SObjConfiguracion.h"
#include "corvane/framework/SObjConsultas.h"
#include "corvane/framework/SObjProcedures.h"
#include "corvane/framework/SObjProvider.h"
#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/XARProvider.h"
#include "platform/rtl/Component.h"

namespace xar {

// Raised for a CSV text that cannot be read (an unterminated quote, a line
// with more fields than the header, a file that cannot be opened).
class ECsvError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// The rows of a CSV text, each a list of fields. Line ends are LF or CR LF; an
// empty last line is ignored.
std::vector<std::vector<std::string>> ParseCsv(const std::string& Text);

// An in-memory table that a provider can keep client transactions on (it
// keeps none of its own).
class TCsvTable : public ds::TDataSet, public IXARCacheDataSet {
 public:
  void BeginTransaction(int, int) override {}
  void CommitTransaction(bool) override {}
  void SetTruncatePending(bool) override { EmptyDataSet(); }
};

// Fills Table from the CSV text: fields from the header line, one record per
// further line (missing fields are empty).
void LoadCsvTable(TCsvTable& Table, const std::string& Text);

class TXARTestServer {
 public:
  // Reads every "*.csv" of Folder.
  explicit TXARTestServer(const std::string& Folder);
  ~TXARTestServer();

  // Listens on 127.0.0.1:Port (0: a port the system chooses).
  void Start(std::uint16_t Port);
  void Stop();
  std::uint16_t LocalPort() const { return server_->LocalPort(); }
  // The providers' names, in the order the files were read (sorted).
  std::vector<std::string> ProviderNames() const;

 private:
  rtl::TComponent form_{nullptr};
  std::vector<std::unique_ptr<TCsvTable>> tables_;
  TRequestBroker* broker_;
  TXARAppServer* server_;
  TSObjProvider* sopComun_;
  TSObjConfiguracion* socConfiguracion_;
  TSObjConsultas* socConsultas_;
  TSObjProcedures* socProcedures_;
  std::unique_ptr<TdmProcedures> procedures_;
  std::vector<TXARProvider*> providers_;
};

}  // namespace xar
