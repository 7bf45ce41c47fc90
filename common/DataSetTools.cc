#include "common/DataSetTools.h"


#include "common/CryptTools.h"
#include "common/SysTools.h"
#include "platform/rtl/Mutex.h"

namespace common {

namespace {
rtl::TMutex gKeyLock;
std::string gFieldKey GUARDED_BY(gKeyLock) = kDefaultFieldKey;

bool IsSet(const rtl::Variant& v) { return !v.IsEmpty(); }

// Posts the record; on failure it is cancelled and the error passes on.
void PostOrCancel(ds::TDataSet& d) {
  try {
    d.Post();
  } catch (...) {
    d.Cancel();
    throw;
  }
}

void EncryptRecord(ds::TDataSet& d, const std::vector<ds::TField*>& fields, const std::string& key,
                   const std::string& cipher) {
  std::vector<std::pair<ds::TField*, std::string>> done;
  d.Edit();
  for (ds::TField* f : fields) {
    rtl::Variant nv = f->NewValue();
    if (!IsSet(nv) || nv.IsNull()) continue;
    std::string enc;
    try {
      enc = CryptStr(f->AsString(), true, cipher, key);
      f->SetAsString(enc);
    } catch (const std::exception& e) {
      d.Cancel();
      throw EDataSetCryptError("No se pudo cifrar el campo " + f->FieldName() + ": " + e.what());
    }
    done.emplace_back(f, std::move(enc));
  }
  try {
    PostOrCancel(d);
  } catch (const std::exception& e) {
    throw EDataSetCryptError("No se pudo grabar el registro cifrado: " + std::string(e.what()));
  }
  // A record read from a delta keeps its new values apart from its current
  // ones; the cipher text must be what the delta carries.
  for (auto& [f, enc] : done)
    if (f->NewValue().AsString() != enc) f->SetNewValue(rtl::Variant(enc));
}

// False when the record could not be posted (it was cancelled).
bool DecryptRecord(ds::TDataSet& d, const std::vector<ds::TField*>& fields, const std::string& key,
                   const std::string& cipher) {
  d.Edit();
  for (ds::TField* f : fields) {
    try {
      f->SetAsString(CryptStr(f->AsString(), false, cipher, key));
    } catch (const std::exception& e) {
      DebugMsgFmt("Error decrypt %s: %s", f->FieldName(), e.what());
      f->Clear();
    }
  }
  try {
    PostOrCancel(d);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}
}  // namespace

void SetDataSetFieldKey(const std::string& key) {
  rtl::TMutexLock g(gKeyLock);
  gFieldKey = key;
}

std::string DataSetFieldKey() {
  rtl::TMutexLock g(gKeyLock);
  return gFieldKey;
}

std::string CryptStr(const std::string& Text, bool Encode, const std::string& CipherName, const std::string& Key) {
  if (Encode) return EncodeStr(Text, CipherName, Key, crypto::cmCBC, crypto::sfHex, "", nullptr);
  return DecodeStr(Text, CipherName, Key, crypto::cmCBC, crypto::sfHex, "", nullptr);
}

void CryptDataSetFields(ds::TDataSet& DataSet, const std::string& FieldNames, bool Encrypt,
                        const TRecordFilter& Filter, void* FilterData) {
  CryptDataSetFieldsEx(DataSet, FieldNames, Encrypt, Filter, FilterData, DataSetFieldKey(), "Rijndael");
}

void CryptDataSetFieldsEx(ds::TDataSet& DataSet, const std::string& FieldNames, bool Encrypt,
                          const TRecordFilter& Filter, void* FilterData, const std::string& Key,
                          const std::string& CipherName) {
  std::vector<ds::TField*> fields = DataSet.GetFieldList(FieldNames);
  if (fields.empty()) return;
  for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
    if (Filter && !Filter(FilterData, &DataSet)) continue;
    if (Encrypt) {
      ds::TUpdateStatus st = DataSet.UpdateStatus();
      if (st != ds::usModified && st != ds::usInserted) continue;
      EncryptRecord(DataSet, fields, Key, CipherName);
    } else if (!DecryptRecord(DataSet, fields, Key, CipherName)) {
      break;
    }
  }
}

void GetStringFields(ds::TDataSet& DataSet, std::vector<ds::TField*>& List, const std::string& FieldNames) {
  for (ds::TField* f : DataSet.GetFieldList(FieldNames)) {
    ds::TFieldType t = f->DataType();
    if (t == ds::ftString || t == ds::ftFixedChar || t == ds::ftWideString) List.push_back(f);
  }
}

std::string NullFilterText(const std::vector<ds::TField*>& Fields) {
  std::string out;
  for (size_t k = 0; k < Fields.size(); ++k) {
    if (k > 0) out += " OR ";
    out += " " + Fields[k]->FieldName() + " IS NULL ";
  }
  return out;
}

void BlankNullStrings(ds::TDataSet& DataSet, const std::string& FieldNames) {
  std::vector<ds::TField*> fields;
  GetStringFields(DataSet, fields, FieldNames);
  auto filterOff = [&DataSet] {
    DataSet.SetFiltered(false);
    DataSet.SetFilter("");
  };
  if (fields.empty()) {
    filterOff();
    return;
  }
  try {
    DataSet.SetFilter(NullFilterText(fields));
    DataSet.SetFiltered(true);
    DataSet.First();
    while (!DataSet.Eof()) {
      ds::TBookmark here = DataSet.GetBookmark();
      DataSet.Edit();
      for (ds::TField* f : fields) {
        if (!f->IsNull()) continue;
        try {
          f->SetAsString("");
        } catch (const std::exception& e) {
          DebugMsgFmt("Error nulltostring %s", e.what());
          f->Clear();
        }
      }
      try {
        PostOrCancel(DataSet);
      } catch (const std::exception& e) {
        DebugMsgFmt("Error nulltostring %s", e.what());
        break;
      }
      // the posted record left the filtered view and the next match is
      // current; one that still matches (a field that stayed null) is passed
      if (!DataSet.Eof() && DataSet.GetBookmark() == here) DataSet.Next();
    }
  } catch (...) {
    filterOff();
    throw;
  }
  filterOff();
}

rtl::Variant RecordToRefreshVariant(ds::TDataSet& DataSet, ds::TUpdateKind UpdateKind,
                                    const std::string& KeyFieldNames) {
  rtl::Variant keys;
  if (!KeyFieldNames.empty()) {
    std::vector<rtl::Variant> values;
    for (ds::TField* f : DataSet.GetFieldList(KeyFieldNames))
      values.push_back(UpdateKind == ds::ukInsert ? f->NewValue() : f->OldValue());
    keys = rtl::VarArrayOf(values);
  }
  rtl::Variant changes;
  if (UpdateKind != ds::ukDelete) {
    std::vector<rtl::Variant> pairs;
    for (int k = 0; k < DataSet.FieldCount(); ++k) {
      rtl::Variant nv = DataSet.Fields(k)->NewValue();
      if (IsSet(nv)) pairs.push_back(rtl::VarArrayOf({rtl::Variant(k), nv}));
    }
    changes = rtl::VarArrayOf(pairs);
  }
  return rtl::VarArrayOf({keys, changes});
}

}  // namespace common
