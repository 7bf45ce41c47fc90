// The items of the service's dataset set, in their order: the order in which
// the set walks them and the table-status report numbers them. Each names a
// table whose cache is "cd" + table, read and written through the source
// provider "pr" + table + "Src", and served to clients by the exported
// provider "pr" + table.
#pragma once

#include <cstdint>
#include <string>

#include "corvane/framework/XARClientDataSet.h"

namespace corvane {

// Further options of an exported provider (kept with the table; the
// framework's provider has no switches for them).
inline constexpr std::uint8_t kPoNoReset = 1;
inline constexpr std::uint8_t kPoAutoRefresh = 2;
inline constexpr std::uint8_t kPoPropagateChanges = 4;

struct TCacheItem {
  const char* Table;
  // Refresh key fields of the exported provider; empty for a repeated item
  // and for the tables without an exported provider.
  const char* RefreshKeys;
  const char* AutoIncField;  // empty: none
  xar::TXARClientDatasetOptions CacheOptions;  // besides the common ones
  std::uint8_t ProviderOptions;                // kPo* bits
  bool Exported;  // the table has an exported provider
  bool Repeat;    // the same cache as an earlier item
  int ChangeThreShold;
  const char* SourceProvider;   // empty: "pr" + Table + "Src"
  const char* IndexFieldNames;  // empty: none
};

inline constexpr int kCacheItemCount = 132;
extern const TCacheItem kCacheItems[kCacheItemCount];

// The source provider's name of an item.
std::string SourceProviderName(const TCacheItem& Item);

// The seven encrypted-field lists, by source provider.
struct TEncryptedFields {
  const char* Provider;
  const char* Fields;
  bool AcceptAll;  // a record filter that accepts every record
};
inline constexpr int kEncryptedListCount = 7;
extern const TEncryptedFields kEncryptedLists[kEncryptedListCount];

}  // namespace corvane
