#include "platform/dataset/ClientDataSet.h"

#include <fstream>
#include <sstream>

#include "platform/dataset/RecordStore.h"

namespace ds {

namespace {
[[noreturn]] void Fail(const std::string& text) { throw EDatabaseError(text); }
void Fire(const TClientRemoteEvent& e, TClientDataSet* d, Variant& ownerData) {
  if (e) e(d, ownerData);
}
// A fetch's records: handed over in the process, or the packet's.
TDataPacket Received(const Variant& packet, TRecordsHandOver& handed) {
  if (!handed.Taken) return ReadDataPacket(VariantToPacket(packet));
  TDataPacket pk;
  pk.fields = std::move(handed.Fields);
  pk.rows = std::move(handed.Rows);
  return pk;
}
}  // namespace

TClientDataSet::TClientDataSet() { LogChanges = true; }

std::string TClientDataSet::Data(TPacketFormat format) const {
  if (!Active()) return {};
  return WriteDataPacket(*this, format);
}

void TClientDataSet::SetData(std::string_view packet) {
  if (packet.empty()) {
    Close();
    return;
  }
  TDataPacket pk = ReadDataPacket(packet);
  if (pk.kind == TPacketKind::Result) Fail("Invalid data packet: a result packet holds no records");
  if (Active()) Close();
  InstallRows(pk.fields, std::move(pk.rows));
  haveRows_ = true;
  endOfData_ = true;
  Open();
}

std::string TClientDataSet::Delta(TPacketFormat format) const {
  if (!Active()) return {};
  return WriteDeltaPacket(*this, format);
}

void TClientDataSet::AppendData(std::string_view packet, bool hitEOF) {
  TDataPacket pk = ReadDataPacket(packet);
  if (pk.kind != TPacketKind::Data) Fail("Invalid data packet: not a data packet");
  if (!Active()) {
    InstallRows(pk.fields, std::move(pk.rows));
    haveRows_ = true;
    endOfData_ = hitEOF;
    Open();
    return;
  }
  if (pk.fields.size() != static_cast<size_t>(FieldCount())) Fail("Invalid data packet: its fields differ");
  for (size_t k = 0; k < pk.fields.size(); ++k)
    if (pk.fields[k].DataType != Fields(static_cast<int>(k))->DataType())
      Fail("Invalid data packet: its fields differ");
  AppendRows(std::move(pk.rows));
  endOfData_ = hitEOF;
}

void TClientDataSet::SaveToFile(const std::string& fileName, TPacketFormat format) const {
  std::string bytes = WriteDataPacket(*this, format);
  std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
  if (!f) throw rtl::EFCreateError("Cannot create file \"" + fileName + "\"");
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw rtl::EWriteError("Cannot write file \"" + fileName + "\"");
}

void TClientDataSet::LoadFromFile(const std::string& fileName) {
  std::ifstream f(fileName, std::ios::binary);
  if (!f) throw rtl::EFOpenError("Cannot open file \"" + fileName + "\"");
  std::ostringstream ss;
  ss << f.rdbuf();
  SetData(ss.str());
}

IAppServer& TClientDataSet::Server() const {
  if (!AppServer) Fail("Missing data provider or data packet");
  return *AppServer;
}

int TClientDataSet::Fetch(int options, bool install) {
  Variant owner;
  Fire(BeforeGetRecords, this, owner);
  Variant params = PackageParams(Params);
  int recsOut = 0;
  TRecordsHandOver handed;
  Variant packet = Server().AS_GetRecordsInProcess(ProviderName, PacketRecords, recsOut, options, CommandText, params,
                                                   owner, handed);
  UnpackParams(params, Params);
  Fire(AfterGetRecords, this, owner);
  TDataPacket pk = Received(packet, handed);
  if (pk.kind != TPacketKind::Data) Fail("Invalid data packet: not a data packet");
  endOfData_ = PacketRecords < 0 || recsOut < PacketRecords || PacketRecords == 0;
  if (install) InstallRows(pk.fields, std::move(pk.rows));
  else AppendRows(std::move(pk.rows));
  return recsOut;
}

void TClientDataSet::OpenCursor(bool infoQuery) {
  if (!haveRows_) {
    if (AppServer) {
      Fetch(grMetaData | grReset, true);
      haveRows_ = true;
    } else if (FieldDefs.Count() == 0 && FieldCount() == 0) {
      Fail("Missing data provider or data packet");
    }
  }
  TDataSet::OpenCursor(infoQuery);
}

void TClientDataSet::CloseCursor() {
  TDataSet::CloseCursor();
  haveRows_ = false;
  endOfData_ = true;
}

int TClientDataSet::GetNextPacket() {
  if (!Active()) Fail("Cannot perform this operation on a closed dataset");
  if (endOfData_ || !AppServer) return 0;
  return Fetch(0, false);
}

bool TClientDataSet::FetchMore() {
  if (!FetchOnDemand || endOfData_ || !AppServer) return false;
  return GetNextPacket() > 0;
}

void TClientDataSet::InternalRefresh() {
  if (!AppServer) return;
  if (ChangeCount() > 0) Fail("Must apply updates before refreshing data");
  std::uint32_t keep = GetBookmark();
  (void)keep;
  // a full re-fetch: the records are replaced
  auto fields = CurrentFieldDefs();
  Variant owner;
  Fire(BeforeGetRecords, this, owner);
  Variant params = PackageParams(Params);
  int recsOut = 0;
  TRecordsHandOver handed;
  Variant packet = Server().AS_GetRecordsInProcess(ProviderName, PacketRecords, recsOut, grReset, CommandText, params,
                                                   owner, handed);
  Fire(AfterGetRecords, this, owner);
  TDataPacket pk = Received(packet, handed);
  endOfData_ = PacketRecords < 0 || recsOut < PacketRecords;
  Store().Clear();
  AppendRows(std::move(pk.rows));
  First();
}

int TClientDataSet::DoApplyUpdates(int MaxErrors) {
  CheckBrowseMode();
  if (ChangeCount() == 0) return 0;
  Variant owner;
  Fire(BeforeApplyUpdates, this, owner);
  Variant delta = PacketToVariant(Delta());
  int errorCount = 0;
  Variant result = Server().AS_ApplyUpdates(ProviderName, delta, MaxErrors, errorCount, owner);
  Fire(AfterApplyUpdates, this, owner);
  int failed = Reconcile(result);
  return std::max(failed, errorCount);
}

int TClientDataSet::Reconcile(const Variant& Results) {
  if (!Active()) return 0;
  std::string bytes = VariantToPacket(Results);
  TDataPacket pk;
  if (!bytes.empty()) {
    pk = ReadDataPacket(bytes);
    if (pk.kind != TPacketKind::Result) Fail("Invalid data packet: not an apply result");
  }
  bool rolledBack = pk.Property("ROLLED_BACK") == "1";
  std::unordered_map<std::uint32_t, const TResultRow*> byId;
  for (const auto& rr : pk.results) byId[rr.rowId] = &rr;
  int failed = 0;
  std::uint32_t keep = GetBookmark();
  std::vector<Row*> merge;
  for (Row* r : ChangedRows()) {
    auto it = byId.find(r->SrcId() ? r->SrcId() : r->id);
    const TResultRow* rr = it == byId.end() ? nullptr : it->second;
    if (rr && rr->failed) {
      ++failed;
      r->SetError(RowError{rr->errorCode, rr->errorMessage});
      TReconcileAction action = raSkip;
      if (OnReconcileError) {
        SetCurrentRow(r->deleted ? nullptr : r);
        OnReconcileError(this, rr->errorMessage, r->status == usInserted  ? ukInsert
                                                 : r->status == usDeleted ? ukDelete
                                                                          : ukModify,
                         action);
      }
      if (action == raCancel) {
        SetCurrentRow(r->deleted ? nullptr : r);
        if (!r->deleted) RevertRecord();
      } else if (action == raMerge) {
        merge.push_back(r);
      }
      continue;
    }
    if (rolledBack) continue;
    if (rr && !rr->values.empty() && !r->deleted) StoreRowValues(r, rr->values);
    merge.push_back(r);
  }
  MergeRows(merge);
  if (BookmarkValid(keep)) SetCurrentRow(RowById(keep));
  else First();
  return failed;
}

std::string TClientDataSet::RecordError() const {
  Row* r = CurrentRow();
  return r && r->Error() ? r->Error()->message : std::string();
}

void TClientDataSet::DoExecute() {
  Variant owner;
  Fire(BeforeExecute, this, owner);
  Variant params = PackageParams(Params);
  Server().AS_Execute(ProviderName, CommandText, params, owner);
  UnpackParams(params, Params);
  Fire(AfterExecute, this, owner);
}

Variant TClientDataSet::DoDataRequest(const Variant& Data) { return Server().AS_DataRequest(ProviderName, Data); }

void TClientDataSet::FetchParams() {
  Variant owner;
  Fire(BeforeGetParams, this, owner);
  Variant packed = Server().AS_GetParams(ProviderName, owner);
  UnpackParams(packed, Params);
  Fire(AfterGetParams, this, owner);
}

}  // namespace ds
