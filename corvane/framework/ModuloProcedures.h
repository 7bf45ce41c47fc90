// Named procedures reached through PROCEDURES: a registry of procedure objects
// by name (any letter case), the dispatch of a request to them, and the data
// module whose client datasets the procedures work on.
//
// The registry is filled at program start (RegisterSystemProcedures) and only
// read afterwards; procedures run on the service thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Provider.h"
#include "platform/rtl/Variant.h"

namespace xar {

class TSObjProcedures;
class TXARAppServer;
class TXARProvider;

class TProcedureBase {
 public:
  virtual ~TProcedureBase() = default;
  // Writes the description records into the server object's reply.
  virtual void Describe(TSObjProcedures& ServerObject) = 0;
  // Runs on the server object's request and reply.
  virtual bool Run(TSObjProcedures& ServerObject) = 0;

 protected:
  // One description record: kind ("Campo" or "Parametro"), name, type, example.
  static void AddDescription(TSObjProcedures& S, const std::string& Kind, const std::string& Name,
                             const std::string& Type, const std::string& Example);
};

// Creates and registers an instance under Name unless the name is registered.
template <class T>
void RegisterProcedure(const std::string& Name);
void RegisterProcedureInstance(const std::string& Name, std::unique_ptr<TProcedureBase> Procedure);
// Raises rtl::Exception `No se encontró el Procedure con el nombre "<name>"`.
TProcedureBase& FindProcedure(const std::string& Name);
// Registered names in registry order (sorted, any letter case).
std::vector<std::string> ProcedureNames();
// "Procedures": lists the names (1); "GetInfoProcedure": describes the
// procedure named in field 1 (0); otherwise runs the named procedure.
int DispatchProcedure(TSObjProcedures& S);

// Registers GetAgentes, SetAgente and SetIndices.
void RegisterSystemProcedures();

// The data module of the procedures.
class TdmProcedures {
 public:
  TdmProcedures();
  ~TdmProcedures();

  ds::TClientDataSet cdIndices;
  ds::TClientDataSet cdAgentes;
  TXARAppServer* AppServer = nullptr;  // set by the program; the procedures do not use it

  // Binds the module's client dataset of that name to the provider, opens it
  // and builds each of its indexes once. False when there is no such dataset.
  bool AttachDataSet(const std::string& Name, TXARProvider* Provider);
  // A full refresh of the dataset of that name, unless it is posting.
  void ApplyRefresh(const std::string& Name, const rtl::Variant& Data);
  ds::TClientDataSet* DataSetByName(const std::string& Name);

 private:
  ds::TLocalAppServer local_;
};

// The module the procedures use; set by the program.
extern TdmProcedures* dmProcedures;

template <class T>
void RegisterProcedure(const std::string& Name) {
  RegisterProcedureInstance(Name, std::make_unique<T>());
}

}  // namespace xar
