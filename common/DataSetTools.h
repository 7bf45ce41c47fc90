// Helpers over the data service's datasets: enciphered text fields, null
// strings made empty, and one change of a record as a [keys, changes] pair.
//
// Thread safety: the routines use only the dataset they are given (one
// thread at a time, as every dataset); the field key setting may be read and
// changed from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace common {

// Raised when a field cannot be enciphered or an enciphered record cannot be
// posted: the caller must not let the record reach the database.
class EDataSetCryptError : public rtl::EDatabaseError {
 public:
  using rtl::EDatabaseError::EDatabaseError;
};

// The key of the enciphered dataset fields and command tokens; by default
// kDefaultFieldKey. Never logged.
void SetDataSetFieldKey(const std::string& key);
std::string DataSetFieldKey();

// EncodeStr (Encode) or DecodeStr of Text in CBC mode, upper-case
// hexadecimal, no hash, no vector. Raises what EncodeStr/DecodeStr raise.
std::string CryptStr(const std::string& Text, bool Encode, const std::string& CipherName, const std::string& Key);

// Answers whether the dataset's current record is to be processed.
using TRecordFilter = std::function<bool(void* Data, ds::TDataSet* DataSet)>;

// CryptDataSetFieldsEx with the cipher "Rijndael" and DataSetFieldKey().
void CryptDataSetFields(ds::TDataSet& DataSet, const std::string& FieldNames, bool Encrypt,
                        const TRecordFilter& Filter = nullptr, void* FilterData = nullptr);

// Walks the dataset from its first record. Encrypt: every inserted or
// modified record has each listed field whose new value is set replaced by
// its cipher text (also as the record's new value, so a delta carries it);
// a field that cannot be enciphered or a record that cannot be posted
// cancels the record and raises EDataSetCryptError, leaving the rest as it
// was. Decrypt: every record has each listed field replaced by its clear
// text; a field that cannot be deciphered is cleared; a record that cannot be
// posted is cancelled and the walk stops there. Unknown field names raise the
// dataset's error; an empty list does nothing to the values.
void CryptDataSetFieldsEx(ds::TDataSet& DataSet, const std::string& FieldNames, bool Encrypt,
                          const TRecordFilter& Filter, void* FilterData, const std::string& Key,
                          const std::string& CipherName);

// Adds to List the named fields (";"-separated) whose type is a string type.
void GetStringFields(ds::TDataSet& DataSet, std::vector<ds::TField*>& List, const std::string& FieldNames);

// " <name> IS NULL " per field, joined by " OR ".
std::string NullFilterText(const std::vector<ds::TField*>& Fields);

// Gives every null value of the named string fields an empty text, through
// a filter on the null values; the dataset's filter is off and its filter
// text empty afterwards, also when an error leaves the routine.
void BlankNullStrings(ds::TDataSet& DataSet, const std::string& FieldNames);

// [keys, changes] of the current record of a dataset being applied:
// keys (when KeyFieldNames is not empty) the key fields' new values for an
// insert (kind 1), their old values for a modify (0) or delete (2); changes,
// for a modify or insert, [field index, new value] for every field whose new
// value is set, and Unassigned for a delete.
rtl::Variant RecordToRefreshVariant(ds::TDataSet& DataSet, ds::TUpdateKind UpdateKind,
                                    const std::string& KeyFieldNames);

}  // namespace common
