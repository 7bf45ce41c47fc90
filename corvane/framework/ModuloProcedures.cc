/*
 * Keeps a name-sorted registry of procedure objects and sends each request to one of them by the
 * name in request field 0, writing the answer into the server object's reply. Lookups are binary
 * searches with letter case ignored, so a name matches in any case it was registered or asked in.
 * The built-in procedures read and write the client datasets of the module that dmProcedures
 * points to. They open a dataset on first use and, when it has an application server, pass each
 * posted change to it at once. AttachDataSet binds the module's datasets to providers, and
 * ApplyRefresh refreshes them.
 */
#include "corvane/framework/ModuloProcedures.h"

#include <algorithm>
#include <map>

#include "corvane/framework/SObjProcedures.h"
#include "corvane/framework/XARProvider.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace xar {

TdmProcedures* dmProcedures = nullptr;

namespace {

// Owns its procedure object; Name keeps the letter case it was registered with, and that is the
// text the Procedures request lists.
struct Entry {
  std::string Name;
  std::unique_ptr<TProcedureBase> Procedure;
};
// Sorted by name, any letter case; filled at start-up.
std::vector<Entry>& Registry() {
  // Function-local static, built on its first call, so registering works no matter when during
  // start-up it is first reached.
  static std::vector<Entry> registry;
  return registry;
}
// First entry whose name is not less than name, ignoring case; it may be the next larger name or
// end, so callers still test for an exact match with AnsiSameText.
std::vector<Entry>::iterator Lower(const std::string& name) {
  auto& r = Registry();
  return std::lower_bound(r.begin(), r.end(), name, [](const Entry& e, const std::string& n) {
    return rtl::AnsiCompareText(e.Name, n) < 0;
  });
}

// Opens only a closed dataset, so an open one keeps its current record and state.
ds::TClientDataSet& Opened(ds::TClientDataSet& cd) {
  if (!cd.Active()) cd.Open();
  return cd;
}

// Takes a pointer to a dataset member so every procedure goes through one check of dmProcedures;
// with no module set it throws instead of dereferencing null.
ds::TClientDataSet& Module(ds::TClientDataSet TdmProcedures::*member) {
  if (!dmProcedures) throw rtl::Exception("No hay m\xF3" "dulo de procedimientos");
  return Opened(dmProcedures->*member);
}

// Posts and, when bound to a provider, sends the change to it.
void PostAndApply(ds::TClientDataSet& cd) {
  cd.Post();
  // A dataset without an app server keeps the posted change only locally.
  if (cd.HasAppServer()) cd.ApplyUpdates(-1);
}

// Column order of each GetAgentes reply record and of the descriptions; SetAgente reads request
// fields 1 to 9 in this same order, so cp is field 8 and tel field 9.
const char* const kAgenteFields[] = {"agente", "mercado", "corta", "deno", "resp", "dir", "loc", "cp", "tel"};

void DescribeAgente(TSObjProcedures& S, const std::string& kind, void (*add)(TSObjProcedures&, const std::string&,
                                                                              const std::string&, const std::string&,
                                                                              const std::string&)) {
  for (const char* f : kAgenteFields) {
    std::string name = f;
    // Only cp is described as integer; agente, mercado and cp get example values and the rest an
    // empty example.
    std::string type = name == "cp" ? "integer" : "string";
    std::string example = name == "agente" ? "000" : name == "mercado" ? "A" : name == "cp" ? "0" : "";
    add(S, kind, name, type, example);
  }
}

class TProcedureGetAgentes : public TProcedureBase {
 public:
  void Describe(TSObjProcedures& S) override { DescribeAgente(S, "Campo", &AddDescription); }
  bool Run(TSObjProcedures& S) override {
    ds::TClientDataSet& cd = Module(&TdmProcedures::cdAgentes);
    S.Reply.Rewrite();
    // One reply record per dataset record, every field as text; the first AppendFields with
    // newRecord fills the empty record of the freshly rewritten reply instead of leaving an empty
    // one first.
    cd.First();
    while (!cd.Eof()) {
      std::vector<rtl::Variant> fields;
      for (const char* f : kAgenteFields) fields.emplace_back(cd.FieldByName(f)->AsString());
      S.Reply.AppendFields(fields, true);
      cd.Next();
    }
    // Puts the cursor back on the first record once the walk has reached Eof.
    cd.First();
    return true;
  }
};

class TProcedureSetAgente : public TProcedureBase {
 public:
  void Describe(TSObjProcedures& S) override { DescribeAgente(S, "Parametro", &AddDescription); }
  bool Run(TSObjProcedures& S) override {
    ds::TClientDataSet& cd = Module(&TdmProcedures::cdAgentes);
    // Field 0 of the request holds the procedure name, so the parameters start at field 1.
    const TXARMWBuffer& rq = S.Request;
    const std::string agente = rq.GetFieldAsString(1), mercado = rq.GetFieldAsString(2);
    // An existing row with the same agente and mercado is edited in place, otherwise a row is
    // inserted with those two keys; either way every other column is then set from the request.
    if (cd.Locate("agente;mercado", rtl::VarArrayOf({agente, mercado}), 0)) {
      cd.Edit();
    } else {
      cd.Insert();
      cd.FieldByName("agente")->SetAsString(agente);
      cd.FieldByName("mercado")->SetAsString(mercado);
    }
    cd.FieldByName("corta")->SetAsString(rq.GetFieldAsString(3));
    cd.FieldByName("deno")->SetAsString(rq.GetFieldAsString(4));
    cd.FieldByName("resp")->SetAsString(rq.GetFieldAsString(5));
    cd.FieldByName("dir")->SetAsString(rq.GetFieldAsString(6));
    cd.FieldByName("loc")->SetAsString(rq.GetFieldAsString(7));
    cd.FieldByName("tel")->SetAsString(rq.GetFieldAsString(9));
    // StrToIntDef stores 0 for a cp that is not integer text, e.g. "28A" gives 0.
    cd.FieldByName("cp")->SetAsInteger(rtl::StrToIntDef(rq.GetFieldAsString(8), 0));
    PostAndApply(cd);
    return true;
  }
};

class TProcedureSetIndice : public TProcedureBase {
 public:
  void Describe(TSObjProcedures& S) override {
    AddDescription(S, "Parametro", "tipo", "string", "$");
    AddDescription(S, "Parametro", "fecha", "date", rtl::DateToStr(rtl::Date()));
    AddDescription(S, "Parametro", "periodo", "integer", "0");
    AddDescription(S, "Parametro", "valor", "integer", "0");
  }
  bool Run(TSObjProcedures& S) override {
    const TXARMWBuffer& rq = S.Request;
    const std::string tipo = rq.GetFieldAsString(1);
    const rtl::TDateTime fecha = rtl::StrToDate(rq.GetFieldAsString(2));
    const int periodo = rq.GetFieldAsInteger(3);
    const double valor = rq.GetFieldAsFloat(4);
    S.Reply.Rewrite();
    ds::TClientDataSet& cd = Module(&TdmProcedures::cdIndices);
    // The three values are matched, in the order given, against the fields of the dataset's
    // current index.
    if (cd.FindKey({rtl::Variant(tipo), rtl::Variant::FromDateTime(fecha), rtl::Variant(periodo)})) {
      cd.Edit();
    } else {
      cd.Insert();
      cd.FieldByName("tipo")->SetAsString(tipo);
      cd.FieldByName("fecha")->SetAsDateTime(fecha);
      cd.FieldByName("periodo")->SetAsInteger(periodo);
    }
    // On an existing row only valor changes.
    cd.FieldByName("valor")->SetAsFloat(valor);
    PostAndApply(cd);
    return true;
  }
};

}  // namespace

// Each call adds one reply record of four fields, so a Describe writes one record per field or
// parameter.
void TProcedureBase::AddDescription(TSObjProcedures& S, const std::string& Kind, const std::string& Name,
                                    const std::string& Type, const std::string& Example) {
  S.Reply.AppendFields({Kind, Name, Type, Example}, true);
}

// Inserting at the lower-bound position keeps the registry sorted; a second registration of a
// name, in any letter case, is dropped and its object is destroyed along with the unique_ptr.
void RegisterProcedureInstance(const std::string& Name, std::unique_ptr<TProcedureBase> Procedure) {
  auto it = Lower(Name);
  if (it != Registry().end() && rtl::AnsiSameText(it->Name, Name)) return;  // duplicates refused
  Registry().insert(it, Entry{Name, std::move(Procedure)});
}

TProcedureBase& FindProcedure(const std::string& Name) {
  auto it = Lower(Name);
  if (it == Registry().end() || !rtl::AnsiSameText(it->Name, Name))
    throw rtl::Exception("No se encontr\xF3 el Procedure con el nombre \"" + Name + "\"");
  return *it->Procedure;
}

std::vector<std::string> ProcedureNames() {
  std::vector<std::string> names;
  for (const auto& e : Registry()) names.push_back(e.Name);
  return names;
}

// The reply is emptied first. The two reserved names are checked before the registry, so a
// procedure registered under either name is never run. For example, field 0 "getagentes" runs
// GetAgentes and returns 1 when Run returns true.
int DispatchProcedure(TSObjProcedures& S) {
  const std::string name = S.Request.GetFieldAsString(0);
  S.Reply.Rewrite();
  if (rtl::AnsiSameText(name, "Procedures")) {
    for (const auto& e : Registry()) S.Reply.AppendFields({e.Name}, true);
    return 1;
  }
  if (rtl::AnsiSameText(name, "GetInfoProcedure")) {
    // An unknown name in field 1 throws from FindProcedure; on success the result is 0 although
    // description records were written.
    FindProcedure(S.Request.GetFieldAsString(1)).Describe(S);
    return 0;
  }
  return FindProcedure(name).Run(S) ? 1 : 0;
}

void RegisterSystemProcedures() {
  RegisterProcedure<TProcedureGetAgentes>("GetAgentes");
  RegisterProcedure<TProcedureSetAgente>("SetAgente");
  RegisterProcedure<TProcedureSetIndice>("SetIndices");
}

// DataSetByName and AttachDataSet match against these names.
TdmProcedures::TdmProcedures() {
  cdIndices.Name = "cdIndices";
  cdAgentes.Name = "cdAgentes";
}

TdmProcedures::~TdmProcedures() {
  cdIndices.Close();
  cdAgentes.Close();
  // Clears the global only while it still points at this module.
  if (dmProcedures == this) dmProcedures = nullptr;
}

ds::TClientDataSet* TdmProcedures::DataSetByName(const std::string& Name) {
  if (rtl::AnsiSameText(Name, cdIndices.Name)) return &cdIndices;
  if (rtl::AnsiSameText(Name, cdAgentes.Name)) return &cdAgentes;
  return nullptr;
}

// The provider is added to the local app server before the dataset is closed and pointed at it, so
// the Open that follows fetches through that provider.
bool TdmProcedures::AttachDataSet(const std::string& Name, TXARProvider* Provider) {
  ds::TClientDataSet* cd = DataSetByName(Name);
  if (!cd) return false;
  local_.AddProvider(Provider);
  cd->Close();
  cd->AppServer = &local_;
  cd->ProviderName = Provider->Name();
  cd->Open();
  const std::string current = cd->IndexName();
  // Selecting each index once builds all of them right after opening; the index in use beforehand
  // is then selected again, so the record order does not change.
  for (int i = 0; i < cd->IndexDefs.Count(); ++i) cd->SetIndexName(cd->IndexDefs[i].Name);
  cd->SetIndexName(current);
  return true;
}

void TdmProcedures::ApplyRefresh(const std::string& Name, const rtl::Variant&) {
  ds::TClientDataSet* cd = DataSetByName(Name);
  // Nothing happens for an unknown or closed dataset, or while a record is being edited or
  // inserted, so a pending change is not refreshed away.
  if (!cd || !cd->Active() || cd->State() == ds::dsEdit || cd->State() == ds::dsInsert) return;
  cd->Refresh();
}

}  // namespace xar
