// The client dataset: an in-memory dataset that logs its changes, fetches its
// records from a provider through an application server (or takes them from
// a packet or a file), and applies its delta back, reconciling the result.
#pragma once

#include <functional>
#include <string>

#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Params.h"
#include "platform/dataset/Provider.h"

namespace ds {

class TClientDataSet;
using TClientRemoteEvent = std::function<void(TClientDataSet* Sender, Variant& OwnerData)>;
enum TReconcileAction { raSkip, raAbort, raMerge, raCorrect, raCancel, raRefresh };
using TReconcileErrorEvent = std::function<void(TClientDataSet* DataSet, const std::string& Message,
                                                TUpdateKind UpdateKind, TReconcileAction& Action)>;

class TClientDataSet : public TDataSet {
 public:
  TClientDataSet();

  // --- data as packets
  // Every record with its current values (a data packet).
  std::string Data(TPacketFormat format = TPacketFormat::Binary) const;
  // Replaces fields and records with a packet's; the change log is emptied. A
  // delta packet loads as a dataset of changed records (UpdateStatus, OldValue, NewValue).
  void SetData(std::string_view packet);
  std::string XMLData() const { return Data(TPacketFormat::Xml); }
  // The change log as a delta packet: independent bytes.
  std::string Delta(TPacketFormat format = TPacketFormat::Binary) const;
  // Adds a packet's records without logging them; hitEOF ends fetching.
  void AppendData(std::string_view packet, bool hitEOF);
  void SaveToFile(const std::string& fileName, TPacketFormat format = TPacketFormat::Binary) const;
  void LoadFromFile(const std::string& fileName);

  // --- provider link
  std::string ProviderName;
  IAppServer* AppServer = nullptr;  // observed
  // Records per fetch; -1 all, 0 only the fields.
  int PacketRecords = -1;
  bool FetchOnDemand = true;
  TParams Params;
  std::string CommandText;
  bool HasAppServer() const { return AppServer != nullptr; }
  bool EndOfData() const { return endOfData_; }
  // Fetches the next packet; answers how many records came.
  int GetNextPacket();
  // Sends the delta; answers the number of records that failed. With no change it does nothing.
  int ApplyUpdates(int MaxErrors) { return DoApplyUpdates(MaxErrors); }
  // Merges the records that an apply's result packet does not name as failed;
  // failed ones keep their change and their error; values the server assigned are stored.
  int Reconcile(const Variant& Results);
  void Execute() { DoExecute(); }
  Variant DataRequest(const Variant& Data) { return DoDataRequest(Data); }
  void FetchParams();
  // The error the last apply left on the current record ("" when none).
  std::string RecordError() const;

  TClientRemoteEvent BeforeGetRecords, AfterGetRecords, BeforeApplyUpdates, AfterApplyUpdates;
  TClientRemoteEvent BeforeExecute, AfterExecute, BeforeRowRequest, AfterRowRequest;
  TClientRemoteEvent BeforeGetParams, AfterGetParams;
  TReconcileErrorEvent OnReconcileError;

 protected:
  bool PSCanReload() override { return AppServer != nullptr; }
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void InternalRefresh() override;
  bool FetchMore() override;
  IAppServer& Server() const;
  // Fetches with the given options; installs (reset) or appends the records.
  int Fetch(int options, bool install);
  // What ApplyUpdates, Execute and DataRequest do; an override calls the base for the call itself.
  virtual int DoApplyUpdates(int MaxErrors);
  virtual void DoExecute();
  virtual Variant DoDataRequest(const Variant& Data);

 private:
  bool endOfData_ = true;
  bool haveRows_ = false;  // records installed from a packet, not to be fetched
};

}  // namespace ds
