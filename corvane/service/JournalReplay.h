// TJournalReplay: applies the journal's entries at the start, what the
// database lacks and only that.
//
// The entries are taken provider by provider, each provider's in their
// order. Before anything is applied every record is compared with the
// provider's source, opened on the database: the records of one key are
// followed in order, and the longest run of them from the first whose end
// state the database already shows (an inserted row there with its values, a
// deleted one gone, a modified one holding the new values) counts as saved.
// The records left are applied as one delta per provider, one transaction;
// when the database refuses it, that provider's entries are applied one by
// one and only an entry refused on its own is handed to KeepUnapplied.
//
// Runs on the service thread before the service serves; the providers'
// failure handlers are off meanwhile (a refusal is kept by the replay).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "corvane/service/ApplyJournal.h"

namespace xar {
class TXARProvider;
}

namespace corvane {

struct TReplayCounts {
  int Saved = 0;    // entries the database already held whole
  int Applied = 0;  // entries written now (in part when the rest was held)
  int Refused = 0;  // entries handed to KeepUnapplied
};

class TJournalReplay {
 public:
  // The provider an entry names, or nullptr.
  std::function<xar::TXARProvider*(const std::string& Name)> FindProvider;
  // The ";"-separated fields that identify a record of the provider.
  std::function<std::string(xar::TXARProvider* Provider)> KeyFields;
  // Fields whose stored value cannot be compared with the entry's (kept
  // enciphered): left out of the comparison. Optional.
  std::function<std::string(const std::string& Provider)> UncomparedFields;
  // An entry (its records not yet in the database) that the database refused.
  std::function<void(const std::string& Provider, const std::string& Delta, const std::string& Reason)> KeepUnapplied;

  TReplayCounts Run(const std::vector<TJournalEntry>& Entries);
};

}  // namespace corvane
