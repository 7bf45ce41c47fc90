// The provider link: the application-server interface that client datasets
// call, providers that answer it over any dataset, and an in-process server
// that finds providers by name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Params.h"

namespace ds {

// Option bits of GetRecords.
enum TGetRecordOption : int { grMetaData = 1, grReset = 2, grXML = 4, grXMLUTF8 = 8 };

// Records a provider hands to a client dataset of the same process in place
// of a data packet: the fields and rows a reader of the packet would make.
struct TRecordsHandOver {
  bool Taken = false;  // the records came here, not in a packet
  std::vector<TFieldDef> Fields;
  std::vector<std::unique_ptr<Row>> Rows;
};

// Packets travel as variants holding their bytes (PacketToVariant).
class IAppServer {
 public:
  virtual ~IAppServer() = default;
  virtual Variant AS_ApplyUpdates(const std::string& ProviderName, const Variant& Delta, int MaxErrors,
                                  int& ErrorCount, Variant& OwnerData) = 0;
  virtual Variant AS_GetRecords(const std::string& ProviderName, int Count, int& RecsOut, int Options,
                                const std::string& CommandText, Variant& Params, Variant& OwnerData) = 0;
  // AS_GetRecords for a client in the same process: a provider that can
  // hands its records over in Into (Taken, the answer Unassigned) rather
  // than in a packet; the events and results are the same either way.
  virtual Variant AS_GetRecordsInProcess(const std::string& ProviderName, int Count, int& RecsOut, int Options,
                                         const std::string& CommandText, Variant& Params, Variant& OwnerData,
                                         TRecordsHandOver& Into) {
    (void)Into;
    return AS_GetRecords(ProviderName, Count, RecsOut, Options, CommandText, Params, OwnerData);
  }
  virtual Variant AS_DataRequest(const std::string& ProviderName, const Variant& Data) = 0;
  virtual Variant AS_GetProviderNames() = 0;
  virtual Variant AS_GetParams(const std::string& ProviderName, Variant& OwnerData) = 0;
  virtual Variant AS_RowRequest(const std::string& ProviderName, const Variant& Row, int RequestType,
                                Variant& OwnerData) = 0;
  virtual void AS_Execute(const std::string& ProviderName, const std::string& CommandText, Variant& Params,
                          Variant& OwnerData) = 0;
};

enum TUpdateMode { upWhereAll, upWhereChanged, upWhereKeyOnly };

class TCustomProvider;
using TRemoteEvent = std::function<void(TCustomProvider* Sender, Variant& OwnerData)>;
using TBeforeUpdateRecordEvent = std::function<void(TCustomProvider* Sender, TDataSet* SourceDS, TDataSet* DeltaDS,
                                                    TUpdateKind UpdateKind, bool& Applied)>;
using TAfterUpdateRecordEvent =
    std::function<void(TCustomProvider* Sender, TDataSet* SourceDS, TDataSet* DeltaDS, TUpdateKind UpdateKind)>;
using TDataRequestEvent = std::function<Variant(TCustomProvider* Sender, const Variant& Input)>;
// The records of a packet as a dataset the handler may change: the records
// leaving the provider (OnGetData) or the delta before it is applied
// (OnUpdateData).
using TProviderDataEvent = std::function<void(TCustomProvider* Sender, TDataSet* DataSet)>;
enum TResolverResponse { rrSkip, rrAbort, rrMerge, rrApply, rrIgnore };
// Raised by an apply that failed for one record; Response decides what follows:
// rrSkip counts the error and goes on, rrAbort stops the apply, rrMerge and
// rrIgnore take the record as applied, rrApply tries it once more.
using TResolverErrorEvent = std::function<void(TCustomProvider* Sender, TDataSet* DeltaDS, const rtl::Exception& E,
                                               TUpdateKind UpdateKind, TResolverResponse& Response)>;

// A provider answers the application-server calls for one name. The public
// calls fire the events around the protected steps, which descendants override.
class TCustomProvider {
 public:
  virtual ~TCustomProvider() = default;
  std::string Name;
  bool Exported = true;

  // Applies a delta packet and answers the result packet. MaxErrors 0 or more:
  // more failed records than that roll the whole apply back; negative: no limit.
  Variant ApplyUpdates(const Variant& Delta, int MaxErrors, int& ErrorCount, Variant& OwnerData);
  Variant GetRecords(int Count, int& RecsOut, int Options, const std::string& CommandText, Variant& Params,
                     Variant& OwnerData);
  // The same handing the records over in Into when the provider can (IAppServer::AS_GetRecordsInProcess).
  Variant GetRecords(int Count, int& RecsOut, int Options, const std::string& CommandText, Variant& Params,
                     Variant& OwnerData, TRecordsHandOver& Into);
  Variant DataRequest(const Variant& Data);
  Variant GetParams(Variant& OwnerData);
  Variant RowRequest(const Variant& Row, int RequestType, Variant& OwnerData);
  void Execute(const std::string& CommandText, Variant& Params, Variant& OwnerData);

  TRemoteEvent BeforeApplyUpdates, AfterApplyUpdates, BeforeGetRecords, AfterGetRecords;
  TRemoteEvent BeforeExecute, AfterExecute, BeforeRowRequest, AfterRowRequest, BeforeGetParams, AfterGetParams;
  TBeforeUpdateRecordEvent BeforeUpdateRecord;
  TAfterUpdateRecordEvent AfterUpdateRecord;
  TResolverErrorEvent OnUpdateError;
  TDataRequestEvent OnDataRequest;
  TProviderDataEvent OnGetData, OnUpdateData;

 protected:
  virtual Variant InternalApplyUpdates(const Variant& Delta, int MaxErrors, int& ErrorCount) = 0;
  virtual Variant InternalGetRecords(int Count, int& RecsOut, int Options, const std::string& CommandText,
                                     Variant& Params) = 0;
  virtual Variant InternalRowRequest(const Variant& Row, int RequestType) = 0;
  virtual void InternalExecute(const std::string& CommandText, Variant& Params) = 0;
  virtual Variant InternalGetParams() { return Variant(); }
  virtual void DoBeforeGetRecords(Variant& OwnerData);
  virtual void DoAfterGetRecords(Variant& OwnerData);
  virtual void DoBeforeExecute(const std::string& CommandText, Variant& Params, Variant& OwnerData);
  virtual Variant DoDataRequest(const Variant& Data);
  // While InternalGetRecords runs for a hand-over: where the records go in
  // place of a packet (Taken set); nullptr when a packet is asked for.
  TRecordsHandOver* HandOver() const { return handOver_; }

 private:
  Variant FetchRecords(int Count, int& RecsOut, int Options, const std::string& CommandText, Variant& Params,
                       Variant& OwnerData, TRecordsHandOver* Into);
  TRecordsHandOver* handOver_ = nullptr;
};

// The provider over a dataset: records in packets from the dataset's cursor,
// deltas resolved to the dataset or to generated, parameterized SQL. A source
// whose records are a copy of a database's (PSCanReleaseRecords) and has no
// pending changes is closed once a client in the process has taken its last
// record, its records moved to the client when it takes all of them at once,
// so that they are held once; the next fetch reads the database again.
class TDataSetProvider : public TCustomProvider {
 public:
  TDataSetProvider();
  ~TDataSetProvider() override;
  TDataSet* DataSet = nullptr;
  // true: apply to DataSet through its cursor; false: generate SQL for PSExecuteStatement.
  bool ResolveToDataSet = false;
  TUpdateMode UpdateMode = upWhereAll;
  // Delta datasets built so far. A delta whose fields are defined as the
  // last one's reuses its dataset and the fields read from its packet,
  // emptied and reset to what a new one would be, so that an apply of a
  // few records builds none.
  std::uint64_t DeltaDataSetsBuilt() const { return deltaBuilt_; }

 protected:
  Variant InternalApplyUpdates(const Variant& Delta, int MaxErrors, int& ErrorCount) override;
  Variant InternalGetRecords(int Count, int& RecsOut, int Options, const std::string& CommandText,
                             Variant& Params) override;
  Variant InternalRowRequest(const Variant& Row, int RequestType) override;
  void InternalExecute(const std::string& CommandText, Variant& Params) override;
  Variant InternalGetParams() override;
  // Resolves one delta record (the delta's current record) to the source.
  virtual void ResolveRecord(TDataSet* delta, TUpdateKind kind);
  // Positions the source on the record a delta record changes; raises when it is gone.
  virtual void PositionSource(TDataSet* delta, TUpdateKind kind);
  void ResolveToSource(TDataSet* delta, TUpdateKind kind);
  void ResolveToSql(TDataSet* delta, TUpdateKind kind);
  TDataSet& Source() const;
  // When WantsAppliedDelta answers true, an apply that kept some records
  // hands them to AppliedDelta as a delta packet: the bytes received when
  // every record was kept with the values sent, else the kept records with
  // the values the source gave them (an automatic increment). It comes
  // before the source keeps them: when
  // AppliedDelta raises, the source is left as it was before the apply and
  // the exception passes on. An apply rolled back (MaxErrors exceeded, an
  // abort) leaves the source as it was too, and hands nothing over.
  virtual bool WantsAppliedDelta() const { return false; }
  virtual void AppliedDelta(const std::string& /*Packet*/) {}

 private:
  class TSourceAhead;
  struct TDeltaSet;
  // The delta dataset of the last apply, kept for the next delta of the same
  // fields; an apply takes it out while it runs (an apply nested in a
  // handler builds its own).
  std::unique_ptr<TDeltaSet> deltaKept_;
  std::uint64_t deltaBuilt_ = 0;
  // The delta packet read into a dataset: the kept one when the packet's
  // fields are its own (their bytes then not read again), else a new one.
  std::unique_ptr<TDeltaSet> DeltaSetOf(const Variant& Delta);
  // Keeps d for the next apply as a new one would be: the handlers' changes
  // of its fields' flags and properties, of its name, plain settings and
  // events are put back; one changed further (shared, ordered, filtered) is
  // let go.
  void KeepDeltaSet(std::unique_ptr<TDeltaSet> d);
  // The records of the last deltas, kept with their storage for the next ones
  // (enough for a delta of some thousand changes: freeing them costs more
  // than resolving them).
  static constexpr std::size_t kMaxSpareRows = 16384;
  std::vector<std::unique_ptr<Row>> spareRows_;
  // Keeps the delta's records; false when a handler still shares them.
  bool KeepRows(TDataSet& delta);
  // Per apply: the source field of each delta field (-1 when none) and the
  // where fields (delta positions) by the update mode.
  void PrepareResolve(TDataSet& delta);
  std::vector<int> srcOf_;
  bool sameOrder_ = false;  // each delta field is the source field of its position
  std::vector<int> whereDelta_, whereSrc_;
  std::vector<Cell> key_;
  TDataSet* preparedFor_ = nullptr;
  std::uint64_t preparedFlags_ = 0;
  // during an apply to a dataset: the source records found up front, and the change being resolved
  const TSourceAhead* ahead_ = nullptr;
  size_t aheadAt_ = 0;
  // during an apply: the current delta record's values as sent, once kept
  RowValues* sent_ = nullptr;
  bool sentKept_ = false;
};

// The SQL text and parameters generated for one delta record.
struct TGeneratedSql {
  std::string Text;
  std::vector<Variant> Params;
};
// Builds the statement of a delta record for a table; identifiers come from the
// source's fields and must be plain names. An update without changed fields gives an empty text.
TGeneratedSql GenerateSql(TDataSet& delta, TUpdateKind kind, const std::string& table, TUpdateMode mode,
                          const std::string& quote, TDataSet* source);

// The in-process application server: calls go to the named provider.
class TLocalAppServer : public IAppServer {
 public:
  // Also serves providers that are not exported: a program's own in-process
  // path to providers that no client may reach.
  bool ServeUnexported = false;
  // The provider is observed, not owned.
  void AddProvider(TCustomProvider* p);
  void RemoveProvider(TCustomProvider* p);
  // Raises EDatabaseError "Provider not exported: <name>" when there is none.
  TCustomProvider& Provider(const std::string& name) const;

  Variant AS_ApplyUpdates(const std::string& ProviderName, const Variant& Delta, int MaxErrors, int& ErrorCount,
                          Variant& OwnerData) override;
  Variant AS_GetRecords(const std::string& ProviderName, int Count, int& RecsOut, int Options,
                        const std::string& CommandText, Variant& Params, Variant& OwnerData) override;
  Variant AS_GetRecordsInProcess(const std::string& ProviderName, int Count, int& RecsOut, int Options,
                                 const std::string& CommandText, Variant& Params, Variant& OwnerData,
                                 TRecordsHandOver& Into) override;
  Variant AS_DataRequest(const std::string& ProviderName, const Variant& Data) override;
  Variant AS_GetProviderNames() override;
  Variant AS_GetParams(const std::string& ProviderName, Variant& OwnerData) override;
  Variant AS_RowRequest(const std::string& ProviderName, const Variant& Row, int RequestType,
                        Variant& OwnerData) override;
  void AS_Execute(const std::string& ProviderName, const std::string& CommandText, Variant& Params,
                  Variant& OwnerData) override;

 private:
  std::vector<TCustomProvider*> providers_;
};

}  // namespace ds
