// The framework's enumerations and the names of the message kinds as they
// travel on the wire (inside refresh datagram types).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xar {

// Kind of a PROVIDER request; the ordinal travels as decimal text.
enum TTipoMensaje : std::uint8_t {
  tmApplyUpdates = 0,
  tmBeginTransaction = 1,
  tmCloseDataSet = 2,
  tmCommitTransaction = 3,
  tmCreateFilteredTable = 4,
  tmCreateQuery = 5,
  tmChangeConnection = 6,
  tmCheckContiguosRecords = 7,
  tmDataRequest = 8,
  tmDestroyDataSet = 9,
  tmExecute = 10,
  tmFindKey = 11,
  tmGetParams = 12,
  tmGetProviderNames = 13,
  tmGetRecords = 14,
  tmRefresh = 15,
  tmRefreshOnDemand = 16,
  tmRefreshRecords = 17,
  tmRefreshServer = 18,
  tmRowRequest = 19,
  tmNone = 20,
  tmTruncateDataset = 21,
  tmSetCompression = 22,
  tmApplyUpdatesNoWait = 23,
};
constexpr int kTipoMensajeCount = 24;

// How a client dataset wants to hear of other clients' changes.
enum TTipoAutoRefresh : std::uint8_t {
  taNunca = 0,                // never; such a client is not registered
  taSiempre = 1,              // a notice that everything changed
  taSoloCambios = 2,          // the changed records
  taSoloCambiosOnDemand = 3,  // changed records kept until the client asks
};

// What a key search on the server answers.
enum TTipoEnhancedFindKey : std::uint8_t {
  tefAskIfExist = 0,
  tefGetRecord = 1,
};

// Name of a message kind; "tmNone" for a value outside 0..23.
std::string MensajeToStr(int kind);

// Ordinal of a kind name, ASCII letters compared without case; -1 for a name
// that is none of the 24.
int StrToMensaje(std::string_view name);

// MensajeToStr(kind) + "_0110_" + clientId (its first "." as "_0220_") + "_0110_" + providerName.
std::string RefreshDatagramType(int kind, std::string_view clientId, std::string_view providerName);

// Splits a refresh datagram type. kind := StrToMensaje of the text before the
// first "_0110_" as a byte (255 for an unknown name). Only for kinds 15, 16 and
// 17 are clientId and providerName set; otherwise they keep their values.
void ParseRefreshDatagramType(std::string_view type, std::uint8_t& kind, std::string& clientId,
                              std::string& providerName);

}  // namespace xar
