/*
 * Converts message kinds to and from their names, and builds and splits the text type of refresh
 * datagrams. A type is the kind's name, a section marker, the client id, another section marker
 * and the provider name. The id's first dot is written as a second marker, so the split puts the
 * dot back.
 */
#include "corvane/framework/NewMidasConst.h"

#include "platform/rtl/SysUtils.h"

namespace xar {

namespace {

// Indexed by the TTipoMensaje ordinal, so the order must follow the enum exactly.
constexpr const char* kNames[kTipoMensajeCount] = {
    "tmApplyUpdates",      "tmBeginTransaction", "tmCloseDataSet",     "tmCommitTransaction",
    "tmCreateFilteredTable", "tmCreateQuery",    "tmChangeConnection", "tmCheckContiguosRecords",
    "tmDataRequest",       "tmDestroyDataSet",   "tmExecute",          "tmFindKey",
    "tmGetParams",         "tmGetProviderNames", "tmGetRecords",       "tmRefresh",
    "tmRefreshOnDemand",   "tmRefreshRecords",   "tmRefreshServer",    "tmRowRequest",
    "tmNone",              "tmTruncateDataset",  "tmSetCompression",   "tmApplyUpdatesNoWait",
};

constexpr std::string_view kSection = "_0110_";
constexpr std::string_view kDot = "_0220_";

}  // namespace

std::string MensajeToStr(int kind) {
  // Out-of-range kinds give the name of tmNone instead of failing, e.g. 99 gives "tmNone".
  if (kind < 0 || kind >= kTipoMensajeCount) return kNames[tmNone];
  return kNames[kind];
}

// Linear search ignoring case; an unknown name gives -1.
int StrToMensaje(std::string_view name) {
  for (int i = 0; i < kTipoMensajeCount; ++i) {
    if (rtl::SameText(name, kNames[i])) return i;
  }
  return -1;
}

std::string RefreshDatagramType(int kind, std::string_view clientId, std::string_view providerName) {
  std::string id(clientId);
  std::size_t dot = id.find('.');
  // Only the first dot is replaced: id "a.b.c" becomes "a_0220_b.c".
  if (dot != std::string::npos) id = id.substr(0, dot) + std::string(kDot) + id.substr(dot + 1);
  std::string out = MensajeToStr(kind);
  out.append(kSection).append(id).append(kSection).append(providerName);
  return out;
}

void ParseRefreshDatagramType(std::string_view type, std::uint8_t& kind, std::string& clientId,
                              std::string& providerName) {
  // With no section marker, first is npos, so the whole text is taken as the kind name, and a
  // refresh kind then gets empty clientId and providerName.
  std::size_t first = type.find(kSection);
  int k = StrToMensaje(type.substr(0, first));
  kind = k < 0 ? 255 : static_cast<std::uint8_t>(k);
  if (kind != tmRefresh && kind != tmRefreshOnDemand && kind != tmRefreshRecords) return;
  std::string_view rest = first == std::string_view::npos ? std::string_view() : type.substr(first + kSection.size());
  std::size_t second = rest.find(kSection);
  std::string id(rest.substr(0, second));
  std::size_t dot = id.find(kDot);
  // Only the first marker is turned back into a dot; e.g. "tmRefresh_0110_a_0220_b_0110_P" gives
  // kind 15, clientId "a.b", providerName "P".
  if (dot != std::string::npos) id = id.substr(0, dot) + "." + id.substr(dot + kDot.size());
  clientId = id;
  providerName = second == std::string_view::npos ? std::string() : std::string(rest.substr(second + kSection.size()));
}

}  // namespace xar
