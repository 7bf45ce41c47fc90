// TApplyJournal: the changes the service acknowledged and has not yet
// written to the database, kept in one file of the home folder so that a
// crash loses none of them.
//
// An apply that changed a cache appends its delta (Append, under the lock of
// the provider that applied it) and waits until it is on disk (WaitDurable,
// outside that lock) before its reply leaves. An append only queues its
// record, the delta's bytes as given; a flush writes every record queued so
// far in one write and syncs them with one fdatasync, so appends that wait
// at the same moment share it: the first waiter flushes, the others wait for
// that flush. A save that wrote a source provider's
// changes retires its entries (Retire); when none is left the file is
// emptied, and a file whose retired part outgrows kCompactBytes is rewritten
// with its live entries. A rewrite writes and syncs the live entries while
// appends and flushes go on, and holds them only to add what changed
// meanwhile (one sync), rename the new file over the old and sync the folder.
//
// After a failed sync no flush of the old file is trusted: the next flush
// rewrites the live entries to a new file instead, and once that holds the
// journal goes on as before.
//
// File format, little-endian: a sequence of records, each
//   u32 length of the body, u32 CRC-32 of the body, body
// with body
//   u8 kind (1 delta, 2 retire), u64 sequence, u16 length of the provider
//   name, the name, then the delta's bytes (kind 1; nothing for kind 2).
// A retire record says that every delta of that provider with a sequence up
// to its own was written. The file is kept zeroed ahead of its last record
// in steps, so the records end at a zero length. Reading goes record by
// record: a record that is cut, whose checksum fails, or a delta whose
// sequence is not above the one before it, is skipped up to the next offset
// where a sound record begins (its length fits the file, its checksum and
// fields hold, a delta's sequence above the last); the skipped range is
// reported as damage. With no sound record after it, it is the tail: the
// torn record of a crash in the middle of an append (the entry whose reply
// never left), a whole record whose checksum failed, or a file cut short
// by something else; reported as tail damage.
//
// Thread safety: every member may be called from any thread. An open
// journal runs a flush thread of its own for WhenDurable.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/rtl/Mutex.h"

namespace corvane {

// Bytes of the file that held no sound record: in the middle (sound records
// follow) or at the tail (none follows; the zeros ahead are no part of it).
struct TJournalDamage {
  std::uint64_t Offset = 0;
  std::uint64_t Bytes = 0;
  bool Tail = false;
  bool WholeEntry = false;  // at the tail: a record of whole length whose checksum failed
  // At the tail, not a whole entry, in a file the journal never leaves (its
  // size no whole number of kStepBytes): cut by something else, not torn by
  // a crash of its writer in the middle of its last record.
  bool Cut = false;
};

struct TJournalEntry {
  std::uint64_t Sequence = 0;
  std::string Provider;
  std::string Delta;  // empty from Index
  std::uint64_t DeltaAt = 0;  // where the delta's bytes lie in the file read
  std::uint32_t DeltaBytes = 0;
};

class TApplyJournal {
 public:
  // The file's name in the home folder.
  static constexpr const char* kFileName = "corvane.jnl";
  // Size past which a file with retired entries is rewritten.
  static constexpr std::uint64_t kCompactBytes = 8u << 20;
  // The file is written ahead in zeros to a whole number of these bytes.
  static constexpr std::uint64_t kStepBytes = 1u << 20;

  TApplyJournal() = default;
  ~TApplyJournal();
  TApplyJournal(const TApplyJournal&) = delete;
  TApplyJournal& operator=(const TApplyJournal&) = delete;

  // The entries of File not retired, in the order they were appended; the
  // file is read record by record up to its last whole record (never whole
  // into memory), damaged ranges skipped and added to Damaged. A missing
  // file has none. Raises rtl::EOSError naming File when it is not a
  // regular file or cannot be read.
  static std::vector<TJournalEntry> Read(const std::string& File);
  static std::vector<TJournalEntry> Read(const std::string& File, std::vector<TJournalDamage>& Damaged);
  // As Read, the deltas left in the file (TJournalDeltas reads them).
  static std::vector<TJournalEntry> Index(const std::string& File, std::vector<TJournalDamage>& Damaged);

  // Opens File for appending, emptied: the caller has replayed what Read
  // gave. Raises rtl::EOSError when it cannot be created or synced.
  void Open(const std::string& File);
  // Empties and closes the file (a clean stop with nothing left to write).
  void Close();
  bool IsOpen() const;

  // Queues an entry and answers its sequence; it is on disk once
  // WaitDurable(sequence) returned or WhenDurable's Done was told true.
  // Raises, queuing nothing, when the file is not open, the record would
  // pass a reader's bounds or the file cannot grow to take it (rtl::EOSError
  // naming the file); a failed write fails the flush that made it.
  std::uint64_t Append(const std::string& Provider, const std::string& Delta);
  void WaitDurable(std::uint64_t Sequence);
  // Calls Done on the journal's flush thread once Sequence is on disk (its
  // argument true), or once a flush failed (false). After a failed sync
  // each flush is a rewrite of the live entries to a new file; the first
  // that holds ends the failure. The flush thread writes for every entry
  // appended by then, so callers at one moment share it.
  // Without an open file Done is called at once with false.
  void WhenDurable(std::uint64_t Sequence, std::function<void(bool Durable)> Done);
  // The last sequence appended (0 before any).
  std::uint64_t LastSequence() const;
  // Retires every entry of Provider with a sequence up to UpTo.
  void Retire(const std::string& Provider, std::uint64_t UpTo);
  // Whether the entry Sequence was retired (or never appended).
  bool Retired(std::uint64_t Sequence) const;
  // Entries not retired, of all providers or of one.
  std::size_t LiveCount() const;
  std::size_t LiveCount(const std::string& Provider) const;
  // Live entries Retire looked at since Open: a retire costs only the
  // entries it retires.
  std::uint64_t RetireVisits() const;
  // fdatasync calls made since Open.
  std::uint64_t FlushCount() const;
  // Rewrites of the live entries to a new file since the journal was made.
  std::uint64_t RewriteCount() const;
  // Whether a failed sync left the file untrusted (no rewrite held since).
  bool Failed() const;

 private:
  static std::vector<TJournalEntry> Scan(const std::string& File, std::vector<TJournalDamage>& Damaged,
                                         bool WithDeltas);
  // Adds a record to those the next flush writes; raises before anything
  // is added when the file is not open or the record too large.
  void Queue(int Kind, std::uint64_t Sequence, const std::string& Provider, const std::string& Delta)
      REQUIRES(lock_);
  // Writes the queued records in one write and, when Synced, syncs them,
  // the lock let go meanwhile; answers 0, or the errno of what failed (the
  // file is failed then). REQUIRES: no flush under way.
  int Flush(bool Synced) REQUIRES(lock_);
  void Failing() REQUIRES(lock_);  // no flush of the file holds until a rewrite or emptying
  void FlushLoop() EXCLUDES(lock_);
  void StopFlusher() REQUIRES(lock_);
  void Empty(bool Reopen) REQUIRES(lock_);  // Reopen: zeroed ahead for more appends
  // Writes the live entries to a new file and renames it over the old,
  // letting the lock go while the bulk is written. Raises on a failure,
  // the old file left as it was.
  void Rewrite() REQUIRES(lock_);
  void RewriteTo(const std::string& Temp, int& Fd) REQUIRES(lock_);  // Fd left open when not renamed
  bool RewriteAfterFailure() REQUIRES(lock_);  // a flush by rewrite: whether it held

  mutable rtl::TMutex lock_;
  rtl::TCondVar flushed_;
  std::string file_ GUARDED_BY(lock_);
  int fd_ GUARDED_BY(lock_) = -1;
  std::uint64_t size_ GUARDED_BY(lock_) = 0;     // end of the last record, queued ones counted
  std::string pending_ GUARDED_BY(lock_);        // records queued for the next flush, ending at size_
  bool pendingDeltas_ GUARDED_BY(lock_) = false;  // pending_ holds a delta
  std::uint64_t end_ GUARDED_BY(lock_) = 0;      // end of the zeros written ahead
  std::uint64_t last_ GUARDED_BY(lock_) = 0;     // last sequence written
  std::uint64_t durable_ GUARDED_BY(lock_) = 0;  // last sequence on disk
  bool flushing_ GUARDED_BY(lock_) = false;
  bool failed_ GUARDED_BY(lock_) = false;  // a sync failed: no flush holds until an emptying syncs
  std::uint64_t flushes_ GUARDED_BY(lock_) = 0;
  std::uint64_t retired_ GUARDED_BY(lock_) = 0;   // bytes of the file's retired records
  bool rewriting_ GUARDED_BY(lock_) = false;
  std::uint64_t rewrites_ GUARDED_BY(lock_) = 0;
  std::vector<std::pair<std::string, std::uint64_t>> retiredDuringRewrite_ GUARDED_BY(lock_);
  std::map<std::uint64_t, TJournalEntry> live_ GUARDED_BY(lock_);
  // The sequences of live_ by provider, ascending; a provider with none has no key.
  std::unordered_map<std::string, std::deque<std::uint64_t>> liveOf_ GUARDED_BY(lock_);
  std::uint64_t retireVisits_ GUARDED_BY(lock_) = 0;
  std::multimap<std::uint64_t, std::function<void(bool)>> waiting_ GUARDED_BY(lock_);  // WhenDurable's
  rtl::TCondVar work_;
  bool stop_ GUARDED_BY(lock_) = false;
  std::thread flusher_ GUARDED_BY(lock_);
};

// Reads the deltas of entries that TApplyJournal::Index gave, from the same
// file, unchanged since. Raises rtl::EOSError naming the file when it
// cannot be read.
class TJournalDeltas {
 public:
  explicit TJournalDeltas(const std::string& File);
  ~TJournalDeltas();
  TJournalDeltas(const TJournalDeltas&) = delete;
  TJournalDeltas& operator=(const TJournalDeltas&) = delete;
  std::string Read(const TJournalEntry& Entry) const;

 private:
  std::string file_;
  int fd_ = -1;
};

}  // namespace corvane
